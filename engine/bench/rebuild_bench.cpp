// The rebuild of a message that keeps one large attachment and loses a small one: a text part,
// a 20 MiB attachment of random bytes in base64 lines of 76 with CR LF, and a small attachment
// that the iteration marks removed. The message is written once; every iteration copies it to
// the claimed file and runs the header pass and the split outside the timing, and times the
// rebuild alone (the new message written, flushed to disk and renamed over the claimed file).
//
// Counter: claimed_MiB_per_s (size of the claimed message over the rebuild's time).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "engine/split/body_split.h"
#include "engine/header/header_pass.h"
#include "engine/mailgen/base64.h"
#include "engine/base/message_context.h"
#include "engine/rebuild/rebuild.h"
#include "engine/base/run_context.h"

namespace engine {
namespace {

// The rebuild alone: the scan of the new message is the pipeline's (its own tests).
const RebuiltMessageCheck kNoScan = [](RunContext&, MessageContext&, const std::string&) {
    return RebuiltScan::Clean;
};

namespace fs = std::filesystem;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kLargeAttachment = 20 * kMiB;

// A program directory with its work directory and a queue directory, removed at the end.
struct Scratch {
    Scratch() {
        std::string dir = (fs::temp_directory_path() / "vh-rebuild-bench-XXXXXX").string();
        if (!::mkdtemp(dir.data())) std::abort();
        root = dir;
        fs::create_directories(root + "/TEMP");
        fs::create_directories(root + "/queue");
        run.run_dir = root + "/";
        run.work_dir = root + "/TEMP";
        run.names.seed(1);
        master = root + "/message.eml";
        claimed = root + "/queue/QL1.MS_";
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    std::string root, master, claimed;
    RunContext run;
};

void write_attachment(std::ofstream& out, std::string_view name, std::size_t size,
                      std::mt19937& gen) {
    out << "--b1\r\nContent-Type: application/octet-stream; name=\"" << name
        << "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; "
           "filename=\"" << name << "\"\r\n\r\n";
    std::string line_bytes(mailgen::kBase64LineBytes, '\0');
    std::string line(mailgen::base64_block_size(line_bytes.size()), '\0');
    for (std::size_t done = 0; done < size; done += line_bytes.size()) {
        line_bytes.resize(std::min(mailgen::kBase64LineBytes, size - done));
        for (char& c : line_bytes) c = static_cast<char>(gen());
        line.resize(mailgen::base64_block_size(line_bytes.size()));
        line.resize(mailgen::base64_encode_block(line_bytes, line));
        out << line << "\r\n";
    }
}

void write_message(const std::string& path) {
    std::mt19937 gen(7);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "From: Carol <carol@elsewhere.example>\r\nTo: joe@example.org\r\nSubject: Files\r\n"
           "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
           "--b1\r\nContent-Type: text/plain\r\n\r\nThe files are attached.\r\n";
    write_attachment(out, "large.bin", kLargeAttachment, gen);
    write_attachment(out, "small.exe", 4096, gen);
    out << "--b1--\r\n";
}

void BM_RebuildKeepingALargeAttachment(benchmark::State& state) {
    Scratch s;
    write_message(s.master);
    const auto size = fs::file_size(s.master);
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(s.master, s.claimed, fs::copy_options::overwrite_existing);
        MessageContext msg;
        if (header_pass(s.run, msg, s.claimed, "X-QLRcpt-To").outcome !=
            HeaderOutcome::Process) {
            state.SkipWithError("header pass");
            break;
        }
        split_body(s.run, msg);
        for (Segment& segment : msg.segments)
            if (segment.display_name == "small.exe") segment.status = SegmentStatus::Removed;
        state.ResumeTiming();
        if (rebuild_message(s.run, msg, true, ScanMode::Queue, kNoScan) != RebuildOutcome::Rebuilt) {
            state.SkipWithError("rebuild");
            break;
        }
        state.PauseTiming();
        msg.reset();
        for (const auto& entry : fs::directory_iterator(s.run.work_dir)) fs::remove(entry.path());
        state.ResumeTiming();
    }
    state.counters["claimed_MiB_per_s"] = benchmark::Counter(
        static_cast<double>(size) / kMiB * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RebuildKeepingALargeAttachment)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace engine

BENCHMARK_MAIN();
