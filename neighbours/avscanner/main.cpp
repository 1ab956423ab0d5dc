// AVPDOS32.EXE: the antivirus engine beside the scanning engine, a command-line scanner on
// libclamav.
//
//   AVPDOS32.EXE [/-] [/E] [/M] [/P] [/B] [/Y] [/R] [/*] [/WA=<report>] <file or directory>
//
// Reads:   every signature file of its own directory (.hdb, .ndb, .cvd, ...; the update
//          installation puts new ones there), and the target: one file, or the regular files
//          of one directory (sub-directories are not entered).
// Writes:  the report on standard output and, with "/WA=", appended to that file with CR LF
//          line ends: the 0xFE line, one "<path><TAB><status>" line per finding (report.h),
//          and a closing count line. "/E" deletes infected files. A file the scan library could
//          not scan whole (past one of its limits, or failing in it) is a finding "not scanned:
//          <why>", never a clean file.
// Starts:  nothing.
// Exit:    0 clean; 4 infected files remain; 6 infected files were all deleted; 20 bad command
//          line; 21 no usable signature file; 22 the target or a file could not be scanned
//          whole (also when other files were infected); 23 the report file could not be written
//          (exit_codes.h). A failure prints one line on
//          standard error.

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "neighbours/avscanner/exit_codes.h"
#include "neighbours/avscanner/options.h"
#include "neighbours/avscanner/report.h"
#include "neighbours/avscanner/signatures.h"
#include "neighbours/avscanner/targets.h"
#include "platform/files.h"

namespace {

using avscanner::Verdict;

constexpr const char* kName = "AVPDOS32.EXE";
constexpr const char* kUsage =
    "usage: AVPDOS32.EXE [/-] [/E] [/M] [/P] [/B] [/Y] [/R] [/*] [/WA=<report>] <file or directory>";

struct Counts {
    int files = 0, infected = 0, deleted = 0, not_scanned = 0;
};

int fail(int code, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", kName, text.c_str());
    return code;
}

std::string now_text() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// The status text of one infected file, deleting it first under "/E".
std::string handle_infected(const std::string& path, const std::string& virus, bool delete_it,
                            Counts& counts) {
    if (delete_it) {
        if (platform::remove_file(path)) {
            ++counts.deleted;
            return "deleted: infected " + virus;
        }
        ++counts.infected;
        return "infected, delete failed: " + virus;
    }
    ++counts.infected;
    return "infected: " + virus;
}

void scan_files(const std::vector<std::string>& files, const avscanner::SignatureEngine& engine,
                bool delete_infected, avscanner::Report& report, Counts& counts) {
    for (const std::string& path : files) {
        ++counts.files;
        Verdict v = engine.scan(path);
        if (v.kind == Verdict::Kind::Clean) continue;
        std::string status;
        if (v.kind == Verdict::Kind::Infected) {
            status = handle_infected(path, avscanner::one_word(v.text), delete_infected, counts);
        } else {
            ++counts.not_scanned;
            status = "not scanned: " + v.text;
        }
        report.line(avscanner::finding_line(path, status));
    }
}

// A file not scanned whole outweighs every verdict on the others: the run then did not scan the
// target to its end, and neither "clean" nor "infected, the rest clean" may be read from it; the
// findings of the other files stay in the report.
int exit_code(const Counts& c) {
    if (c.not_scanned > 0) return avscanner::kExitScanError;
    if (c.infected > 0) return avscanner::kExitInfected;
    if (c.deleted > 0) return avscanner::kExitDeleted;
    return avscanner::kExitClean;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto options = avscanner::parse_options(args);
    if (!options) return fail(avscanner::kExitUsage, options.error().text + "\n" + kUsage);

    auto report = avscanner::Report::open(options->report_path);
    if (!report) return fail(avscanner::kExitReportError, report.error().text);
    report->line(std::string(1, avscanner::kReportHeaderByte) + " " + kName + " scan of " +
                 avscanner::printable(options->target) + " at " + now_text());

    const std::string signature_dir = platform::executable_directory();
    auto engine = avscanner::SignatureEngine::load(signature_dir);
    if (!engine) {
        report->line("Scan not done: " + engine.error().text);
        report->close();
        return fail(avscanner::kExitNoSignatures, engine.error().text);
    }

    auto files = avscanner::files_to_scan(options->target);
    if (!files) {
        report->line(avscanner::finding_line(options->target, "not scanned: " + files.error().text));
        report->close();
        return fail(avscanner::kExitScanError, files.error().text);
    }

    Counts counts;
    scan_files(files.value(), engine.value(), options->delete_infected, report.value(), counts);
    report->line("Files scanned: " + std::to_string(counts.files) +
                 ", infected: " + std::to_string(counts.infected + counts.deleted) +
                 ", deleted: " + std::to_string(counts.deleted) +
                 ", not scanned: " + std::to_string(counts.not_scanned));
    if (!report->close()) return fail(avscanner::kExitReportError, "cannot write the report");
    return exit_code(counts);
}
