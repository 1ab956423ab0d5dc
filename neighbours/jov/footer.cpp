/*
 * Reads and checks the archive footer from the last bytes of an open file. read_footer reads the
 * fixed 18-byte tail, checks the signature in its last two bytes and decodes four little-endian
 * fields. It then reads the name entries that lie just before the tail and hands them to
 * parse_names. Any inconsistency gives nullopt, never a partial footer.
 */
#include "neighbours/jov/footer.h"

#include <unistd.h>

#include "neighbours/jov/bounds.h"

namespace jov {

namespace {

// Signature, stub size, zip size, names length and member count.
constexpr std::uint64_t kTailBytes = 2 + 4 + 4 + 4 + 4;
constexpr unsigned char kSignature[2] = {0x55, 0xAA};

// Little-endian from offset at: the bytes 10 27 00 00 give 0x2710, which is 10000.
std::uint32_t le32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// Any error or end of file before size bytes makes it fail; it does not retry an interrupted
// pread.
bool read_at(int fd, std::uint64_t offset, std::size_t size, std::string& out) {
    out.assign(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out.data() + done, size - done,
                                  static_cast<off_t>(offset + done));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The name entries, exactly `count` of them filling `entries`.
std::optional<std::vector<std::string>> parse_names(const std::string& entries,
                                                    std::uint32_t count) {
    // Refuses more than kMembers names before reading any, so a large count cannot make the loop
    // run long.
    if (count > bounds::kMembers) return std::nullopt;
    std::vector<std::string> names;
    std::size_t at = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // at never passes entries.size(), so this subtraction cannot wrap; a truncated length
        // prefix refuses the footer.
        if (entries.size() - at < 2) return std::nullopt;
        const std::size_t length = static_cast<unsigned char>(entries[at]) |
                                   (static_cast<std::size_t>(static_cast<unsigned char>(entries[at + 1])) << 8);
        at += 2;
        if (entries.size() - at < length) return std::nullopt;
        names.push_back(entries.substr(at, length));
        at += length;
    }
    // Bytes left over after count entries also refuse it.
    if (at != entries.size()) return std::nullopt;
    return names;
}

}  // namespace

std::optional<Footer> read_footer(int fd, std::uint64_t file_size) {
    std::string tail;
    if (file_size < kTailBytes || !read_at(fd, file_size - kTailBytes, kTailBytes, tail))
        return std::nullopt;
    if (static_cast<unsigned char>(tail[16]) != kSignature[0] ||
        static_cast<unsigned char>(tail[17]) != kSignature[1])
        return std::nullopt;
    const std::uint32_t count = le32(tail, 0);
    const std::uint32_t names_length = le32(tail, 4);
    Footer footer;
    footer.zip_size = le32(tail, 8);
    footer.stub_size = le32(tail, 12);
    // The names length includes its own 4, so a value below 4 cannot be right.
    if (names_length < 4) return std::nullopt;
    const std::uint64_t entries_size = names_length - 4;
    // Keeps footer_size at or below file_size, so the read offset below cannot wrap.
    if (entries_size > file_size - kTailBytes) return std::nullopt;
    const std::uint64_t footer_size = kTailBytes + entries_size;
    // Example: stub 100000, zip 2000 and names "a.doc" and "b.bin" give entries 2+5+2+5 = 14, a
    // names length of 18, a footer of 32 bytes and a whole file of 102032 bytes.
    if (footer.stub_size + footer.zip_size + footer_size != file_size) return std::nullopt;
    std::string entries;
    if (!read_at(fd, file_size - footer_size, static_cast<std::size_t>(entries_size), entries))
        return std::nullopt;
    auto names = parse_names(entries, count);
    if (!names) return std::nullopt;
    footer.names = std::move(*names);
    return footer;
}

}  // namespace jov
