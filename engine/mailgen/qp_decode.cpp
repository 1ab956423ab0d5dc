// Quoted-printable decoder: a state machine over the input that copies whole stretches at a time:
// text up to the next "=" or control character, blanks inside it included, goes out in one copy.
// Blanks at the end of the input and "=" sequences whose meaning depends on what follows are held
// back until the next call tells what they are; the end of the input drops them (trailing white
// space, soft breaks). Held-back blanks are kept as stretches of one character, so a run of any
// length costs the same.
#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include "engine/mailgen/qp.h"

namespace mailgen {
namespace {

using State = QpDecoder::State;

constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }
// Lower-case digits too: mail readers decode "=e9" as the byte E9, so the split must write what
// they show (RFC 2045 lets a decoder take them).
constexpr bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
constexpr int hex_value(char c) {
    return c <= '9' ? c - '0' : c >= 'a' ? c - 'a' + 10 : c - 'A' + 10;
}
// Printable characters and bytes of 128 and above are text; other control characters are not.
constexpr bool is_text(unsigned char c) { return (c > ' ' && c < 0x7f) || c >= 0x80; }

// What a byte is to the normal state: text copied as it comes, a blank, or anything else ("=",
// control characters).
enum class Byte : std::uint8_t { other, text, blank };
constexpr std::array<Byte, 256> kBytes = [] {
    std::array<Byte, 256> bytes{};
    for (int c = 0; c < 256; ++c) {
        if (is_blank(static_cast<char>(c))) bytes[c] = Byte::blank;
        else if (is_text(static_cast<unsigned char>(c)) && c != '=') bytes[c] = Byte::text;
    }
    return bytes;
}();
Byte kind(char c) { return kBytes[static_cast<unsigned char>(c)]; }

// Length of the stretch at the front of `in` that is copied as it stands: text, and blanks that
// something follows within `in` (blanks inside the line). It ends before "=", a control
// character, or the blanks that end `in`.
std::size_t copied_run(std::span<const char> in) {
    std::size_t n = 0;
    while (n < in.size() && kind(in[n]) != Byte::other) ++n;
    if (n == in.size()) {
        while (n > 0 && kind(in[n - 1]) == Byte::blank) --n;
    }
    return n;
}

// Length of the run of copies of `c` at the front of `in`.
std::size_t same_run(std::span<const char> in, char c) {
    std::size_t n = 0;
    while (n < in.size() && in[n] == c) ++n;
    return n;
}

void hold_equal(QpDecoder& d, char c) {
    assert(d.equal_len < d.equal.size());
    d.equal[d.equal_len++] = c;
    ++d.mTmpLen;
}

// Holds `count` more of the blank `c`; false when that needs one stretch more than there are.
bool hold_blanks(QpDecoder& d, char c, std::uint64_t count) {
    if (d.run_count == 0 || d.runs[d.run_count - 1].blank != c) {
        if (d.run_count == d.runs.size()) return false;
        d.runs[d.run_count++] = QpBlankRun{c, 0};
    }
    d.runs[d.run_count - 1].count += count;
    d.mTmpLen += count;
    return true;
}

void start_holding(QpDecoder& d, State state, char c) {
    assert(d.mTmpPos == 0 && d.mTmpLen == 0);
    d.state = state;
    hold_equal(d, c);
}

void clear_held(QpDecoder& d) {
    d.mTmpPos = d.mTmpLen = 0;
    d.equal_len = 0;
    d.run_count = 0;
}

// Writes the held-back text as far as `out` has room; true when all of it is out.
bool flush_held(QpDecoder& d, std::span<char> out, std::size_t& produced) {
    std::uint64_t at = 0;  // offset of the piece looked at within the held-back text
    auto write_piece = [&](const char* bytes, char fill, std::uint64_t length) {
        if (d.mTmpPos < at + length && produced < out.size()) {
            const std::uint64_t skip = d.mTmpPos - at;
            const std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>(length - skip, out.size() - produced));
            if (bytes) std::memcpy(out.data() + produced, bytes + skip, n);
            else std::memset(out.data() + produced, fill, n);
            produced += n;
            d.mTmpPos += n;
        }
        at += length;
    };
    write_piece(d.equal.data(), 0, d.equal_len);
    for (std::size_t i = 0; i < d.run_count; ++i) write_piece(nullptr, d.runs[i].blank, d.runs[i].count);
    if (d.mTmpPos < d.mTmpLen) return false;
    clear_held(d);
    d.state = State::normal;
    return true;
}

// Copies up to `n` bytes of `in` from `r.consumed` to the output, as far as it has room.
void copy_run(std::span<const char> in, std::span<char> out, std::size_t n, StepResult& r) {
    n = std::min(n, out.size() - r.produced);
    std::memcpy(out.data() + r.produced, in.data() + r.consumed, n);
    r.produced += n;
    r.consumed += n;
}

