// Base64 text for the messages the engine tests build.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace engine::testing {

// Base64 in lines of 76 characters, each ended by CR LF.
inline std::string base64_lines(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t in_line = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
        if ((in_line += 4) == 76) {
            out += "\r\n";
            in_line = 0;
        }
    }
    return in_line ? out + "\r\n" : out;
}

}  // namespace engine::testing
