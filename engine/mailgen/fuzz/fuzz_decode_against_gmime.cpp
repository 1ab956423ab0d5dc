// Differential fuzz target: the base64 and quoted-printable line decoders, run over a part's
// lines as the body split runs them, against GMime's decoding filter (the reading of the second
// view) on the same text.
//
// Where RFC 2045 defines the decoded bytes, both must give the same. Where it does not, the two
// read broken text differently by design, and each such reading is settled once here:
// - base64: GMime drops an incomplete last group and reads on behind padding; ours decodes a last
//   group of two or three characters as if padded and ends the data at the first complete
//   padding, as Python's email package does. So ours and GMime's agree on every group in front
//   of the first "=", GMime's bytes are ours less the last group's when there is no "=", and
//   both agree on the text with its padding put right.
// - quoted-printable: ours deletes the blanks at a line's end (RFC 2045 asks for it; GMime keeps
//   them), drops control characters and reads an "=" that starts no escape by its own rules. The
//   text is compared in a form without those: each line without control characters other than
//   TAB, every "=" that starts neither an escape nor a soft break written "=3D", and no blanks at
//   a line's end.
#include <gmime/gmime.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "engine/mailgen/base64.h"
#include "engine/mailgen/fuzz/message_lines.h"
#include "engine/mailgen/qp.h"

using namespace mailgen;
using mailgen::fuzz::MessageLines;
using mailgen::fuzz::require;

namespace {

// GMime's decoding filter over the whole text, as the second view's filter stream applies it.
std::string gmime_decode(std::string_view text, GMimeContentEncoding encoding) {
    static const bool initialised = (g_mime_init(), true);
    (void)initialised;
    GMimeFilter* filter = g_mime_filter_basic_new(encoding, FALSE);
    std::string input(text);
    char* out = nullptr;
    std::size_t out_len = 0, out_prespace = 0;
    g_mime_filter_complete(filter, input.data(), input.size(), 0, &out, &out_len, &out_prespace);
    std::string decoded(out, out_len);
    g_object_unref(filter);
    return decoded;
}

std::string ours_base64(std::string_view text) {
    MessageLines lines(text);
    Base64LineDecoder state;
    std::string_view line;
    bool cut = false;
    std::string out;
    while (lines.next(line, cut)) out += base64_decode_line(line, state);
    return out + std::string(base64_decode_line_finish(state));
}

std::string ours_qp(std::string_view text) {
    MessageLines lines(text);
    QpLineDecoder state;
    std::string_view line;
    bool cut = false;
    std::string out;
    while (lines.next(line, cut)) out += qp_decode_line(line, cut, state);
    return out;
}

void report(const char* what, std::string_view input, std::string_view ours, std::string_view gmime) {
    const auto dump = [](const char* name, std::string_view bytes) {
        std::printf("%s (%zu bytes):", name, bytes.size());
        for (unsigned char c : bytes) std::printf(" %02X", c);
        std::printf("\n");
    };
    dump("input", input);
    dump("ours", ours);
    dump("GMime", gmime);
    require(false, what);
}

bool in_base64_alphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// The text with every "=" left out and the padding RFC 2045 asks for put at its end; a last
// single character, which carries no byte, is left out too.
std::string padded_right(std::string_view text) {
    std::string out;
    std::size_t count = 0, last = 0;
    for (char c : text) {
        if (c == '=') continue;
        if (in_base64_alphabet(c)) {
            ++count;
            last = out.size();
        }
        out += c;
    }
    if (count % 4 == 1) out.erase(last, 1);
    if (count % 4 == 2) out += "==";
    if (count % 4 == 3) out += "=";
    return out;
}

void check_base64(std::string_view input) {
    const std::string ours = ours_base64(input);
    const std::string gmime = gmime_decode(input, GMIME_CONTENT_ENCODING_BASE64);
    const std::size_t first_pad = std::min(input.find('='), input.size());
    std::size_t count = 0;  // characters of the alphabet in front of the first "="
    for (char c : input.substr(0, first_pad)) count += in_base64_alphabet(c);
    const std::size_t whole_groups = count / 4 * 3;
    if (ours.size() < whole_groups || gmime.size() < whole_groups ||
        ours.compare(0, whole_groups, gmime, 0, whole_groups) != 0)
        report("base64: the groups in front of the first = decode alike", input, ours, gmime);
    constexpr std::size_t kLastGroupBytes[] = {0, 0, 1, 2};
    if (first_pad == input.size() &&
        (ours.size() != gmime.size() + kLastGroupBytes[count % 4] || !ours.starts_with(gmime)))
        report("base64 without padding: GMime's bytes are ours less the last group's", input, ours,
               gmime);

    const std::string right = padded_right(input);
    const std::string ours_right = ours_base64(right);
    const std::string gmime_right = gmime_decode(right, GMIME_CONTENT_ENCODING_BASE64);
    if (ours_right != gmime_right)
        report("base64 padded as RFC 2045 asks decodes alike", right, ours_right, gmime_right);
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Control characters (TAB aside), which ours drops and GMime keeps.
bool is_control(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < ' ' && u != '\t') || u == 0x7F;
}

// One line of the compared form of quoted-printable text.
std::string compared_line(std::string_view line) {
    std::string kept;
    for (char c : line)
        if (!is_control(c)) kept += c;
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const bool escape = i + 2 < kept.size() && is_hex(kept[i + 1]) && is_hex(kept[i + 2]);
        const bool soft_break = i + 1 == kept.size();
        if (kept[i] == '=' && !escape && !soft_break) out += "=3D";
        else out += kept[i];
    }
    out.erase(out.find_last_not_of(" \t") + 1);
    return out;
}

void check_qp(std::string_view input) {
    // The lines as the message reader splits them (at LF or CR), each ended with CR LF as in the
    // message; the body split leaves out the line end in front of the next boundary, so GMime
    // gets the text without the last one.
    const std::string text = mailgen::fuzz::text_mode(input);
    std::string compared;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        compared += compared_line(std::string_view(text).substr(start, end - start)) + "\r\n";
        start = end + 1;
    }
    if (compared.empty()) return;
    const std::string ours = ours_qp(compared);
    const std::string gmime = gmime_decode(std::string_view(compared).substr(0, compared.size() - 2),
                                           GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    if (ours != gmime) report("quoted-printable decodes alike", compared, ours, gmime);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_base64(input);
    check_qp(input);
    return 0;
}
