// Quoted-printable: the streaming encoder that writes a part back (lines of at most 74
// characters, CR LF line ends, soft breaks behind a blank where one is near; decoded, its text
// gives back the bytes it was given, LF line ends read as CR LF) and the streaming
// decoder that the body split runs over every line of a quoted-printable part.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/mailgen/codec.h"
#include "engine/mailgen/limits.h"

namespace mailgen {

struct QpEncoder {
    enum class State : std::uint8_t { filling = 1, draining = 2 };
    State state = State::filling;
    std::size_t drain_index = 0;     // characters of the current line already in the output
    std::size_t mLineLen = 0;        // characters of the current line
    std::size_t mCharsInBuffer = 0;  // all characters held; more than mLineLen behind a soft break
    bool lf_pending = false;         // an LF to be read again once the rest of its line is in front
    bool cr_pending = false;         // a CR was read; the next byte tells a line end from text
    std::array<char, kQpLineBuffer> line{};
};

// Encodes until `in` is used up or `out` is full.
StepResult qp_encode(QpEncoder& encoder, std::span<const char> in, std::span<char> out);
// At the end of the input: finishes and drains the lines still held. The text ends with CR LF
// only when the input ended with a line end. Call again while it is not done.
FlushResult qp_flush(QpEncoder& encoder, std::span<char> out);

// Largest encoded text of n input bytes, the flush included.
constexpr std::size_t qp_encoded_size(std::size_t n) {
    // Every byte gives at most three characters. A soft break costs three; each needs a line of
    // at least kQpLineLength characters, and two breaks in a row carry at least 72 between them,
    // so there is at most one break for every 24 characters.
    const std::size_t chars = 3 * n;
    return chars + 3 * (chars / 24 + 1) + 2;
}

// One stretch of a held-back run of blanks: `count` times the blank or TAB `blank`.
struct QpBlankRun {
    char blank = ' ';
    std::uint64_t count = 0;
};

struct QpDecoder {
    enum class State : std::uint8_t { normal, blanks, equal, equal_digit, equal_blanks, flush };
    State state = State::normal;
    std::uint64_t mTmpPos = 0;  // held-back characters already written (flush state)
    std::uint64_t mTmpLen = 0;  // held-back characters: the "=" sequence and the blanks
    // The held-back text: an "=" sequence ("=", or "=" and a digit) and behind it a run of blanks
    // of any length, kept as stretches of one character each, so that what it costs does not
    // grow with the run.
    std::array<char, 2> equal{};
    std::uint8_t equal_len = 0;
    std::array<QpBlankRun, kQpBlankRuns> runs{};
    std::size_t run_count = 0;
};

// Decodes until `in` is used up or `out` is full. Blanks and "=" sequences whose meaning depends
// on what follows are held back across calls.
StepResult qp_decode(QpDecoder& decoder, std::span<const char> in, std::span<char> out);
// At the end of the input: what is held back is dropped (trailing white space, a soft break,
// an "=" sequence the input ended in). Writes nothing.
void qp_decode_finish(QpDecoder& decoder);

// Largest decoded output of n input bytes (decoding never grows the text) with an "=" sequence
// held back from a previous call; blanks held back come on top (QpDecoder::mTmpLen).
constexpr std::size_t qp_decoded_size(std::size_t n) { return n + kQpHeldEqual; }

// The per-output state of qp_decode_line: one for each part file that lines are decoded into.
struct QpLineDecoder {
    bool first_line = false;  // a line went to this output already
    bool joined = false;      // the previous line ended in a soft break or was cut by the reader
    QpDecoder decoder;        // carries held-back text into the next piece of a cut line
    std::string work;         // the bytes of the last line
};

// Decodes one line of a quoted-printable part (without its line end) and returns the bytes to
// write: CR LF first unless it is the output's first line or the previous line was joined to
// it. `cut` says the line reader cut the line at its limit: the next piece continues the line.
std::string_view qp_decode_line(std::string_view line, bool cut, QpLineDecoder& state);

}  // namespace mailgen
