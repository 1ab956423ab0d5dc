// Reading the version service's answer: the comma-text tokens, the announced date text and the
// proxy's delay page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tray {

// Tokens of comma text: separated by commas and by runs of blanks and control characters; a
// token in double quotes may hold separators (a doubled quote stands for one); two commas in a
// row, or a comma at the end, give an empty token. A NUL ends the text.
std::vector<std::string> comma_text(std::string_view text);

struct AnnouncedDate {
    std::string text;      // month/day/year hour:minute:second, the tokens as sent, trimmed
    bool complete = true;  // false when a token was missing; `text` then holds what came before
};

// Tokens 2, 1, 3, 4, 5 and 6 (month, day, year, hour, minute, second) joined by "/", "/", " ",
// ":" and ":"; token 0 is not used.
AnnouncedDate announced_date_text(const std::vector<std::string>& tokens);

struct DelayPage {
    std::optional<int> seconds;  // the one delay digit, or nothing when it is not a digit
};

// A proxy's waiting page: the answer, upper-cased, holds <META HTTP-EQUIV="REFRESH" CONTENT=
// or <META HTTP-EQUIV=REFRESH CONTENT= (the second form's digit wins when both occur). The
// character after the literal, or after a double quote there, is the delay digit.
std::optional<DelayPage> AnalyseResponse(std::string_view answer);

}  // namespace tray
