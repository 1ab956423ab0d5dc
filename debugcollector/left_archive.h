// Reading the archive left from an earlier run: its entries and their data.
//
// minizip finds the central directory and steps through it; each central record, its zip64
// extra field and the local header are read here, since the reader of Debian's minizip 1.1
// takes no sizes or offsets from a zip64 extra field on a 64-bit system (it compares them with
// (unsigned long)-1): an entry of 4 GiB or more, or one beyond 4 GiB, would be cut or lost.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/result.h"

namespace debugcollector {

struct LeftEntry {
    std::string name;
    std::uint16_t flag = 0;    // general-purpose flags
    std::uint16_t method = 0;  // 0 stored, 8 deflated
    std::uint32_t dos_datetime = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint16_t internal_attributes = 0;
    std::uint32_t external_attributes = 0;
    std::uint64_t data_offset = 0;  // of the entry's stored bytes in the file
};

// Takes a piece of data; false stops the reading (the sink keeps its own reason).
using Sink = std::function<bool(std::span<const char>)>;

class LeftArchive {
public:
    // Lists the entries; fails when the file is not an archive we can read whole.
    static platform::Result<LeftArchive> open(const std::string& path);

    LeftArchive(LeftArchive&&) noexcept;
    LeftArchive& operator=(LeftArchive&&) noexcept;
    LeftArchive(const LeftArchive&) = delete;
    LeftArchive& operator=(const LeftArchive&) = delete;
    ~LeftArchive();

    const std::vector<LeftEntry>& entries() const { return entries_; }

    // The entry's bytes as stored (compressed), for a copy without recompressing.
    platform::Status read_raw(const LeftEntry& entry, const Sink& sink) const;
    // The entry's content, inflated and checked against its size and CRC.
    platform::Status read_content(const LeftEntry& entry, const Sink& sink) const;

private:
    LeftArchive(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    platform::Status read_at(std::uint64_t offset, std::span<char> out) const;

    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::vector<LeftEntry> entries_;
};

}  // namespace debugcollector
