// Masked copies of the text files of the debug archive (settings files, logs, data files and
// the registry export): a secret value is replaced by kMask. Everything else passes byte for
// byte, line ends included; a value that is empty or blank stays as it is, since it holds no
// secret.
//
// A file's text is decoded by its byte-order mark (UTF-8, UTF-16 LE or BE; none: 8-bit text),
// and a line ends at CR, LF or CR LF. What counts as a secret, compared without case, where a
// secret name is a word holding "pass", "pw", "secret", "kennwort", "token", "apikey",
// "privatekey" or "credential" ("AuthToken=", "ApiKey=", "DKIMPrivateKey=", "Credentials="):
//  - the rest of a line after a '=' or ':' that follows a secret name, blanks and a closing
//    quote between allowed ("Password=", "FTPProxyPassword =", "SMTPAuthPW=", "Password: x",
//    "\"password\": \"x\"", "password=\"x\""), anywhere in a line, comment lines included;
//  - every value of a section or registry key whose name holds one;
//  - the text of an XML element whose name holds one ("<Password>x</Password>");
//  - the rest of a line after the commands "PASS " and "AUTH PLAIN " of a mail or FTP log, and
//    the last word of the line that answers an SMTP AUTH LOGIN's password prompt
//    ("334 UGFzc3dvcmQ6", the base64 of "Password:");
//  - the rest of a line after "Authorization:" or "Proxy-Authorization:" (an HTTP log);
//  - the password of "user:password@" (with or without a scheme's "//" in front);
//  - the line after a masked value that ends in '\' (the registry export drops it whole);
//  - in the host's multipop list (multipop.dat, "user,POP3 server,POP3 account[,password]"
//    lines, commented out with '#' or ';' or not), everything after the second comma.
// A line longer than kMaxMaskedLine is masked whole: it cannot be looked through.
//
// A streaming codec: step() takes any piece of the input and appends the output at once (a
// line at a time), so a file of any size goes through in bounded memory and the cut between
// pieces never matters.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace debugcollector {

inline constexpr std::string_view kMask = "********";
// Longest line, in characters, that is looked through.
inline constexpr std::size_t kMaxMaskedLine = 1024 * 1024;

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

// What of one line is masked: spans [begin, end) of its characters.
struct MaskSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool quoted = false;  // registry: a value goes as "********"
};
struct LineMask {
    std::vector<MaskSpan> spans;  // in order, not overlapping
    bool drop = false;  // registry: a continued value's line goes whole, line end included
};

// What one line tells the next.
struct LineState {
    bool secret_section = false;  // in a section or registry key with a secret name
    bool continued = false;       // the last masked value ended in '\'
    bool password_next = false;   // an SMTP AUTH LOGIN asked for the password
};

// The mask of one line of `format` (no line end), the line holding one byte per character: the
// character itself when it is ASCII, else 0x80.
LineMask mask_line(MaskFormat format, std::string_view line, LineState& state);

class Masker {
public:
    explicit Masker(MaskFormat format) : format_(format) {}

    void step(std::span<const char> in, std::string& out);
    // End of input: writes the last line and starts afresh.
    void flush(std::string& out);

private:
    enum class Encoding { Unknown, Bytes, Utf16Le, Utf16Be };

    void take(char c, std::string& out);
    void unit(char16_t u, std::string& out);
    void end_line(std::string_view line_end, std::string& out);
    void put_mask(std::string& out, bool quoted) const;
    void put_raw(std::string& out, std::size_t begin, std::size_t end) const;
    void put_unit(std::string& out, char16_t u) const;

    MaskFormat format_;
    Encoding encoding_ = Encoding::Unknown;
    std::string head_;           // the first bytes, until the byte-order mark is known
    std::string odd_;            // UTF-16: a byte of a unit not yet whole
    std::string raw_;            // the line's bytes as they came
    std::string chars_;          // the line, one byte per character (see LineMask)
    bool pending_cr_ = false;    // a CR was seen: its LF may follow
    bool too_long_ = false;      // the line went past kMaxMaskedLine: masked whole
    LineState state_;
};

// The whole masked text (for small texts and tests).
std::string mask_text(MaskFormat format, std::string_view text);

}  // namespace debugcollector
