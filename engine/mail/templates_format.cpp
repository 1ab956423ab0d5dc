#include "engine/mail/templates_format.h"

#include <algorithm>

#include "engine/mail/templates.h"
#include "platform/names.h"

namespace engine {

namespace {

// A padding width beyond the body line could only be cut again.
constexpr std::size_t kMaxWidth = kBodyLine;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

VirusLineFormat VirusLineFormat::parse(std::string_view format) {
    VirusLineFormat result;
    result.is_default_ = platform::iequals(format, kDefault);
    std::size_t conversions = 0;
    auto literal = [&](std::string_view text) {
        if (result.pieces_.empty() || result.pieces_.back().conversion)
            result.pieces_.push_back(Piece{});
        result.pieces_.back().literal += text;
    };
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            literal(format.substr(i, 1));
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            literal("%");
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        Piece piece;
        piece.conversion = true;
        if (j < format.size() && format[j] == '-') {
            piece.left = true;
            ++j;
        }
        for (; j < format.size() && is_digit(format[j]); ++j)
            piece.width =
                std::min(kMaxWidth, piece.width * 10 + static_cast<std::size_t>(format[j] - '0'));
        if (j < format.size() && format[j] == 's') {
            result.pieces_.push_back(piece);
            ++conversions;
            i = j;
        } else {
            literal("%");  // no conversion: the '%' and what follows are text
        }
    }
    if (conversions > kValues) return parse(kDefault);
    return result;
}

std::string VirusLineFormat::apply(const std::array<std::string_view, kValues>& values) const {
    std::string line;
    std::size_t next = 0;
    for (const Piece& piece : pieces_) {
        if (!piece.conversion) {
            line += piece.literal;
            continue;
        }
        const std::string_view value = next < values.size() ? values[next] : std::string_view{};
        ++next;
        const std::size_t pad = piece.width > value.size() ? piece.width - value.size() : 0;
        if (!piece.left) line.append(pad, ' ');
        line += value;
        if (piece.left) line.append(pad, ' ');
    }
    return line;
}

}  // namespace engine
