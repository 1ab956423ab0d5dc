// One engine pass over a queue of 1,000 small claimed messages (a text part and a small base64
// attachment each, so that every message is split, scanned and given back), timed as the
// dispatcher starts it: the staged Varnholt.exe as a process. Two antivirus engines: one that
// exits at once (the cost of the engine itself and of one program start per message), and the
// real one of the build (libclamav loading its signatures at every start); and, for the cost of
// the engine alone, the same messages without their attachment (nothing to scan). Each pass is
// timed against copying the same message files, done in the same iteration on the same machine.
// Then one message with a 20 MiB attachment, for what the engine pays per attachment byte. Last,
// the same 1,000 messages with an attachment the rules forbid, so that each one is changed:
// rebuilt, its rebuilt message scanned once more, and given back.
//
// Counters: vs_copy (pass time / copy time), ms_per_message, and cpu_ms_per_message: the processor
// time of the engine and the programs it started, which a machine shared with other work
// disturbs less than the wall-clock time.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 1000;
// Bytes of each message's attachment.
constexpr std::size_t kAttachmentBytes = 600;
// Bytes of the one large attachment.
constexpr std::size_t kLargeAttachmentBytes = std::size_t{20} << 20;

struct ScratchDir {
    std::string path;
    ScratchDir() {
        std::string dir = (fs::temp_directory_path() / "vh-pass-bench-XXXXXX").string();
        if (!::mkdtemp(dir.data())) std::abort();
        path = dir;
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs the program with its output thrown away; its exit code. `cpu_seconds` receives the user
// and system time of the program and of the children it waited for.
int run(const std::vector<std::string>& argv, double* cpu_seconds = nullptr) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    if (cpu_seconds) *cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string base64(const std::string& bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
        if (out.size() % 78 == 76) out += "\r\n";
    }
    return out + "\r\n";
}

// The attachment's name: one the settings of a changing pass forbid, or an allowed one.
constexpr const char* kForbiddenPattern = "*.vbs";
std::string message(int n, bool with_attachment, std::size_t attachment_bytes,
                    const std::string& name = "report.txt") {
    if (!with_attachment)
        return "X-QLRcpt-To: joe@example.org\r\nFrom: Carol <carol@elsewhere.example>\r\n"
               "To: joe@example.org\r\nSubject: Report " + std::to_string(n) +
               "\r\n\r\nThe report follows.\r\n";
    std::string attachment;
    for (std::size_t i = 0; i < attachment_bytes; ++i)
        attachment += static_cast<char>('a' + (i * 7 + n) % 26);
    return "X-QLRcpt-To: joe@example.org\r\nFrom: Carol <carol@elsewhere.example>\r\n"
           "To: joe@example.org\r\nSubject: Report " + std::to_string(n) +
           "\r\nMessage-ID: <" + std::to_string(n) + "@elsewhere.example>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
           "--b1\r\nContent-Type: text/plain\r\n\r\nThe report is attached.\r\n"
           "--b1\r\nContent-Type: application/octet-stream; name=\"" + name + "\"\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n" +
           base64(attachment) + "--b1--\r\n";
}

// A program directory with the staged engine and the given antivirus engine, a host laid out by
// the host stand-in, and the claimed messages in its local queue.
struct Installation {
    ScratchDir root;
    std::string program = root.path + "/prog";
    std::string host = root.path + "/host";
    std::string queue = host + "/LocalQ";
    std::string copies = root.path + "/copies";
    int messages;

