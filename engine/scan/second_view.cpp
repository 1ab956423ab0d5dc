// The second view on GMime 3. A claimed file of up to kReadWhole bytes is read whole with one
// read and parsed from memory; a larger one is parsed from a file stream, and every part's
// content stays on disk (a persistent parse keeps only offsets). Each part is decoded through a
// filter stream in chunks, so no decoded attachment is ever held whole in memory: the first
// kHeldBytes of a part wait there, and a larger part is compared, while it is decoded, with the
// known files that begin with the same bytes. Its file is written only once it differs from all
// of them.
#include "engine/scan/second_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmime/gmime.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/objects.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <deque>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/mailgen/uuencode.h"
#include "engine/mime/boundaries.h"
#include "engine/mime/content_parsers.h"
#include "engine/mime/header_reader.h"
#include "engine/mime/media_types.h"
#include "engine/mime/part_fields.h"
#include "engine/base/bounds.h"
#include "engine/base/paths.h"
#include "engine/base/strings.h"
#include "engine/split/uuencode_blocks.h"
#include "engine/base/work_names.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/read_to_end.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace engine {

namespace {

// How far the second view follows a message. No mail a reader shows nests multiparts and
// enclosed messages 64 deep (the split's own table stops at 49) or holds 10,000 parts; the
// bounds keep the walk's stack and the number of files one message can make small. GMime's
// parser has its own nesting limit, deeper than this one.
constexpr int kMaxDepth = 64;
constexpr int kMaxParts = 10000;
// Chunk of decoded bytes read at a time, and how many bytes of a part are held in memory before
// it is compared with the known files as it comes.
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kHeldBytes = 64 * 1024;
// Known files a large part is compared with at once (each an open file). Only files that begin
// with the same kHeldBytes count; past this many such files a part may be written although a
// later one would have held it, which costs a scan and nothing else.
constexpr std::size_t kComparedAtOnce = 8;
// A claimed file up to this size is read whole and parsed from memory.
constexpr std::uint64_t kReadWhole = 1024 * 1024;
// What the parse may meet, looked at before it begins: the parser holds every header field,
// every part's structure and a line it reads in memory, at several times their bytes, so the
// message's header blocks together, its longest line and its delimiter lines are bounded first.
// Past a bound the message is not parsed: what it holds was not decoded (beyond_bounds). The
// bytes the second view keeps whole itself (a text part's text, an enclosed entity, signed
// content) are bounded for the message as well. Each bound keeps the whole message's memory
// well inside 64 MiB.
constexpr std::uint64_t kMaxHeaderBytes = 4 * 1024 * 1024;
constexpr std::uint64_t kMaxLine = 4 * 1024 * 1024;
constexpr std::uint64_t kMaxDelimiterLines = 4096;
constexpr std::uint64_t kMaxKeptBytes = 16 * 1024 * 1024;
// Bytes of a line's start that tell what it is.
constexpr std::size_t kLineStart = 256;
// Content parsed out of parts (enclosed entities, signed content, a multipart's text read by
// another reading of its boundary, a message read with its bare CRs as line ends) is held in
// memory while the walk lasts: at most this many times the claimed file's size, beside the
// bytes held for one part, and never more than kMaxKeptBytes. A message that needs more
// (readings nested in readings) is beyond what the second view follows.
constexpr std::uint64_t kParsedOutPerByte = 8;

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

void initialise_gmime() {
    static const bool initialised = [] {
        g_mime_init();
        return true;
    }();
    (void)initialised;
}

// Room for one chunk of a read, not filled first: every use reads into it before it looks.
class ChunkBuffer {
public:
    ChunkBuffer() : bytes_(std::make_unique_for_overwrite<char[]>(kChunk)) {}
    char* data() const { return bytes_.get(); }
    static constexpr std::size_t size() { return kChunk; }

private:
    std::unique_ptr<char[]> bytes_;
};

platform::Error read_error(const std::string& path, int code = errno) {
    return platform::Error::from_errno("the second view cannot read " + path, code);
}

// Reads up to out.size() bytes; fewer only at the end. Nothing on a read error.
std::optional<std::size_t> read_fully(int fd, std::span<char> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

std::uint32_t crc_of(std::uint32_t crc, std::string_view bytes) {
    return static_cast<std::uint32_t>(
        ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The first `count` bytes of a file (fewer when it is shorter) that was `size` bytes long when
// it was last looked at; nothing when it cannot be read. The room is the file's size and one
// byte more, so that a file as long as it was ends in the first read, which comes short: a
// regular file reads short only at its end. A file that grew meanwhile is read on.
std::optional<std::string> file_start(const std::string& path, std::size_t count,
                                      std::uint64_t size) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    std::string out;
    out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(count, size + 1)));
    std::size_t got = 0;
    for (;;) {
        if (got == out.size()) {
            if (out.size() == count) break;
            out.resize(count);
        }
        const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        const std::size_t asked = out.size() - got;
        got += static_cast<std::size_t>(n);
        if (got >= size && static_cast<std::size_t>(n) < asked) break;
    }
    out.resize(got);
    return out;
}

// Where a part's encoded content lies in the claimed file, [begin, end); none for a part of
// content parsed out of another part (an enclosed entity, signed content).
struct Stretch {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    bool overlaps(const Stretch& other) const { return begin < other.end && other.begin < end; }
};

// The split's files by the stretches their segments stand for, for the ones a part's stretch
// overlaps: a search in the sorted stretches, so that a message of many parts is not compared
// part by part with all of its files.
class StretchIndex {
public:
    void add(const Stretch& stretch, std::size_t entry) {
        items_.push_back({stretch, entry, 0});
        sorted_ = false;
    }

