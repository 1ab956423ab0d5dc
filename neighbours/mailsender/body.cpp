/*
 * Reads the body file the scanning engine wrote and splits it for composing. read_body checks that
 * the file exists and fits kMaxBodyBytes, reads it whole and hands it to split_body. split_body
 * cuts it at the first line that is exactly "--" plus kEngineBoundary, and marks the text as HTML
 * by its file name or its opening tag. holds_boundary_line is used later, when a boundary for the
 * mail is chosen.
 */
#include "neighbours/mailsender/body.h"

#include <cerrno>

#include "neighbours/mailsender/bounds.h"
#include "platform/files.h"
#include "platform/names.h"

namespace mailsender {

namespace {

// Trailing CR is stripped with the blanks, so a boundary line that ends in CR LF still matches the
// marker.
std::string_view without_trailing_blanks(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

bool starts_as_html(std::string_view text) {
    // Leading blanks and line ends are skipped before the tag is looked for; a body of only
    // whitespace is never HTML.
    auto b = text.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return false;
    text.remove_prefix(b);
    return platform::istarts_with(text, "<html") || platform::istarts_with(text, "<!doctype html");
}

}  // namespace

bool is_html_name(std::string_view name) {
    auto ends = [&](std::string_view suffix) {
        return name.size() >= suffix.size() &&
               platform::iequals(name.substr(name.size() - suffix.size()), suffix);
    };
    return ends(".HTM") || ends(".HTML");
}

// Each occurrence of "--" plus the boundary is tried, and only one at the very start or just after
// an LF counts; "x--B" does not. It is a prefix test, so a line "--Bmore" counts as well.
bool holds_boundary_line(std::string_view bytes, std::string_view boundary) {
    const std::string marker = "--" + std::string(boundary);
    for (std::size_t at = bytes.find(marker); at != std::string_view::npos;
         at = bytes.find(marker, at + 1))
        if (at == 0 || bytes[at - 1] == '\n') return true;
    return false;
}

Body split_body(std::string bytes, bool html_name) {
    Body body;
    const std::string marker = "--" + std::string(kEngineBoundary);
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t lf = bytes.find('\n', start);
        std::size_t end = lf == std::string::npos ? bytes.size() : lf;
        std::string_view line(bytes.data() + start, end - start);
        // For "hi\n--VarnholtBoundary0\r\nX", the second line matches, text becomes "hi\n" (its LF
        // stays) and enclosed becomes "X"; a boundary line without a final LF leaves enclosed
        // empty.
        if (without_trailing_blanks(line) == marker) {
            body.has_enclosed = true;
            body.enclosed = bytes.substr(lf == std::string::npos ? bytes.size() : lf + 1);
            bytes.resize(start);
            break;
        }
        start = end + 1;
    }
    body.text = std::move(bytes);
    body.html = html_name || starts_as_html(body.text);
    return body;
}

platform::Result<Body> read_body(const std::string& path) {
    if (path.empty()) return Body{};
    const std::string resolved = platform::resolve(path);
    if (!platform::is_regular_file(resolved))
        return platform::Error{ENOENT, "body file " + path + " not found"};
    auto size = platform::file_size(resolved);
    // The limit is checked before the read, and only when the size could be found.
    if (size && *size > kMaxBodyBytes)
        return platform::Error{EFBIG, "body file " + path + " larger than " +
                                          std::to_string(kMaxBodyBytes) + " bytes"};
    auto bytes = platform::read_whole_file(resolved);
    if (!bytes) return platform::Error::from_errno("read body file " + path);
    return split_body(std::move(*bytes), is_html_name(path));
}

}  // namespace mailsender
