// The signature engine: libclamav with the signature files of one directory.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

struct cl_engine;

namespace avscanner {

struct Verdict {
    // NotScanned: the file could not be scanned whole (a limit of the engine, or an error), so
    // nothing is known of it; it is never taken for clean.
    enum class Kind { Clean, Infected, NotScanned };
    Kind kind = Kind::Clean;
    std::string text;  // the virus name, or why the file was not scanned
};

class SignatureEngine {
public:
    // Loads every signature file of `directory` and compiles them, with the size limits raised
    // well above any mail (kMaxFileSize and the others in signatures.cpp). No signature at all is
    // an error: a scanner without signatures would call every file clean.
    static platform::Result<SignatureEngine> load(std::string_view directory);

    SignatureEngine(SignatureEngine&& other) noexcept;
    SignatureEngine& operator=(SignatureEngine&& other) noexcept;
    SignatureEngine(const SignatureEngine&) = delete;
    SignatureEngine& operator=(const SignatureEngine&) = delete;
    ~SignatureEngine();

    unsigned signature_count() const { return signatures_; }
    // A file past one of the limits, or one the library fails on, is NotScanned, its text
    // naming the limit ("file size limit exceeded") or the library's error.
    Verdict scan(const std::string& path) const;

private:
    SignatureEngine(cl_engine* engine, unsigned signatures)
        : engine_(engine), signatures_(signatures) {}
    cl_engine* engine_ = nullptr;
    unsigned signatures_ = 0;
};

}  // namespace avscanner
