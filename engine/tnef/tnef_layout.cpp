// Reading a TNEF file's attribute stream into its pieces.
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "engine/base/strings.h"
#include "engine/tnef/tnef_split.h"

namespace engine::tnef {

namespace {

constexpr std::string_view kNoTnef = "Seems not to be a TNEF file.\n";
constexpr std::string_view kCodingError = "Coding Error in TNEF file.\n";
constexpr std::string_view kSubjectNote = "TNEF Subject: %s\n";
constexpr std::string_view kEndIn8 = "Unexpected end of input in geti8().\n";
constexpr std::string_view kEndIn16 = "Unexpected end of input in geti16().\n";
constexpr std::string_view kEndIn32 = "Unexpected end of input in geti32().\n";

bool is_control(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7f;
}

std::string without_controls(std::string_view text) {
    std::string kept;
    for (char c : text)
        if (!is_control(c)) kept += c;
    return kept;
}

// The text up to its first NUL.
std::string_view up_to_nul(std::string_view text) { return text.substr(0, text.find('\0')); }

// The TNEF stream: little-endian numbers and byte runs read by position, never past the end.
class Reader {
public:
    Reader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

    std::uint64_t position() const { return pos_; }
    std::uint64_t size() const { return size_; }
    std::uint64_t left() const { return size_ - pos_; }

    // False at the end of the stream, which is then where the reader stands.
    template <class T>
    bool number(T& value) {
        std::string bytes;
        if (!bytes_exactly(sizeof(T), bytes)) return false;
        value = 0;
        for (std::size_t i = sizeof(T); i-- > 0;)
            value = static_cast<T>((value << 8) | static_cast<unsigned char>(bytes[i]));
        return true;
    }
    // Up to `count` bytes (fewer at the end); the reader moves past them.
    std::string bytes(std::uint64_t count) {
        const auto wanted = static_cast<std::size_t>(std::min(count, left()));
        std::string out(wanted, '\0');
        std::size_t done = 0;
        while (done < wanted) {
            const ssize_t n = ::pread(fd_, out.data() + done, wanted - done,
                                      static_cast<off_t>(pos_ + done));
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        out.resize(done);
        pos_ = done < wanted ? size_ : pos_ + done;  // a read error ends the stream
        return out;
    }
    // Moves `count` bytes on; false (and at the end) when fewer are left.
    bool skip(std::uint64_t count) {
        if (count > left()) {
            pos_ = size_;
            return false;
        }
        pos_ += count;
        return true;
    }

private:
    bool bytes_exactly(std::size_t count, std::string& out) {
        if (count > left()) {
            pos_ = size_;
            return false;
        }
        out = bytes(count);
        return out.size() == count;
    }

    int fd_;
    std::uint64_t size_;
    std::uint64_t pos_ = 0;
};

class Layout {
public:
    Layout(int fd, std::uint64_t size) : in_(fd, size) {}
    std::vector<LayoutItem> read();

private:
    // Each returns false when the stream ended inside the attribute; the one report is made.
    bool attribute(std::uint64_t start);
    bool attachment_attribute(std::uint64_t start);
    bool title_attribute();
    bool data_attribute(std::uint64_t start);
    bool skip_attribute(std::uint32_t id);
    bool checksum();
    bool ended(std::string_view note) {
        notes(note);
        return false;
    }
    void notes(std::string_view format, std::string value = {}) {
        items_.push_back(Note{format, std::move(value)});
    }
    void piece(SegmentType type, std::uint64_t from, std::uint64_t to, std::string title = {}) {
        items_.push_back(Piece{type, from, to - from, std::move(title)});
    }
    // Ends the open checksum piece where the next attachment or a message attribute begins.
    void close_checksum_piece(std::uint64_t at) {
        if (!checksum_open_) return;
        piece(SegmentType::TnefChecksum, piece_start_, at);
        piece_start_ = at;
        checksum_open_ = false;
    }