// Holds the blanks at the front of what is left of `in`; when the stretches run out, the
// held-back text is written as it stands (flush) and the rest of the run is taken afresh.
void hold_more_blanks(QpDecoder& d, std::span<const char> in, StepResult& r) {
    while (r.consumed < in.size() && is_blank(in[r.consumed])) {
        const char c = in[r.consumed];
        const std::size_t n = same_run(in.subspan(r.consumed), c);
        if (!hold_blanks(d, c, n)) {
            d.state = State::flush;
            return;
        }
        r.consumed += n;
    }
}

}  // namespace

StepResult qp_decode(QpDecoder& d, std::span<const char> in, std::span<char> out) {
    StepResult r;
    while (true) {
        if (d.state == State::flush) {
            if (!flush_held(d, out, r.produced)) return r;
            // the character that ended the held-back text is taken in the normal state
        }
        if (r.consumed == in.size()) return r;
        const char c = in[r.consumed];
        switch (d.state) {
        case State::normal:
            assert(d.mTmpPos == 0 && d.mTmpLen == 0);
            if (kind(c) != Byte::other) {
                if (const std::size_t n = copied_run(in.subspan(r.consumed)); n > 0) {
                    if (r.produced == out.size()) return r;
                    copy_run(in, out, n, r);
                } else {
                    // Blanks at the end of the input: what follows in the next call decides.
                    d.state = State::blanks;
                    hold_more_blanks(d, in, r);
                }
            } else if (c == '=' && r.consumed + 2 < in.size() && is_hex(in[r.consumed + 1]) &&
                       is_hex(in[r.consumed + 2])) {
                // A whole escape within the input, as the equal states would decode it.
                if (r.produced == out.size()) return r;
                out[r.produced++] = static_cast<char>(hex_value(in[r.consumed + 1]) * 16 +
                                                      hex_value(in[r.consumed + 2]));
                r.consumed += 3;
            } else if (c == '=') {
                start_holding(d, State::equal, c);
                ++r.consumed;
            } else {
                ++r.consumed;  // other control characters are dropped
            }
            break;
        case State::blanks:
        case State::equal_blanks:
            if (is_blank(c)) hold_more_blanks(d, in, r);
            else d.state = State::flush;
            break;
        case State::equal:
            assert(d.mTmpPos == 0 && d.mTmpLen == 1);
            if (is_hex(c)) {
                d.state = State::equal_digit;
                hold_equal(d, c);
                ++r.consumed;
            } else if (is_blank(c)) {
                d.state = State::equal_blanks;
                hold_more_blanks(d, in, r);
            } else {
                d.state = State::flush;  // the "=" stands for itself
            }
            break;
        case State::equal_digit:
            if (is_hex(c)) {
                if (r.produced == out.size()) return r;
                out[r.produced++] = static_cast<char>(hex_value(d.equal[1]) * 16 + hex_value(c));
                clear_held(d);
                d.state = State::normal;
                ++r.consumed;
            } else {
                d.state = State::flush;
            }
            break;
        case State::flush:
            break;  // handled above
        }
    }
}

void qp_decode_finish(QpDecoder& d) {
    clear_held(d);
    d.state = State::normal;
}

std::string_view qp_decode_line(std::string_view line, bool cut, QpLineDecoder& s) {
    s.work.clear();
    if (!s.first_line)
        s.first_line = true;
    else if (!s.joined)
        s.work.append("\r\n");
    // Only the very last character counts: "=" and a blank is no soft break.
    s.joined = cut || (!line.empty() && line.back() == '=');
    if (!cut) {
        // The blanks that end the line are dropped whatever they are: the decoder is shown only
        // the first, which ends an "=" sequence in front of it as any blank does.
        const std::size_t last = line.find_last_not_of(" \t");
        const std::size_t kept = last == std::string_view::npos ? 0 : last + 1;
        if (kept < line.size()) line = line.substr(0, kept + 1);
    }

    std::size_t used = s.work.size();
    // Room for the whole line and what was held back; held-back blanks beyond that come out in
    // further rounds.
    std::size_t room = qp_decoded_size(line.size()) +
                       static_cast<std::size_t>(std::min<std::uint64_t>(s.decoder.mTmpLen, kQpLineChunk));
    while (!line.empty()) {
        s.work.resize(used + room);
        const StepResult r = qp_decode(s.decoder, line, std::span(s.work).subspan(used));
        used += r.produced;
        line.remove_prefix(r.consumed);
        if (r.consumed == 0 && r.produced == 0) break;
        room = qp_decoded_size(line.size()) + kQpLineChunk;
    }
    s.work.resize(used);
    if (!cut) qp_decode_finish(s.decoder);
    return s.work;
}

}  // namespace mailgen