    Installation(const std::string& antivirus, bool with_attachments, int messages,
                 std::size_t attachment_bytes, bool forbidden)
        : messages(messages) {
        const fs::path stage = VARNHOLT_STAGE_DIR;
        fs::create_directories(program + "/AVPLITE");
        fs::create_directories(copies);
        fs::copy_file(stage / "Varnholt.exe", program + "/Varnholt.exe");
        fs::copy_file(stage / "VERINFO.INI", program + "/VERINFO.INI");
        if (antivirus.empty()) {
            fs::copy(stage / "AVPLITE", program + "/AVPLITE", fs::copy_options::recursive);
        } else {
            fs::copy_file(antivirus, program + "/AVPLITE/AVPDOS32.EXE");
        }
        if (run({(stage / "quillet-host").string(), "setup", host, "--domain", "example.org"}) != 0)
            std::abort();
        write_file(program + "/VARNHOLT.INI",
                   "[General]\r\napppath=" + host + "\r\nInputMailDirectory=" + queue + "\r\n" +
                       (forbidden ? std::string("AttachmentsNotAllowed=") + kForbiddenPattern +
                                        "\r\n"
                                  : std::string()));
        for (int n = 1; n <= messages; ++n) {
            const std::string name = queue + "/QL" + std::to_string(n);
            write_file(name + ".MS_", message(n, with_attachments, attachment_bytes,
                                              forbidden ? "report.vbs" : "report.txt"));
            write_file(name + ".LCK", "");
        }
    }

    double cpu_seconds = 0;
    double pass_seconds() {
        auto start = Clock::now();
        if (run({program + "/Varnholt.exe"}, &cpu_seconds) != 0) std::abort();
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
    double copy_seconds() {
        auto start = Clock::now();
        for (int n = 1; n <= messages; ++n) {
            const std::string name = "QL" + std::to_string(n) + ".MSG";
            fs::copy_file(queue + "/" + name, copies + "/" + name,
                          fs::copy_options::overwrite_existing);
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
    bool all_given_back() {
        for (int n = 1; n <= messages; ++n)
            if (!fs::exists(queue + "/QL" + std::to_string(n) + ".MSG")) return false;
        return true;
    }
};

void pass_over_the_queue(benchmark::State& state, const std::string& antivirus,
                         bool with_attachments = true, int messages = kMessages,
                         std::size_t attachment_bytes = kAttachmentBytes,
                         bool forbidden = false) {
    double pass = 0, copy = 0, cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Installation inst(antivirus, with_attachments, messages, attachment_bytes, forbidden);
        state.ResumeTiming();
        const double seconds = inst.pass_seconds();
        state.SetIterationTime(seconds);
        state.PauseTiming();
        if (!inst.all_given_back()) state.SkipWithError("a message was not given back");
        pass += seconds;
        cpu += inst.cpu_seconds;
        copy += inst.copy_seconds();
        state.ResumeTiming();
    }
    state.counters["vs_copy"] = pass / copy;
    state.counters["ms_per_message"] =
        benchmark::Counter(pass * 1000 / messages, benchmark::Counter::kAvgIterations);
    state.counters["cpu_ms_per_message"] =
        benchmark::Counter(cpu * 1000 / messages, benchmark::Counter::kAvgIterations);
}

void BM_PassWithAnAntivirusEngineThatExitsAtOnce(benchmark::State& state) {
    pass_over_the_queue(state, VARNHOLT_INSTANT_ANTIVIRUS);
}
void BM_PassWithTheRealAntivirusEngine(benchmark::State& state) { pass_over_the_queue(state, ""); }
void BM_PassWithNothingToScan(benchmark::State& state) {
    pass_over_the_queue(state, VARNHOLT_INSTANT_ANTIVIRUS, false);
}
void BM_PassOverA20MiBAttachment(benchmark::State& state) {
    pass_over_the_queue(state, VARNHOLT_INSTANT_ANTIVIRUS, true, 1, kLargeAttachmentBytes);
}
void BM_PassChangingEveryMessage(benchmark::State& state) {
    pass_over_the_queue(state, VARNHOLT_INSTANT_ANTIVIRUS, true, kMessages, kAttachmentBytes, true);
}

BENCHMARK(BM_PassWithAnAntivirusEngineThatExitsAtOnce)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_PassWithNothingToScan)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_PassOverA20MiBAttachment)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);
BENCHMARK(BM_PassChangingEveryMessage)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_PassWithTheRealAntivirusEngine)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
