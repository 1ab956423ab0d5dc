// The report log: every line the engine reports goes to the console and, once start-up knows the
// report path, is appended to REPORT.LOG, each text with one write to the end of the file. The log
// stays open in append mode between two texts, so the antivirus engine and the mail sender can
// append their own lines in between; it is opened again whenever its path names another file (a
// flush, a rotation, a replacement) and after another program was given it.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "engine/base/run_context.h"
#include "platform/result.h"

namespace engine {

// A value for one "%s" or "%d" of a log format: a text, a number, or nothing. It holds a view of
// the text, so it is made in the call that uses it and never kept.
class LogValue {
public:
    LogValue() = default;
    LogValue(std::string_view text) : kind_(Kind::Text), text_(text) {}
    LogValue(const std::string& text) : LogValue(std::string_view(text)) {}
    LogValue(const char* text) : kind_(text ? Kind::Text : Kind::None), text_(text ? text : "") {}
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    LogValue(T number) : kind_(Kind::Number), number_(static_cast<std::int64_t>(number)) {}

    bool present() const { return kind_ != Kind::None; }
    // The value as it is printed.
    std::string render() const;

private:
    enum class Kind { None, Text, Number };
    Kind kind_ = Kind::None;
    std::string_view text_;
    std::int64_t number_ = 0;
};

// Fills "%s" and "%d" of `format` with the values in order ("%%" gives "%"; any other '%' stays
// as it is; a conversion without a value gives nothing). The values are never read as formats.
// With `limit` > 0 the values are cut, fairly between them, so that the text holds at most `limit`
// characters; the format's own text is never cut.
std::string format_log_text(std::string_view format, const LogValue& first = {},
                            const LogValue& second = {}, std::size_t limit = 0);

// Prints the text on the console and, when the report log is known, appends it cut to 399
// characters (a line end first when the log does not end with one).
void log_message(const RunContext& ctx, std::string_view format, const LogValue& first = {},
                 const LogValue& second = {});

// One text of log_messages: a format with its values, made in the call that logs it.
struct LogText {
    std::string_view format;
    LogValue first{};
    LogValue second{};
};

// The texts in turn, as log_message prints and appends each, with one write to the console and
// one to the log: a group of lines that belong together lands whole between other writers' lines.
void log_messages(const RunContext& ctx, std::initializer_list<LogText> texts);

// The log's bytes from byte offset `mark` to its end, read through the descriptor the engine's
// lines go out by while the path still names that file; nothing when the log is off, `mark` is
// negative or the log cannot be read.
std::optional<std::string> report_since(const ReportLog& log, std::int64_t mark);

// Console-only output: the banner, start-up failures, the mailbox prompt.
void console_print(std::string_view text);

// Writes out what the console holds: before a prompt waits, and before another program is started
// on the same console (platform::start_process does that); the rest goes out as the buffer fills
// and at the end of the run.
void console_flush();

// Console-only report of a file that cannot be made: "<name>: <the system's error text>".
void print_file_error(std::string_view name, const platform::Error& error);

// Moves a log larger than `kilobytes` KB to its whole name with ".OLD" appended, replacing an older
// one; a log of exactly that size stays. A missing log is no error.
platform::Status limit_log_size(std::string_view path, std::uint64_t kilobytes);

}  // namespace engine
