// The line format of the virus list: "%-23s %-23s %s%s", or [General] HTMLVirusStringFormat in
// HTML warnings. The setting is formatted by this code alone: only "%s" (with an optional '-'
// and a width) and "%%" are conversions, every other character is written as it stands, so no
// text of the setting is ever read as another directive.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class VirusLineFormat {
public:
    static constexpr std::string_view kDefault = "%-23s %-23s %s%s";
    // Values a line takes: display name, virus or first text, status or second text, line end.
    static constexpr std::size_t kValues = 4;

    // The format, or the default one when the text holds more conversions than kValues.
    static VirusLineFormat parse(std::string_view format);

    // The text equals the default format, without regard to case.
    bool is_default() const { return is_default_; }

    // The line with the values in order; a conversion without a value writes only its padding.
    std::string apply(const std::array<std::string_view, kValues>& values) const;

private:
    struct Piece {
        std::string literal;     // written as it stands, when this is no conversion
        bool conversion = false;
        bool left = false;       // '-': padded on the right
        std::size_t width = 0;   // padded with blanks to this many characters
    };
    std::vector<Piece> pieces_;
    bool is_default_ = false;
};

}  // namespace engine
