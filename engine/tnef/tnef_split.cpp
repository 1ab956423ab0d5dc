// The TNEF file's pieces as work files, and the file written anew from them.
#include "engine/tnef/tnef_split.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "engine/base/bounds.h"
#include "engine/base/paths.h"
#include "engine/base/report_log.h"
#include "engine/base/streams.h"
#include "engine/base/work_names.h"
#include "platform/files.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace engine::tnef {

namespace {

constexpr std::string_view kPieceExtension = ".ATT";
// Bytes of the checksum behind an attachment's data.
constexpr std::uint64_t kChecksumBytes = 2;
// Bytes of the length field the rebuild writes in front of the data.
constexpr int kLengthBytes = 4;

// Copies `length` bytes from `offset` of `in` to the end of `out` through a fixed buffer, adding
// every byte to `sum` (the TNEF checksum: the bytes added up, modulo 65,536).
bool copy_range(int in, std::uint64_t offset, std::uint64_t length, int out,
                std::uint16_t* sum = nullptr) {
    std::vector<char> buffer(bounds::kCopyBuffer);
    while (length > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
        const ssize_t n = ::pread(in, buffer.data(), want, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        const auto got = static_cast<std::size_t>(n);
        if (sum)
            for (std::size_t i = 0; i < got; ++i)
                *sum = static_cast<std::uint16_t>(*sum + static_cast<unsigned char>(buffer[i]));
        if (!platform::write_all(out, {buffer.data(), got})) return false;
        offset += got;
        length -= got;
    }
    return true;
}

bool copy_file_to(const std::string& path, int out, std::uint64_t skip = 0,
                  std::uint16_t* sum = nullptr) {
    platform::UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!in.valid() || ::fstat(in.get(), &st) != 0) return false;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    return skip >= size || copy_range(in.get(), skip, size - skip, out, sum);
}

std::string little_endian(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// The piece files of one split; removed again unless every piece was made.
class PieceFiles {
public:
    PieceFiles() = default;
    PieceFiles(const PieceFiles&) = delete;
    PieceFiles& operator=(const PieceFiles&) = delete;
    ~PieceFiles() {
        if (kept_) return;
        for (const std::string& path : paths_) (void)delete_work_file(path);
    }
    void add(std::string path) { paths_.push_back(std::move(path)); }
    const std::vector<std::string>& paths() const { return paths_; }
    void keep() { kept_ = true; }

private:
    std::vector<std::string> paths_;
    bool kept_ = false;
};

bool make_piece(RunContext& run, int in, const Piece& piece,
                PieceFiles& files) {
    auto reserved = reserve_work_file(run.names, run.work_dir, kPieceExtension);
    if (!reserved) {
        log_message(run, "TNEF: Unable to create piece file: %s\n", reserved.error().text);
        return false;
    }
    const std::string& path = reserved->path;
    files.add(path);
    platform::UniqueFd& out = reserved->fd;
    if (copy_range(in, piece.offset, piece.length, out.get()) &&
        platform::close_own_file(out, platform::OwnPath(path)))
        return true;
    log_message(run, "TNEF: Unable to write piece file %s\n", path);
    return false;
}

bool is_piece(const Segment& s) {
    return s.type >= SegmentType::TnefHead && s.type <= SegmentType::TnefRest;
}

// The rebuilt file, written piece by piece beside the TNEF file.
class Rebuild {
public:
    Rebuild(const SegmentList& segments, SegmentList::const_iterator at, int out)
        : end_(segments.end()), at_(at), out_(out) {}
    // True when the pieces ran from type 10 to type 14 and every one was written.
    bool write_all_pieces();

private:
    bool attachment();
    bool next_is(SegmentType type) const {
        auto next = std::next(at_);
        return next != end_ && next->type == type;
    }

    SegmentList::const_iterator end_;
    SegmentList::const_iterator at_;
    int out_;
};

bool Rebuild::write_all_pieces() {
    if (!copy_file_to(at_->file, out_)) return false;
    for (++at_; at_ != end_ && is_piece(*at_); ++at_) {
        if (at_->type == SegmentType::TnefRest) return copy_file_to(at_->file, out_);
        if (at_->type != SegmentType::TnefAttributes || !attachment()) return false;
    }
    return false;
}

// At a type 11 piece: the attachment is written when its data piece is there, present or
// cleaned, and not empty; otherwise all three pieces are left out.
bool Rebuild::attachment() {
    const auto attributes = at_;
    if (!next_is(SegmentType::TnefData)) return true;
    const auto data = ++at_;
    if (!next_is(SegmentType::TnefChecksum)) return true;
    const auto checksum = ++at_;
    const auto size = platform::file_size(data->file);
    if (data->status == SegmentStatus::Removed || !size || *size == 0) return true;
    if (*size > UINT32_MAX) return false;
    const std::string length = little_endian(*size, kLengthBytes);
    std::uint16_t sum = 0;
    if (!copy_file_to(attributes->file, out_) || !platform::write_all(out_, length) ||
        !copy_file_to(data->file, out_, 0, &sum))
        return false;
    if (data->status != SegmentStatus::Cleaned) return copy_file_to(checksum->file, out_);
    // Cleaned data gets its own checksum, or readers would refuse it.
    const std::string own = little_endian(sum, static_cast<int>(kChecksumBytes));
    return platform::write_all(out_, own) &&
           copy_file_to(checksum->file, out_, kChecksumBytes);
}

}  // namespace

bool split_tnef(RunContext& run, MessageContext& msg, std::string_view file) {
    const std::string path(file);
    platform::UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!in.valid() || ::fstat(in.get(), &st) != 0) return false;
    const std::vector<LayoutItem> layout = read_layout(in.get(), static_cast<std::uint64_t>(st.st_size));