    // The entries whose stretch overlaps `where`, in the order they were added.
    std::vector<std::size_t> overlapping(const Stretch& where) {
        sort();
        std::vector<std::size_t> found;
        // Items that begin before the part ends, searched from the last back to the first whose
        // stretch, or an earlier one, could still reach into the part.
        auto i = std::lower_bound(items_.begin(), items_.end(), where.end,
                                  [](const Item& item, std::int64_t end) {
                                      return item.stretch.begin < end;
                                  });
        while (i != items_.begin()) {
            --i;
            if (i->reach <= where.begin) break;
            if (i->stretch.overlaps(where)) found.push_back(i->entry);
        }
        std::sort(found.begin(), found.end());
        return found;
    }

private:
    struct Item {
        Stretch stretch;
        std::size_t entry = 0;
        std::int64_t reach = 0;  // the largest end of this stretch and every one before it
    };

    void sort() {
        if (sorted_) return;
        std::stable_sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
            return a.stretch.begin < b.stretch.begin;
        });
        std::int64_t reach = std::numeric_limits<std::int64_t>::min();
        for (Item& item : items_) item.reach = reach = std::max(reach, item.stretch.end);
        sorted_ = true;
    }

    std::vector<Item> items_;
    bool sorted_ = true;
};

// The files whose bytes a decoded part is held against: the split's attachment files, then the
// second view's own. A split file holds only a part of its own stretch of the claimed file: the
// same bytes elsewhere (a copy in an enclosed message) stay in the message when the split
// removes its file, so they get a file of their own and are scanned as such. Each file's first
// kHeldBytes (the whole of a smaller one) get a checksum, taken once when first needed; a part is
// compared only with the split files its stretch overlaps and the own files of its size and
// checksum, and bytes only where sizes and checksums agree, so the search stays linear in the
// bytes and the parts of the message.
class KnownFiles {
public:
    // A split file and the stretch its segment stands for (none: it holds no part), or a file
    // of the second view's own (`split` false) with its checksum, which holds a part wherever it
    // lies.
    void add(std::string path, std::uint64_t size, std::optional<std::uint32_t> crc = {},
             bool split = false, std::optional<Stretch> stretch = {}) {
        const std::size_t entry = entries_.size();
        entries_.push_back({std::move(path), size, crc.has_value(), crc});
        if (split) {
            // A split file that stands for no stretch holds no part.
            if (stretch) split_.add(*stretch, entry);
        } else if (crc) {
            (size > kHeldBytes ? own_large_ : own_small_).emplace(Key{size, *crc}, entry);
        }
    }

    // Whether a known file holds exactly `held`, whose checksum is `crc`, for a part at `where`.
    bool holds(std::string_view held, std::uint32_t crc, const std::optional<Stretch>& where) {
        if (where)
            for (std::size_t i : split_.overlapping(*where))
                if (entries_[i].size == held.size() && starts_with(entries_[i], held, crc))
                    return true;
        auto [first, last] = own_small_.equal_range(Key{held.size(), crc});
        for (auto it = first; it != last; ++it)
            if (starts_with(entries_[it->second], held, crc)) return true;
        return false;
    }

    // The files of more than kHeldBytes that begin with `held` (kHeldBytes, checksum `crc`)
    // and may hold a part at `where`, at most `limit` of them: the split's first.
    std::vector<const std::string*> beginning_with(std::string_view held, std::uint32_t crc,
                                                   std::size_t limit,
                                                   const std::optional<Stretch>& where) {
        std::vector<const std::string*> found;
        const auto take = [&](std::size_t i) {
            if (found.size() < limit && starts_with(entries_[i], held, crc))
                found.push_back(&entries_[i].path);
        };
        if (where)
            for (std::size_t i : split_.overlapping(*where))
                if (entries_[i].size > kHeldBytes) take(i);
        std::vector<std::size_t> own;
        for (auto it = own_large_.lower_bound(Key{0, crc}); it != own_large_.end(); ++it)
            if (it->first.crc == crc) own.push_back(it->second);
        std::sort(own.begin(), own.end());
        for (std::size_t i : own) take(i);
        return found;
    }

private:
    struct Entry {
        std::string path;
        std::uint64_t size = 0;
        bool checked = false;              // the checksum was taken
        std::optional<std::uint32_t> crc;  // none for a file that could not be read
    };
    // Own files by checksum first: a large part's search knows its checksum, not its size.
    struct Key {
        std::uint64_t size = 0;
        std::uint32_t crc = 0;
        bool operator<(const Key& o) const { return crc != o.crc ? crc < o.crc : size < o.size; }
    };

    bool starts_with(Entry& e, std::string_view held, std::uint32_t crc) {
        std::optional<std::string> start;
        if (!e.checked) {
            start = file_start(e.path, kHeldBytes, e.size);
            if (start) e.crc = crc_of(crc_of(0, {}), *start);
            e.checked = true;
        }
        if (!e.crc || *e.crc != crc) return false;
        // The bytes just read for the checksum serve the comparison when they reach as far.
        if (!start || start->size() < held.size())
            start = file_start(e.path, held.size(), e.size);
        return start && std::string_view(*start).substr(0, held.size()) == held;
    }

    std::vector<Entry> entries_;
    StretchIndex split_;
    std::multimap<Key, std::size_t> own_small_;
    std::multimap<Key, std::size_t> own_large_;
};

// A part larger than kHeldBytes, held while it is decoded against the known files that begin
// with its first kHeldBytes: each chunk is compared with the same bytes of every file still
// alike. Files that differ drop out; the bytes alike so far can be copied from the last of them.
class Comparison {
public:
    Comparison(const std::vector<const std::string*>& paths, std::uint64_t matched)
        : matched_(matched) {
        for (const std::string* path : paths) {
            platform::UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
            if (!fd.valid() || ::lseek(fd.get(), static_cast<off_t>(matched), SEEK_SET) < 0)
                continue;
            alike_.push_back({path, std::move(fd)});
        }
    }

    bool any() const { return !alike_.empty(); }
    std::uint64_t matched() const { return matched_; }
    // A file that holds the first matched() bytes.
    const std::string& source() const { return alike_.empty() ? *dropped_ : *alike_.front().path; }

