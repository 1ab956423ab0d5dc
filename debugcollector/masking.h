// Masked copies of the text files of the debug archive (settings files, logs, data files and
// the registry export): a secret value is replaced by kMask. Everything else passes byte for
// byte, line ends included; a value that is empty or blank stays as it is, since it holds no
// secret. What counts as a secret value, without case:
//  - the rest of a line after a '=' whose name (the word before it, blanks between allowed)
//    contains "pass" or "pwd": "Password=", "FTPProxyPassword =", "pass=", "pwd=", anywhere in
//    a line ("user=x pass=y" loses "y" and all after it);
//  - every value of a section or registry key whose name contains one of them ("[Passwords]");
//  - in the host's multipop list (multipop.dat, "user,POP3 server,POP3 account[,password]"
//    lines), everything after the second comma: the POP3 account and its password.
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
    Ini,       // name=value lines, [section] lines, and any other text (logs, data files)
    Registry,  // the registry editor's export: "name"=data lines, [key] lines, hex data
               // continued over lines ending in '\'; a masked value becomes "********"
    Accounts,  // the host's multipop list: comma-separated account lines, '#' or ';' comments
};

// The format a gathered file is masked in (names compared without case): the registry export
// regentries.reg, the multipop list multipop.dat, and every other *.ini, *.txt, *.log and *.dat
// file as Ini; any other name goes as it is.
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
        Scan,       // the rest of a line whose value is kept, looked through for "pass=" forms
        Pass,       // the rest of a comment line of the multipop list
        Fields,     // an account line of the multipop list, before its second comma
    };

    // Substring matcher for one needle whose first letter does not recur in it: a mismatch
    // restarts at 0, or at 1 when the character is that first letter.
    struct Needle {
        std::string_view text;
        std::size_t matched = 0;
        void feed(char lower);
        bool found() const { return matched == text.size(); }
    };

    void name_char(char c, std::string& out);
    void scan_char(char c, std::string& out);
    void start_pending(bool mid_line);
    void new_word();
    void pending_char(char c, std::string& out);
    void drop_char(char c, std::string& out);
    void end_line(std::string& out, bool cr);
    void emit_mask(std::string& out);
    void match(char c);
    bool matched() const { return pass_.found() || pwd_.found(); }

    MaskFormat format_;
    State state_ = State::LineStart;
    Needle pass_{"pass"};
    Needle pwd_{"pwd"};
    bool after_blank_ = false;       // a blank ended the last word; a '=' may still follow
    bool mid_line_ = false;          // Pending/Drop: the '=' was not the line's first
    std::size_t commas_ = 0;         // Fields: commas so far
    bool secret_section_ = false;    // the current section's name holds a needle
    bool in_quotes_ = false;         // registry value name: inside its quotes
    bool escaped_ = false;           // registry value name: after a backslash
    bool pending_cr_ = false;        // Pending: a CR held back until we see whether LF follows
    bool cr_ = false;                // Drop: the last byte dropped was a CR
    bool continued_ = false;         // Drop: the last significant byte dropped was a backslash
};

// The whole masked text (for small texts and tests).
std::string mask_text(MaskFormat format, std::string_view text);

}  // namespace debugcollector
