#include "debugcollector/masking.h"

#include <algorithm>

#include "platform/names.h"

namespace debugcollector {
namespace {

constexpr std::string_view kRegistryExport = "regentries.reg";
constexpr std::string_view kMultipopList = "multipop.dat";
constexpr std::string_view kTextSuffixes[] = {".ini", ".txt", ".log", ".dat"};
// What a name that holds a secret contains, lower case.
constexpr std::string_view kNeedles[] = {"pass",   "pw",         "secret",    "kennwort",
                                         "token",  "apikey",     "privatekey", "credential"};
// Header names whose value is a credential, lower case ("Authorization: Basic ...").
constexpr std::string_view kCredentialHeaders[] = {"authorization", "proxy-authorization"};
// An SMTP server's AUTH LOGIN prompt for the password: "334 " and the base64 of "Password:".
constexpr std::string_view kPasswordPrompts[] = {"334 UGFzc3dvcmQ6", "334 cGFzc3dvcmQ6"};
constexpr char kNonAscii = '\x80';

bool blank(char c) { return c == ' ' || c == '\t'; }

// Characters that end a word: blanks, quotes and the punctuation around names and values.
bool ends_word(char c) {
    return blank(c) || std::string_view("\"'=:;,<>(){}[]&?/\\@").find(c) != std::string_view::npos;
}

// Characters that end the token a "user:password@" stands in.
bool ends_token(char c) {
    return blank(c) || std::string_view("\"'<>(),;=[]{}@").find(c) != std::string_view::npos;
}

bool ends_with_nocase(std::string_view name, std::string_view suffix) {
    return name.size() >= suffix.size() &&
           platform::iequals(name.substr(name.size() - suffix.size()), suffix);
}

bool holds_needle(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) c = platform::fold_lower(c);
    return std::any_of(std::begin(kNeedles), std::end(kNeedles),
                       [&](std::string_view n) { return lower.find(n) != std::string::npos; });
}

std::size_t skip_blanks(std::string_view line, std::size_t i) {
    while (i < line.size() && blank(line[i])) ++i;
    return i;
}

bool ends_in_backslash(std::string_view line) {
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    return !line.empty() && line.back() == '\\';
}

// Collects the spans of one line.
class Spans {
public:
    explicit Spans(std::string_view line) : line_(line) {}
    // The rest of the line from `from`, when it holds more than blanks.
    void rest(std::size_t from, bool quoted = false) {
        from = skip_blanks(line_, from);
        if (from < line_.size()) add(from, line_.size(), quoted);
    }
    void add(std::size_t begin, std::size_t end, bool quoted = false) {
        if (begin < end) spans_.push_back({begin, end, quoted});
    }
    LineMask done() && {
        std::sort(spans_.begin(), spans_.end(),
                  [](const MaskSpan& a, const MaskSpan& b) { return a.begin < b.begin; });
        LineMask m;
        for (const MaskSpan& s : spans_) {
            if (!m.spans.empty() && s.begin <= m.spans.back().end) {
                m.spans.back().end = std::max(m.spans.back().end, s.end);
                m.spans.back().quoted = m.spans.back().quoted || s.quoted;
            } else {
                m.spans.push_back(s);
            }
        }
        return m;
    }

private:
    std::string_view line_;
    std::vector<MaskSpan> spans_;
};

// The word that ends right before `end`, blanks and one closing quote between allowed.
std::string_view word_before(std::string_view line, std::size_t end) {
    while (end > 0 && blank(line[end - 1])) --end;
    if (end > 0 && (line[end - 1] == '"' || line[end - 1] == '\'')) --end;
    std::size_t begin = end;
    while (begin > 0 && !ends_word(line[begin - 1])) --begin;
    return line.substr(begin, end - begin);
}

bool is_credential_header(std::string_view word) {
    return std::any_of(std::begin(kCredentialHeaders), std::end(kCredentialHeaders),
                       [&](std::string_view h) { return platform::iequals(word, h); });
}

// "name=value" and "name: value" with a secret name, anywhere in the line; "Authorization:"
// with any value.
void secret_assignments(std::string_view line, Spans& spans) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '=' && line[i] != ':') continue;
        const std::string_view name = word_before(line, i);
        if (holds_needle(name) || (line[i] == ':' && is_credential_header(name))) {
            spans.rest(i + 1);
            return;
        }
    }
}

