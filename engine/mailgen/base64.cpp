// Base64, table-driven: one 256-entry table gives each character its value or says that it is
// padding or not of the alphabet; whole groups of valid characters take a fast path.
#include "engine/mailgen/base64.h"

#include <cassert>

#include "engine/mailgen/line_blocks.h"

namespace mailgen {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kPad = 0x40;    // "="
constexpr std::uint8_t kOther = 0x80;  // not of the alphabet
constexpr std::uint8_t kFlags = kPad | kOther;

constexpr std::array<std::uint8_t, 256> make_values() {
    std::array<std::uint8_t, 256> values{};
    values.fill(kOther);
    for (std::uint8_t v = 0; v < 64; ++v) values[static_cast<unsigned char>(kAlphabet[v])] = v;
    values['='] = kPad;
    return values;
}
constexpr std::array<std::uint8_t, 256> kValues = make_values();

std::uint8_t value_of(char c) { return kValues[static_cast<unsigned char>(c)]; }

void put_group(std::uint32_t bits, char* out) {
    out[0] = static_cast<char>(bits >> 16);
    out[1] = static_cast<char>(bits >> 8);
    out[2] = static_cast<char>(bits);
}

// Bytes of a group cut short after `count` characters: 2 or 3 give 1 or 2, fewer give none.
std::size_t partial_size(std::uint8_t count) { return count < 2 ? 0 : count - 1u; }

std::size_t put_partial(std::uint32_t bits, std::uint8_t count, char* out) {
    if (count < 2) return 0;
    bits <<= 6 * (4 - count);
    out[0] = static_cast<char>(bits >> 16);
    if (count == 2) return 1;
    out[1] = static_cast<char>(bits >> 8);
    return 2;
}

std::size_t encode_line(std::span<const char> bytes, char* out) {
    const std::size_t n = base64_encode_block(bytes, {out, base64_block_size(bytes.size())});
    out[n] = '\r';
    out[n + 1] = '\n';
    return n + 2;
}

}  // namespace

std::size_t base64_encode_block(std::span<const char> bytes, std::span<char> text) {
    assert(text.size() >= base64_block_size(bytes.size()));
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    char* out = text.data();
    for (; n >= 3; n -= 3, in += 3, out += 4) {
        const std::uint32_t bits = in[0] << 16 | in[1] << 8 | in[2];
        out[0] = kAlphabet[bits >> 18];
        out[1] = kAlphabet[bits >> 12 & 63];
        out[2] = kAlphabet[bits >> 6 & 63];
        out[3] = kAlphabet[bits & 63];
    }
    if (n > 0) {
        const std::uint32_t bits = in[0] << 16 | (n == 2 ? in[1] << 8 : 0);
        out[0] = kAlphabet[bits >> 18];
        out[1] = kAlphabet[bits >> 12 & 63];
        out[2] = n == 2 ? kAlphabet[bits >> 6 & 63] : '=';
        out[3] = '=';
        out += 4;
    }
    return static_cast<std::size_t>(out - text.data());
}

std::size_t base64_decode_block(std::span<const char> text, std::span<char> bytes) {
    const std::size_t groups = text.size() / 4;
    assert(bytes.size() >= groups * 3);
    for (std::size_t g = 0; g < groups; ++g) {
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < 4; ++i) bits = bits << 6 | (value_of(text[4 * g + i]) & 63);
        put_group(bits, &bytes[3 * g]);
    }
    return groups * 3;
}

StepResult base64_encode(Base64Encoder& e, std::span<const char> in, std::span<char> out) {
    return detail::encode_lines(e.held, e.held_len, kBase64LineChars + 2, in, out, encode_line);
}

FlushResult base64_encode_flush(Base64Encoder& e, std::span<char> out) {
    if (e.held_len == 0) return {0, true};
    if (out.size() < base64_block_size(e.held_len) + 2) return {0, false};
    const std::size_t n = encode_line(std::span<const char>(e.held.data(), e.held_len), out.data());
    e.held_len = 0;
    return {n, true};
}

StepResult base64_decode(Base64Decoder& d, std::span<const char> in, std::span<char> out) {
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    StepResult r;
    while (!d.done && r.consumed < in.size()) {
        if (d.count == 0) {
            // Fast path: whole groups of four alphabet characters.
            std::size_t groups = std::min((in.size() - r.consumed) / 4, (out.size() - r.produced) / 3);
            for (; groups > 0; --groups) {
                const unsigned char* q = p + r.consumed;
                const std::uint8_t a = kValues[q[0]], b = kValues[q[1]], c = kValues[q[2]],
                                   v = kValues[q[3]];
                if ((a | b | c | v) & kFlags) break;
                put_group(std::uint32_t{a} << 18 | b << 12 | c << 6 | v, out.data() + r.produced);
                r.consumed += 4;
                r.produced += 3;
            }
            if (r.consumed == in.size()) break;
        }
        const std::uint8_t v = kValues[p[r.consumed]];
        if (v == kPad) {
            // Padding counts only behind two or three characters of a group.
            if (d.count >= 2 && d.count + d.pads + 1 >= 4) {
                if (out.size() - r.produced < partial_size(d.count)) break;
                r.produced += put_partial(d.bits, d.count, out.data() + r.produced);
                d = Base64Decoder{};
                d.done = true;
            } else if (d.count >= 2) {
                ++d.pads;
            }
        } else if (!(v & kOther)) {
            if (d.count == 3 && out.size() - r.produced < 3) break;
            d.pads = 0;
            d.bits = d.bits << 6 | v;
            if (++d.count == 4) {
                put_group(d.bits, out.data() + r.produced);
                r.produced += 3;
                d.bits = 0;
                d.count = 0;
            }
        }
        ++r.consumed;
    }
    // Behind the padding the input is taken and ignored.
    if (d.done) r.consumed = in.size();
    return r;
}

FlushResult base64_decode_flush(Base64Decoder& d, std::span<char> out) {
    if (out.size() < partial_size(d.count)) return {0, false};
    const std::size_t n = put_partial(d.bits, d.count, out.data());
    const bool done = d.done;
    d = Base64Decoder{};
    d.done = done;
    return {n, true};
}

std::string_view base64_decode_line(std::string_view line, Base64LineDecoder& state) {
    // The characters held from the line before complete at most one more group.
    state.work.resize(base64_decoded_size(line.size() + 3));
    const std::size_t n = base64_decode(state.decoder, line, state.work).produced;
    state.work.resize(n);
    return state.work;
}

std::string_view base64_decode_line_finish(Base64LineDecoder& state) {
    state.work.resize(base64_decoded_size(0));
    const std::size_t n = base64_decode_flush(state.decoder, state.work).produced;
    state.work.resize(n);
    return state.work;
}

}  // namespace mailgen
