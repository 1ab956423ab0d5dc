// Date-time texts of the downloader, all locale-free: the log's date and time, the Lastupdate
// text, and the month/day/year version stamps of Lastver and Currentver with the resume test.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/mdy_date.h"

namespace downloader {

// "12/5/2024 7:05:09 PM": month/day/year, then the 12-hour clock with seconds.
std::string log_datetime(const platform::LocalTime& t);

// "05-Dec-2024  7:05 PM": the form of [Config] Lastupdate.
std::string lastupdate_text(const platform::LocalTime& t);

using VersionStamp = platform::MdyDateTime;

// A version stamp in the form it is stored (platform/mdy_date.h), with blanks and control
// characters around it trimmed. Anything else, an impossible date included, is no stamp.
std::optional<VersionStamp> parse_version(std::string_view text);

// The resume test: both values are stamps and name the same moment.
bool toresumedownload(std::string_view fetched_version, std::string_view current_version);

}  // namespace downloader