// The words of a line, each without the punctuation in front of it.
std::vector<std::pair<std::size_t, std::string>> words(std::string_view line) {
    std::vector<std::pair<std::size_t, std::string>> out;
    for (std::size_t i = skip_blanks(line, 0); i < line.size(); i = skip_blanks(line, i)) {
        std::size_t end = i;
        while (end < line.size() && !blank(line[end])) ++end;
        std::size_t begin = i;
        while (begin < end && std::string_view("<>:\"'-").find(line[begin]) != std::string_view::npos)
            ++begin;
        std::string w(line.substr(begin, end - begin));
        for (char& c : w) c = platform::fold_lower(c);
        out.emplace_back(i, std::move(w));
        i = end;
    }
    return out;
}

// The log forms of the mail and FTP commands that carry a password: "PASS x", "AUTH PLAIN x".
void secret_commands(std::string_view line, Spans& spans) {
    const auto w = words(line);
    for (std::size_t k = 0; k + 1 < w.size(); ++k) {
        if (w[k].second == "pass") {
            spans.rest(w[k + 1].first);
            return;
        }
        if (w[k].second == "auth" && w[k + 1].second == "plain" && k + 2 < w.size()) {
            spans.rest(w[k + 2].first);
            return;
        }
    }
}

// SMTP AUTH LOGIN: after the password prompt, the client's next line is the password in base64;
// its last word is masked (a log's time and direction marks before it stay).
void login_password(std::string_view line, bool& password_next, Spans& spans) {
    const bool prompt =
        std::any_of(std::begin(kPasswordPrompts), std::end(kPasswordPrompts),
                    [&](std::string_view p) { return line.find(p) != std::string_view::npos; });
    if (password_next && !prompt) {
        std::size_t end = line.size();
        while (end > 0 && blank(line[end - 1])) --end;
        if (end == 0) return;  // a blank line: the answer is still to come
        std::size_t begin = end;
        while (begin > 0 && !blank(line[begin - 1])) --begin;
        spans.add(begin, end);
        password_next = false;
        return;
    }
    password_next = prompt;
}

// "user:password@host", with or without "scheme://" in front.
void url_credentials(std::string_view line, Spans& spans) {
    for (std::size_t at = line.find('@'); at != std::string_view::npos; at = line.find('@', at + 1)) {
        std::size_t start = at;
        while (start > 0 && !ends_token(line[start - 1])) --start;
        std::string_view token = line.substr(start, at - start);
        if (const std::size_t slashes = token.rfind("//"); slashes != std::string_view::npos) {
            start += slashes + 2;
            token.remove_prefix(slashes + 2);
        }
        const std::size_t colon = token.find(':');
        if (colon != std::string_view::npos && colon > 0 && colon + 1 < token.size())
            spans.add(start + colon + 1, at);
    }
}

// "<Password>x</Password>": the text of an element with a secret name.
void xml_elements(std::string_view line, Spans& spans) {
    for (std::size_t lt = line.find('<'); lt != std::string_view::npos; lt = line.find('<', lt + 1)) {
        std::size_t end = lt + 1;
        while (end < line.size() && !ends_word(line[end])) ++end;
        if (!holds_needle(line.substr(lt + 1, end - lt - 1))) continue;
        const std::size_t gt = line.find('>', end);
        if (gt == std::string_view::npos) return;  // no tag closes after this one either
        if (line[gt - 1] == '/') continue;
        const std::size_t text_end = std::min(line.find('<', gt), line.size());
        if (skip_blanks(line, gt + 1) < text_end) spans.add(gt + 1, text_end);
        lt = gt;
    }
}