    // Compares the next chunk; false when no file is alike any more.
    bool next(std::string_view chunk) {
        buffer_.resize(chunk.size());
        std::erase_if(alike_, [&](File& f) {
            auto got = read_fully(f.fd.get(), buffer_);
            const bool same = got && *got == chunk.size() &&
                              std::string_view(buffer_.data(), *got) == chunk;
            if (!same) dropped_ = f.path;
            return !same;
        });
        if (alike_.empty()) return false;
        matched_ += chunk.size();
        return true;
    }

    // At the part's end: a file alike so far that ends here too holds the part.
    bool ends_alike() {
        std::array<char, 1> rest{};
        return std::any_of(alike_.begin(), alike_.end(), [&](File& f) {
            auto got = read_fully(f.fd.get(), rest);
            return got && *got == 0;
        });
    }

private:
    struct File {
        const std::string* path;
        platform::UniqueFd fd;
    };
    std::vector<File> alike_;
    const std::string* dropped_ = nullptr;
    std::uint64_t matched_ = 0;
    std::vector<char> buffer_;
};

// A disposition that shows the part as an attachment: any type but "inline" (an unknown, empty
// or quoted type included), as RFC 2183 treats one it does not know.
bool attachment_disposition(GMimeObject* object) {
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
    if (!disposition) return false;
    const char* type = g_mime_content_disposition_get_disposition(disposition);
    return !type || g_ascii_strcasecmp(type, "inline") != 0;
}

// A name GMime decoded (UTF-8) as the split shows names: Windows-1252 text, its last path
// component, a display name; "" when nothing is left.
std::string shown_name(const char* name) {
    if (!name || !*name) return {};
    return attachment_display_name(platform::utf8_to_cp1252(name), "");
}

// The raw value of a part's first header field of that name, unfolded; "" without one. With
// the bytes the part was parsed from, the value is read there, at the field's offset, so that
// a NUL in it stays (GMime's own copy ends at the first).
std::string raw_field(GMimeObject* object, const char* name, const std::string* source = nullptr) {
    GMimeHeaderList* headers = g_mime_object_get_header_list(object);
    GMimeHeader* header = headers ? g_mime_header_list_get_header(headers, name) : nullptr;
    if (!header) return {};
    const std::int64_t offset = g_mime_header_get_offset(header);
    std::string value;
    if (source && offset >= 0 && static_cast<std::uint64_t>(offset) < source->size()) {
        // The field's line and its continuation lines, up to the bound of one field.
        const std::string_view rest =
            std::string_view(*source).substr(static_cast<std::size_t>(offset));
        const std::size_t colon = rest.substr(0, rest.find('\n')).find(':');
        if (colon != std::string_view::npos) {
            for (std::size_t i = colon + 1; i < rest.size() && value.size() < bounds::kHeaderField;
                 ++i) {
                if (rest[i] == '\n') {
                    if (i + 1 >= rest.size() || (rest[i + 1] != ' ' && rest[i + 1] != '\t')) break;
                    continue;
                }
                if (rest[i] != '\r') value += rest[i];
            }
            return value;
        }
    }
    const char* raw = g_mime_header_get_raw_value(header);
    for (const char* c = raw; c && *c; ++c)
        if (*c != '\r' && *c != '\n') value += *c;
    return value;
}

// Whether a Content-* field reads otherwise with its encoded words decoded (as python's default
// policy decodes a structured field's value) than as it is written (as the split, python's
// compat32 policy and others read it; GMime decodes some words and not others): the media type,
// boundary of a Content-Type, the mechanism of a Content-Transfer-Encoding, the type of a
// Content-Disposition, and whether either names the part. A name's own encoded words are
// decoded by every reader of names: only a name that is there one way and not the other
// counts (a name decoded twice is no reader's).
bool reads_otherwise_decoded(std::string_view field, const std::string& raw) {
    if (raw.find("=?") == std::string::npos) return false;
    const std::string decoded_text = decode_encoded_words(raw);
    const std::string_view written = skip_blanks(raw);
    const std::string_view decoded = skip_blanks(decoded_text);
    if (written == decoded) return false;
    if (platform::iequals(field, "Content-Transfer-Encoding")) {
        bool written_uue = false;
        bool decoded_uue = false;
        return part_encoding_of(written, written_uue) != part_encoding_of(decoded, decoded_uue) ||
               written_uue != decoded_uue;
    }
    const auto named_apart = [&](std::string_view parameter) {
        return mime_parameter(written, parameter).has_value() !=
               mime_parameter(decoded, parameter).has_value();
    };
    if (platform::iequals(field, "Content-Type"))
        return media_type_of(written) != media_type_of(decoded) ||
               boundary_parameter(written) != boundary_parameter(decoded) || named_apart("name");
    return inline_disposition(written) != inline_disposition(decoded) || named_apart("filename");
}

// Whether a line of `text` is a delimiter or closing line of `boundary`.
bool shows_boundary_line(std::string_view text, std::string_view boundary) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (is_boundary_line_for(boundary, line)) return true;
    }
    return false;
}

// The text with every CR that no LF follows made a CR LF, as readers that end a line at a bare
// CR read it (python's email package among them; GMime ends lines at LF alone); nothing when
// it holds no such CR.
std::optional<std::string> with_line_ends(std::string_view text) {
    std::size_t at = text.find('\r');
    while (at != std::string_view::npos && at + 1 < text.size() && text[at + 1] == '\n')
        at = text.find('\r', at + 2);
    if (at == std::string_view::npos) return std::nullopt;
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) out += '\n';
    }
    return out;
}

// A boundary token that `text` does not hold.
std::string fresh_boundary(std::string_view text) {
    for (unsigned n = 0;; ++n) {
        std::string token = "=_second-view-reading-" + std::to_string(n);
        if (text.find(token) == std::string_view::npos) return token;
    }
}

// The text with each delimiter or closing line of `boundary` made the same line of `token`,
// its line end kept.
std::string with_boundary_lines(std::string_view text, std::string_view boundary,
                                const std::string& token) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        const std::string_view line_end =
            end == std::string_view::npos ? std::string_view() : text.substr(end, 1);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const bool cr = line.ends_with('\r');
        if (cr) line.remove_suffix(1);
        if (is_boundary_line_for(boundary, line)) {
            const std::string_view after = line.substr(2 + boundary.size());
            out += "--" + token + (after.starts_with("--") ? "--" : "");
        } else {
            out += line;
        }
        if (cr) out += '\r';
        out += line_end;
    }
    return out;
}

