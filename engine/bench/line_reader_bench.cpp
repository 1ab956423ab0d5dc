// Throughput of the engine's line reader over a few megabytes of mail text in text mode, the
// way the header pass and the body split read a claimed message, and of append_file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "engine/base/bounds.h"
#include "engine/base/streams.h"

namespace engine {
namespace {

constexpr std::size_t kPayload = 4 << 20;

// Removes the benchmark's directory at exit.
struct ScratchDir {
    std::string path;
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// A temporary file of CR LF mail lines of 40 to 120 characters, now and then one past the limit.
const std::string& mail_file() {
    static ScratchDir scratch;
    static const std::string path = [] {
        std::string dir = (std::filesystem::temp_directory_path() / "vh-bench-XXXXXX").string();
        if (!::mkdtemp(dir.data())) std::abort();
        scratch.path = dir;
        std::string file = dir + "/mail.txt";
        std::mt19937 gen(3);
        std::ofstream out(file, std::ios::binary);
        std::size_t written = 0;
        while (written < kPayload) {
            std::size_t n = gen() % 50 == 0 ? 2000 : 40 + gen() % 80;
            std::string line(n, static_cast<char>('a' + gen() % 26));
            line += "\r\n";
            out << line;
            written += line.size();
        }
        return file;
    }();
    return path;
}

void BM_ReadTextLine(benchmark::State& state) {
    const std::string& file = mail_file();
    std::string line;
    for (auto _ : state) {
        auto in = platform::TextStream::open(file, platform::TextStream::Mode::Read);
        if (!in) state.SkipWithError("cannot open the mail file");
        std::size_t lines = 0;
        while (read_text_line(in.value(), bounds::kMessageLine, line)) ++lines;
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPayload);
}
BENCHMARK(BM_ReadTextLine)->Unit(benchmark::kMillisecond);

void BM_AppendFile(benchmark::State& state) {
    const std::string& file = mail_file();
    const std::string target = file + ".out";
    for (auto _ : state) {
        std::ofstream(target, std::ios::trunc).close();
        if (!append_file(target, file, true)) state.SkipWithError("append_file failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPayload);
}
BENCHMARK(BM_AppendFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace engine