// The name of a value line and the position of its '=': a registry value's quoted name or '@'
// (a '=' inside the quotes is part of the name), else the text before the first '='.
std::optional<std::pair<std::string_view, std::size_t>> value_name(MaskFormat format,
                                                                  std::string_view line,
                                                                  std::size_t first) {
    if (format == MaskFormat::Registry) {
        std::size_t i = first;
        if (line[i] == '@') {
            ++i;
        } else if (line[i] == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i)
                if (line[i] == '\\') ++i;
            if (i >= line.size()) return std::nullopt;
            ++i;
        }
        if (i >= line.size() || line[i] != '=') return std::nullopt;
        return std::pair{line.substr(first, i - first), i};
    }
    const std::size_t eq = line.find('=', first);
    if (eq == std::string_view::npos) return std::nullopt;
    // Only the last word of the name counts: "My password is =" names "is".
    std::string_view name = line.substr(first, eq - first);
    while (!name.empty() && blank(name.back())) name.remove_suffix(1);
    const std::size_t blank_at = name.find_last_of(" \t");
    if (blank_at != std::string_view::npos) name.remove_prefix(blank_at + 1);
    return std::pair{name, eq};
}

// The multipop list: everything after the second comma, also on a commented-out line.
void account_fields(std::string_view line, std::size_t first, Spans& spans) {
    while (first < line.size() && (blank(line[first]) || line[first] == '#' || line[first] == ';'))
        ++first;
    const std::size_t comma = line.find(',', first);
    if (comma == std::string_view::npos) return;
    const std::size_t second = line.find(',', comma + 1);
    if (second != std::string_view::npos) spans.rest(second + 1);
}

void put_raw_bytes(std::string& out, std::string_view bytes) { out.append(bytes); }

}  // namespace

std::optional<MaskFormat> mask_format_for(std::string_view file_name) {
    if (platform::iequals(file_name, kRegistryExport)) return MaskFormat::Registry;
    if (platform::iequals(file_name, kMultipopList)) return MaskFormat::Accounts;
    for (std::string_view suffix : kTextSuffixes)
        if (ends_with_nocase(file_name, suffix)) return MaskFormat::Ini;
    return std::nullopt;
}

LineMask mask_line(MaskFormat format, std::string_view line, LineState& state) {
    bool& secret_section = state.secret_section;
    bool& continued = state.continued;
    Spans spans(line);
    const std::size_t first = skip_blanks(line, 0);
    if (continued) {
        // The line goes on with a masked value.
        continued = ends_in_backslash(line);
        if (format == MaskFormat::Registry) return {{}, true};
        spans.rest(first);
        return std::move(spans).done();
    }
    if (first == line.size()) return {};
    login_password(line, state.password_next, spans);
    std::string_view trimmed = line.substr(first);
    while (!trimmed.empty() && blank(trimmed.back())) trimmed.remove_suffix(1);
    if (format != MaskFormat::Accounts && trimmed.front() == '[' && trimmed.back() == ']') {
        secret_section = holds_needle(trimmed);
        return {};
    }
    if (format == MaskFormat::Accounts) {
        account_fields(line, first, spans);
    } else if (auto named = value_name(format, line, first)) {
        if (secret_section || holds_needle(named->first)) {
            const std::size_t value = skip_blanks(line, named->second + 1);
            if (value < line.size()) {
                continued = ends_in_backslash(line);
                spans.add(value, line.size(), format == MaskFormat::Registry);
            }
        }
    }
    secret_assignments(line, spans);
    secret_commands(line, spans);
    url_credentials(line, spans);
    xml_elements(line, spans);
    return std::move(spans).done();
}

void Masker::put_unit(std::string& out, char16_t u) const {
    switch (encoding_) {
        case Encoding::Utf16Le:
            out += static_cast<char>(u & 0xff);
            out += static_cast<char>(u >> 8);
            break;
        case Encoding::Utf16Be:
            out += static_cast<char>(u >> 8);
            out += static_cast<char>(u & 0xff);
            break;
        default:
            out += static_cast<char>(u);
    }
}

void Masker::put_mask(std::string& out, bool quoted) const {
    if (quoted) put_unit(out, u'"');
    for (char c : kMask) put_unit(out, static_cast<char16_t>(c));
    if (quoted) put_unit(out, u'"');
}

void Masker::put_raw(std::string& out, std::size_t begin, std::size_t end) const {
    const std::size_t width = encoding_ == Encoding::Bytes ? 1 : 2;
    put_raw_bytes(out, std::string_view(raw_).substr(begin * width, (end - begin) * width));
}

