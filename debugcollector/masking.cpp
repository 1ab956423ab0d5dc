#include "debugcollector/masking.h"

#include "platform/names.h"

namespace debugcollector {
namespace {

constexpr std::string_view kNeedle = "password";
constexpr std::string_view kIniSuffix = ".ini";
constexpr std::string_view kRegistryExport = "regentries.reg";

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<MaskFormat> mask_format_for(std::string_view file_name) {
    if (platform::iequals(file_name, kRegistryExport)) return MaskFormat::Registry;
    if (file_name.size() >= kIniSuffix.size() &&
        platform::iequals(file_name.substr(file_name.size() - kIniSuffix.size()), kIniSuffix))
        return MaskFormat::Ini;
    return std::nullopt;
}

// "password" has no prefix that recurs inside it, so a mismatch restarts at 0, or at 1 when the
// character is its first letter.
void Masker::match(char c) {
    if (matched()) return;
    const char lower = platform::fold_lower(c);
    if (lower == kNeedle[match_])
        ++match_;
    else
        match_ = lower == kNeedle[0] ? 1 : 0;
}

void Masker::emit_mask(std::string& out) {
    if (format_ == MaskFormat::Registry) out += '"';
    out += kMask;
    if (format_ == MaskFormat::Registry) out += '"';
}

void Masker::end_line(std::string& out, bool cr) {
    out += cr ? "\r\n" : "\n";
    state_ = State::LineStart;
    match_ = 0;
    in_quotes_ = escaped_ = false;
}

void Masker::name_char(char c, std::string& out) {
    const bool registry = format_ == MaskFormat::Registry;
    if (registry && in_quotes_) {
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
            state_ = State::Pending;
            pending_cr_ = false;
        } else {
            state_ = State::Pass;
        }
        return;
    }
    match(c);
    out += c;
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
                    match_ = 0;
                } else {
                    match(c);
                    out += c;
                }
                break;
            case State::Name:
                if (c == '\n') {
                    out += c;
                    state_ = State::LineStart;
                    match_ = 0;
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
            case State::Pass:
                out += c;
                if (c == '\n') {
                    state_ = State::LineStart;
                    match_ = 0;
                }
                break;
        }
    }
}

void Masker::flush(std::string& out) {
    // A CR held after a masked key's '=' at the very end is part of a blank value.
    if (state_ == State::Pending && pending_cr_) out += '\r';
    state_ = State::LineStart;
    match_ = 0;
    secret_section_ = in_quotes_ = escaped_ = pending_cr_ = cr_ = continued_ = false;
}

std::string mask_text(MaskFormat format, std::string_view text) {
    Masker masker(format);
    std::string out;
    masker.step(text, out);
    masker.flush(out);
    return out;
}

}  // namespace debugcollector