    PieceFiles files;
    for (const LayoutItem& item : layout)
        if (const Piece* piece = std::get_if<Piece>(&item))
            if (!make_piece(run, in.get(), *piece, files)) break;
    const std::size_t pieces = std::count_if(layout.begin(), layout.end(), [](const LayoutItem& i) {
        return std::holds_alternative<Piece>(i);
    });
    const bool whole = files.paths().size() == pieces;

    auto next_file = files.paths().begin();
    for (const LayoutItem& item : layout) {
        if (const Note* note = std::get_if<Note>(&item)) {
            log_message(run, note->format, note->value);
            continue;
        }
        if (!whole) continue;
        const Piece& piece = std::get<Piece>(item);
        const std::string& piece_file = *next_file++;
        const bool data = piece.type == SegmentType::TnefData;
        add_segment(msg, piece_file, piece.type, SegmentKind::Copy, data,
                    data ? std::optional<std::string_view>(piece.title) : std::nullopt, false);
        if (data) log_message(run, "TNEF-Attachment: %s (%s)\n", piece.title, piece_file);
    }
    if (!whole || pieces == 0) return false;
    files.keep();
    return true;
}

platform::Status rebuild_tnef(RunContext& run, const SegmentList& segments,
                              SegmentList::const_iterator file) {
    auto first = std::next(file);
    // A uuencoded TNEF file is followed by the segment of its name.
    if (file->type == SegmentType::Uuencoded && first != segments.end() &&
        first->type == SegmentType::Uuencoded)
        ++first;
    if (first == segments.end() || first->type != SegmentType::TnefHead) return {};

    auto reserved = reserve_work_file(run.names, directory_of(file->file), kPieceExtension);
    if (!reserved) return reserved.error();
    const std::string& temporary = reserved->path;
    platform::UniqueFd& out = reserved->fd;
    const bool written = Rebuild(segments, first, out.get()).write_all_pieces() &&
                         platform::close_own_file(out, platform::OwnPath(temporary));
    if (!written) {
        out.reset();
        (void)delete_work_file(temporary);
        return platform::Error{EIO, "TNEF file " + file->file + " cannot be written anew from its pieces"};
    }
    if (auto moved = move_file(temporary, file->file); !moved) {
        (void)delete_work_file(temporary);
        return moved;
    }
    return {};
}

}  // namespace engine::tnef
