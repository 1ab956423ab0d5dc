#include "engine/mime/part_fields.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/mailgen/base64.h"
#include "engine/base/strings.h"
#include "platform/codepage.h"
#include "platform/names.h"

namespace engine {

namespace {

bool is_control(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

std::string_view trim_trailing_white(std::string_view text) {
    const std::size_t end = text.find_last_not_of(" \t");
    return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

std::string_view trim_leading_white(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t");
    return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

// A header value with NUL bytes: nothing behind the first one is read.
std::string_view before_nul(std::string_view text) { return text.substr(0, text.find('\0')); }

// The closing quote of a quoted value that begins behind `open`: the first quote that the end
// of the field or a ';' follows (blanks between), not one a backslash escapes. The quoted text
// and where the parameter ends; without such a quote, the rest of the field. Only "\\" and "\""
// are escapes: any other backslash stays (a Windows path keeps its separators).
std::pair<std::string, std::size_t> quoted_value(std::string_view field, std::size_t open) {
    std::string value;
    for (std::size_t i = open + 1; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\\' && i + 1 < field.size() && (field[i + 1] == '\\' || field[i + 1] == '"')) {
            value += field[++i];
        } else if (c == '"') {
            const std::size_t behind = field.find_first_not_of(" \t", i + 1);
            if (behind == std::string_view::npos || field[behind] == ';') return {value, behind};
            value += c;
        } else {
            value += c;
        }
    }
    return {std::string(trim_trailing_white(value)), std::string_view::npos};
}

// Calls take(attribute, value) for every parameter of the field in order. The attribute is the
// last word in front of the '=' (so a parameter behind the type with only blanks between, and
// blanks around the '=', are read); a stretch without '=' up to the next ';' is none.
template <class Take>
void for_each_parameter(std::string_view field, Take take, bool past_nul = false) {
    if (!past_nul) field = before_nul(field);
    std::size_t at = 0;
    while (at < field.size()) {
        const std::size_t stop = field.find_first_of("=;", at);
        if (stop == std::string_view::npos) return;
        if (field[stop] == ';') {
            at = stop + 1;
            continue;
        }
        std::string_view attribute = trim_trailing_white(field.substr(at, stop - at));
        const std::size_t word = attribute.find_last_of(" \t");
        if (word != std::string_view::npos) attribute.remove_prefix(word + 1);
        std::size_t value_at = field.find_first_not_of(" \t", stop + 1);
        if (value_at == std::string_view::npos) value_at = field.size();
        std::string value;
        std::size_t end = 0;
        if (value_at < field.size() && field[value_at] == '"') {
            std::tie(value, end) = quoted_value(field, value_at);
        } else {
            end = field.find(';', value_at);
            const std::size_t stop_at = end == std::string_view::npos ? field.size() : end;
            value = std::string(
                trim_trailing_white(field.substr(value_at, stop_at - value_at)));
        }
        if (!attribute.empty()) {
            // A taker may ask whether the value was quoted.
            if constexpr (std::is_invocable_v<Take, std::string_view, std::string, bool>)
                take(attribute, std::move(value), value_at < field.size() && field[value_at] == '"');
            else
                take(attribute, std::move(value));
        }
        if (end == std::string_view::npos) return;
        at = end + 1;
    }
}

// One piece of an RFC 2231 value: "name*" (number -1), "name*<n>" or "name*<n>*"; a trailing
// '*' marks a percent-encoded piece.
struct ParameterPiece {
    int number = -1;
    bool extended = false;
    std::string value;
};

// Pieces numbered beyond this are ignored: a continuation that never ends is bounded (beside
// the bound of the unfolded field itself).
constexpr std::size_t kPieceNumberDigits = 3;

std::optional<ParameterPiece> continuation_piece(std::string_view attribute, std::string_view name) {
    if (attribute.size() <= name.size() || !platform::istarts_with(attribute, name) ||
        attribute[name.size()] != '*')
        return std::nullopt;
    std::string_view rest = attribute.substr(name.size() + 1);
    ParameterPiece piece;
    if (rest.empty()) {
        piece.extended = true;
        return piece;
    }
    const std::size_t digits = rest.find_first_not_of("0123456789");
    const std::size_t count = digits == std::string_view::npos ? rest.size() : digits;
    if (count == 0 || count > kPieceNumberDigits) return std::nullopt;
    rest.remove_prefix(count);
    if (!rest.empty() && rest != "*") return std::nullopt;
    piece.extended = rest == "*";
    piece.number = std::stoi(std::string(attribute.substr(name.size() + 1, count)));
    return piece;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" turned into its byte; a '%' without two hex digits stays.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = i + 2 < text.size() && text[i] == '%' ? hex_value(text[i + 1]) : -1;
        const int low = high >= 0 ? hex_value(text[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high << 4 | low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The pieces joined in the order of their numbers; an extended value gives up its
// "charset'language'" lead.
std::string joined_pieces(std::vector<ParameterPiece>& pieces, std::string* charset) {
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const ParameterPiece& a, const ParameterPiece& b) { return a.number < b.number; });
    std::string value;
    bool extended = false;
    for (const ParameterPiece& piece : pieces) {
        value += piece.extended ? percent_decoded(piece.value) : piece.value;
        extended = extended || piece.extended;
    }
    if (!extended) return value;
    const std::size_t first = value.find('\'');
    const std::size_t second = first == std::string::npos ? first : value.find('\'', first + 1);
    if (second == std::string::npos) return value;
    if (charset) *charset = value.substr(0, first);
    return value.substr(second + 1);
}

// A converter from a charset to UTF-8.
class Iconv {
public:
    explicit Iconv(const std::string& from) : cd_(::iconv_open("UTF-8", from.c_str())) {}
    ~Iconv() {
        if (opened()) ::iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool opened() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // A byte sequence that is not of the charset becomes U+FFFD.
    std::string convert(std::string_view bytes) {
        constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
        std::string out;
        std::vector<char> buffer(4 * bytes.size() + 16);
        char* in = const_cast<char*>(bytes.data());
        std::size_t in_left = bytes.size();
        while (in_left > 0) {
            char* put = buffer.data();
            std::size_t room = buffer.size();
            const std::size_t r = ::iconv(cd_, &in, &in_left, &put, &room);
            out.append(buffer.data(), static_cast<std::size_t>(put - buffer.data()));
            if (r != static_cast<std::size_t>(-1)) break;
            if (errno == E2BIG) continue;
            out += kReplacement;
            if (errno != EILSEQ) break;  // a sequence the text ends in
            ++in;
            --in_left;
        }
        return out;
    }

private:
    iconv_t cd_;
};

bool is_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > text.size()) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

// Text outside encoded words: 8-bit text that is UTF-8 is read as UTF-8, any other as
// Windows-1252; the result is text of `to`.
std::string plain_text(std::string_view text, NameText to) {
    const bool eight_bit = std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (!eight_bit) return std::string(text);
    if (to == NameText::utf8) return is_utf8(text) ? std::string(text) : platform::cp1252_to_utf8(text);
    if (!is_utf8(text)) return std::string(text);
    return platform::utf8_to_cp1252(text);
}

// Text in `charset` as text of `to`; an unknown (or no) charset leaves the bytes as they are,
// read as plain text where UTF-8 is wanted.
std::string charset_to(std::string_view bytes, std::string_view charset, NameText to) {
    if (to == NameText::windows_1252) return charset_to_windows_1252(bytes, charset);
    const std::string name(charset.substr(0, charset.find('*')));
    Iconv to_utf8(name);
    if (name.empty() || !to_utf8.opened()) return plain_text(bytes, to);
    return to_utf8.convert(bytes);
}

// An RFC 2047 encoded word "=?charset?B?text?=" or "?Q?" at `start`: its charset, its bytes and
// where it ends.
struct EncodedWord {
    std::string charset;
    std::string bytes;
    std::size_t end = 0;
};

std::string q_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = text[i] == '=' && i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = high >= 0 ? hex_value(text[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high << 4 | low);
            i += 2;
        } else {
            out += text[i] == '_' ? ' ' : text[i];
        }
    }
    return out;
}

std::string b_decoded(std::string_view text) {
    mailgen::Base64LineDecoder decoder;
    std::string out(mailgen::base64_decode_line(text, decoder));
    return out + std::string(mailgen::base64_decode_line_finish(decoder));
}

std::optional<EncodedWord> encoded_word_at(std::string_view text, std::size_t start) {
    const std::size_t charset_end = text.find('?', start + 2);
    if (charset_end == std::string_view::npos || charset_end + 2 >= text.size() ||
        text[charset_end + 2] != '?')
        return std::nullopt;
    const char encoding = text[charset_end + 1];
    const bool base64 = encoding == 'b' || encoding == 'B';
    if (!base64 && encoding != 'q' && encoding != 'Q') return std::nullopt;
    const std::size_t data = charset_end + 3;
    const std::size_t close = text.find("?=", data);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view encoded = text.substr(data, close - data);
    return EncodedWord{std::string(text.substr(start + 2, charset_end - start - 2)),
                       base64 ? b_decoded(encoded) : q_decoded(encoded), close + 2};
}

// Gathers decoded text: the bytes of adjacent words of one charset are converted together (a
// character may be split between two words); blanks between two words are dropped.
class WordDecoder {
public:
    explicit WordDecoder(NameText to) : to_(to) {}
    void text(std::string_view plain) {
        if (plain.empty()) return;
        if (after_word_ && plain.find_first_not_of(" \t") == std::string_view::npos) {
            held_blanks_ = plain;
            return;
        }
        flush();
        out_ += plain_text(plain, to_);
        after_word_ = false;
    }
    void word(const EncodedWord& word) {
        held_blanks_ = {};
        if (!after_word_ || !platform::iequals(word.charset, charset_)) flush();
        charset_ = word.charset;
        bytes_ += word.bytes;
        after_word_ = true;
    }
    std::string finish() {
        flush();
        return std::move(out_);
    }

private:
    void flush() {
        if (!bytes_.empty()) out_ += charset_to(bytes_, charset_, to_);
        bytes_.clear();
        if (!held_blanks_.empty()) out_ += held_blanks_;
        held_blanks_ = {};
    }

    NameText to_;
    std::string out_;
    std::string charset_;
    std::string bytes_;
    std::string held_blanks_;
    bool after_word_ = false;
};

// Shortened to `limit` characters, keeping an extension that leaves room for a stem.
std::string held_to(std::string name, std::size_t limit) {
    if (name.size() <= limit) return name;
    const std::size_t dot = name.rfind('.');
    const std::size_t extension = dot == std::string::npos ? 0 : name.size() - dot;
    if (extension == 0 || extension >= limit) {
        name.resize(limit);
        return name;
    }
    return name.substr(0, limit - extension) + name.substr(dot);
}

}  // namespace

PartEncoding part_encoding_of(std::string_view value, bool& uue) {
    uue = false;
    if (platform::istarts_with(value, "base64")) return PartEncoding::base64;
    if (platform::istarts_with(value, "quoted-printable")) return PartEncoding::quoted_printable;
    // The names mail readers decode as uuencode: x-uue, x-uuencode, uue and uuencode.
    if (platform::istarts_with(value, "x-uue") || platform::istarts_with(value, "uue")) {
        uue = true;
        return PartEncoding::quoted_printable;
    }
    return PartEncoding::raw;
}

bool may_be_shown_raw(std::string_view value) {
    bool uue = false;
    const PartEncoding encoding = part_encoding_of(value, uue);
    if (encoding == PartEncoding::raw) return false;
    if (uue) return true;
    return !platform::iequals(value, "base64") && !platform::iequals(value, "quoted-printable");
}

std::optional<std::string> mime_parameter(std::string_view field, std::string_view name,
                                          std::string* charset, bool past_nul) {
    std::optional<std::string> plain;
    std::vector<ParameterPiece> pieces;
    for_each_parameter(field, [&](std::string_view attribute, std::string value) {
        if (platform::iequals(attribute, name)) {
            if (!plain) plain = std::move(value);
        } else if (auto piece = continuation_piece(attribute, name)) {
            piece->value = std::move(value);
            pieces.push_back(std::move(*piece));
        }
    }, past_nul);
    if (charset) charset->clear();
    if (plain) return plain;
    if (pieces.empty()) return std::nullopt;
    return joined_pieces(pieces, charset);
}

std::vector<std::string> name_forms(std::string_view field, std::string_view parameter) {
    std::vector<std::string> forms;
    const auto add = [&](std::string form) {
        if (std::find(forms.begin(), forms.end(), form) == forms.end())
            forms.push_back(std::move(form));
    };
    for (const bool past_nul : {false, true}) {
        std::vector<std::string> plain;
        std::vector<ParameterPiece> pieces;
        for_each_parameter(
            field,
            [&](std::string_view attribute, std::string value, bool quoted) {
                if (platform::iequals(attribute, parameter)) {
                    // An unquoted value ends, to RFC 2045 readers (python's default policy),
                    // at the blank or comment behind its token: "x.vbs (comment)" is x.vbs.
                    if (!quoted) {
                        const std::size_t token = value.find_first_of(" \t(");
                        if (token != std::string::npos && token > 0)
                            add(decode_encoded_words(value.substr(0, token)));
                    }
                    plain.push_back(std::move(value));
                } else if (auto piece = continuation_piece(attribute, parameter)) {
                    piece->value = std::move(value);
                    pieces.push_back(std::move(*piece));
                }
            },
            past_nul);
        if (!plain.empty()) {
            add(decode_encoded_words(plain.front()));
            add(decode_encoded_words(plain.back()));
        }
        if (!pieces.empty()) {
            std::string charset;
            std::string joined = joined_pieces(pieces, &charset);
            add(charset.empty() ? decode_encoded_words(joined)
                                : charset_to_windows_1252(joined, charset));
        }
    }
    return forms;
}

std::vector<std::string> other_display_names(const std::vector<std::string>& names,
                                             std::string_view part_file, std::string_view shown) {
    std::vector<std::string> shown_names;
    for (const std::string& name : names) {
        std::string one = attachment_display_name(name, part_file);
        if (one != shown && std::find(shown_names.begin(), shown_names.end(), one) == shown_names.end())
            shown_names.push_back(std::move(one));
    }
    return shown_names;
}

bool inline_disposition(std::string_view value) {
    return platform::iequals(trim_trailing_white(trim_leading_white(value.substr(0, value.find(';')))),
                             "inline");
}

bool mentions_a_name(std::string_view value) {
    const std::size_t parameters = value.find(';');
    return parameters != std::string_view::npos &&
           find_text(value.substr(parameters), "name") != kNoPosition;
}

std::optional<std::string> name_parameter(std::string_view field, std::string_view parameter,
                                          NameText to) {
    std::string charset;
    std::optional<std::string> value = mime_parameter(field, parameter, &charset);
    if (!value || charset.empty())
        return value ? std::optional(decode_encoded_words(*value, to)) : value;
    return charset_to(*value, charset, to);
}

std::string charset_to_windows_1252(std::string_view bytes, std::string_view charset) {
    // An RFC 2231 language behind the charset ("utf-8*en") is no part of it.
    const std::string name(charset.substr(0, charset.find('*')));
    if (name.empty()) return std::string(bytes);
    Iconv to_utf8(name);
    if (!to_utf8.opened()) return std::string(bytes);
    return platform::utf8_to_cp1252(to_utf8.convert(bytes));
}

std::string decode_encoded_words(std::string_view text, NameText to) {
    WordDecoder decoder(to);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find("=?", at);
        std::optional<EncodedWord> word;
        if (start != std::string_view::npos) word = encoded_word_at(text, start);
        if (!word) {
            // Not a word: its "=?" is text.
            const std::size_t end = start == std::string_view::npos ? text.size() : start + 2;
            decoder.text(text.substr(at, end - at));
            at = end;
            continue;
        }
        decoder.text(text.substr(at, start - at));
        decoder.word(*word);
        at = word->end;
    }
    return decoder.finish();
}

std::string attachment_display_name(std::string_view name, std::string_view part_file,
                                    std::size_t limit) {
    std::string kept;
    for (char c : windows_file_name_part(name))
        if (!is_control(c)) kept += c;
    // A file system drops trailing blanks and dots, so "x.exe. " is saved as "x.exe".
    const std::size_t end = kept.find_last_not_of(" .");
    kept.resize(end == std::string::npos ? 0 : end + 1);
    std::string shown = kept.empty() ? display_name(part_file) : display_name(kept);
    return held_to(std::move(shown), limit);
}

}  // namespace engine
