// Quoted-printable decoder: a state machine over single characters. Blanks and "=" sequences
// are held back until the next character tells what they are; the end of the input drops them
// (trailing white space, soft breaks).
#include <algorithm>
#include <cassert>
#include <cstring>

#include "engine/mailgen/qp.h"

namespace mailgen {
namespace {

using State = QpDecoder::State;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }
// Printable characters and bytes of 128 and above are text; other control characters are not.
bool is_text(unsigned char c) { return (c > ' ' && c < 0x7f) || c >= 0x80; }

void hold(QpDecoder& d, char c) {
    if (d.mTmpLen < d.held.size()) d.held[d.mTmpLen++] = c;
}

void start_holding(QpDecoder& d, State state, char c) {
    assert(d.mTmpPos == 0 && d.mTmpLen == 0);
    d.state = state;
    hold(d, c);
}

// Writes the held-back text as far as `out` has room; true when all of it is out.
bool flush_held(QpDecoder& d, std::span<char> out, std::size_t& produced) {
    const std::size_t n = std::min(d.mTmpLen - d.mTmpPos, out.size() - produced);
    std::memcpy(out.data() + produced, &d.held[d.mTmpPos], n);
    produced += n;
    d.mTmpPos += n;
    if (d.mTmpPos < d.mTmpLen) return false;
    d.mTmpPos = d.mTmpLen = 0;
    d.state = State::normal;
    return true;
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
            if (is_blank(c)) {
                start_holding(d, State::blanks, c);
            } else if (c == '=') {
                start_holding(d, State::equal, c);
            } else if (is_text(static_cast<unsigned char>(c))) {
                if (r.produced == out.size()) return r;
                out[r.produced++] = c;
            }  // other control characters are dropped
            ++r.consumed;
            break;
        case State::blanks:
        case State::equal_blanks:
            if (is_blank(c)) {
                hold(d, c);
                ++r.consumed;
            } else {
                d.state = State::flush;
            }
            break;
        case State::equal:
            assert(d.mTmpPos == 0 && d.mTmpLen == 1);
            if (is_upper_hex(c)) {
                d.state = State::equal_digit;
                hold(d, c);
                ++r.consumed;
            } else if (is_blank(c)) {
                d.state = State::equal_blanks;
                hold(d, c);
                ++r.consumed;
            } else {
                d.state = State::flush;  // the "=" stands for itself, lower-case hex included
            }
            break;
        case State::equal_digit:
            if (is_upper_hex(c)) {
                if (r.produced == out.size()) return r;
                out[r.produced++] = static_cast<char>(hex_value(d.held[1]) * 16 + hex_value(c));
                d.mTmpLen = 0;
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
    d.mTmpPos = d.mTmpLen = 0;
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

    std::size_t used = s.work.size();
    while (!line.empty()) {
        s.work.resize(used + qp_decoded_size(line.size()));
        const StepResult r = qp_decode(s.decoder, line, std::span(s.work).subspan(used));
        used += r.produced;
        line.remove_prefix(r.consumed);
        if (r.consumed == 0 && r.produced == 0) break;
    }
    s.work.resize(used);
    if (!cut) qp_decode_finish(s.decoder);
    return s.work;
}

}  // namespace mailgen
