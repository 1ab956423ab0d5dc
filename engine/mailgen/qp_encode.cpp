// Quoted-printable encoder: fills one line at a time into its line buffer, breaks it when it
// grows past the line length and drains it into the caller's output. What it writes decodes to
// the bytes it was given: an LF (with a CR in front of it) is a line end, a CR on its own is
// escaped, and the last line gets no line end the input did not have.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "engine/mailgen/qp.h"

namespace mailgen {
namespace {

enum class ByteClass : std::uint8_t { safe, line_break, encoded };

constexpr std::array<ByteClass, 256> make_classes() {
    std::array<ByteClass, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        if (c == '\t' || c == ' ' || (c >= '!' && c <= '~' && c != '='))
            classes[c] = ByteClass::safe;
        else if (c == '\n' || c == '\r')
            classes[c] = ByteClass::line_break;
        else
            classes[c] = ByteClass::encoded;
    }
    return classes;
}
constexpr std::array<ByteClass, 256> kClasses = make_classes();
constexpr char kHexDigits[] = "0123456789ABCDEF";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

void append(QpEncoder& e, char c) {
    e.line[e.mLineLen++] = c;
    e.mCharsInBuffer = e.mLineLen;
}

void append_escape(QpEncoder& e, unsigned char byte) {
    append(e, '=');
    append(e, kHexDigits[byte >> 4]);
    append(e, kHexDigits[byte & 15]);
}

// Where a soft break goes: behind the last blank of the first kQpBreakColumn characters, else
// after that column, moved in front of an escape the cut would split.
std::size_t break_point(const QpEncoder& e) {
    for (std::size_t i = kQpBreakColumn; i-- > 0;)
        if (e.line[i] == ' ') return i + 1;
    for (std::size_t at : {kQpBreakColumn - 2, kQpBreakColumn - 1})
        if (e.line[at] == '=') return at;
    return kQpBreakColumn;
}

// Inserts a soft break when the line is at least the line length; true when it did.
bool finish_line(QpEncoder& e) {
    if (e.mLineLen < kQpLineLength) return false;
    const std::size_t at = break_point(e);
    assert(e.mCharsInBuffer + 3 <= e.line.size());
    std::memmove(&e.line[at + 3], &e.line[at], e.mCharsInBuffer - at);
    std::memcpy(&e.line[at], "=\r\n", 3);
    e.mLineLen = at + 3;
    e.mCharsInBuffer += 3;
    assert(e.mLineLen < e.mCharsInBuffer);
    return true;
}

// A blank or TAB that would end a written line is escaped: a decoder drops trailing white space.
void escape_trailing_blank(QpEncoder& e) {
    if (e.mLineLen > 0 && is_blank(e.line[e.mLineLen - 1])) {
        const unsigned char blank = static_cast<unsigned char>(e.line[--e.mLineLen]);
        append_escape(e, blank);
    }
}

// The line ends at an LF: a trailing blank or TAB is escaped, then the line is finished; behind
// a soft break the line end waits for the rest of the line.
void end_line(QpEncoder& e) {
    escape_trailing_blank(e);
    if (finish_line(e)) {
        e.lf_pending = true;
    } else {
        append(e, '\r');
        append(e, '\n');
    }
    e.state = QpEncoder::State::draining;
}

// The input ends inside a line: it is written without a line end (broken first when too long).
void end_last_line(QpEncoder& e) {
    escape_trailing_blank(e);
    finish_line(e);
    e.state = QpEncoder::State::draining;
}

// Copies the line into `out`; true once all of it is out, and then the rest of a broken line
// moves to the front and becomes the current line.
bool drain(QpEncoder& e, std::span<char> out, std::size_t& produced) {
    const std::size_t n = std::min(e.mLineLen - e.drain_index, out.size() - produced);
    std::memcpy(out.data() + produced, &e.line[e.drain_index], n);
    produced += n;
    e.drain_index += n;
    if (e.drain_index < e.mLineLen) return false;

    const std::size_t rest = e.mCharsInBuffer - e.mLineLen;
    std::memmove(&e.line[0], &e.line[e.mLineLen], rest);
    e.mLineLen = e.mCharsInBuffer = rest;
    e.drain_index = 0;
    e.state = QpEncoder::State::filling;
    // A rest longer than a line is broken before more is added, which keeps the buffer bounded
    // and puts the break where the next byte would have put it.
    if (e.mLineLen > kQpLineLength) {
        finish_line(e);
        e.state = QpEncoder::State::draining;
    } else if (e.lf_pending) {
        e.lf_pending = false;
        end_line(e);
    }
    return true;
}

void break_if_too_long(QpEncoder& e) {
    if (e.mLineLen > kQpLineLength) {
        finish_line(e);
        e.state = QpEncoder::State::draining;
    }
}

void fill(QpEncoder& e, unsigned char c) {
    switch (kClasses[c]) {
    case ByteClass::safe:
        append(e, static_cast<char>(c));
        break;
    case ByteClass::encoded:
        append_escape(e, c);
        break;
    case ByteClass::line_break:
        if (c == '\n') {
            e.cr_pending = false;  // the CR in front belongs to the line end
            end_line(e);
        } else {
            e.cr_pending = true;   // a line end when an LF follows, else a byte of the text
        }
        return;
    }
    break_if_too_long(e);
}

// A CR that no LF followed is text: it goes in as its escape.
void escape_pending_cr(QpEncoder& e) {
    e.cr_pending = false;
    append_escape(e, '\r');
    break_if_too_long(e);
}

}  // namespace

StepResult qp_encode(QpEncoder& e, std::span<const char> in, std::span<char> out) {
    StepResult r;
    for (;;) {
        if (e.state == QpEncoder::State::draining) {
            if (!drain(e, out, r.produced)) return r;
            continue;
        }
        if (r.consumed == in.size()) return r;
        if (e.cr_pending && in[r.consumed] != '\n') {
            escape_pending_cr(e);
            continue;
        }
        fill(e, static_cast<unsigned char>(in[r.consumed++]));
    }
}

FlushResult qp_flush(QpEncoder& e, std::span<char> out) {
    FlushResult r;
    for (;;) {
        if (e.state == QpEncoder::State::draining) {
            if (!drain(e, out, r.produced)) return r;
            continue;
        }
        if (e.cr_pending) {
            escape_pending_cr(e);
            continue;
        }
        if (e.mCharsInBuffer == 0) {
            r.done = true;
            return r;
        }
        end_last_line(e);
    }
}

}  // namespace mailgen
