#include "debugcollector/left_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>

#include "debugcollector/bounds.h"
#include "debugcollector/minizip_io.h"

namespace debugcollector {
namespace {

constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint32_t kInZip64Extra = 0xFFFFFFFF;  // a field whose value is in the zip64 extra
constexpr std::uint16_t kEncryptedFlag = 1;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;

std::uint16_t le16(const char* p) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) |
                                      static_cast<unsigned char>(p[1]) << 8);
}
std::uint32_t le32(const char* p) {
    return static_cast<std::uint32_t>(le16(p)) | static_cast<std::uint32_t>(le16(p + 2)) << 16;
}
std::uint64_t le64(const char* p) {
    return static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

platform::Error damaged(const std::string& what) { return platform::Error{EINVAL, what}; }

// The zip64 extra field holds, in this order, each of the sizes and the offset whose 32-bit
// field reads kInZip64Extra.
platform::Status apply_zip64_extra(std::string_view extra, LeftEntry& e, std::uint64_t& local) {
    std::size_t at = 0;
    while (at + 4 <= extra.size()) {
        const std::uint16_t id = le16(extra.data() + at);
        const std::uint16_t size = le16(extra.data() + at + 2);
        if (at + 4 + size > extra.size()) return damaged("a damaged extra field in " + e.name);
        if (id == kZip64ExtraId) {
            std::string_view data = extra.substr(at + 4, size);
            for (std::uint64_t* field : {&e.uncompressed_size, &e.compressed_size, &local}) {
                if (*field != kInZip64Extra) continue;
                if (data.size() < 8) return damaged("a short zip64 field in " + e.name);
                *field = le64(data.data());
                data.remove_prefix(8);
            }
        }
        at += 4 + size;
    }
    return {};
}

// Inflates a raw deflate stream, piece by piece.
class Inflater {
public:
    Inflater() { ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK; }
    ~Inflater() {
        if (ok_) inflateEnd(&z_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool ok() const { return ok_; }
    bool ended() const { return ended_; }
    // Feeds `in`; every piece of output goes to `out`. False on a data error or a stopped sink.
    bool feed(std::span<const char> in, std::vector<char>& buffer, const Sink& out, bool& stopped) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z_.avail_in = static_cast<uInt>(in.size());
        while (!ended_ && (z_.avail_in > 0 || z_.avail_out == 0)) {
            z_.next_out = reinterpret_cast<Bytef*>(buffer.data());
            z_.avail_out = static_cast<uInt>(buffer.size());
            const int r = inflate(&z_, Z_NO_FLUSH);
            if (r == Z_STREAM_END) ended_ = true;
            else if (r != Z_OK && r != Z_BUF_ERROR) return false;
            const std::size_t produced = buffer.size() - z_.avail_out;
            if (produced > 0 && !out({buffer.data(), produced})) {
                stopped = true;
                return false;
            }
            if (r == Z_BUF_ERROR && z_.avail_in == 0) break;
        }
        return true;
    }

private:
    z_stream z_{};
    bool ok_ = false;
    bool ended_ = false;
};

}  // namespace

LeftArchive::LeftArchive(LeftArchive&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), entries_(std::move(other.entries_)) {}

LeftArchive& LeftArchive::operator=(LeftArchive&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        entries_ = std::move(other.entries_);
    }
    return *this;
}

LeftArchive::~LeftArchive() {
    if (fd_ >= 0) ::close(fd_);
}

platform::Status LeftArchive::read_at(std::uint64_t offset, std::span<char> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return platform::Error::from_errno("a read failed");
        if (n == 0) return damaged("it ends early");
        done += static_cast<std::size_t>(n);
    }
    return {};
}