void Masker::end_line(std::string_view line_end, std::string& out) {
    if (too_long_) {
        put_mask(out, false);
        state_.continued = false;
    } else {
        const LineMask m = mask_line(format_, chars_, state_);
        if (m.drop) {
            raw_.clear();
            chars_.clear();
            return;
        }
        std::size_t at = 0;
        for (const MaskSpan& s : m.spans) {
            put_raw(out, at, s.begin);
            put_mask(out, s.quoted);
            at = s.end;
        }
        put_raw(out, at, chars_.size());
    }
    for (char c : line_end) put_unit(out, static_cast<char16_t>(c));
    raw_.clear();
    chars_.clear();
    too_long_ = false;
}

void Masker::unit(char16_t u, std::string& out) {
    if (pending_cr_) {
        pending_cr_ = false;
        if (u == u'\n') {
            end_line("\r\n", out);
            return;
        }
        end_line("\r", out);
    }
    if (u == u'\r') {
        pending_cr_ = true;
        return;
    }
    if (u == u'\n') {
        end_line("\n", out);
        return;
    }
    if (too_long_) return;
    put_unit(raw_, u);
    chars_ += u < 0x80 ? static_cast<char>(u) : kNonAscii;
    if (chars_.size() > kMaxMaskedLine) {
        // Too long to look through: the line goes as one mask, and nothing more of it is held.
        too_long_ = true;
        raw_.clear();
        raw_.shrink_to_fit();
        chars_.clear();
        chars_.shrink_to_fit();
    }
}

void Masker::take(char c, std::string& out) {
    switch (encoding_) {
        case Encoding::Unknown: {
            head_ += c;
            const std::string_view h = head_;
            Encoding found = Encoding::Unknown;
            std::size_t mark = 0;
            if (h.starts_with("\xff\xfe")) {
                found = Encoding::Utf16Le, mark = 2;
            } else if (h.starts_with("\xfe\xff")) {
                found = Encoding::Utf16Be, mark = 2;
            } else if (h.starts_with("\xef\xbb\xbf")) {
                found = Encoding::Bytes, mark = 3;
            } else if (!std::string_view("\xef\xbb\xbf").starts_with(h) &&
                       !(h.size() == 1 && (h[0] == '\xff' || h[0] == '\xfe'))) {
                found = Encoding::Bytes;
            }
            if (found == Encoding::Unknown) return;
            encoding_ = found;
            out.append(h.substr(0, mark));
            const std::string rest = head_.substr(mark);
            head_.clear();
            for (char r : rest) take(r, out);
            return;
        }
        case Encoding::Bytes:
            unit(static_cast<unsigned char>(c), out);
            return;
        case Encoding::Utf16Le:
        case Encoding::Utf16Be: {
            odd_ += c;
            if (odd_.size() < 2) return;
            const auto lo = static_cast<unsigned char>(odd_[encoding_ == Encoding::Utf16Le ? 0 : 1]);
            const auto hi = static_cast<unsigned char>(odd_[encoding_ == Encoding::Utf16Le ? 1 : 0]);
            odd_.clear();
            unit(static_cast<char16_t>(hi << 8 | lo), out);
            return;
        }
    }
}

void Masker::step(std::span<const char> in, std::string& out) {
    for (char c : in) take(c, out);
}

void Masker::flush(std::string& out) {
    if (encoding_ == Encoding::Unknown && !head_.empty()) {
        // Too short for a byte-order mark: 8-bit text.
        encoding_ = Encoding::Bytes;
        const std::string rest = std::move(head_);
        head_.clear();
        for (char r : rest) take(r, out);
    }
    if (pending_cr_) {
        pending_cr_ = false;
        end_line("\r", out);
    } else if (!chars_.empty() || too_long_) {
        end_line("", out);
    }
    out.append(odd_);  // half a UTF-16 unit at the very end goes as it came
    odd_.clear();
    encoding_ = Encoding::Unknown;
    state_ = LineState{};
    too_long_ = false;
}

std::string mask_text(MaskFormat format, std::string_view text) {
    Masker masker(format);
    std::string out;
    masker.step(text, out);
    masker.flush(out);
    return out;
}

}  // namespace debugcollector
