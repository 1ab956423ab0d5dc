#include "engine/base/report_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/base/bounds.h"
#include "platform/files.h"
#include "platform/read_to_end.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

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
    // Buffered as the C library buffers standard output: line by line on a terminal, in blocks
    // into a file or a pipe. console_flush() empties the buffer where the order of the output
    // matters to a reader.
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void console_flush() { std::fflush(stdout); }

void print_file_error(std::string_view name, const platform::Error& error) {
    // The system's text for the error; the layer's own text already names the file.
    std::string text(name);
    text += ": ";
    text += error.code != 0 ? std::strerror(error.code) : error.text;
    text += '\n';
    console_print(text);
}

namespace {

ReportLog::End end_of(const ReportLog::Held& held, std::int64_t size, char last_byte) {
    return {held.device, held.inode, size, last_byte};
}

// The log held open while the report path still names it, with `st` what a stat shows of it
// now; nothing when none is held or the path names another file now.
const ReportLog::Held* held_log(const ReportLog& log, struct stat& st) {
    const auto& held = log.held;
    if (!held || held->path != log.path) return nullptr;
    // Spelled as asked, the file wins over every other spelling while it is there; another
    // spelling holds only while the path still resolves to it.
    const bool same_name =
        held->spelling == log.path || platform::resolve(log.path) == held->spelling;
    if (same_name && ::stat(held->spelling.c_str(), &st) == 0 &&
        static_cast<std::uint64_t>(st.st_dev) == held->device &&
        static_cast<std::uint64_t>(st.st_ino) == held->inode)
        return &*held;
    return nullptr;
}

// The log open for appending, with `st` what a stat shows of it now: the file held while the
// report path still names it, else the file the path names now, opened (created when missing)
// and held in its place. Nothing when it cannot be opened.
const ReportLog::Held* open_log(const ReportLog& log, struct stat& st) {
    if (const ReportLog::Held* held = held_log(log, st)) return held;
    log.held.reset();
    std::string spelling = platform::resolve(log.path);
    constexpr int kAppend = O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY;
    // Read and write, so that the last byte can be read through the same descriptor; a log that
    // may be written but not read is appended to all the same.
    platform::UniqueFd fd(::open(spelling.c_str(), O_RDWR | kAppend, 0644));
    const bool readable = fd.valid();
    if (!fd.valid() && errno == EACCES) fd.reset(::open(spelling.c_str(), O_WRONLY | kAppend, 0644));
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return nullptr;
    log.held = ReportLog::Held{std::move(fd), log.path, std::move(spelling),
                               static_cast<std::uint64_t>(st.st_dev),
                               static_cast<std::uint64_t>(st.st_ino), readable};
    return &*log.held;
}

// The last byte of the open log: remembered when the file is as our last append left it, else
// read from the file (someone else wrote to it, or it is another file now).
std::optional<char> last_byte_of(const ReportLog& log, const ReportLog::Held& held,
                                 const struct stat& st) {
    if (st.st_size == 0) return std::nullopt;
    if (const auto& end = log.our_end; end && end->device == held.device &&
                                       end->inode == held.inode && end->size == st.st_size)
        return end->last_byte;
    char c = 0;
    if (::pread(held.fd.get(), &c, 1, st.st_size - 1) != 1) return std::nullopt;
    return c;
}

// The bytes that append one text to a log whose last byte is `last` (none: the log is empty),
// with a line end first when the log does not end with one; appending "\n" then adds exactly one
// line end, as append_text does. The text goes out in text mode (every LF as CR LF). `last`
// becomes what the log ends in after them.
void add_log_text(std::string& bytes, std::optional<char>& last, std::string_view text) {
    const bool line_end_first = last && *last != '\n';
    const bool text_written = !(line_end_first && text == "\n") && !text.empty();
    if (line_end_first) bytes += "\r\n";
    if (text_written) {
        for (char c : text) {
            if (c == '\n') bytes += '\r';
            bytes += c;
        }
    }
    // What the log ends in now: the text's last byte (LF for a line end written as CR LF).
    if (text_written)
        last = text.back();
    else if (line_end_first)
        last = '\n';
}

// Appends the texts to the log, each as add_log_text adds it, with one write, so that they land
// whole between other writers' lines.
platform::Status append_to_log(const ReportLog& log, std::span<const std::string> texts) {
    struct stat st {};
    const ReportLog::Held* held = open_log(log, st);
    if (!held) return platform::Error::from_errno("cannot open " + log.path);
    std::optional<char> now = last_byte_of(log, *held, st);
    std::string bytes;
    for (const std::string& text : texts) add_log_text(bytes, now, text);
    log.our_end.reset();
    if (!bytes.empty() && !platform::write_all(held->fd.get(), bytes)) {
        const platform::Error error = platform::Error::from_errno(log.path);
        // A descriptor that failed is not trusted again.
        log.held.reset();
        return error;
    }
    // Nobody writes between our stat and our write while the engine runs alone; when someone
    // does, the size differs at the next line and the last byte is read from the file.
    if (now)
        log.our_end = end_of(*held, static_cast<std::int64_t>(st.st_size) +
                                        static_cast<std::int64_t>(bytes.size()), *now);
    return {};
}

}  // namespace

std::optional<std::string> report_since(const ReportLog& log, std::int64_t mark) {
    if (!log.enabled() || mark < 0) return std::nullopt;
    struct stat st {};
    if (const ReportLog::Held* held = held_log(log, st); held && held->readable)
        return platform::read_to_end_at(
            held->fd.get(), static_cast<std::uint64_t>(mark),
            st.st_size > mark ? static_cast<std::uint64_t>(st.st_size - mark) : 0);
    return platform::read_file_from(log.path, static_cast<std::uint64_t>(mark));
}

void log_messages(const RunContext& ctx, std::initializer_list<LogText> texts) {
    std::string console;
    std::vector<std::string> logged;
    logged.reserve(texts.size());
    for (const LogText& t : texts) {
        console += format_log_text(t.format, t.first, t.second);
        if (ctx.report.enabled())
            logged.push_back(format_log_text(t.format, t.first, t.second, bounds::kReportText));
    }
    console_print(console);
    if (!ctx.report.enabled()) return;
    // A log that cannot be opened is skipped: reporting must never stop the scan.
    (void)append_to_log(ctx.report, logged);
}

void log_message(const RunContext& ctx, std::string_view format, const LogValue& first,
                 const LogValue& second) {
    log_messages(ctx, {{format, first, second}});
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