// The bytes of a stream to its end; nothing on a read error.
// The whole of a stream, at most `limit` bytes: `cut` tells a stream that held more.
std::optional<std::string> read_all(GMimeStream* stream, std::uint64_t limit, bool& cut) {
    std::string bytes;
    const ChunkBuffer buffer;
    cut = false;
    while (!g_mime_stream_eos(stream)) {
        const ssize_t n = g_mime_stream_read(stream, buffer.data(), buffer.size());
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        if (bytes.size() + static_cast<std::size_t>(n) > limit) {
            cut = true;
            break;
        }
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return bytes;
}

// The shape of a message as the parser would meet it, taken in one pass over its bytes, chunk
// by chunk, holding no more than a line's start: the bytes of its header blocks (from the
// message's start, and from each line that begins with "--", the lines that are header fields
// or their continuations), its longest line and its lines that begin with "--".
class MessageShape {
public:
    void feed(std::string_view bytes) {
        while (!bytes.empty()) {
            const std::size_t end = bytes.find('\n');
            const std::string_view piece = bytes.substr(0, end);
            if (start_.size() < kLineStart)
                start_.append(piece.substr(0, kLineStart - start_.size()));
            line_ += piece.size();
            longest_ = std::max(longest_, line_);
            if (end == std::string_view::npos) return;
            end_line();
            bytes.remove_prefix(end + 1);
        }
    }
    // Which bound the message passes, or "" within all of them.
    std::string beyond() const {
        if (longest_ > kMaxLine) return "a line of more than " + mib(kMaxLine);
        if (delimiters_ > kMaxDelimiterLines)
            return "more than " + std::to_string(kMaxDelimiterLines) + " delimiter lines";
        if (header_bytes_ > kMaxHeaderBytes) return "header blocks of more than " + mib(kMaxHeaderBytes);
        return {};
    }

private:
    static std::string mib(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

    // A header field ("name:"), or a start of name characters only as long as a start is kept.
    bool field_line() const {
        for (std::size_t i = 0; i < start_.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(start_[i]);
            if (c == ':') return i > 0;
            if (c <= ' ' || c > '~') return false;
        }
        return start_.size() == kLineStart;
    }

    void end_line() {
        std::string_view text = start_;
        if (text.ends_with('\r')) text.remove_suffix(1);
        const bool delimiter = text.starts_with("--");
        const bool continuation = !text.empty() && (text.front() == ' ' || text.front() == '\t');
        if (delimiter) {
            ++delimiters_;
            in_header_ = true;
        } else if (in_header_ && !text.empty() && (continuation || field_line())) {
            header_bytes_ += line_ + 1;
        } else {
            in_header_ = false;
        }
        start_.clear();
        line_ = 0;
    }

    std::string start_;
    std::uint64_t line_ = 0;
    std::uint64_t longest_ = 0;
    std::uint64_t header_bytes_ = 0;
    std::uint64_t delimiters_ = 0;
    bool in_header_ = true;
};

// The shape of the open claimed file, read from its start; nothing when it cannot be read.
std::optional<std::string> bound_passed(int fd) {
    MessageShape shape;
    const ChunkBuffer buffer;
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        shape.feed({buffer.data(), static_cast<std::size_t>(n)});
        at += n;
    }
    return shape.beyond();
}

// The encapsulated content of a CMS signed-data structure (DER), unverified; nothing for any
// other structure (enveloped-data cannot be read without its key) or what is none.
std::optional<std::string> signed_data_content(std::string_view der) {
    struct BioFree {
        void operator()(BIO* b) const { BIO_free(b); }
    };
    struct CmsFree {
        void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
    };
    if (der.empty() || der.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::nullopt;
    std::unique_ptr<BIO, BioFree> in(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
    if (!in) return std::nullopt;
    std::unique_ptr<CMS_ContentInfo, CmsFree> cms(d2i_CMS_bio(in.get(), nullptr));
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) return std::nullopt;
    ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
    if (!content || !*content) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*content)),
                       static_cast<std::size_t>(ASN1_STRING_length(*content)));
}

bool is_body_text(GMimeContentType* type) {
    return type && (g_mime_content_type_is_type(type, "text", "plain") ||
                    g_mime_content_type_is_type(type, "text", "html"));
}

// A part's decoded bytes: its content stream through the decoding filter of its encoding (none
// for `as_written`: the content as it is written).
GPtr<GMimeStream> decoded_stream(GMimePart* part, bool as_written = false) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content) return nullptr;
    GMimeStream* raw = g_mime_data_wrapper_get_stream(content);
    if (!raw) return nullptr;
    g_mime_stream_reset(raw);
    GPtr<GMimeStream> decoded(g_mime_stream_filter_new(raw));
    if (as_written) return decoded;
    switch (g_mime_data_wrapper_get_encoding(content)) {
    case GMIME_CONTENT_ENCODING_BASE64:
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
    case GMIME_CONTENT_ENCODING_UUENCODE: {
        GPtr<GMimeFilter> filter(
            g_mime_filter_basic_new(g_mime_data_wrapper_get_encoding(content), FALSE));
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(decoded.get()), filter.get());
        break;
    }
    default: break;
    }
    return decoded;
}

// Whether GMime decodes a part that readers taking the Content-Transfer-Encoding value as it
// is written leave as it is: python's email package compares the first field's value, behind
// its leading blanks and without case, with the names of the mechanisms exactly, so that
// "base64 (comment)", "base64 " or an unknown name leave the content raw where GMime decodes.
bool decoded_by_gmime_alone(GMimePart* part, const std::string& first_field) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    const GMimeContentEncoding encoding =
        content ? g_mime_data_wrapper_get_encoding(content) : GMIME_CONTENT_ENCODING_DEFAULT;
    if (encoding != GMIME_CONTENT_ENCODING_BASE64 &&
        encoding != GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE &&
        encoding != GMIME_CONTENT_ENCODING_UUENCODE)
        return false;
    const std::string_view value = skip_white(first_field);
    for (std::string_view mechanism :
         {"base64", "quoted-printable", "x-uuencode", "uuencode", "x-uue", "uue"})
        if (platform::iequals(value, mechanism)) return false;
    return true;
}

