// Scripted fake of AVPDOS32.EXE, for the scanning engine's tests of exit codes and report lines
// that a real scan cannot give (3, 5, 8, 254, 255, unknown codes). Built under
// build/<preset>/testing/AVPDOS32-fake/, beside the program directory, and never installed; a
// test copies it into its own AVPLITE/ together with a fake.ini.
//
// Command line: that of the real engine (options.h); a bad one ends with exit code 20.
//
// fake.ini beside the program (a missing file or key keeps the default):
//   [Fake]
//   Code=<n>           exit code when no scanned file holds the marker (default 0)
//   InfectedCode=<n>   exit code when at least one does (default: Code)
//   Marker=<text>      a scanned file whose bytes hold <text> followed by a name (letters,
//                      digits, '.', '_', '-') is infected with that name (default "FAKE-VIRUS:")
//   SearchInfectedCode=<n>
//                      the same for a start without the "/WA=" switch (the engine's search for
//                      the infected files) (default: InfectedCode)
//   Action=none|delete|empty|rewrite|mask|link|fifo
//                      done to every marked file: nothing, deleted, cut to 0 bytes, rewritten
//                      with other bytes of another size (a cleaned file), its marker
//                      overwritten with as many other bytes and its modification time kept (a
//                      cleaning that size and time do not show), moved beside the program with a
//                      symbolic link to it in its place (the same bytes through a link), or
//                      replaced by a FIFO nobody writes (default none); in place, through the
//                      file itself as a scanner that opens it for writing does: truncate (cut
//                      to 0 bytes), cure (its marker overwritten with as many 'X'), chmod (mode
//                      000)
//   Files=marked|all   the action is done to the marked files or to every file the start is
//                      given (default marked)
//   AlsoOn=<path>      the action is done to that file too at every start, as by a scanner
//                      that reaches a file it was not given (default none)
//   Status=<text>      status of a marked file's report line; "{virus}" is its name
//                      (default "infected: {virus}")
//   ArgLog=<file>      file beside the program to which every start appends one line: the working
//                      directory, then argv[0], argv[1], ..., each followed by a TAB, then LF
//                      (default "args.log"; empty: none)
//   FromStart=<n>      the script applies from the n-th start on, counted by the lines of ArgLog
//                      (default 1); an earlier start finds nothing, writes its report lines and
//                      exits 0, as a scan of clean files would
//   ReadInput=1        standard input is read to its end before anything else, as a scanner that
//                      asks its user does (default 0)
//   LeaveFile=<name>   a start on a directory in which a file holds the marker leaves a file of
//                      its own of that name there, with the bytes of the first such file, as a
//                      scanner's temporary file a start forgot ("{pid}" is its process id;
//                      default none)
//   [Report]
//   Line1=... Line2=...  the lines appended to the "/WA=" file (CR LF ends), until the first
//                      missing number; "{fe}" is the byte 0xFE, "{tab}" a TAB, "{target}" the
//                      scanned path; a line "{findings}" becomes one "<path><TAB><status>" line per
//                      marked file. Default: "{fe} Fake scan report of {target}", "{findings}".
//
// Standard output gets the same lines. Exit: the script's code; 20 bad command line; 23 the
// report or the argument log could not be written.

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "neighbours/avscanner/exit_codes.h"
#include "neighbours/avscanner/fake/script.h"
#include "neighbours/avscanner/options.h"
#include "neighbours/avscanner/report.h"
#include "neighbours/avscanner/targets.h"
#include "platform/files.h"
#include "platform/textstream.h"
#include "platform/unique_fd.h"

namespace {

using avscanner::fake::Action;
using avscanner::fake::Script;

constexpr const char* kName = "AVPDOS32.EXE (fake)";
constexpr std::string_view kFindingsLine = "{findings}";
// What a rewritten ("cleaned") file holds afterwards.
constexpr std::string_view kCleanedBytes = "cleaned by the fake antivirus engine\r\n";

int fail(int code, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", kName, text.c_str());
    return code;
}

std::string current_directory() {
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr && errno == ERANGE) buf.resize(buf.size() * 2);
    return buf.data();
}

// Which start this is: one more than the lines the argument log holds already.
int start_number(const std::string& path) {
    auto bytes = platform::read_whole_file(path);
    int lines = 1;
    if (bytes)
        for (char c : *bytes) lines += c == '\n';
    return lines;
}

bool log_arguments(const std::string& path, int argc, char** argv) {
    auto log = platform::TextStream::open(path, platform::TextStream::Mode::Append, true);
    if (!log) return false;
    std::string line = current_directory() + "\t";
    for (int i = 0; i < argc; ++i) line += std::string(argv[i]) + "\t";
    line += "\n";
    return log->write(line) && log->close();
}

// The marker overwritten in place with as many 'X', the file's modification time put back.
void mask(const std::string& path, const std::string& marker) {
    auto bytes = platform::read_whole_file(path);
    std::error_code error;
    const auto mtime = std::filesystem::last_write_time(path, error);
    if (!bytes || error) return;
    for (std::size_t at = bytes->find(marker); at != std::string::npos; at = bytes->find(marker, at))
        bytes->replace(at, marker.size(), std::string(marker.size(), 'X'));
    if (platform::write_file_atomic(path, *bytes)) std::filesystem::last_write_time(path, mtime, error);
}

