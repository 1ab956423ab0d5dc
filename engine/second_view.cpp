// The second view on GMime 3. The parser reads the claimed file from a file stream and keeps
// every part's content on disk (a persistent parse keeps only offsets); each part is decoded
// through a filter stream in chunks, so no decoded attachment is ever held whole in memory:
// at most one small part (kHeldBytes) waits there until it is known whether the split holds
// the same bytes.
#include "engine/second_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmime/gmime.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/part_fields.h"
#include "engine/paths.h"
#include "engine/work_names.h"
#include "platform/files.h"
#include "platform/unique_fd.h"

namespace engine {

namespace {

// How far the second view follows a message. No mail a reader shows nests multiparts and
// enclosed messages 64 deep (the split's own table stops at 49) or holds 10,000 parts; the
// bounds keep the walk's stack and the number of files one message can make small. GMime's
// parser has its own nesting limit, deeper than this one.
constexpr int kMaxDepth = 64;
constexpr int kMaxParts = 10000;
// Chunk of decoded bytes read at a time, and how many bytes of a part are held in memory before
// its file is written.
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kHeldBytes = 64 * 1024;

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

bool write_fully(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Feeds a file's bytes in chunks to `take`, which returns false to stop early. False when the
// file could not be read or `take` stopped.
template <class Take>
bool each_chunk(const std::string& path, Take&& take) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    std::vector<char> buffer(kChunk);
    for (;;) {
        auto got = read_fully(fd.get(), buffer);
        if (!got) return false;
        if (*got == 0) return true;
        if (!take(std::string_view(buffer.data(), *got))) return false;
    }
}

std::uint32_t crc_of(std::uint32_t crc, std::string_view bytes) {
    return static_cast<std::uint32_t>(
        ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Whether the file holds exactly `bytes`.
bool file_equals(const std::string& path, std::string_view bytes) {
    std::size_t at = 0;
    const bool read = each_chunk(path, [&](std::string_view chunk) {
        if (chunk != bytes.substr(at, chunk.size())) return false;
        at += chunk.size();
        return true;
    });
    return read && at == bytes.size();
}

// Whether two files hold the same bytes.
bool files_equal(const std::string& a, const std::string& b) {
    platform::UniqueFd other(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
    if (!other.valid()) return false;
    std::vector<char> buffer(kChunk);
    const bool same = each_chunk(a, [&](std::string_view chunk) {
        auto got = read_fully(other.get(), std::span<char>(buffer.data(), chunk.size()));
        return got && *got == chunk.size() && chunk == std::string_view(buffer.data(), *got);
    });
    auto rest = read_fully(other.get(), std::span<char>(buffer.data(), 1));
    return same && rest && *rest == 0;
}

// The files whose bytes a decoded part is held against: the split's attachment files, then the
// second view's own. Files are looked up by size first; a file's checksum is taken once, when
// a part of its size first comes, and bytes are compared only where the checksums agree, so the
// search stays linear in the bytes of the message.
class KnownFiles {
public:
    void add(std::string path, std::uint64_t size, std::optional<std::uint32_t> crc = {}) {
        by_size_.emplace(size, entries_.size());
        entries_.push_back({std::move(path), crc.has_value(), crc});
    }

    // Whether a known file of `size` bytes and checksum `crc` is `same(path)`.
    template <class Same>
    bool holds(std::uint64_t size, std::uint32_t crc, Same&& same) {
        auto [first, last] = by_size_.equal_range(size);
        for (auto it = first; it != last; ++it) {
            Entry& e = entries_[it->second];
            if (!e.checked) {
                e.crc = checksum(e.path);
                e.checked = true;
            }
            if (e.crc && *e.crc == crc && same(e.path)) return true;
        }
        return false;
    }

private:
    struct Entry {
        std::string path;
        bool checked = false;             // the checksum was taken
        std::optional<std::uint32_t> crc;  // none for a file that could not be read
    };
    static std::optional<std::uint32_t> checksum(const std::string& path) {
        std::uint32_t crc = crc_of(0, {});
        const bool read = each_chunk(path, [&](std::string_view chunk) {
            crc = crc_of(crc, chunk);
            return true;
        });
        if (!read) return std::nullopt;
        return crc;
    }

    std::vector<Entry> entries_;
    std::unordered_multimap<std::uint64_t, std::size_t> by_size_;
};

bool is_body_text(GMimeContentType* type) {
    return type && (g_mime_content_type_is_type(type, "text", "plain") ||
                    g_mime_content_type_is_type(type, "text", "html"));
}

// A part's decoded bytes: its content stream through the decoding filter of its encoding.
GPtr<GMimeStream> decoded_stream(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content) return nullptr;
    GMimeStream* raw = g_mime_data_wrapper_get_stream(content);
    if (!raw) return nullptr;
    g_mime_stream_reset(raw);
    GPtr<GMimeStream> decoded(g_mime_stream_filter_new(raw));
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

class Reader {
public:
    Reader(RunContext& run, const MessageContext& msg, std::string_view work_dir)
        : run_(run), msg_(msg), work_dir_(work_dir) {}

    platform::Result<SecondView> read() {
        initialise_gmime();
        for (const Segment& s : msg_.segments)
            if (s.value)
                if (auto size = file_exists_size(s.path); size && *size > 0)
                    known_.add(s.path, *size);
        // Never waiting on what is no file: a claimed file that is none (a pipe) was read by the
        // split alone, and the second view says so.
        platform::UniqueFd fd(::open(msg_.queue_file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!fd.valid()) return read_error(msg_.queue_file);
        struct stat status {};
        if (::fstat(fd.get(), &status) != 0) return read_error(msg_.queue_file);
        if (!S_ISREG(status.st_mode)) {
            view_.unreadable = true;
            return std::move(view_);
        }
        GPtr<GMimeStream> stream(g_mime_stream_fs_new(fd.take()));
        GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
        g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
        GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
        if (message) {
            if (auto walked = walk(g_mime_message_get_mime_part(message.get())); !walked) {
                for (const std::string& file : view_.files) (void)delete_file(file);
                return walked.error();
            }
        }
        return std::move(view_);
    }

private:
    struct Level {
        GMimeObject* object;
        int depth;
    };

    platform::Status walk(GMimeObject* root) {
        std::vector<Level> stack;
        if (root) stack.push_back({root, 0});
        int parts = 0;
        while (!stack.empty()) {
            const Level level = stack.back();
            stack.pop_back();
            if (++parts > kMaxParts || level.depth > kMaxDepth) {
                view_.beyond_bounds = true;
                break;
            }
            if (GMIME_IS_MULTIPART(level.object)) {
                GMimeMultipart* multipart = GMIME_MULTIPART(level.object);
                for (int i = g_mime_multipart_get_count(multipart); i-- > 0;)
                    stack.push_back({g_mime_multipart_get_part(multipart, i), level.depth + 1});
            } else if (GMIME_IS_MESSAGE_PART(level.object)) {
                enclosed_message(level, stack);
            } else if (GMIME_IS_PART(level.object)) {
                if (auto done = leaf(GMIME_PART(level.object)); !done) return done;
            }
        }
        return {};
    }

    // An enclosed message: its name goes to the rules, its parts are followed.
    void enclosed_message(const Level& level, std::vector<Level>& stack) {
        GMimeContentDisposition* disposition =
            g_mime_object_get_content_disposition(level.object);
        const char* name =
            disposition ? g_mime_content_disposition_get_parameter(disposition, "filename")
                        : nullptr;
        if (!name) name = g_mime_object_get_content_type_parameter(level.object, "name");
        if (name && *name) note_attachment(name);
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(level.object));
        if (GMimeObject* body = inner ? g_mime_message_get_mime_part(inner) : nullptr)
            stack.push_back({body, level.depth + 1});
    }

    void note_attachment(const char* name) {
        ++view_.attachments;
        if (!name) return;
        std::string shown = attachment_display_name(name, "");
        if (!shown.empty()) view_.names.push_back(std::move(shown));
    }

    // A leaf part a reader shows as an attachment: counted, named, and decoded into a file of
    // its own unless a known file holds its bytes.
    platform::Status leaf(GMimePart* part) {
        const char* name = g_mime_part_get_filename(part);
        const bool named = name && *name;
        if (!g_mime_part_is_attachment(part) && !named &&
            is_body_text(g_mime_object_get_content_type(GMIME_OBJECT(part))))
            return {};
        note_attachment(named ? name : nullptr);
        GPtr<GMimeStream> decoded = decoded_stream(part);
        if (!decoded) return {};
        return decode(decoded.get());
    }

    platform::Status decode(GMimeStream* decoded) {
        std::string held;
        std::optional<std::string> file;
        platform::UniqueFd out;
        std::uint32_t crc = crc_of(0, {});
        std::uint64_t size = 0;
        std::vector<char> buffer(kChunk);
        while (!g_mime_stream_eos(decoded)) {
            const ssize_t n = g_mime_stream_read(decoded, buffer.data(), buffer.size());
            if (n < 0) return read_error(msg_.queue_file, EIO);
            const std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
            crc = crc_of(crc, chunk);
            size += chunk.size();
            if (!file && held.size() + chunk.size() <= kHeldBytes) {
                held.append(chunk);
                continue;
            }
            if (!file) {
                auto opened = open_file(out);
                if (!opened) return opened.error();
                file = std::move(opened).value();
                if (auto written = write(out, *file, held); !written) return written;
                held.clear();
            }
            if (auto written = write(out, *file, chunk); !written) return written;
        }
        if (!file) {
            // Small enough to have been held: written only when no known file holds it.
            if (size == 0 ||
                known_.holds(size, crc, [&](const std::string& p) { return file_equals(p, held); }))
                return {};
            auto opened = open_file(out);
            if (!opened) return opened.error();
            file = std::move(opened).value();
            if (auto written = write(out, *file, held); !written) return written;
        } else if (known_.holds(size, crc,
                                [&](const std::string& p) { return files_equal(p, *file); })) {
            out.reset();
            (void)delete_file(*file);
            view_.files.pop_back();
            return {};
        }
        if (::close(out.take()) != 0)
            return platform::Error::from_errno("cannot write the work file " + *file);
        known_.add(*file, size, crc);
        return {};
    }

    platform::Result<std::string> open_file(platform::UniqueFd& out) {
        auto made = append_random_name(run_.names, work_dir_, kSecondViewExtension);
        if (!made) return made.error();
        view_.files.push_back(made.value());
        out.reset(::open(made.value().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        if (!out.valid())
            return platform::Error::from_errno("cannot open the work file " + made.value());
        return std::move(made).value();
    }

    static platform::Status write(const platform::UniqueFd& out, const std::string& file,
                                  std::string_view bytes) {
        if (write_fully(out.get(), bytes)) return {};
        return platform::Error::from_errno("cannot write the work file " + file);
    }

    RunContext& run_;
    const MessageContext& msg_;
    std::string_view work_dir_;
    KnownFiles known_;
    SecondView view_;
};

}  // namespace

platform::Result<SecondView> read_second_view(RunContext& run, const MessageContext& msg,
                                              std::string_view work_dir) {
    return Reader(run, msg, work_dir).read();
}

}  // namespace engine
