#include "debugcollector/masking.h"

#include "platform/names.h"

namespace debugcollector {
namespace {

constexpr std::string_view kRegistryExport = "regentries.reg";
constexpr std::string_view kMultipopList = "multipop.dat";
constexpr std::string_view kTextSuffixes[] = {".ini", ".txt", ".log", ".dat"};

bool blank(char c) { return c == ' ' || c == '\t'; }

bool ends_with_nocase(std::string_view name, std::string_view suffix) {
    return name.size() >= suffix.size() &&
           platform::iequals(name.substr(name.size() - suffix.size()), suffix);
}

}  // namespace

std::optional<MaskFormat> mask_format_for(std::string_view file_name) {
    if (platform::iequals(file_name, kRegistryExport)) return MaskFormat::Registry;
    if (platform::iequals(file_name, kMultipopList)) return MaskFormat::Accounts;
    for (std::string_view suffix : kTextSuffixes)
        if (ends_with_nocase(file_name, suffix)) return MaskFormat::Ini;
    return std::nullopt;
}

void Masker::Needle::feed(char lower) {
    if (found()) return;
    if (lower == text[matched])
        ++matched;
    else
        matched = lower == text[0] ? 1 : 0;
}

void Masker::match(char c) {
    const char lower = platform::fold_lower(c);
    pass_.feed(lower);
    pwd_.feed(lower);
}

// A word begins: what the words before it held no longer counts.
void Masker::new_word() {
    pass_.matched = pwd_.matched = 0;
    after_blank_ = false;
}

void Masker::emit_mask(std::string& out) {
    const bool quoted = format_ == MaskFormat::Registry && !mid_line_;
    if (quoted) out += '"';
    out += kMask;
    if (quoted) out += '"';
}

void Masker::end_line(std::string& out, bool cr) {
    out += cr ? "\r\n" : "\n";
    state_ = State::LineStart;
    new_word();
    in_quotes_ = escaped_ = false;
    commas_ = 0;
}

void Masker::start_pending(bool mid_line) {
    state_ = State::Pending;
    pending_cr_ = false;
    mid_line_ = mid_line;
}

void Masker::name_char(char c, std::string& out) {
    const bool registry = format_ == MaskFormat::Registry;
    const bool quoted = registry && in_quotes_;  // blanks inside a quoted name end no word
    if (quoted) {
        if (escaped_)
            escaped_ = false;
        else if (c == '\\')
            escaped_ = true;
        else if (c == '"')
            in_quotes_ = false;
    } else if (registry && c == '"') {
        in_quotes_ = true;
    } else if (c == '=') {
        out += c;
        if (matched() || secret_section_) {
            start_pending(false);
        } else {
            state_ = State::Scan;
            new_word();
        }
        return;
    }
    if (blank(c)) {
        if (!quoted) after_blank_ = true;
    } else {
        if (after_blank_) new_word();
        match(c);
    }
    out += c;
}

// The rest of a kept line: a word holding a needle right before a '=' masks what follows.
void Masker::scan_char(char c, std::string& out) {
    out += c;
    if (c == '\n') {
        state_ = State::LineStart;
        new_word();
        in_quotes_ = escaped_ = false;
    } else if (c == '=') {
        if (matched())
            start_pending(true);
        else
            new_word();
    } else if (blank(c) || c == '\r') {
        after_blank_ = true;
    } else {
        if (after_blank_) new_word();
        match(c);
    }
}

void Masker::pending_char(char c, std::string& out) {
    if (c == '\n') {
        end_line(out, pending_cr_);
        return;
    }
    if (pending_cr_ || !(blank(c) || c == '\r')) {
        // The value holds something: it goes, from its first non-blank character on.
        emit_mask(out);
        state_ = State::Drop;
        cr_ = false;
        continued_ = false;
        drop_char(c, out);
        return;
    }
    if (c == '\r')
        pending_cr_ = true;
    else
        out += c;
}

void Masker::drop_char(char c, std::string& out) {
    if (c == '\n') {
        // Registry hex data goes on over lines that end in a backslash: those go too.
        if (format_ == MaskFormat::Registry && continued_) {
            continued_ = false;
            cr_ = false;
            return;
        }
        end_line(out, cr_);
        return;
    }
    cr_ = c == '\r';
    if (c != '\r') continued_ = c == '\\';
}

void Masker::step(std::span<const char> in, std::string& out) {
    for (char c : in) {
        switch (state_) {
            case State::LineStart:
                if (c == '\n') {
                    end_line(out, false);
                } else if (blank(c) || c == '\r') {
                    out += c;
                } else if (format_ == MaskFormat::Accounts) {
                    state_ = c == '#' || c == ';' ? State::Pass : State::Fields;
                    out += c;
                    if (c == ',') ++commas_;
                } else if (c == '[') {
                    state_ = State::Section;
                    out += c;
                } else {
                    state_ = State::Name;
                    name_char(c, out);
                }
                break;
            case State::Section:
                if (c == '\n') {
                    secret_section_ = matched();
                    out += c;
                    state_ = State::LineStart;
                    new_word();
                } else {
                    match(c);
                    out += c;
                }
                break;
            case State::Name:
                if (c == '\n') {
                    out += c;
                    state_ = State::LineStart;
                    new_word();
                    in_quotes_ = escaped_ = false;
                } else {
                    name_char(c, out);
                }
                break;
            case State::Pending:
                pending_char(c, out);
                break;
            case State::Drop:
                drop_char(c, out);
                break;
            case State::Scan:
                scan_char(c, out);
                break;
            case State::Pass:
                out += c;
                if (c == '\n') state_ = State::LineStart;
                break;
            case State::Fields:
                if (c == '\n') {
                    end_line(out, false);
                    break;
                }
                out += c;
                if (c == ',' && ++commas_ == 2) start_pending(true);
                break;
        }
    }
}

void Masker::flush(std::string& out) {
    // A CR held after a masked key's '=' at the very end is part of a blank value.
    if (state_ == State::Pending && pending_cr_) out += '\r';
    state_ = State::LineStart;
    new_word();
    commas_ = 0;
    secret_section_ = in_quotes_ = escaped_ = pending_cr_ = cr_ = continued_ = mid_line_ = false;
}

std::string mask_text(MaskFormat format, std::string_view text) {
    Masker masker(format);
    std::string out;
    masker.step(text, out);
    masker.flush(out);
    return out;
}

}  // namespace debugcollector