platform::Result<LeftArchive> LeftArchive::open(const std::string& path) {
    // A link is not followed and a FIFO not waited on: an archive planted as either is never
    // read or copied from.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ELOOP) return damaged("it is a symbolic link; not followed");
    if (fd < 0) return platform::Error::from_errno("it cannot be opened");
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return damaged("not a file");
    }
    LeftArchive left(fd, static_cast<std::uint64_t>(st.st_size));
    UnzHandle zip = open_for_reading(fd);
    if (!zip) return damaged("not a zip archive");

    int r = unzGoToFirstFile(zip.get());
    for (; r == UNZ_OK; r = unzGoToNextFile(zip.get())) {
        unz64_file_pos pos{};
        if (unzGetFilePos64(zip.get(), &pos) != UNZ_OK) return damaged("a damaged directory");
        char h[kCentralHeaderSize];
        if (auto s = left.read_at(pos.pos_in_zip_directory, h); !s) return s.error();
        if (le32(h) != kCentralSignature) return damaged("a damaged directory");
        LeftEntry e;
        e.flag = le16(h + 8);
        e.method = le16(h + 10);
        e.dos_datetime = static_cast<std::uint32_t>(le16(h + 14)) << 16 | le16(h + 12);
        e.crc = le32(h + 16);
        e.compressed_size = le32(h + 20);
        e.uncompressed_size = le32(h + 24);
        const std::uint16_t name_size = le16(h + 28), extra_size = le16(h + 30);
        e.internal_attributes = le16(h + 36);
        e.external_attributes = le32(h + 38);
        std::uint64_t local = le32(h + 42);
        e.name.resize(name_size);
        std::string extra(extra_size, '\0');
        const std::uint64_t at = pos.pos_in_zip_directory + kCentralHeaderSize;
        if (auto s = left.read_at(at, e.name); !s) return s.error();
        if (auto s = left.read_at(at + name_size, extra); !s) return s.error();
        if (auto s = apply_zip64_extra(extra, e, local); !s) return s.error();

        char l[kLocalHeaderSize];
        if (auto s = left.read_at(local, l); !s) return s.error();
        if (le32(l) != kLocalSignature) return damaged("entry " + e.name + " is not where its record says");
        e.data_offset = local + kLocalHeaderSize + le16(l + 26) + le16(l + 28);
        if (e.data_offset > left.size_ || e.compressed_size > left.size_ - e.data_offset)
            return damaged("entry " + e.name + " runs past the end");
        left.entries_.push_back(std::move(e));
    }
    if (r != UNZ_END_OF_LIST_OF_FILE) return damaged("a damaged directory");
    return left;
}

platform::Status LeftArchive::read_raw(const LeftEntry& entry, const Sink& sink) const {
    if (entry.flag & kEncryptedFlag) return damaged("entry " + entry.name + " is encrypted");
    std::vector<char> buffer(kReadChunk);
    for (std::uint64_t done = 0; done < entry.compressed_size;) {
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(buffer.size(), entry.compressed_size - done));
        if (auto s = read_at(entry.data_offset + done, {buffer.data(), n}); !s) return s;
        if (!sink({buffer.data(), n})) return {};
        done += n;
    }
    return {};
}

platform::Status LeftArchive::read_content(const LeftEntry& entry, const Sink& sink) const {
    if (entry.method != kStored && entry.method != kDeflated)
        return damaged("entry " + entry.name + " has compression method " + std::to_string(entry.method));
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t size = 0;
    bool stopped = false;
    const Sink counted = [&](std::span<const char> piece) {
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(piece.data()), piece.size());
        size += piece.size();
        if (sink(piece)) return true;
        stopped = true;
        return false;
    };
    platform::Status read;
    if (entry.method == kStored) {
        read = read_raw(entry, counted);
    } else {
        Inflater inflater;
        if (!inflater.ok()) return damaged("zlib cannot inflate");
        std::vector<char> out(kReadChunk);
        bool broken = false;
        read = read_raw(entry, [&](std::span<const char> in) {
            if (inflater.feed(in, out, counted, stopped)) return true;
            broken = !stopped;
            return false;
        });
        if (read && !stopped && (broken || !inflater.ended()))
            return damaged("entry " + entry.name + " does not inflate");
    }
    if (!read || stopped) return read;
    if (size != entry.uncompressed_size || crc != entry.crc)
        return damaged("entry " + entry.name + " fails its check");
    return {};
}

}  // namespace debugcollector
