#include "neighbours/avscanner/signatures.h"

#include <clamav.h>

#include <optional>
#include <utility>
#include <vector>

#include "neighbours/avscanner/zip_members.h"

namespace avscanner {

namespace {

// What the scan looks into: archives, mail, documents and executables, as a mail scanner must.
constexpr std::uint32_t kParseOptions =
    CL_SCAN_PARSE_ARCHIVE | CL_SCAN_PARSE_ELF | CL_SCAN_PARSE_PDF | CL_SCAN_PARSE_SWF |
    CL_SCAN_PARSE_HWP3 | CL_SCAN_PARSE_XMLDOCS | CL_SCAN_PARSE_MAIL | CL_SCAN_PARSE_OLE2 |
    CL_SCAN_PARSE_HTML | CL_SCAN_PARSE_PE | CL_SCAN_PARSE_ONENOTE;
// Two heuristic alerts only, so that signatures alone decide what is infected: the library's
// alerts for a file it stopped scanning at a limit and for an encrypted archive member, either of
// which would otherwise pass as clean unread.
constexpr std::uint32_t kHeuristicOptions =
    CL_SCAN_HEURISTIC_EXCEEDS_MAX | CL_SCAN_HEURISTIC_ENCRYPTED_ARCHIVE;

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
    // Archives in mail in archives: deeper nesting is what archive bombs are built of. Mail
    // nests as deep as the second view follows (64 levels) and a few archives more.
    {CL_ENGINE_MAX_RECURSION, 72, "recursion"},
    // Past the engine's own time limit for a run (ScanTimeoutMinutes, 10 by default), which
    // decides a hang; a loaded machine must not turn a slow scan into a file not scanned.
    {CL_ENGINE_MAX_SCANTIME, 30LL * 60 * 1000, "scan time"},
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

// The library names an encrypted-archive alert "Heuristics.Encrypted.<kind>" (Zip, RAR, ...).
constexpr std::string_view kEncryptedAlert = "Heuristics.Encrypted.";

bool is_limit_alert(std::string_view name) { return name.starts_with(kLimitAlert); }
bool is_encrypted_alert(std::string_view name) { return name.starts_with(kEncryptedAlert); }
// Alerts that say a file was not read whole, not that it is infected.
bool is_unscanned_alert(std::string_view name) {
    return is_limit_alert(name) || is_encrypted_alert(name);
}

std::string unscanned_text(std::string_view alert) {
    if (is_encrypted_alert(alert))
        return "encrypted " + std::string(alert.substr(kEncryptedAlert.size())) +
               " archive member, which the scan library cannot open";
    const std::string_view limit = alert.substr(kLimitAlert.size());
    for (const LimitText& t : kLimitTexts)
        if (t.limit == limit) return std::string(t.text);
    return std::string(limit) + " limit exceeded";
}

// What the callbacks learn of one file: every name the library reported (its result alone does
// not always carry the name of a limit alert) and the first zip inside it that the library
// cannot unpack whole.
struct ScanNotes {
    std::vector<std::string> alerts;
    std::optional<std::string> unopenable;
};

void record_alert(int /*fd*/, const char* name, void* context) {
    if (context && name) static_cast<ScanNotes*>(context)->alerts.emplace_back(name);
}

constexpr std::string_view kZipType = "CL_TYPE_ZIP";

cl_error_t inspect_layer(int fd, const char* type, const char** /*ancestors*/,
                         size_t /*parent_size*/, const char* /*name*/, size_t /*size*/,
                         const char* /*buffer*/, uint32_t /*level*/, uint32_t /*attributes*/,
                         void* context) {
    auto* notes = static_cast<ScanNotes*>(context);
    if (notes && !notes->unopenable && type && type == kZipType)
        notes->unopenable = unopenable_zip_member(fd);
    return CL_CLEAN;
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
    cl_engine_set_clcb_file_inspection(engine, inspect_layer);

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
    ScanNotes notes;
    cl_error_t rc = cl_scanfile_callback(path.c_str(), &virus, &scanned, engine_, &options, &notes);
    if (rc != CL_CLEAN && rc != CL_VIRUS) return {Verdict::Kind::NotScanned, cl_strerror(rc)};
    std::vector<std::string>& alerts = notes.alerts;
    if (rc == CL_VIRUS && virus) alerts.emplace_back(virus);
    // A signature that matched makes the file infected, whatever part of it went unscanned:
    // the file is removed whole.
    for (const std::string& name : alerts)
        if (!is_unscanned_alert(name)) return {Verdict::Kind::Infected, name};
    if (!alerts.empty()) return {Verdict::Kind::NotScanned, unscanned_text(alerts.front())};
    if (notes.unopenable) return {Verdict::Kind::NotScanned, *notes.unopenable};
    if (rc == CL_CLEAN) return {Verdict::Kind::Clean, {}};
    return {Verdict::Kind::Infected, {}};
}

}  // namespace avscanner
