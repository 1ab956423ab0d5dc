#include "engine/base/streams.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/bounds.h"
#include "engine/base/report_log.h"
#include "platform/files.h"

namespace engine {

using platform::Error;
using platform::Status;
using platform::TextStream;

namespace {

// The last raw byte of a file, or nothing for a missing or empty file.
std::optional<int> last_byte(std::string_view path) {
    auto in = TextStream::open(path, TextStream::Mode::Read, true);
    if (!in) return std::nullopt;
    std::int64_t size = in->size();
    if (size <= 0 || !in->seek(size - 1)) return std::nullopt;
    int c = in->get();
    if (c < 0) return std::nullopt;
    return c;
}

bool needs_line_end(std::string_view path) {
    auto last = last_byte(path);
    return last && *last != '\n';
}

Status closed(TextStream& stream) {
    if (!stream.close()) return Error::from_errno(stream.path());
    return {};
}

Status not_found(std::string_view path) { return Error::from_errno(std::string(path), ENOENT); }

// An exclusive new file beside `target` (same directory), mode 0600.
platform::Result<std::string> create_temporary_beside(const std::string& target) {
    std::string name = target + ".XXXXXX";
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return Error::from_errno(target);
    ::close(fd);
    return name;
}

// Copies every line of `in` to `out` as "<line><ending>".
bool copy_lines(TextStream& in, TextStream& out, std::size_t limit, std::string_view ending) {
    std::string line;
    while (read_text_line(in, limit, line)) {
        if (!out.write(line) || !out.write(ending)) return false;
    }
    return !in.failed();
}

template <class Source>
bool read_line_from(Source& in, std::size_t limit, std::string& line) {
    line.clear();
    bool after_nul = false;
    std::size_t i = 0;
    while (i < limit) {
        int c = in.get();
        if (c < 0) {
            if (i == 0) return false;
            break;  // end of input ends the line
        }
        if (c == '\n' || c == '\r') break;
        // The line's text ends at a NUL; the bytes behind it are still consumed.
        if (c == '\0') after_nul = true;
        if (!after_nul) line.push_back(static_cast<char>(c));
        ++i;
    }
    return true;
}

}  // namespace

bool read_text_line(TextStream& in, std::size_t limit, std::string& line) {
    return read_line_from(in, limit, line);
}

bool read_text_line(TextBytes& in, std::size_t limit, std::string& line) {
    return read_line_from(in, limit, line);
}

Status append_text(std::string_view path, std::string_view text, bool newline_first) {
    bool line_end_first = newline_first && needs_line_end(path);
    auto out = TextStream::open(path, TextStream::Mode::Append);
    if (!out) return out.error();
    bool ok = true;
    if (line_end_first) ok = out->put('\n');
    // Appending "\n" adds exactly one line end: the one just written is it.
    if (ok && !(line_end_first && text == "\n")) ok = out->write(text);
    Status status = closed(out.value());
    if (!ok) return Error::from_errno(std::string(path));
    return status;
}

Status prepend_text(std::string_view path, std::string_view text) {
    std::string target = platform::resolve(path);
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return not_found(path);
    auto in = TextStream::open(target, TextStream::Mode::Read);
    if (!in) return in.error();
    auto temporary = create_temporary_beside(target);
    if (!temporary) return temporary.error();
    const std::string& temp = temporary.value();

    auto fail = [&](Status status) {
        (void)platform::remove_file(temp);
        return status;
    };
    auto out = TextStream::open(temp, TextStream::Mode::Write);
    if (!out) return fail(out.error());
    bool ok = out->write(text) && copy_lines(in.value(), out.value(), bounds::kMessageLine, "\n") && out->sync();
    if (!out->close() || !ok) return fail(Error::from_errno(temp));
    in->close();
    ::chmod(temp.c_str(), st.st_mode & 07777);
    if (Status moved = platform::move_replace(temp, target); !moved) return fail(moved);
    return {};
}

Status append_file(std::string_view destination, std::string_view source, bool newline_first) {
    if (!platform::exists(source)) return not_found(source);
    if (!platform::exists(destination)) return not_found(destination);
    auto in = TextStream::open(source, TextStream::Mode::Read);
    if (!in) return in.error();
    bool line_end_first = newline_first && needs_line_end(destination);
    auto out = TextStream::open(destination, TextStream::Mode::Append);
    if (!out) return out.error();
    CopyBuffer buffer = alloc_largest();
    if (buffer.size == 0) return Error{ENOMEM, "Unable to allocate memory"};

    bool ok = !line_end_first || out->put('\n');
    while (ok) {
        std::size_t n = in->read(buffer.span());
        if (n > 0) ok = out->write(std::string_view(buffer.data.get(), n));
        if (n < buffer.size) break;
    }
    ok = ok && !in->failed();
    Status status = closed(out.value());
    if (!ok) return Error::from_errno(std::string(destination));
    return status;
}

Status append_file_as_html(std::string_view destination, std::string_view source) {
    if (!platform::exists(source)) return not_found(source);
    if (!platform::exists(destination)) return not_found(destination);
    auto in = TextStream::open(source, TextStream::Mode::Read);
    if (!in) return in.error();
    bool separator_first = needs_line_end(destination);
    auto out = TextStream::open(destination, TextStream::Mode::Append);
    if (!out) return out.error();
    bool ok = (!separator_first || out->write("<br>\n")) &&
              copy_lines(in.value(), out.value(), bounds::kHtmlLine, "<br>\n");
    Status status = closed(out.value());
    if (!ok) return Error::from_errno(std::string(destination));
    return status;
}

std::uint64_t copy_stream_bytes(TextStream& from, TextStream& to, std::uint64_t count) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[bounds::kCopyBuffer]);
    if (!buffer) {
        console_print("Unable to allocate memory!\n");
        return 0;
    }
    std::uint64_t copied = 0;
    while (copied < count) {
        std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(count - copied, bounds::kCopyBuffer));
        std::size_t n = from.read(std::span<char>(buffer.get(), want));
        if (n > 0 && !to.write(std::string_view(buffer.get(), n))) break;
        copied += n;
        if (n < want) break;
    }
    return copied;
}

CopyBuffer alloc_largest() {
    for (std::size_t size = bounds::kAllocLargestFirst; size >= bounds::kAllocLargestLast;
         size -= bounds::kAllocLargestStep) {
        if (char* p = new (std::nothrow) char[size]) return {std::unique_ptr<char[]>(p), size};
    }
    if (char* p = new (std::nothrow) char[1]) return {std::unique_ptr<char[]>(p), 1};
    return {};
}

}  // namespace engine