    Reader in_;
    std::vector<LayoutItem> items_;
    bool found_attachment_ = false;
    bool checksum_open_ = false;
    std::uint64_t piece_start_ = 0;
    std::string title_;
};

std::vector<LayoutItem> Layout::read() {
    std::uint32_t signature = 0;
    if (!in_.number(signature) || signature != kSignature) {
        notes(kNoTnef);
        return std::move(items_);
    }
    std::uint16_t legacy_key = 0;
    if (!in_.number(legacy_key)) {
        notes(kEndIn16);
        return std::move(items_);
    }
    std::uint64_t start = in_.position();
    while (attribute(start)) start = in_.position();
    if (found_attachment_) {
        // A data attribute cut short has its pieces already: the rest begins behind them.
        close_checksum_piece(std::max(start, piece_start_));
        piece(SegmentType::TnefRest, piece_start_, in_.size());
    }
    return std::move(items_);
}

bool Layout::attribute(std::uint64_t start) {
    std::uint8_t level = 0;
    if (!in_.number(level)) return false;  // the end of the file
    if (level == kMessageLevel) {
        close_checksum_piece(start);
        std::uint32_t id = 0;
        if (!in_.number(id)) return ended(kEndIn32);
        return skip_attribute(id);
    }
    if (level == kAttachmentLevel) return attachment_attribute(start);
    notes(kCodingError);
    return false;
}

bool Layout::attachment_attribute(std::uint64_t start) {
    if (!found_attachment_) {
        piece(SegmentType::TnefHead, 0, start);
        piece_start_ = start;
        found_attachment_ = true;
    }
    std::uint32_t id = 0;
    if (!in_.number(id)) return ended(kEndIn32);
    // The next attachment begins with its attAttachRendData, or with its title where a writer
    // leaves the former out: the piece behind the last data attribute ends there.
    if (id == kAttachRendData || id == kAttachTitle) close_checksum_piece(start);
    if (id == kAttachTitle) return title_attribute();
    if (id == kAttachData) return data_attribute(start);
    return skip_attribute(id);
}

bool Layout::title_attribute() {
    std::uint32_t length = 0;
    if (!in_.number(length)) return ended(kEndIn32);
    // One byte past the kept characters shows where a NUL or the cut falls; the rest is skipped.
    const std::string text = in_.bytes(std::min<std::uint64_t>(length, kTitleChars + 1));
    title_ = std::string(up_to_nul(text)).substr(0, kTitleChars);
    if (!in_.skip(length - text.size())) return ended(kEndIn16);
    return checksum();
}

bool Layout::data_attribute(std::uint64_t start) {
    close_checksum_piece(start);
    const std::uint64_t length_field = in_.position();
    std::uint32_t length = 0;
    if (!in_.number(length)) return ended(kEndIn32);
    piece(SegmentType::TnefAttributes, piece_start_, length_field);
    const std::uint64_t data = in_.position();
    const std::uint64_t end = data + std::min<std::uint64_t>(length, in_.left());
    piece(SegmentType::TnefData, data, end, title_display_name(title_));
    in_.skip(end - data);
    piece_start_ = end;
    checksum_open_ = true;
    if (end - data < length) return ended(kEndIn16);
    return checksum();
}

bool Layout::skip_attribute(std::uint32_t id) {
    std::uint32_t length = 0;
    if (!in_.number(length)) return ended(kEndIn32);
    const std::uint64_t data = in_.position();
    if (id == kSubject) {
        const std::string text = in_.bytes(std::min<std::uint64_t>(length, kSubjectChars));
        notes(kSubjectNote, without_controls(up_to_nul(text)));
    }
    if (!in_.skip(data + length - in_.position())) {
        // The units of a truncated attribute are not counted one by one: one report for all.
        const std::uint32_t type = id >> 16;
        if (type == kTypeBytes) return ended(kEndIn8);
        if (type == kTypeWords) return ended(kEndIn16);
        if (type == kTypeLongs) return ended(kEndIn32);
        return ended(kEndIn16);
    }
    return checksum();
}

bool Layout::checksum() {
    std::uint16_t sum = 0;
    if (!in_.number(sum)) return ended(kEndIn16);
    return true;
}

}  // namespace

std::string title_display_name(std::string_view title) {
    std::string kept = without_controls(title).substr(0, kTitleChars);
    // A file system drops trailing blanks and dots, so "x.exe. " is saved as "x.exe".
    const std::size_t end = kept.find_last_not_of(" .");
    kept.resize(end == std::string::npos ? 0 : end + 1);
    return display_name(kept);
}

std::vector<LayoutItem> read_layout(int fd, std::uint64_t size) { return Layout(fd, size).read(); }

}  // namespace engine::tnef
