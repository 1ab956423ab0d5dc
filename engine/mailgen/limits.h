// Every limit of the mail codecs in one place.
#pragma once

#include <cstddef>

namespace mailgen {

// Quoted-printable: characters of an encoded line, the "=" of a soft break included.
inline constexpr std::size_t kQpLineLength = 74;
// Quoted-printable: a soft break goes at or before this many characters of a line.
inline constexpr std::size_t kQpBreakColumn = kQpLineLength - 1;
// Quoted-printable: the encoder's line buffer holds a full line, one escape that overruns it and
// the soft break ("=" CR LF) inserted into it.
inline constexpr std::size_t kQpLineBuffer = kQpLineLength + 3 + 3;
// Quoted-printable: characters of an "=" sequence the decoder holds back ("=" and a digit).
inline constexpr std::size_t kQpHeldEqual = 2;
// Quoted-printable: stretches of one blank character (blank or TAB) in a run of blanks the
// decoder holds back; a run of any length is held whole while it changes between blank and TAB
// fewer times. A run that changes more often is written as it stands at that point, as blanks
// inside a line would be (so only such a run at the end of a line, past a line cut by the
// reader, keeps blanks a decoder would drop).
inline constexpr std::size_t kQpBlankRuns = 64;
// Quoted-printable: output room the line decoder adds for held-back blanks at a time.
inline constexpr std::size_t kQpLineChunk = 4096;
// Bytes of the input and the output buffer of qp_encode_file.
inline constexpr std::size_t kQpFileBuffer = 1024;

// Base64: input bytes of one encoded line (76 characters).
inline constexpr std::size_t kBase64LineBytes = 57;
// Base64: characters of one full encoded line, without its CR LF.
inline constexpr std::size_t kBase64LineChars = kBase64LineBytes / 3 * 4;
// Bytes base64_encode_file reads at a time: a whole number of lines.
inline constexpr std::size_t kBase64FileBlock = kBase64LineBytes * 512;

// Uuencode: input bytes of one data line.
inline constexpr std::size_t kUuLineBytes = 45;
// Uuencode: characters the block decoder reads as one line, its LF included; a longer line comes
// back in pieces.
inline constexpr std::size_t kUuReadLimit = 79;
// Uuencode: the largest count a length character can give; such a line needs 84 data characters.
inline constexpr std::size_t kUuMaxCount = 63;
// Bytes uuencode_file reads at a time: a whole number of lines.
inline constexpr std::size_t kUuFileBlock = kUuLineBytes * 512;

// Characters of one message line handed back by the line reader of decode_file; longer lines
// come in pieces (the engine's message line limit).
inline constexpr std::size_t kMessageLineLimit = 990;
// Bytes decode_file writes at a time.
inline constexpr std::size_t kDecodeFileBuffer = 64 * 1024;

}  // namespace mailgen
