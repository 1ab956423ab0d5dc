// Masked copies of settings files and registry exports for the debug archive: the value of every
// key whose name contains "password" (without case), and every value of a section or registry
// key whose name contains it, is replaced by kMask. Everything else passes byte for byte, line
// ends included; a value that is empty or blank stays as it is, since it holds no secret.
//
// A streaming codec: step() takes any piece of the input and appends the output at once, so a
// file of any size goes through in constant memory and the cut between pieces never matters.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace debugcollector {

inline constexpr std::string_view kMask = "********";

enum class MaskFormat {
    Ini,       // name=value lines, [section] lines
    Registry,  // the registry editor's export: "name"=data lines, [key] lines, hex data
               // continued over lines ending in '\'; a masked value becomes "********"
};

// The format a gathered file is masked in: *.ini and the registry export regentries.reg (names
// compared without case); every other file goes as it is.
std::optional<MaskFormat> mask_format_for(std::string_view file_name);

class Masker {
public:
    explicit Masker(MaskFormat format) : format_(format) {}

    void step(std::span<const char> in, std::string& out);
    // End of input: writes what is held back (a CR after a masked key's '=') and starts afresh.
    void flush(std::string& out);

private:
    enum class State {
        LineStart,  // blanks before the first character of a line
        Section,    // a [section] line
        Name,       // before the '=' of a value line
        Pending,    // after the '=' of a masked value, blanks so far
        Drop,       // the rest of a masked value
        Pass,       // the rest of a line that keeps its value
    };

    void name_char(char c, std::string& out);
    void pending_char(char c, std::string& out);
    void drop_char(char c, std::string& out);
    void end_line(std::string& out, bool cr);
    void emit_mask(std::string& out);
    void match(char c);
    bool matched() const { return match_ == kNeedleLength; }

    static constexpr std::size_t kNeedleLength = 8;  // "password"

    MaskFormat format_;
    State state_ = State::LineStart;
    std::size_t match_ = 0;          // characters of "password" matched so far
    bool secret_section_ = false;    // the current section's name holds "password"
    bool in_quotes_ = false;         // registry value name: inside its quotes
    bool escaped_ = false;           // registry value name: after a backslash
    bool pending_cr_ = false;        // Pending: a CR held back until we see whether LF follows
    bool cr_ = false;                // Drop: the last byte dropped was a CR
    bool continued_ = false;         // Drop: the last significant byte dropped was a backslash
};

// The whole masked text (for small texts and tests).
std::string mask_text(MaskFormat format, std::string_view text);

}  // namespace debugcollector
