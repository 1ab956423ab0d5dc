// String routines that every settings list, name and header line of the engine goes through.
// A blank is the space character only, unless a routine says otherwise.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

inline constexpr std::size_t kNoPosition = std::string_view::npos;

// Without leading blanks and without trailing blanks and LF characters.
std::string_view trim_spaces(std::string_view text);
// Without trailing blanks and LF characters.
std::string_view trim_right(std::string_view text);

// The comma-list reader. From `position`, the text up to the next ',' or the end, trimmed. A
// non-empty item moves the position past it and its comma; an empty item (two commas in a row, a
// comma at the end, the end of the list) gives nothing and sets the position to kNoPosition, so
// the items behind an empty one are never read. Start with position 0.
std::optional<std::string_view> next_list_item(std::string_view list, std::size_t& position);
// Every item next_list_item gives, in order.
std::vector<std::string> list_items(std::string_view list);
// Whether `items` holds `item`, compared without case.
bool has_list_item(const std::vector<std::string>& items, std::string_view item);
// The standard antivirus test file, put together on the spot so that no file of ours holds it
// whole.
std::string standard_antivirus_test_file();

// The items joined by ',' into one list.
std::string join_list_items(const std::vector<std::string>& items);

// From `position`: skips blanks, takes the characters up to the end, a TAB or a blank, trimmed.
// The position moves past the TAB or blank that ended the word (to the end at the end of the
// text); an empty word gives nothing and sets it to kNoPosition.
std::optional<std::string_view> next_word(std::string_view text, std::size_t& position);

// Index of the first occurrence of `part` in `text` compared without case, or kNoPosition.
std::size_t find_text(std::string_view text, std::string_view part);
// From the first character that is not a blank.
std::string_view skip_blanks(std::string_view text);
// Without any blank.
std::string remove_blanks(std::string_view text);
// Only the ASCII letters and digits.
std::string keep_alphanumerics(std::string_view text);
void fill_bytes(std::span<char> bytes, char value);
// Lower-cased as the platform lower-cases a whole ANSI string.
std::string lower_case(std::string_view text);

// The name pattern of every attachment, user and domain list, the list item being the pattern:
// one left-to-right walk without backtracking, without case. '*' and '#' swallow one or more
// characters (none in front of a '.') up to the first that equals the pattern's next character;
// '?' is any one character (but literal behind a star); an empty pattern or name never matches.
bool match_pattern(std::string_view pattern, std::string_view name);

// The file-name part of a path or name in either spelling, a POSIX path or a Windows one such as
// an attachment's name may be: what follows the last '/', '\' or ':' (platform::file_name_part
// cuts at '/' alone).
std::string_view windows_file_name_part(std::string_view path);

// Display name: the file-name part with every '.' but the last turned into '_', lower-cased.
// "C:\W\Report.Final.DOC" gives "report_final.doc". The caller's text is not changed.
std::string display_name(std::string_view path);
// The same with its case kept: "Report_Final.DOC".
std::string display_name_keeping_case(std::string_view path);

// Quarantine name: the file-name part upper-cased with every '.' but the last turned into '_'.
// "/q/ql1.ms_" gives "QL1.MS_". The caller's text is not changed.
std::string quarantine_name(std::string_view path);

// A name that may be used as a file name in a directory of ours: not empty, not "." or "..",
// without '/', '\', ':' or control characters. Names from mail must pass before they name a file.
bool is_plain_file_name(std::string_view name);

// True when the name ends in `extension` (compared without case); a shorter name never does.
bool has_extension(std::string_view name, std::string_view extension);

}  // namespace engine
