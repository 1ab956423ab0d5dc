// Test helper: reads a delivered mail back: header fields (unfolded), MIME parts, and the
// quoted-printable and base64 decodings, written here from the RFCs so that the sender's
// encoders are checked against an independent reader.
#pragma once

#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_mail {

// Result of parse. Fields are kept in order of appearance, with folded continuation lines already
// joined. ended_header is true only when an empty line closed the header.
struct Message {
    std::vector<std::pair<std::string, std::string>> fields;  // name, value (trimmed)
    std::string body;
    bool ended_header = false;
};

// Compares ASCII case-insensitively, used for field names. The cast through unsigned char keeps
// tolower defined for 8-bit bytes.
inline bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Strips blanks and tabs at both ends; an input made only of them gives an empty string.
inline std::string trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    return std::string(s.substr(b, s.find_last_not_of(" \t") - b + 1));
}

// Header and body of a mail or a MIME part (CR LF line ends).
inline Message parse(std::string_view text) {
    Message m;
    std::size_t pos = 0;
    std::string current;
    // Stores the gathered logical line as one field. A line with no colon becomes a field whose
    // name is the whole line and whose value is empty.
    auto flush = [&] {
        if (current.empty()) return;
        auto colon = current.find(':');
        m.fields.emplace_back(current.substr(0, colon),
                              colon == std::string::npos ? "" : trim(current.substr(colon + 1)));
        current.clear();
    };
    while (pos < text.size()) {
        auto end = text.find("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // min keeps pos within the text when the last line has no CR LF.
        pos = std::min(text.size(), end + 2);
        if (line.empty()) {
            m.ended_header = true;
            break;
        }
        // A line starting with a blank or tab continues the previous field. It is appended with
        // its leading whitespace, and trim only removes whitespace at the ends of the value.
        if (line[0] == ' ' || line[0] == '\t') {
            current += std::string(line);
        } else {
            flush();
            current = std::string(line);
        }
    }
    flush();
    // The body starts after the empty line. Without one, pos is at the end and the body is empty.
    m.body = std::string(text.substr(pos));
    return m;
}

// Returns the value of the first field whose name matches, or nullopt. Repeated fields are seen
// only through field_count.
inline std::optional<std::string> field(const Message& m, std::string_view name) {
    for (const auto& [n, v] : m.fields)
        if (iequal(n, name)) return v;
    return std::nullopt;
}

inline int field_count(const Message& m, std::string_view name) {
    int n = 0;
    // The bool from iequal adds 1 per matching name.
    for (const auto& f : m.fields) n += iequal(f.first, name);
    return n;
}

// The parts of a multipart body between "--boundary" lines, up to "--boundary--"; `closed` says
// whether the closing line was found.
inline std::vector<std::string> parts(std::string_view body, const std::string& boundary,
                                      bool* closed = nullptr) {
    std::vector<std::string> out;
    const std::string open = "--" + boundary, close = open + "--";
    bool in_part = false;
    std::string part;
    if (closed) *closed = false;
    std::size_t pos = 0;
    while (pos < body.size()) {
        auto end = body.find("\r\n", pos);
        if (end == std::string_view::npos) end = body.size();
        std::string_view line = body.substr(pos, end - pos);
        pos = end + 2;
        // The closing line ends the scan. Lines before the first opening line, the preamble, are
        // never part of any part.
        if (line == close) {
            if (in_part) out.push_back(part);
            if (closed) *closed = true;
            return out;
        }
        if (line == open) {
            if (in_part) out.push_back(part);
            part.clear();
            in_part = true;
            continue;
        }
        // Each kept line gets its CR LF back, so a part is exactly the text between the boundary
        // lines.
        if (in_part) part += std::string(line) + "\r\n";
    }
    // With no closing line, the part in progress is still returned and *closed stays false.
    if (in_part) out.push_back(part);
    return out;
}

// The boundary parameter of a Content-Type value.
inline std::string boundary_of(const std::string& content_type) {
    auto at = content_type.find("boundary=\"");
    if (at == std::string::npos) return {};
    // 10 is the length of boundary=" . Only the quoted form is found; an unquoted parameter gives
    // an empty string.
    at += 10;
    return content_type.substr(at, content_type.find('"', at) - at);
}

inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Quoted-printable to bytes; the lines of the result end in CR LF.
inline std::string decode_qp(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '=' right before CR LF is a soft line break and is dropped. So "a=3Db=\r\nc" decodes
        // to "a=bc".
        if (text[i] == '=' && i + 2 < text.size() && text.substr(i + 1, 2) == "\r\n") {
            i += 2;
        } else if (text[i] == '=' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            // Anything that is not a soft break or a valid two-digit hex escape is copied as it
            // stands.
            out += text[i];
        }
    }
    return out;
}

// Characters outside the alphabet, including '=' padding and CR LF, are skipped. Each character
// adds 6 bits, and a byte is emitted once 8 are held; leftover bits are dropped. For "Zg==", Z=25
// and g=32 make 12 bits, and (acc >> 4) & 0xFF = 102, which is 'f'.
inline std::string decode_base64(std::string_view text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (char c : text) {
        auto v = alphabet.find(c);
        if (v == std::string::npos) continue;
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace testing_mail