// The file moved beside the program, a symbolic link to it in its place.
void link_in_place(const std::string& path) {
    const std::string moved = platform::join_path(platform::executable_directory(),
                                                  std::string(platform::file_name_part(path)));
    if (::rename(path.c_str(), moved.c_str()) != 0 || ::symlink(moved.c_str(), path.c_str()) != 0)
        std::perror(kName);
}

void fifo_in_place(const std::string& path) {
    if (::unlink(path.c_str()) != 0 || ::mkfifo(path.c_str(), 0600) != 0) std::perror(kName);
}

// The marker overwritten with as many 'X' through the file itself: the same file, in place.
void cure_in_place(const std::string& path, const std::string& marker) {
    auto bytes = platform::read_whole_file(path);
    if (!bytes || marker.empty()) return;
    const platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd.valid()) return std::perror(kName);
    const std::string cured(marker.size(), 'X');
    for (std::size_t at = bytes->find(marker); at != std::string::npos;
         at = bytes->find(marker, at + marker.size()))
        if (::pwrite(fd.get(), cured.data(), cured.size(), static_cast<off_t>(at)) < 0)
            std::perror(kName);
}

void apply(Action action, const std::string& path, const std::string& marker) {
    switch (action) {
        case Action::Truncate:
            if (::truncate(path.c_str(), 0) != 0) std::perror(kName);
            break;
        case Action::Cure: cure_in_place(path, marker); break;
        case Action::Chmod:
            if (::chmod(path.c_str(), 0) != 0) std::perror(kName);
            break;
        case Action::None: break;
        case Action::Delete: platform::remove_file(path); break;
        case Action::Empty: platform::write_file_atomic(path, ""); break;
        case Action::Rewrite: platform::write_file_atomic(path, kCleanedBytes); break;
        case Action::Mask: mask(path, marker); break;
        case Action::Link: link_in_place(path); break;
        case Action::Fifo: fifo_in_place(path); break;
    }
}

// A file of the scanner's own left in the scanned directory, holding `bytes`.
void leave_file(const Script& script, const std::string& target, const std::string& bytes) {
    if (script.leave_file.empty() || !platform::is_directory(target)) return;
    std::string name = script.leave_file;
    if (auto at = name.find("{pid}"); at != std::string::npos)
        name.replace(at, 5, std::to_string(::getpid()));
    if (!platform::write_file_atomic(platform::join_path(target, name), bytes)) std::perror(kName);
}

// The report line of every marked file, with the script's action done to it.
std::vector<std::string> findings(const Script& script, const std::string& target,
                                  const std::vector<std::string>& files) {
    std::vector<std::string> lines;
    for (const std::string& path : files) {
        auto bytes = platform::read_whole_file(path);
        if (!bytes) continue;
        std::string virus = avscanner::fake::marked_virus(*bytes, script.marker);
        if (virus.empty()) {
            if (script.every_file) apply(script.action, path, script.marker);
            continue;
        }
        if (lines.empty()) leave_file(script, target, *bytes);
        std::string status = script.status;
        if (auto at = status.find("{virus}"); at != std::string::npos) status.replace(at, 7, virus);
        lines.push_back(avscanner::finding_line(path, status));
        apply(script.action, path, script.marker);
    }
    return lines;
}

}  // namespace

// Standard input read to its end.
void read_input() {
    std::array<char, 4096> buffer;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n == 0 || (n < 0 && errno != EINTR)) return;
    }
}

int main(int argc, char** argv) {
    const std::string dir = platform::executable_directory();
    Script script = avscanner::fake::read_script(platform::join_path(dir, "fake.ini"));
    if (script.read_input) read_input();
    if (!script.arg_log.empty()) {
        const std::string arg_log = platform::join_path(dir, script.arg_log);
        if (start_number(arg_log) < script.from_start) {
            script.code = script.infected_code = avscanner::kExitClean;
            script.marker.clear();
        }
        if (!log_arguments(arg_log, argc, argv))
            return fail(avscanner::kExitReportError, "cannot write " + script.arg_log);
    }

    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto options = avscanner::parse_options(args);
    if (!options) return fail(avscanner::kExitUsage, options.error().text);

    auto files = avscanner::files_to_scan(options->target);
    if (!files) return fail(avscanner::kExitScanError, files.error().text);
    std::vector<std::string> found = findings(script, options->target, files.value());
    if (!script.also_on.empty()) apply(script.action, script.also_on, script.marker);

    auto report = avscanner::Report::open(options->report_path);
    if (!report) return fail(avscanner::kExitReportError, report.error().text);
    for (const std::string& line : script.report) {
        if (line == kFindingsLine) {
            for (const std::string& f : found) report->line(f);
        } else {
            report->line(avscanner::fake::expand(line, options->target));
        }
    }
    if (!report->close()) return fail(avscanner::kExitReportError, "cannot write the report");
    if (found.empty()) return script.code;
    return options->report_path ? script.infected_code : script.search_code;
}