class Reader {
public:
    Reader(RunContext& run, const MessageContext& msg)
        : run_(run), msg_(msg) {}

    platform::Result<SecondView> read() {
        initialise_gmime();
        for (const Segment& s : msg_.segments) {
            const bool stretch = s.source_begin >= 0 && s.source_end > s.source_begin;
            if (stretch && !s.file.empty() && !carries_text(s.type, s.is_attachment) &&
                s.type != SegmentType::ClaimedFile)
                split_parts_.add(Stretch{s.source_begin, s.source_end}, 0);
            if (s.is_attachment)
                if (auto size = file_exists_size(s.file); size && *size > 0)
                    known_.add(s.file, *size, {}, true,
                               stretch ? std::optional(Stretch{s.source_begin, s.source_end})
                                       : std::nullopt);
        }
        // Never waiting on what is no file: a claimed file that is none (a pipe) was read by the
        // split alone, and the second view says so.
        platform::UniqueFd fd(::open(msg_.queue_file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!fd.valid()) return read_error(msg_.queue_file);
        struct stat status {};
        if (::fstat(fd.get(), &status) != 0) return read_error(msg_.queue_file);
        parsed_out_left_ = std::min(
            kParsedOutPerByte * static_cast<std::uint64_t>(status.st_size) + kHeldBytes,
            kMaxKeptBytes);
        if (!S_ISREG(status.st_mode)) {
            view_.unreadable = true;
            return std::move(view_);
        }
        // A message past what the parser may meet is not parsed.
        const std::optional<std::string> bound = bound_passed(fd.get());
        if (!bound) return read_error(msg_.queue_file);
        if (!bound->empty()) {
            pass_bound(*bound);
            return std::move(view_);
        }
        GPtr<GMimeStream> stream;
        if (static_cast<std::uint64_t>(status.st_size) <= kReadWhole) {
            // One read for the whole of a small message, in place of the file stream's reads
            // and seeks part by part.
            std::optional<std::string> bytes =
                platform::read_to_end(fd.get(), static_cast<std::uint64_t>(status.st_size));
            if (!bytes) return read_error(msg_.queue_file);
            stream.reset(g_mime_stream_mem_new_with_buffer(bytes->data(), bytes->size()));
            claimed_bytes_ = &sources_.emplace_back(std::move(*bytes));
        } else {
            stream.reset(g_mime_stream_fs_new(fd.take()));
        }
        GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
        g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
        GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
        if (message) {
            std::vector<Level> stack;
            if (GMimeObject* root = g_mime_message_get_mime_part(message.get()))
                stack.push_back({root, 0, true, false, claimed_bytes_});
            // A message with bare CR line ends is read again with them as line ends.
            if (claimed_bytes_)
                if (auto lines = with_line_ends(*claimed_bytes_))
                    follow_entity(std::move(*lines), Level{nullptr, -1}, false, stack);
            if (auto walked = walk(std::move(stack)); !walked) {
                for (const std::string& file : view_.files) (void)delete_work_file(file);
                return walked.error();
            }
        }
        return std::move(view_);
    }

private:
    struct Level {
        GMimeObject* object;
        int depth;
        bool in_claimed_file = true;  // its content lies in the claimed file as it is
        bool enclosed = false;        // it is (in) a message enclosed in the message
        // The bytes its header offsets refer to; none for a claimed file parsed from disk.
        const std::string* source = nullptr;
    };

    // Where a part's content lies in the claimed file; none for one parsed out of another part.
    static std::optional<Stretch> content_stretch(GMimePart* part, const Level& level) {
        if (!level.in_claimed_file) return std::nullopt;
        GMimeDataWrapper* content = g_mime_part_get_content(part);
        GMimeStream* raw = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
        if (!raw) return std::nullopt;
        return Stretch{raw->bound_start,
                       raw->bound_end < 0 ? std::numeric_limits<std::int64_t>::max() : raw->bound_end};
    }

    platform::Status walk(std::vector<Level> stack) {
        int parts = 0;
        while (!stack.empty()) {
            const Level level = stack.back();
            stack.pop_back();
            if (++parts > kMaxParts || level.depth > kMaxDepth) {
                pass_bound(parts > kMaxParts ? "more than " + std::to_string(kMaxParts) + " parts"
                                             : "parts nested deeper than " +
                                                   std::to_string(kMaxDepth) + " levels");
                break;
            }
            if (view_.beyond_bounds) break;
            note_fields_read_apart(level);
            if (GMIME_IS_MULTIPART(level.object)) {
                GMimeMultipart* multipart = GMIME_MULTIPART(level.object);
                for (int i = g_mime_multipart_get_count(multipart); i-- > 0;)
                    stack.push_back({g_mime_multipart_get_part(multipart, i), level.depth + 1,
                                     level.in_claimed_file, level.enclosed, level.source});
                other_readings(multipart, level, stack);
            } else if (GMIME_IS_MESSAGE_PART(level.object)) {
                enclosed_message(level, stack);
            } else if (GMIME_IS_PART(level.object)) {
                if (auto done = leaf(GMIME_PART(level.object), level, stack); !done) return done;
            }
        }
        return {};
    }

    void read_apart(std::string why) {
        if (std::find(view_.read_apart.begin(), view_.read_apart.end(), why) ==
            view_.read_apart.end())
            view_.read_apart.push_back(std::move(why));
    }

    // A header field that reads otherwise with its encoded words decoded: the message reads
    // more than one way.
    void note_fields_read_apart(const Level& level) {
        for (const char* field : {"Content-Type", "Content-Transfer-Encoding", "Content-Disposition"})
            if (reads_otherwise_decoded(field, raw_field(level.object, field)))
                read_apart(std::string("its ") + field +
                           " field reads otherwise with its encoded words decoded");
        if (repeated_type_reads_apart(level))
            read_apart("a Content-Type field of it is repeated with another type");
    }

    // Of repeated Content-Type fields python's email package takes the first and GMime the
    // last. The split takes the first as well, but it reads neither an enclosed message nor the
    // message a message/* body holds: there GMime's reading is the only one, and a later field
    // of another type or boundary than the first makes the message read apart.
    static bool repeated_type_reads_apart(const Level& level) {
        GMimeHeaderList* headers = g_mime_object_get_header_list(level.object);
        if (!headers) return false;
        std::optional<std::string> first;
        for (int i = 0, n = g_mime_header_list_get_count(headers); i < n; ++i) {
            GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
            const char* name = header ? g_mime_header_get_name(header) : nullptr;
            if (!name || g_ascii_strcasecmp(name, "Content-Type") != 0) continue;
            const char* raw = g_mime_header_get_raw_value(header);
            const std::string value(skip_white(raw ? raw : ""));
            if (!first) {
                first = value;
                if (!level.enclosed && !platform::istarts_with(*first, "message/")) return false;
                continue;
            }
            if (media_type_of(*first) != media_type_of(value) ||
                boundary_parameter(*first) != boundary_parameter(value))
                return true;
        }
        return false;
    }

    // A multipart whose boundary, as GMime reads it, showed no delimiter line: every other
    // reading of its boundary (boundary_readings) whose delimiter lines its text shows splits
    // that text as readers of that reading split it, its parts followed as content parsed out
    // of the message. Where the split read the multipart itself, it chose the same reading.
    void other_readings(GMimeMultipart* multipart, const Level& level, std::vector<Level>& stack) {
        if (g_mime_multipart_get_count(multipart) > 0) return;
        const std::string text = multipart_text(multipart, level);
        if (text.empty()) return;
        const char* own = g_mime_multipart_get_boundary(multipart);
        for (const std::string& reading :
             boundary_readings(raw_field(GMIME_OBJECT(multipart), "Content-Type", level.source))) {
            if ((own && reading == own) || !shows_boundary_line(text, reading)) continue;
            // The reading's lines as those of a boundary GMime takes (a NUL or any other byte
            // in a reading is none it could).
            const std::string token = fresh_boundary(text);
            follow_entity("Content-Type: multipart/mixed; boundary=\"" + token + "\"\r\n\r\n" +
                              with_boundary_lines(text, reading, token),
                          level, level.enclosed, stack);
        }
    }

    // A multipart's body as it is written: from behind its header to the end of the bytes it
    // was parsed from (its parts, and what follows them, which its closing line leaves to an
    // epilogue); GMime's prologue, which ends at a NUL, where those bytes are not held.
    static std::string multipart_text(GMimeMultipart* multipart, const Level& level) {
        GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(multipart));
        GMimeHeader* header = headers ? g_mime_header_list_get_header(headers, "Content-Type") : nullptr;
        const std::int64_t offset = header ? g_mime_header_get_offset(header) : -1;
        if (level.source && offset >= 0 && static_cast<std::uint64_t>(offset) < level.source->size()) {
            const std::string_view rest =
                std::string_view(*level.source).substr(static_cast<std::size_t>(offset));
            for (std::size_t at = rest.find('\n'); at != std::string_view::npos;
                 at = rest.find('\n', at + 1)) {
                std::size_t next = at + 1;
                if (next < rest.size() && rest[next] == '\r') ++next;
                if (next < rest.size() && rest[next] == '\n') return std::string(rest.substr(next + 1));
            }
            return {};
        }
        const char* prologue = g_mime_multipart_get_prologue(multipart);
        return prologue ? std::string(prologue) : std::string();
    }

