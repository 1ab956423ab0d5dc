// The signature engine: libclamav with the signature files of one directory.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

struct cl_engine;

namespace avscanner {

struct Verdict {
    enum class Kind { Clean, Infected, Error };
    Kind kind = Kind::Clean;
    std::string text;  // the virus name, or the error text
};

class SignatureEngine {
public:
    // Loads every signature file of `directory` and compiles them. No signature at all is an
    // error: a scanner without signatures would call every file clean.
    static platform::Result<SignatureEngine> load(std::string_view directory);

    SignatureEngine(SignatureEngine&& other) noexcept;
    SignatureEngine& operator=(SignatureEngine&& other) noexcept;
    SignatureEngine(const SignatureEngine&) = delete;
    SignatureEngine& operator=(const SignatureEngine&) = delete;
    ~SignatureEngine();

    unsigned signature_count() const { return signatures_; }
    Verdict scan(const std::string& path) const;

private:
    SignatureEngine(cl_engine* engine, unsigned signatures)
        : engine_(engine), signatures_(signatures) {}
    cl_engine* engine_ = nullptr;
    unsigned signatures_ = 0;
};

}  // namespace avscanner
