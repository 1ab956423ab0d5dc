// Throughput of the codecs over a few megabytes, the way the engine runs them: base64 and
// quoted-printable encoding through the streaming encoders, decoding line by line through the
// line decoders the body split uses, and base64 decoding of a whole file through decode_file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/mailgen/base64.h"
#include "engine/mailgen/file_codecs.h"
#include "engine/mailgen/qp.h"

namespace mailgen {
namespace {

// Four MiB (4194304 bytes) for every benchmark, so the runs are compared over the same amount of
// input.
constexpr std::size_t kPayload = 4 << 20;

const std::string& binary_payload() {
    // Built once on first use with a fixed seed, so every run and every benchmark measures the
    // same bytes; each character takes the low byte of one generator output.
    static const std::string bytes = [] {
        std::mt19937 gen(1);
        std::string s(kPayload, '\0');
        for (char& c : s) c = static_cast<char>(gen());
        return s;
    }();
    return bytes;
}

// Mail text: words, line ends, now and then an 8-bit letter or an "=".
const std::string& text_payload() {
    static const std::string text = [] {
        std::mt19937 gen(2);
        const std::string words[] = {"the ", "message ", "attachment ", "caf\xE9 ", "= ", "scan ",
                                     "r\xE9sum\xE9 ", "and ", "of "};
        std::string s;
        std::size_t line = 0;
        // The loop stops once the size reaches kPayload, so the text can run a word past 4 MiB and
        // can end without a line end.
        while (s.size() < kPayload) {
            const std::string& w = words[gen() % std::size(words)];
            s += w;
            line += w.size();
            // A line ends once it passes a limit drawn from 60 to 99, so the line lengths vary
            // instead of repeating.
            if (line > 60 + gen() % 40) {
                s += "\r\n";
                line = 0;
            }
        }
        return s;
    }();
    return text;
}

// There is one step and one flush, with no loop, so the output must fit in one go; the buffer gets
// four times the input plus 1024 bytes of room.
template <class Encoder, class Step, class Flush>
std::string encode_all(const std::string& input, Step step, Flush flush) {
    Encoder e;
    std::string out(4 * input.size() + 1024, '\0');
    const StepResult r = step(e, input, out);
    const FlushResult f = flush(e, std::span(out).subspan(r.produced));
    out.resize(r.produced + f.produced);
    return out;
}

// Splits at each CR LF and leaves the line end out of the line, since the line decoders take lines
// without their line ends.
std::vector<std::string_view> lines_of(const std::string& text) {
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        lines.push_back(std::string_view(text).substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

void BM_Base64Encode(benchmark::State& state) {
    const std::string& bytes = binary_payload();
    // The buffer is the exact encoded size: for 4194304 bytes that is 5592408 characters plus 2 ×
    // 73585 line ends, 5739578 in all.
    std::string out(base64_encoded_size(bytes.size()), '\0');
    for (auto _ : state) {
        // A fresh encoder on each pass, so no held bytes carry over from the pass before.
        Base64Encoder e;
        const StepResult r = base64_encode(e, bytes, out);
        benchmark::DoNotOptimize(base64_encode_flush(e, std::span(out).subspan(r.produced)));
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_Base64DecodeLines(benchmark::State& state) {
    const std::string text = encode_all<Base64Encoder>(binary_payload(), base64_encode, base64_encode_flush);
    const auto lines = lines_of(text);
    for (auto _ : state) {
        Base64LineDecoder decoder;
        std::size_t n = 0;
        // No finish call: 4194304 % 3 == 1, so the last group ends in "==", and that padding
        // completes it within its line.
        for (std::string_view line : lines) n += base64_decode_line(line, decoder).size();
        benchmark::DoNotOptimize(n);
    }
    // Throughput here counts encoded characters, not decoded bytes.
    state.SetBytesProcessed(state.iterations() * text.size());
}

void BM_Base64DecodeStream(benchmark::State& state) {
    const std::string text = encode_all<Base64Encoder>(binary_payload(), base64_encode, base64_encode_flush);
    std::string out(base64_decoded_size(text.size()), '\0');
    for (auto _ : state) {
        Base64Decoder d;
        // The whole text goes through one step: its CR LF pairs are skipped as characters outside
        // the alphabet.
        benchmark::DoNotOptimize(base64_decode(d, text, out));
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

void BM_QpEncode(benchmark::State& state) {
    const std::string& text = text_payload();
    std::string out(qp_encoded_size(text.size()), '\0');
    for (auto _ : state) {
        QpEncoder e;
        const StepResult r = qp_encode(e, text, out);
        benchmark::DoNotOptimize(qp_flush(e, std::span(out).subspan(r.produced)));
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

void BM_QpDecodeLines(benchmark::State& state) {
    const std::string text = encode_all<QpEncoder>(text_payload(), qp_encode, qp_flush);
    const auto lines = lines_of(text);
    for (auto _ : state) {
        QpLineDecoder d;
        std::size_t n = 0;
        for (std::string_view line : lines) n += qp_decode_line(line, false, d).size();
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

// Reading the message in text mode, one line at a time, and writing the part file.
void BM_Base64DecodeFile(benchmark::State& state) {
    // mkdtemp replaces the XXXXXX in this array in place, which is why it is a writable array.
    char dir[] = "/tmp/vh-mailgen-bench-XXXXXX";
    if (!::mkdtemp(dir)) {
        state.SkipWithError("mkdtemp");
        return;
    }
    const std::string in = std::string(dir) + "/payload.b64", out = std::string(dir) + "/payload";
    const std::string text = encode_all<Base64Encoder>(binary_payload(), base64_encode, base64_encode_flush);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the loop reads it; binary mode keeps the CR LF as written.
    std::ofstream(in, std::ios::binary) << text;
    for (auto _ : state) {
        // Each pass creates or empties the output again, so the passes do not pile up output.
        if (!decode_file(in, out, LineEncoding::base64).ok()) state.SkipWithError("decode_file");
    }
    state.SetBytesProcessed(state.iterations() * text.size());
    // Both files go first, because rmdir removes only an empty directory.
    std::remove(in.c_str());
    std::remove(out.c_str());
    ::rmdir(dir);
}

BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64DecodeLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64DecodeStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64DecodeFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QpEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QpDecodeLines)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mailgen