    // An enclosed message: its name goes to the rules, its parts are followed.
    void enclosed_message(const Level& level, std::vector<Level>& stack) {
        GMimeContentDisposition* disposition =
            g_mime_object_get_content_disposition(level.object);
        const char* name =
            disposition ? g_mime_content_disposition_get_parameter(disposition, "filename")
                        : nullptr;
        if (!name) name = g_mime_object_get_content_type_parameter(level.object, "name");
        if (name && *name) note_attachment(level.object, name, &level);
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(level.object));
        if (GMimeObject* body = inner ? g_mime_message_get_mime_part(inner) : nullptr)
            stack.push_back({body, level.depth + 1, level.in_claimed_file, true, level.source});
    }

    // Counts an attachment; its names in every form the part gives go to the name rules.
    void note_attachment(GMimeObject* object, const char* name, const Level* level = nullptr) {
        const std::string* source = level ? level->source : nullptr;
        ++view_.attachments;
        std::vector<std::string> forms;
        const auto add = [&](const char* one) {
            std::string shown = shown_name(one);
            if (!shown.empty() && std::find(forms.begin(), forms.end(), shown) == forms.end())
                forms.push_back(std::move(shown));
        };
        add(name);
        if (object) {
            if (GMimeContentDisposition* d = g_mime_object_get_content_disposition(object))
                add(g_mime_content_disposition_get_parameter(d, "filename"));
            add(g_mime_object_get_content_type_parameter(object, "name"));
            // The names as the split reads the same fields (a quoted backslash, a NUL), so
            // that the split's attachment of this part carries it.
            for (const auto& [field, parameter] :
                 {std::pair{"Content-Disposition", "filename"}, {"Content-Type", "name"}}) {
                for (const std::string& form :
                     name_forms(raw_field(object, field, source), parameter)) {
                    std::string shown = attachment_display_name(form, "");
                    if (!shown.empty() && std::find(forms.begin(), forms.end(), shown) == forms.end())
                        forms.push_back(std::move(shown));
                }
            }
        }
        if (forms.empty()) return;
        view_.names.push_back(std::move(forms));
        std::vector<std::int64_t> fields;
        if (GMimeHeaderList* headers =
                object && level && level->in_claimed_file ? g_mime_object_get_header_list(object)
                                                          : nullptr)
            for (const char* field : {"Content-Type", "Content-Disposition"})
                if (GMimeHeader* header = g_mime_header_list_get_header(headers, field))
                    if (const std::int64_t offset = g_mime_header_get_offset(header); offset >= 0)
                        fields.push_back(offset);
        view_.name_fields.push_back(std::move(fields));
    }

    // A leaf part a reader shows as an attachment: counted, named, and decoded into a file of
    // its own unless a known file holds its bytes. What standard tools open in it (an enclosed
    // entity, signed content, uuencoded blocks in text) is followed as well.
    platform::Status leaf(GMimePart* part, const Level& level, std::vector<Level>& stack) {
        GMimeObject* object = GMIME_OBJECT(part);
        GMimeContentType* type = g_mime_object_get_content_type(object);
        if (auto followed = enclosed_content(part, type, level, stack); !followed) return followed;
        const std::optional<Stretch> where = content_stretch(part, level);
        if (type && g_mime_content_type_is_type(type, "text", "*"))
            if (auto blocks = uuencoded_blocks(part, where); !blocks) return blocks;
        const char* name = g_mime_part_get_filename(part);
        const bool named = name && *name;
        // The text of an enclosed message is no part of the split's text part: it is decoded
        // as a file of its own, as its reader shows it, but is no attachment.
        const bool attachment = attachment_disposition(object) || named || !is_body_text(type);
        if (!attachment && !level.enclosed) return {};
        if (attachment) note_attachment(object, named ? name : nullptr, &level);
        GPtr<GMimeStream> decoded = decoded_stream(part);
        if (!decoded) return {};
        if (auto done = decode(decoded.get(), where, attachment); !done) return done;
        // Content a reader leaves as it is written is scanned so as well.
        if (!decoded_by_gmime_alone(part, raw_field(object, "Content-Transfer-Encoding", level.source)))
            return {};
        GPtr<GMimeStream> written = decoded_stream(part, true);
        return written ? decode(written.get(), where, attachment) : platform::Status{};
    }

    // A message/* part GMime keeps as a leaf (message/external-body, message/partial, any other
    // subtype but delivery-status) holds an entity that readers parse as an enclosed message; an
    // opaque S/MIME signed-data part holds one as its content. Either is parsed and followed.
    platform::Status enclosed_content(GMimePart* part, GMimeContentType* type, const Level& level,
                                      std::vector<Level>& stack) {
        if (!type) return {};
        const bool entity = g_mime_content_type_is_type(type, "message", "*") &&
                            !g_mime_content_type_is_type(type, "message", "delivery-status");
        const bool pkcs7 = g_mime_content_type_is_type(type, "application", "pkcs7-mime") ||
                           g_mime_content_type_is_type(type, "application", "x-pkcs7-mime");
        if (!entity && !pkcs7) return {};
        GPtr<GMimeStream> decoded = decoded_stream(part);
        if (!decoded) return {};
        std::optional<std::string> bytes = read_kept(decoded.get());
        if (!bytes) return read_error(msg_.queue_file, EIO);
        if (view_.beyond_bounds) return {};
        if (pkcs7) {
            bytes = signed_data_content(*bytes);
            if (!bytes) return {};
        }
        follow_entity(std::move(*bytes), level, true, stack);
        return {};
    }

    // Content parsed out of the message (an enclosed entity, signed content, a multipart's text
    // split by another reading of its boundary), followed as a message of its own: its bytes
    // are kept, since its header offsets refer to them.
    void follow_entity(std::string bytes, const Level& level, bool enclosed,
                       std::vector<Level>& stack) {
        if (bytes.size() > parsed_out_left_) {
            pass_bound("more content parsed out of its parts than the second view holds");
            return;
        }
        parsed_out_left_ -= bytes.size();
        // Content with line ends of its own (bare CR) is read both ways.
        if (auto lines = with_line_ends(bytes)) follow_entity(std::move(*lines), level, enclosed, stack);
        const std::string& source = sources_.emplace_back(std::move(bytes));
        GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(source.data(), source.size()));
        GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
        g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
        GPtr<GMimeMessage> inner(g_mime_parser_construct_message(parser.get(), nullptr));
        if (!inner) return;
        if (GMimeObject* body = g_mime_message_get_mime_part(inner.get()))
            stack.push_back({body, level.depth + 1, false, enclosed, &source});
        enclosed_.push_back(std::move(inner));
    }

    // The uuencoded blocks of a text part's decoded text, each decoded as an attachment named by
    // its "begin" line. A block the text ends in is decoded as far as it goes.
    platform::Status uuencoded_blocks(GMimePart* part, const std::optional<Stretch>& where) {
        GPtr<GMimeStream> decoded = decoded_stream(part);
        if (!decoded) return {};
        std::optional<std::string> text = read_kept(decoded.get());
        if (!text) return read_error(msg_.queue_file, EIO);
        kept_ -= text->size();  // gone again with this call
        if (view_.beyond_bounds || text->find("egin") == std::string::npos) return {};
        std::string_view rest = *text;
        while (!rest.empty()) {
            std::string_view line = next_text_line(rest);
            auto begin = parse_begin_line(line);
            if (!begin) continue;
            std::string bytes = uudecoded_block(rest);
            note_attachment(nullptr, begin->name.c_str());
            GPtr<GMimeStream> block(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
            if (auto done = decode(block.get(), where); !done) return done;
        }
        return {};
    }

    // The next line of `text` without its line end; `text` goes on behind it.
    static std::string_view next_text_line(std::string_view& text) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        return line;
    }

    // The data lines of a block up to and with its closing line (and an "end" line behind it).
    static std::string uudecoded_block(std::string_view& text) {
        mailgen::UuDecoder decoder;
        std::array<char, 4096> out{};
        std::string bytes;
        while (!text.empty() && !decoder.complete) {
            std::string line(next_text_line(text));
            line += '\n';
            std::string_view in = line;
            while (!in.empty() && !decoder.complete) {
                const mailgen::StepResult r = mailgen::uudecode(decoder, in, out);
                bytes.append(out.data(), r.produced);
                in.remove_prefix(r.consumed);
                if (r.consumed == 0 && r.produced == 0) break;
            }
        }
        const mailgen::FlushResult flushed = mailgen::uudecode_flush(decoder, out);
        bytes.append(out.data(), flushed.produced);
        std::string_view behind = text;
        if (platform::iequals(next_text_line(behind), "end")) text = behind;
        return bytes;
    }

    // A stream read whole, within what the message may keep: past it, nothing is kept and the
    // message is beyond the second view's bounds.
    std::optional<std::string> read_kept(GMimeStream* stream) {
        bool cut = false;
        std::optional<std::string> bytes = read_all(stream, kMaxKeptBytes - kept_, cut);
        if (!bytes) return bytes;
        if (cut) {
            pass_bound("more than " + std::to_string(kMaxKeptBytes >> 20) +
                       " MiB of text or enclosed content");
            return std::string();
        }
        kept_ += bytes->size();
        return bytes;
    }

    void pass_bound(std::string why) {
        if (!view_.beyond_bounds) view_.bound = std::move(why);
        view_.beyond_bounds = true;
    }

    // Decodes a part into a file of its own unless a known file holds its bytes. An attachment
    // written where the split has no part at all is one the views disagree on.
    platform::Status decode(GMimeStream* decoded, const std::optional<Stretch>& where,
                            bool attachment = true) {
        std::string held;
        std::optional<Comparison> alike;  // once the part is larger than what is held
        platform::UniqueFd out;           // its own file, once it differs from every known one
        std::optional<std::string> file;
        std::uint64_t size = 0;
        const ChunkBuffer buffer;
        while (!g_mime_stream_eos(decoded)) {
            const ssize_t n = g_mime_stream_read(decoded, buffer.data(), buffer.size());
            if (n < 0) return read_error(msg_.queue_file, EIO);
            std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
            size += chunk.size();
            if (!alike && !file) {
                const std::size_t take = std::min(chunk.size(), kHeldBytes - held.size());
                held.append(chunk.substr(0, take));
                chunk.remove_prefix(take);
                if (chunk.empty()) continue;
                alike.emplace(known_.beginning_with(held, crc_of(crc_of(0, {}), held),
                                                    kComparedAtOnce, where),
                              held.size());
                if (!alike->any())
                    if (auto begun = begin_file(out, file, held); !begun) return begun;
            }
            if (!file && alike->next(chunk)) continue;
            if (!file) {
                // The part differs here from every known file: its bytes so far are theirs.
                if (auto begun = begin_file(out, file, held, &*alike); !begun) return begun;
            }
            if (auto written = write(out, *file, chunk); !written) return written;
        }
        const std::uint32_t crc = crc_of(crc_of(0, {}), held);
        if (!file) {
            if (!alike && (size == 0 || known_.holds(held, crc, where))) return {};
            if (alike && alike->ends_alike()) return {};
        }
        if (attachment && where && split_parts_.overlapping(*where).empty())
            read_apart("an attachment lies where the split has no part");
        if (!file) {
            // Held whole, or a part that ends where the known files go on.
            if (auto begun = begin_file(out, file, held, alike ? &*alike : nullptr); !begun)
                return begun;
        }
        if (auto closed = platform::close_own_file(out, platform::OwnPath(*file)); !closed)
            return platform::Error::from_errno("cannot write the work file " + *file,
                                               closed.error().code);
        known_.add(*file, size, crc);
        return {};
    }

    // Opens the part's file and writes what came of the part so far: the held bytes, or the
    // bytes a comparison found alike, copied from a file that holds them.
    platform::Status begin_file(platform::UniqueFd& out, std::optional<std::string>& file,
                                std::string_view held, const Comparison* alike = nullptr) {
        auto opened = open_file(out);
        if (!opened) return opened.error();
        file = std::move(opened).value();
        if (!alike || alike->matched() == held.size()) return write(out, *file, held);
        platform::UniqueFd in(::open(alike->source().c_str(), O_RDONLY | O_CLOEXEC));
        if (!in.valid()) return read_error(alike->source());
        const ChunkBuffer buffer;
        for (std::uint64_t left = alike->matched(); left > 0;) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
            auto got = read_fully(in.get(), std::span<char>(buffer.data(), want));
            if (!got || *got != want) return read_error(alike->source(), got ? EIO : errno);
            if (auto written = write(out, *file, {buffer.data(), want}); !written) return written;
            left -= want;
        }
        return {};
    }

    platform::Result<std::string> open_file(platform::UniqueFd& out) {
        auto made = reserve_work_file(run_.names, run_.work_dir, kSecondViewExtension);
        if (!made) return made.error();
        view_.files.push_back(made->path);
        out = std::move(made->fd);
        return std::move(made->path);
    }

    static platform::Status write(const platform::UniqueFd& out, const std::string& file,
                                  std::string_view bytes) {
        if (platform::write_all(out.get(), bytes)) return {};
        return platform::Error::from_errno("cannot write the work file " + file);
    }

    RunContext& run_;
    const MessageContext& msg_;
    KnownFiles known_;
    // The stretches of the claimed file for which the split made a part file.
    StretchIndex split_parts_;
    SecondView view_;
    std::uint64_t kept_ = 0;  // bytes held whole so far (kMaxKeptBytes)
    // The bytes parts were parsed from, where they are held: the claimed file read whole, and
    // content parsed out of parts.
    std::deque<std::string> sources_;
    const std::string* claimed_bytes_ = nullptr;
    std::uint64_t parsed_out_left_ = 0;  // of the bytes content parsed out may still take
    // Messages parsed out of parts (enclosed entities, signed content), kept for the walk.
    std::vector<GPtr<GMimeMessage>> enclosed_;
};

}  // namespace

platform::Result<SecondView> read_second_view(RunContext& run, const MessageContext& msg) {
    return Reader(run, msg).read();
}

}  // namespace engine
