// The body split of a message with one large base64 attachment (2 and 20 MiB of random bytes in
// lines of 76 with CR LF, behind a short text part), generated at start and never kept: header
// pass and split in-process, timed against coreutils' base64 -d of the same attachment (LF
// lines, its own form) run in the same iteration, so that the ratio compares like with like on
// the same machine and cache state. Peak memory is that of a child process (this program again,
// with --split-once) that splits the message once and reports its own VmHWM; base64 -d's comes
// from wait4, which never reports less than this program's size when it started the child.
//
// Counters: vs_base64_d (split time / base64 -d time, summed over the iterations),
// split_peak_MiB, base64_d_peak_MiB.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/split/body_split.h"
#include "engine/header/header_pass.h"
#include "engine/mailgen/base64.h"
#include "engine/base/message_context.h"
#include "engine/base/run_context.h"

extern char** environ;

namespace engine {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kSplitOnce = "--split-once";

namespace {

constexpr const char* kCoreutilsBase64 = "/usr/bin/base64";
constexpr std::size_t kMiB = 1024 * 1024;

struct ScratchDir {
    std::string path;
    ScratchDir() {
        std::string dir = (fs::temp_directory_path() / "vh-split-bench-XXXXXX").string();
        if (!::mkdtemp(dir.data())) std::abort();
        path = dir;
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

ScratchDir& scratch() {
    static ScratchDir dir;
    return dir;
}

struct Fixture {
    std::string message;  // the claimed message
    std::string lf_base64;  // the attachment's base64 text, LF lines, for base64 -d
    std::string payload;  // the attachment's bytes
};

// Writes the message and the peer's input for an attachment of `mib` MiB, streaming.
const Fixture& fixture(std::size_t mib) {
    static std::map<std::size_t, Fixture> made;
    auto [it, fresh] = made.try_emplace(mib);
    Fixture& f = it->second;
    if (!fresh) return f;
    const std::string stem = scratch().path + "/m" + std::to_string(mib);
    f = {stem + ".MS_", stem + ".b64", stem + ".bin"};
    std::ofstream message(f.message, std::ios::binary), peer(f.lf_base64, std::ios::binary),
        payload(f.payload, std::ios::binary);
    message << "X-QLRcpt-To: joe@example.org\r\nFrom: ann@outside.example\r\nSubject: big\r\n"
               "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
               "--b\r\nContent-Type: text/plain\r\n\r\nThe file is attached.\r\n"
               "--b\r\nContent-Type: application/octet-stream; name=\"big.bin\"\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\n";
    std::mt19937 gen(static_cast<unsigned>(mib));
    char bytes[mailgen::kBase64LineBytes];
    char line[mailgen::kBase64LineChars + 1];
    for (std::size_t left = mib * kMiB; left > 0;) {
        const std::size_t n = std::min(left, sizeof bytes);
        for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(gen());
        const std::size_t chars = mailgen::base64_encode_block({bytes, n}, line);
        payload.write(bytes, static_cast<std::streamsize>(n));
        message.write(line, static_cast<std::streamsize>(chars)) << "\r\n";
        peer.write(line, static_cast<std::streamsize>(chars)) << "\n";
        left -= n;
    }
    message << "--b--\r\n";
    return f;
}

// A run context whose work directory lies in `dir`.
RunContext run_context(const std::string& dir) {
    RunContext run;
    run.run_dir = dir + "/";
    run.work_dir = dir + "/TEMP";
    fs::create_directories(run.work_dir);
    run.names.seed(1);
    return run;
}

// Header pass and split of the message; the part files are left in the work directory.
bool split_once(RunContext& run, const std::string& message) {
    MessageContext msg;
    if (header_pass(run, msg, message, "X-QLRcpt-To").outcome != HeaderOutcome::Process)
        return false;
    return !split_body(run, msg).has_value();
}

struct ChildRun {
    double seconds = 0;
    long peak_kib = 0;
    bool ok = false;
};

// Starts argv with standard input and output as given, waits, and reads its peak memory.
ChildRun run_child(const std::vector<std::string>& args, const std::string& in,
                   const std::string& out, const std::string& err = "/dev/null") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!in.empty()) posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ChildRun r;
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        if (::wait4(pid, &status, 0, &usage) == pid) {
            r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            r.peak_kib = usage.ru_maxrss;
            r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

// Standard output to /dev/null while the split reports its lines.
class QuietConsole {
public:
    QuietConsole() : saved_(::dup(1)) {
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, 1);
        ::close(null);
    }
    ~QuietConsole() {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }

private:
    int saved_;
};

bool same_file(const std::string& a, const std::string& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    return std::equal(std::istreambuf_iterator<char>(x), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(y), std::istreambuf_iterator<char>());
}

// The largest part file of the work directory: the attachment.
std::string largest_file(const std::string& dir) {
    std::string best;
    std::uintmax_t size = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.file_size() >= size) size = e.file_size(), best = e.path();
    return best;
}

void empty_directory(const std::string& dir) {
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
}

void BM_SplitLargeBase64Attachment(benchmark::State& state) {
    const std::size_t mib = static_cast<std::size_t>(state.range(0));
    const Fixture& f = fixture(mib);
    const std::string dir = scratch().path + "/run" + std::to_string(mib);
    RunContext run = run_context(dir);
    const std::string peer_out = scratch().path + "/peer.out";

    {
        QuietConsole quiet;
        if (!split_once(run, f.message)) state.SkipWithError("the split failed");
    }
    if (!same_file(largest_file(run.work_dir), f.payload))
        state.SkipWithError("the attachment's part file differs from its bytes");
    empty_directory(run.work_dir);

    double split_seconds = 0, peer_seconds = 0;
    long peer_peak = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        {
            QuietConsole quiet;
            split_once(run, f.message);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        split_seconds += seconds;
        const ChildRun peer = run_child({kCoreutilsBase64, "-d"}, f.lf_base64, peer_out);
        if (!peer.ok) state.SkipWithError("base64 -d failed");
        peer_seconds += peer.seconds;
        peer_peak = std::max(peer_peak, peer.peak_kib);
        empty_directory(run.work_dir);
    }
    const std::string child_err = scratch().path + "/child.err";
    const ChildRun child = run_child(
        {fs::read_symlink("/proc/self/exe").string(), kSplitOnce, f.message, dir + "/child"}, "",
        "/dev/null", child_err);
    if (!child.ok) state.SkipWithError("the child split failed");
    long split_peak_kib = 0;
    std::ifstream reported(child_err);
    for (std::string word; reported >> word;)
        if (word == "VmHWM:") reported >> split_peak_kib;

    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(f.message)));
    state.counters["vs_base64_d"] = peer_seconds > 0 ? split_seconds / peer_seconds : 0;
    state.counters["split_peak_MiB"] = static_cast<double>(split_peak_kib) / 1024;
    state.counters["base64_d_peak_MiB"] = static_cast<double>(peer_peak) / 1024;
}
BENCHMARK(BM_SplitLargeBase64Attachment)
    ->Arg(2)
    ->Arg(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The child of the peak-memory measurement: one header pass and split, then its own peak
// resident size (VmHWM, in kB) on standard error. The split's report lines go to standard output.
int split_once_main(const std::string& message, const std::string& dir) {
    RunContext run = run_context(dir);
    if (!split_once(run, message)) return 1;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) std::fprintf(stderr, "%s\n", line.c_str());
    return 0;
}

}  // namespace engine

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], engine::kSplitOnce) == 0)
        return engine::split_once_main(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
