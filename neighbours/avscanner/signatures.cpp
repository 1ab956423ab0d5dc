#include "neighbours/avscanner/signatures.h"

#include <clamav.h>

#include <utility>

namespace avscanner {

namespace {

// What the scan looks into: archives, mail, documents and executables, as a mail scanner must;
// no heuristic alerts, so that only signatures decide.
constexpr std::uint32_t kParseOptions =
    CL_SCAN_PARSE_ARCHIVE | CL_SCAN_PARSE_ELF | CL_SCAN_PARSE_PDF | CL_SCAN_PARSE_SWF |
    CL_SCAN_PARSE_HWP3 | CL_SCAN_PARSE_XMLDOCS | CL_SCAN_PARSE_MAIL | CL_SCAN_PARSE_OLE2 |
    CL_SCAN_PARSE_HTML | CL_SCAN_PARSE_PE | CL_SCAN_PARSE_ONENOTE;

platform::Error clam_error(const std::string& what, cl_error_t rc) {
    return platform::Error{0, what + ": " + cl_strerror(rc)};
}

}  // namespace

platform::Result<SignatureEngine> SignatureEngine::load(std::string_view directory) {
    const std::string dir(directory);
    if (cl_error_t rc = cl_init(CL_INIT_DEFAULT); rc != CL_SUCCESS)
        return clam_error("cannot initialise the scan library", rc);
    cl_engine* engine = cl_engine_new();
    if (!engine) return platform::Error{0, "cannot create the scan engine"};
    SignatureEngine owner(engine, 0);

    unsigned signatures = 0;
    if (cl_error_t rc = cl_load(dir.c_str(), engine, &signatures, CL_DB_STDOPT); rc != CL_SUCCESS)
        return clam_error("no usable signature files in " + dir, rc);
    if (signatures == 0) return platform::Error{0, "no signature files in " + dir};
    if (cl_error_t rc = cl_engine_compile(engine); rc != CL_SUCCESS)
        return clam_error("cannot compile the signatures of " + dir, rc);
    owner.signatures_ = signatures;
    return owner;
}

SignatureEngine::SignatureEngine(SignatureEngine&& other) noexcept
    : engine_(std::exchange(other.engine_, nullptr)), signatures_(other.signatures_) {}

SignatureEngine& SignatureEngine::operator=(SignatureEngine&& other) noexcept {
    if (this != &other) {
        if (engine_) cl_engine_free(engine_);
        engine_ = std::exchange(other.engine_, nullptr);
        signatures_ = other.signatures_;
    }
    return *this;
}

SignatureEngine::~SignatureEngine() {
    if (engine_) cl_engine_free(engine_);
}

Verdict SignatureEngine::scan(const std::string& path) const {
    struct cl_scan_options options {};
    options.parse = kParseOptions;
    const char* virus = nullptr;
    unsigned long scanned = 0;
    cl_error_t rc = cl_scanfile(path.c_str(), &virus, &scanned, engine_, &options);
    if (rc == CL_CLEAN) return {Verdict::Kind::Clean, {}};
    if (rc == CL_VIRUS) return {Verdict::Kind::Infected, virus ? virus : ""};
    return {Verdict::Kind::Error, cl_strerror(rc)};
}

}  // namespace avscanner
