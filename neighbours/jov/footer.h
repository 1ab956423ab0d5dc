// The archive footer at the end of a self-extracting archive, and where its zip lies:
//
//   [stub][zip][name entries][member count][names length][zip size][stub size][0x55 0xAA]
//
// each name entry a 2-byte length and the name; counts and sizes 4 bytes; all little-endian. The
// names length counts the name entries plus 4.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace jov {

struct Footer {
    std::vector<std::string> names;
    std::uint64_t stub_size = 0;  // where the zip begins
    std::uint64_t zip_size = 0;
};

// Reads the footer from the end of the open file of `file_size` bytes. Nothing unless the
// signature is there, every field fits and stub, zip and footer make up the whole file.
std::optional<Footer> read_footer(int fd, std::uint64_t file_size);

}  // namespace jov
