// Uuencode lines. A data line whose characters stop short of what its count needs is read as
// if the rest were blanks (mailers strip trailing blanks); the line end itself is never data.
#include "engine/mailgen/uuencode.h"

#include <algorithm>

#include "engine/mailgen/line_blocks.h"

namespace mailgen {
namespace {

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// Every trailing CR and LF is removed, so both LF and CR LF line ends reduce to the same data.
std::string_view without_line_end(std::string_view line) {
    while (!line.empty() && is_line_end(line.back())) line.remove_suffix(1);
    return line;
}

// Only the line's character is lowered, so word must be given in lower case.
bool starts_without_case(std::string_view line, std::string_view word) {
    return line.size() >= word.size() &&
           std::equal(word.begin(), word.end(), line.begin(), [](char w, char c) {
               return w == (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
           });
}

// Decodes the bytes a data line's count asks for into out (room for kUuMaxCount bytes).
std::size_t decode_data_line(std::string_view line, char* out) {
    // A line that is empty after its line end is removed decodes to nothing.
    line = without_line_end(line);
    if (line.empty()) return 0;
    const std::size_t count = uu_value(line[0]);
    const std::string_view data = line.substr(1);
    // Characters past the end of the line read as 0, the same as blanks. This is how a short line
    // still yields count bytes.
    const auto value = [&](std::size_t i) { return i < data.size() ? uu_value(data[i]) : 0u; };
    for (std::size_t done = 0, i = 0; done < count; i += 4) {
        const unsigned a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
        const char bytes[3] = {static_cast<char>(a << 2 | b >> 4),
                               static_cast<char>((b & 15) << 4 | c >> 2),
                               static_cast<char>((c & 3) << 6 | d)};
        // The last group can carry fewer than 3 bytes. For "!0P``" (count 1) only one byte is
        // written.
        const std::size_t n = std::min<std::size_t>(3, count - done);
        std::copy_n(bytes, n, out + done);
        done += n;
    }
    // The count is returned, not the number of characters present, so out must hold up to
    // kUuMaxCount bytes.
    return count;
}

bool closes_block(std::string_view line) {
    line = without_line_end(line);
    // Both '`' and ' ' map to 0, so either one, or an empty line, closes the block.
    return line.empty() || uu_value(line[0]) == 0;
}

// Decodes the whole line held; false when `out` has no room for its bytes.
bool take_line(UuDecoder& d, std::span<char> out, std::size_t& produced) {
    const std::string_view line(d.line.data(), d.len);
    if (closes_block(line)) {
        d.complete = true;
    } else {
        // Room is checked before decoding. On failure the line stays held and ready, and the next
        // call retries it.
        if (out.size() - produced < uu_value(line[0])) return false;
        produced += decode_data_line(line, out.data() + produced);
    }
    // The buffer is emptied only after the line has been used.
    d.len = 0;
    d.ready = false;
    return true;
}

}  // namespace

std::size_t uuencode_line(std::span<const char> bytes, char* out) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    char* p = out;
    *p++ = uu_char(static_cast<unsigned>(bytes.size()));
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The bytes that fill the last group carry no meaning; they are written as zero.
        const unsigned b0 = in[i];
        const unsigned b1 = i + 1 < bytes.size() ? in[i + 1] : 0;
        const unsigned b2 = i + 2 < bytes.size() ? in[i + 2] : 0;
        *p++ = uu_char(b0 >> 2);
        *p++ = uu_char((b0 & 3) << 4 | b1 >> 4);
        *p++ = uu_char((b1 & 15) << 2 | b2 >> 6);
        *p++ = uu_char(b2 & 63);
    }
    *p++ = '\n';
    // Equals uuencode_line_size(bytes.size()).
    return static_cast<std::size_t>(p - out);
}

std::string uuencode_begin_line(unsigned mode, std::string_view name) {
    // When neither character is found, both finds return npos and the whole name is kept. For
    // "../x.exe\r\nSubject: y" the CR at 8 wins.
    name = name.substr(0, std::min(name.find('\n'), name.find('\r')));
    char octal[16];
    int n = 0;
    // The do-while emits "0" for mode 0. Digits come out least significant first; for 0644 they
    // are 4, 4, 6.
    do {
        octal[n++] = static_cast<char>('0' + (mode & 7));
        mode >>= 3;
    } while (mode != 0);
    std::string line = "begin ";
    while (n > 0) line += octal[--n];
    line += ' ';
    line += name;
    line += '\n';
    return line;
}

StepResult uuencode(UuEncoder& e, std::span<const char> in, std::span<char> out) {
    return detail::encode_lines(e.held, e.held_len, uuencode_line_size(kUuLineBytes), in, out,
                                uuencode_line);
}

FlushResult uuencode_flush(UuEncoder& e, std::span<char> out) {
    static constexpr std::string_view kTrailer = "`\nend\n";
    // Flush is all or nothing: with too little room it writes nothing and reports not done, so the
    // caller calls again with a buffer.
    const std::size_t last = e.held_len ? uuencode_line_size(e.held_len) : 0;
    if (out.size() < last + kTrailer.size()) return {0, false};
    std::size_t n = e.held_len ? uuencode_line({e.held.data(), e.held_len}, out.data()) : 0;
    // Cleared before returning done, so a second flush writes only the trailer.
    e.held_len = 0;
    std::copy(kTrailer.begin(), kTrailer.end(), out.data() + n);
    return {n + kTrailer.size(), true};
}

StepResult uudecode(UuDecoder& d, std::span<const char> in, std::span<char> out) {
    StepResult r;
    while (!d.complete) {
        // The LF is kept as part of the line. A line with no LF is cut once the buffer fills at
        // kUuReadLimit characters.
        while (!d.ready && r.consumed < in.size()) {
            const char c = in[r.consumed++];
            d.line[d.len++] = c;
            d.ready = c == '\n' || d.len == d.line.size();
        }
        // Stops when no whole line is held or out lacks room. The loop also ends once complete, so
        // input after the closing line stays unconsumed.
        if (!d.ready || !take_line(d, out, r.produced)) break;
    }
    return r;
}

FlushResult uudecode_flush(UuDecoder& d, std::span<char> out) {
    FlushResult r;
    // Only a partial line with no LF is left to decode here. Once the block is complete, nothing
    // more is decoded.
    if (!d.complete && d.len > 0) {
        d.ready = true;
        if (!take_line(d, out, r.produced)) return r;
    }
    r.done = true;
    return r;
}

std::string_view uudecode_line(std::string_view line, std::string& work) {
    work.clear();
    // The begin test needs the space after "begin", while any line starting with "end", in any
    // case, is skipped.
    if (line.empty() || starts_without_case(line, "begin ") || starts_without_case(line, "end"))
        return work;
    // Made room for the largest count first, then shrunk to the count decoded. The returned view
    // points into work.
    work.resize(kUuMaxCount);
    work.resize(decode_data_line(line, work.data()));
    return work;
}

}  // namespace mailgen
