#include "engine/base/report_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <sys/stat.h>
#include <vector>

#include "engine/base/bounds.h"
#include "engine/base/streams.h"
#include "platform/files.h"

namespace engine {

std::string LogValue::render() const {
    switch (kind_) {
    case Kind::Text: return std::string(text_);
    case Kind::Number: return std::to_string(number_);
    case Kind::None: break;
    }
    return {};
}

namespace {

// A format taken apart: the literal pieces around the conversions, each conversion's value.
struct ParsedFormat {
    std::vector<std::string> pieces;  // pieces.size() == values.size() + 1
    std::vector<std::string> values;
};

ParsedFormat parse(std::string_view format, const LogValue& first, const LogValue& second) {
    const LogValue* values[] = {&first, &second};
    std::size_t next_value = 0;
    ParsedFormat out;
    out.pieces.emplace_back();
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        char conversion = i + 1 < format.size() ? format[i + 1] : '\0';
        if (c != '%' || (conversion != 's' && conversion != 'd' && conversion != '%')) {
            out.pieces.back().push_back(c);
            continue;
        }
        ++i;
        if (conversion == '%') {
            out.pieces.back().push_back('%');
            continue;
        }
        out.values.push_back(next_value < 2 ? values[next_value]->render() : std::string());
        ++next_value;
        out.pieces.emplace_back();
    }
    return out;
}

// Cuts the values so that together they hold at most `room` characters: the shorter ones keep
// their whole text, the longer ones share what is left in equal parts.
void cut_values(std::vector<std::string>& values, std::size_t room) {
    std::vector<std::size_t> order(values.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return values[a].size() < values[b].size(); });
    std::size_t left = values.size();
    for (std::size_t index : order) {
        std::size_t share = room / left--;
        if (values[index].size() > share) values[index].resize(share);
        room -= values[index].size();
    }
}

}  // namespace

std::string format_log_text(std::string_view format, const LogValue& first,
                            const LogValue& second, std::size_t limit) {
    ParsedFormat parsed = parse(format, first, second);
    if (limit > 0) {
        std::size_t literal = 0;
        for (const auto& piece : parsed.pieces) literal += piece.size();
        cut_values(parsed.values, limit > literal ? limit - literal : 0);
    }
    std::string text = parsed.pieces[0];
    for (std::size_t i = 0; i < parsed.values.size(); ++i) {
        text += parsed.values[i];
        text += parsed.pieces[i + 1];
    }
    return text;
}

void console_print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void print_file_error(std::string_view name, const platform::Error& error) {
    // The system's text for the error; the layer's own text already names the file.
    std::string text(name);
    text += ": ";
    text += error.code != 0 ? std::strerror(error.code) : error.text;
    text += '\n';
    console_print(text);
}

namespace {

ReportLog::End end_of(const struct stat& st, char last_byte) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size), last_byte};
}

// The last byte of the open log: remembered when the file is as our last append left it, else
// read from the file (someone else wrote to it, or it is another file now).
std::optional<char> last_byte_of(const ReportLog& log, const struct stat& st) {
    if (st.st_size == 0) return std::nullopt;
    if (const auto& end = log.our_end;
        end && end->device == static_cast<std::uint64_t>(st.st_dev) &&
        end->inode == static_cast<std::uint64_t>(st.st_ino) && end->size == st.st_size)
        return end->last_byte;
    auto in = platform::TextStream::open(log.path, platform::TextStream::Mode::Read, true);
    if (!in || !in->seek(st.st_size - 1)) return std::nullopt;
    const int c = in->get();
    if (c < 0) return std::nullopt;
    return static_cast<char>(c);
}

// Appends to the log, opened and closed for this text alone, with a line end first when the log
// does not end with one; appending "\n" then adds exactly one line end, as append_text does.
platform::Status append_to_log(const ReportLog& log, std::string_view text) {
    auto out = platform::TextStream::open(log.path, platform::TextStream::Mode::Append);
    if (!out) return out.error();
    struct stat st {};
    const bool known = ::fstat(out->fd(), &st) == 0;
    const std::optional<char> last = known ? last_byte_of(log, st) : std::nullopt;
    const bool line_end_first = last && *last != '\n';
    bool ok = !line_end_first || out->put('\n');
    const bool text_written = !(line_end_first && text == "\n") && !text.empty();
    if (ok && text_written) ok = out->write(text);
    ok = out->flush() && ok;
    // What the log ends in now: the text's last byte (LF for a line end written as CR LF).
    const std::optional<char> now = text_written ? std::optional<char>(text.back())
                                    : line_end_first ? std::optional<char>('\n')
                                                     : last;
    log.our_end.reset();
    if (ok && now && ::fstat(out->fd(), &st) == 0) log.our_end = end_of(st, *now);
    if (!out->close() || !ok) {
        log.our_end.reset();
        return platform::Error::from_errno(log.path);
    }
    return {};
}

}  // namespace

void log_message(const RunContext& ctx, std::string_view format, const LogValue& first,
                 const LogValue& second) {
    console_print(format_log_text(format, first, second));
    if (!ctx.report.enabled()) return;
    // A log that cannot be opened is skipped: reporting must never stop the scan.
    (void)append_to_log(ctx.report, format_log_text(format, first, second, bounds::kReportText));
}

platform::Status limit_log_size(std::string_view path, std::uint64_t kilobytes) {
    // A limit beyond what a byte count can hold is no limit (the product would wrap around).
    if (kilobytes > std::numeric_limits<std::uint64_t>::max() / bounds::kKilobyte) return {};
    auto size = platform::file_size(path);
    if (!size || *size <= kilobytes * bounds::kKilobyte) return {};
    // The log keeps the spelling it has on disk; ".OLD" goes behind its whole name.
    std::string current = platform::resolve(path);
    return platform::move_replace(current, current + ".OLD");
}

}  // namespace engine
