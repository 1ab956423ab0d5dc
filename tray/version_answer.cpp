#include "tray/version_answer.h"

#include <array>

#include "platform/names.h"

namespace tray {
namespace {

constexpr char kDelimiter = ',';
constexpr char kQuote = '"';

// Blanks and control characters separate tokens (characters 1 to 32; 0 ends the text).
bool is_separator(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 1 && u <= ' ';
}

struct Cursor {
    std::string_view text;
    std::size_t at = 0;
    char peek() const { return at < text.size() ? text[at] : '\0'; }
    void skip_separators() {
        while (is_separator(peek())) ++at;
    }
};

// A quoted token from the opening quote on: up to the closing quote, "" standing for one quote;
// an unclosed quote takes the rest.
std::string quoted(Cursor& c) {
    std::string out;
    ++c.at;
    while (c.peek() != '\0') {
        const char ch = c.text[c.at++];
        if (ch != kQuote) {
            out += ch;
        } else if (c.peek() == kQuote) {
            out += kQuote;
            ++c.at;
        } else {
            break;
        }
    }
    return out;
}

std::string plain(Cursor& c) {
    const std::size_t start = c.at;
    while (c.peek() != '\0' && !is_separator(c.peek()) && c.peek() != kDelimiter) ++c.at;
    return std::string(c.text.substr(start, c.at - start));
}

std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return std::string(s.substr(b, e - b));
}

constexpr std::string_view kQuotedRefresh = "<META HTTP-EQUIV=\"REFRESH\" CONTENT=";
constexpr std::string_view kPlainRefresh = "<META HTTP-EQUIV=REFRESH CONTENT=";

// The delay character after `literal`, '\0' when the text ends there; nothing when the literal
// does not occur.
std::optional<char> delay_character(const std::string& upper, std::string_view literal) {
    const std::size_t at = upper.find(literal);
    if (at == std::string::npos) return std::nullopt;
    std::size_t next = at + literal.size();
    if (next < upper.size() && upper[next] == kQuote) ++next;
    return next < upper.size() ? upper[next] : '\0';
}

}  // namespace

std::vector<std::string> comma_text(std::string_view text) {
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
        text = text.substr(0, nul);
    std::vector<std::string> tokens;
    Cursor c{text};
    c.skip_separators();
    while (c.peek() != '\0') {
        tokens.push_back(c.peek() == kQuote ? quoted(c) : plain(c));
        c.skip_separators();
        if (c.peek() == kDelimiter) {
            ++c.at;
            if (c.peek() == '\0') tokens.emplace_back();
            c.skip_separators();
        }
    }
    return tokens;
}

AnnouncedDate announced_date_text(const std::vector<std::string>& tokens) {
    struct Part {
        std::size_t token;
        const char* before;
    };
    static constexpr std::array<Part, 6> kParts = {
        {{2, ""}, {1, "/"}, {3, "/"}, {4, " "}, {5, ":"}, {6, ":"}}};
    AnnouncedDate date;
    std::string text;
    for (const Part& part : kParts) {
        if (part.token >= tokens.size()) {
            date.complete = false;
            break;
        }
        text += part.before;
        text += tokens[part.token];
    }
    date.text = trim(text);
    return date;
}

std::optional<DelayPage> AnalyseResponse(std::string_view answer) {
    const std::string upper = platform::to_upper(answer);
    std::optional<char> digit = delay_character(upper, kQuotedRefresh);
    if (auto second = delay_character(upper, kPlainRefresh)) digit = second;
    if (!digit) return std::nullopt;
    DelayPage page;
    if (*digit >= '0' && *digit <= '9') page.seconds = *digit - '0';
    return page;
}

}  // namespace tray
