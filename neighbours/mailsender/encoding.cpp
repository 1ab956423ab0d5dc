/*
 * Encodes text lines, attachment bytes and the subject for the mail. split_lines cuts a body into
 * lines without their line ends, and fits_7bit decides whether they may go unchanged. If not,
 * quoted_printable re-encodes them with soft breaks. base64_line encodes one attachment line per
 * call, and subject_value turns a subject into either cleaned ASCII or folded Q-encoded words.
 */
#include "neighbours/mailsender/encoding.h"

#include "neighbours/mailsender/bounds.h"

namespace mailsender {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kWordStart = "=?windows-1252?Q?";
constexpr std::string_view kWordEnd = "?=";

unsigned char byte(char c) { return static_cast<unsigned char>(c); }

void hex_escape(char c, std::string& out) {
    out += '=';
    out += kHex[byte(c) >> 4];
    out += kHex[byte(c) & 0xF];
}

// Quoted-printable of one character in the middle of a line.
std::string qp_char(char c) {
    unsigned char u = byte(c);
    // Printable ASCII other than '=', plus blank and TAB, stays as it is; every other byte becomes
    // "=XX".
    if ((u >= 33 && u <= 126 && c != '=') || c == ' ' || c == '\t') return std::string(1, c);
    std::string out;
    hex_escape(c, out);
    return out;
}

void qp_line(std::string_view line, std::string& out) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        std::string piece = qp_char(line[i]);
        const bool last = i + 1 == line.size();
        // A blank at the end of a line would be lost in transport.
        if (last && (line[i] == ' ' || line[i] == '\t')) {
            piece.clear();
            hex_escape(line[i], piece);
        }
        // Room is kept for the '=' of a soft break, except for the line's last piece.
        const std::size_t room = last ? kQpLineLength : kQpLineLength - 1;
        if (width + piece.size() > room) {
            out += "=\r\n";
            width = 0;
        }
        out += piece;
        width += piece.size();
    }
    out += "\r\n";
}

// Q encoding of one subject byte inside an encoded word.
std::string q_char(char c) {
    unsigned char u = byte(c);
    // Only letters, digits and "!*+-/" go literally; a blank becomes '_', and every other byte
    // becomes "=XX".
    if (c == ' ') return "_";
    if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
        std::string_view("!*+-/").find(c) != std::string_view::npos)
        return std::string(1, c);
    std::string out;
    hex_escape(c, out);
    return out;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // A CR is dropped only before an LF. "a\r\nb\n" gives "a" and "b", "a\n\nb" gives "a", ""
        // and "b", and a final "x\r" keeps its CR.
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
    }
    return lines;
}

bool fits_7bit(std::span<const std::string_view> lines) {
    for (std::string_view line : lines) {
        if (line.size() > kMaxPlainLine) return false;
        for (char c : line) {
            unsigned char u = byte(c);
            if ((u < 0x20 && c != '\t') || u >= 0x7F) return false;
        }
    }
    return true;
}

std::string quoted_printable(std::span<const std::string_view> lines) {
    std::string out;
    for (std::string_view line : lines) qp_line(line, out);
    return out;
}

void base64_line(std::string_view bytes, std::string& out) {
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes make 24 bits, read as four 6-bit indexes into kBase64.
        unsigned v = byte(bytes[i]) << 16 | byte(bytes[i + 1]) << 8 | byte(bytes[i + 2]);
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += kBase64[v & 63];
    }
    if (std::size_t rest = bytes.size() - i; rest > 0) {
        // One leftover byte gives two characters and "=="; two give three characters and "=". So
        // "ab" becomes "YWI=" followed by CR LF.
        unsigned v = byte(bytes[i]) << 16 | (rest == 2 ? byte(bytes[i + 1]) << 8 : 0u);
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += rest == 2 ? kBase64[(v >> 6) & 63] : '=';
        out += '=';
    }
    out += "\r\n";
}

std::string subject_value(std::string_view subject) {
    std::string text(subject.substr(0, kMaxSubjectBytes));
    bool eight_bit = false;
    for (char& c : text) {
        if (byte(c) < 0x20 || byte(c) == 0x7F) c = ' ';
        if (byte(c) > 0x7F) eight_bit = true;
    }
    if (!eight_bit) return text;

    std::string out, word;
    // A word is 75 characters, so 75 - 17 - 2 leaves 56 for encoded bytes. A piece that would not
    // fit starts a new word, so no "=XX" is split.
    const std::size_t room = kEncodedWordLength - kWordStart.size() - kWordEnd.size();
    auto close_word = [&] {
        // Words after the first go on continuation lines that start with a blank, which folds the
        // Subject header.
        if (!out.empty()) out += "\r\n ";
        out += std::string(kWordStart) + word + std::string(kWordEnd);
        word.clear();
    };
    for (char c : text) {
        std::string piece = q_char(c);
        if (word.size() + piece.size() > room) close_word();
        word += piece;
    }
    if (!word.empty()) close_word();
    return out;
}

}  // namespace mailsender
