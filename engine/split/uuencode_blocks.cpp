#include "engine/split/uuencode_blocks.h"

#include <array>
#include <cstdint>
#include <limits>

#include "engine/base/bounds.h"
#include "engine/tnef/tnef_split.h"
#include "platform/names.h"
#include "platform/textstream.h"

namespace engine {

namespace {

// "begin", then blanks or TABs: uudecode reads the line with scanf, where any white space
// separates the words.
constexpr std::string_view kBegin = "begin";

bool is_white(char c) { return c == ' ' || c == '\t'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }

}  // namespace

std::optional<BeginLine> parse_begin_line(std::string_view line) {
    if (!platform::istarts_with(line, kBegin) || line.size() == kBegin.size() ||
        !is_white(line[kBegin.size()]))
        return std::nullopt;
    std::size_t at = kBegin.size();
    while (at < line.size() && is_white(line[at])) ++at;
    BeginLine begin;
    const std::size_t digits = at;
    for (; at < line.size() && is_octal(line[at]); ++at) {
        // Only "not zero" matters; a mode too long for the number stays at its largest.
        constexpr unsigned long kLargest = std::numeric_limits<unsigned long>::max() / 8;
        begin.mode = begin.mode > kLargest ? std::numeric_limits<unsigned long>::max()
                                           : begin.mode * 8 + static_cast<unsigned long>(line[at] - '0');
    }
    if (at == digits || begin.mode == 0) return std::nullopt;
    while (at < line.size() && !is_white(line[at])) ++at;  // the rest of the mode's word
    while (at < line.size() && is_white(line[at])) ++at;
    begin.name = std::string(line.substr(at, bounds::kUuencodeName));
    return begin;
}

bool starts_with_tnef_signature(const std::string& path) {
    auto in = platform::TextStream::open(path, platform::TextStream::Mode::Read, true);
    if (!in) return false;
    std::array<char, 4> bytes{};
    if (in->read(bytes) != bytes.size()) return false;
    std::uint32_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value == tnef::kSignature;
}

}  // namespace engine
