#include "neighbours/avscanner/signatures.h"

#include <clamav.h>

#include <utility>
#include <vector>

namespace avscanner {

namespace {

// What the scan looks into: archives, mail, documents and executables, as a mail scanner must.
constexpr std::uint32_t kParseOptions =
    CL_SCAN_PARSE_ARCHIVE | CL_SCAN_PARSE_ELF | CL_SCAN_PARSE_PDF | CL_SCAN_PARSE_SWF |
    CL_SCAN_PARSE_HWP3 | CL_SCAN_PARSE_XMLDOCS | CL_SCAN_PARSE_MAIL | CL_SCAN_PARSE_OLE2 |
    CL_SCAN_PARSE_HTML | CL_SCAN_PARSE_PE | CL_SCAN_PARSE_ONENOTE;
// One heuristic alert only, so that signatures alone decide what is infected: the library's
// alert for a file it stopped scanning at a limit, which would otherwise pass as clean.
constexpr std::uint32_t kHeuristicOptions = CL_SCAN_HEURISTIC_EXCEEDS_MAX;

// The limits set on the engine. The sizes lie far above the largest mail the host takes; what
// exceeds a limit all the same is reported as not scanned, never as clean.
constexpr long long kGiB = 1LL << 30;
struct Limit {
    cl_engine_field field;
    long long value;
    const char* what;
};
constexpr Limit kLimits[] = {
    {CL_ENGINE_MAX_FILESIZE, kGiB, "file size"},      // one file, or one archive member
    {CL_ENGINE_MAX_SCANSIZE, 4 * kGiB, "scan size"},  // all data taken out of one file
    {CL_ENGINE_MAX_FILES, 100'000, "file count"},     // members of one archive
    // Archives in mail in archives: deeper nesting is what archive bombs are built of.
    {CL_ENGINE_MAX_RECURSION, 17, "recursion"},
};

// The library names a limit alert "Heuristics.Limits.Exceeded.<limit>".
constexpr std::string_view kLimitAlert = "Heuristics.Limits.Exceeded.";
struct LimitText {
    std::string_view limit, text;
};
constexpr LimitText kLimitTexts[] = {
    {"MaxFileSize", "file size limit exceeded"},
    {"MaxScanSize", "scan size limit exceeded"},
    {"MaxFiles", "file count limit exceeded"},
    {"MaxRecursion", "recursion limit exceeded"},
    {"MaxScanTime", "scan time limit exceeded"},
};

bool is_limit_alert(std::string_view name) { return name.starts_with(kLimitAlert); }

std::string limit_text(std::string_view alert) {
    const std::string_view limit = alert.substr(kLimitAlert.size());
    for (const LimitText& t : kLimitTexts)
        if (t.limit == limit) return std::string(t.text);
    return std::string(limit) + " limit exceeded";
}

// Every name the library reported for one file. Its result alone does not always carry the
// name of a limit alert, the callback does.
using Alerts = std::vector<std::string>;

void record_alert(int /*fd*/, const char* name, void* context) {
    if (context && name) static_cast<Alerts*>(context)->emplace_back(name);
}

platform::Error clam_error(const std::string& what, cl_error_t rc) {
    return platform::Error{0, what + ": " + cl_strerror(rc)};
}

platform::Status set_limits(cl_engine* engine) {
    for (const Limit& limit : kLimits)
        if (cl_error_t rc = cl_engine_set_num(engine, limit.field, limit.value); rc != CL_SUCCESS)
            return clam_error(std::string("cannot set the ") + limit.what + " limit", rc);
    return {};
}

}  // namespace

platform::Result<SignatureEngine> SignatureEngine::load(std::string_view directory) {
    const std::string dir(directory);
    if (cl_error_t rc = cl_init(CL_INIT_DEFAULT); rc != CL_SUCCESS)
        return clam_error("cannot initialise the scan library", rc);
    cl_engine* engine = cl_engine_new();
    if (!engine) return platform::Error{0, "cannot create the scan engine"};
    SignatureEngine owner(engine, 0);
    if (platform::Status limits = set_limits(engine); !limits) return limits.error();
    cl_engine_set_clcb_virus_found(engine, record_alert);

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
    options.heuristic = kHeuristicOptions;
    const char* virus = nullptr;
    unsigned long scanned = 0;
    Alerts alerts;
    cl_error_t rc = cl_scanfile_callback(path.c_str(), &virus, &scanned, engine_, &options, &alerts);
    if (rc == CL_CLEAN) return {Verdict::Kind::Clean, {}};
    if (rc != CL_VIRUS) return {Verdict::Kind::NotScanned, cl_strerror(rc)};
    if (virus) alerts.emplace_back(virus);
    // A signature that matched makes the file infected, whatever part of it went unscanned:
    // the file is removed whole.
    for (const std::string& name : alerts)
        if (!is_limit_alert(name)) return {Verdict::Kind::Infected, name};
    if (!alerts.empty()) return {Verdict::Kind::NotScanned, limit_text(alerts.front())};
    return {Verdict::Kind::Infected, {}};
}

}  // namespace avscanner
