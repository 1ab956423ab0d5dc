/*
 * Extracts the zip that lies behind the stub in an archive file into a directory. extract_archive
 * opens the file and wraps the byte range that starts at the footer's stub size and runs for its
 * zip size in a Window, so the zip library's seeks and reads stay inside the zip. It then lists
 * the members and lets judge refuse the whole archive before anything is written. Members are
 * inflated one by one through one shared buffer, with a byte count that runs across all of them.
 * The first failure stops the loop and removes every file created so far. Index i of the member
 * list, of the footer's names and of the second pass over the zip is taken to be the same member.
 */
#include "neighbours/jov/extract.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include <unzip.h>

#include "neighbours/jov/bounds.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace jov {

namespace {

// General-purpose flag bit of an encrypted member.
constexpr unsigned long kEncryptedFlag = 0x1;

// The zip library reads the zip through this window onto the archive file, so that the zip's
// offsets count from its own first byte.
struct Window {
    int fd = -1;
    // File offset of the zip's first byte, which is the footer's stub size; every pread adds it.
    std::uint64_t base = 0;
    std::uint64_t size = 0;
    // Position counted from the zip's start; window_read and window_seek keep it between 0 and
    // size.
    std::uint64_t pos = 0;
    // Set when pread fails and reported to the library by window_error; a read that meets end of
    // file sets it back to false.
    bool error = false;
};

// Hands the Window given as opaque back as the stream and ignores the name; any mode that asks for
// writing gets no stream, so the zip can only be read.
voidpf ZCALLBACK window_open(voidpf opaque, const void*, int mode) {
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
    return opaque;
}

uLong ZCALLBACK window_read(voidpf, voidpf stream, void* buf, uLong size) {
    auto* w = static_cast<Window*>(stream);
    // Clamps the request to what is left of the window: with size 1000, pos 990 and a request of
    // 64, only 10 bytes are read, so the library never reads the footer behind the zip.
    const std::uint64_t left = w->pos < w->size ? w->size - w->pos : 0;
    std::uint64_t want = size < left ? size : left;
    std::uint64_t done = 0;
    while (done < want) {
        const ssize_t n = ::pread(w->fd, static_cast<char*>(buf) + done, want - done,
                                  static_cast<off_t>(w->base + w->pos + done));
        // An interrupted pread is retried; a zero return (end of file) stops short without an
        // error, and the bytes read before it still count and advance pos.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            w->error = n < 0;
            break;
        }
        done += static_cast<std::uint64_t>(n);
    }
    w->pos += done;
    return static_cast<uLong>(done);
}

// Every write reports 0 bytes written.
uLong ZCALLBACK window_write(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK window_tell(voidpf, voidpf stream) { return static_cast<Window*>(stream)->pos; }

long ZCALLBACK window_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* w = static_cast<Window*>(stream);
    std::uint64_t from = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) from = w->pos;
    else if (origin == ZLIB_FILEFUNC_SEEK_END) from = w->size;
    else if (origin != ZLIB_FILEFUNC_SEEK_SET) return -1;
    // Refuses any target past the end. With size 1000 and pos 900, SEEK_CUR by 150 gives 150 > 100
    // and so -1; SEEK_END allows only offset 0, because the offset is unsigned and cannot go
    // backwards.
    if (offset > w->size - from) return -1;
    w->pos = from + offset;
    return 0;
}

// Closing does nothing, because the descriptor belongs to extract_archive's UniqueFd.
int ZCALLBACK window_close(voidpf, voidpf) { return 0; }
int ZCALLBACK window_error(voidpf, voidpf stream) { return static_cast<Window*>(stream)->error; }

// unique_ptr calls this only for a non-null handle, so a failed unzOpen2_64 is never passed to
// unzClose.
struct UnzCloser {
    void operator()(void* file) const { unzClose(file); }
};
using UnzHandle = std::unique_ptr<void, UnzCloser>;

// Each callback gets the Window's address, so the Window must outlive the returned handle. The
// empty name only reaches window_open, which ignores it.
UnzHandle open_window(Window& window) {
    zlib_filefunc64_def io{};
    io.zopen64_file = window_open;
    io.zread_file = window_read;
    io.zwrite_file = window_write;
    io.ztell64_file = window_tell;
    io.zseek64_file = window_seek;
    io.zclose_file = window_close;
    io.zerror_file = window_error;
    io.opaque = &window;
    return UnzHandle(unzOpen2_64("", &io));
}

// One central directory entry: the name, the DOS time that becomes the file's modification time,
// the size the entry declares, and whether it is encrypted.
struct Member {
    std::string name;
    std::uint32_t dos_time = 0;
    std::uint64_t declared_size = 0;
    bool encrypted = false;
};

// The zip's members as its central directory lists them, or why they cannot be read.
bool read_members(unzFile zip, std::vector<Member>& members, std::string& why) {
    // Stops cleanly only at the end of the list. Any other error, or a 10001st entry, fails the
    // whole read.
    for (int err = unzGoToFirstFile(zip); err != UNZ_END_OF_LIST_OF_FILE; err = unzGoToNextFile(zip)) {
        if (err != UNZ_OK || members.size() >= bounds::kMembers) {
            why = "the archive's zip cannot be read";
            return false;
        }
        unz_file_info64 info{};
        // One byte more than kNameBytes; a longer name shows up in size_filename and is refused
        // rather than cut short.
        char name[bounds::kNameBytes + 1] = {};
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
            info.size_filename > bounds::kNameBytes) {
            why = "a member name of the archive cannot be read";
            return false;
        }
        // The name is taken at the length the entry reports, not up to its first NUL.
        members.push_back({std::string(name, info.size_filename), static_cast<std::uint32_t>(info.dosDate),
                           info.uncompressed_size, (info.flag & kEncryptedFlag) != 0});
    }
    return true;
}

// Why the members may not be written into the directory; empty when they may.
std::string judge(const std::vector<Member>& members, const Footer& footer,
                  const std::string& directory) {
    // The footer must list exactly the zip's members, in the same order, byte for byte.
    if (members.size() != footer.names.size()) return "the footer does not list the archive's members";
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::string& name = members[i].name;
        if (name != footer.names[i]) return "the footer does not list the archive's members";
        // Absolute names, "..", paths and control characters would write outside the directory
        // or under a name nobody sees.
        if (!platform::is_plain_name(name)) return "refused member name: " + name;
        if (members[i].encrypted) return "encrypted member: " + name;
        // Compares each name with all earlier ones, without case, so "A.txt" followed by "a.txt"
        // refuses the archive.
        for (std::size_t j = 0; j < i; ++j)
            if (platform::iequals(members[j].name, name)) return "two members named " + name;
        // Testing existence here refuses a clash before any file is written; the O_EXCL in
        // write_member still refuses a file that appears later.
        if (platform::exists(platform::join_path(directory, name)))
            return "a file of that name exists already: " + name;
    }
    return {};
}

// Inflates the current member into a new file; the reason when that fails.
// `created` tells whether the file was made (and so is ours to remove again).
std::string write_member(unzFile zip, const Member& member, const std::string& path,
                         std::vector<char>& buffer, std::uint64_t& extracted, bool& created) {
    if (unzOpenCurrentFile(zip) != UNZ_OK) return "cannot read member " + member.name;
    // O_EXCL never overwrites a file, and O_NOFOLLOW refuses a symbolic link at the final name.
    platform::UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    // Reported even when a later step fails, so the caller lists the file and removes it again.
    created = out.valid();
    if (!created) {
        unzCloseCurrentFile(zip);
        return "cannot create " + path;
    }
    std::string why;
    std::uint64_t copied = 0;
    for (;;) {
        // Returns the count of inflated bytes, 0 at the member's end and a negative value on
        // error.
        const int n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (n == 0) break;
        if (n < 0) {
            why = "cannot read member " + member.name;
            break;
        }
        copied += static_cast<std::uint64_t>(n);
        // The count runs across all members and is checked before writing, so the chunk that
        // crosses kExtractedBytes is not written.
        extracted += static_cast<std::uint64_t>(n);
        if (extracted > bounds::kExtractedBytes) {
            why = "the archive holds more than the stub extracts";
            break;
        }
        if (!platform::write_all(out.get(), {buffer.data(), static_cast<std::size_t>(n)})) {
            why = "cannot write " + path;
            break;
        }
    }
    // The first reason found wins, and a failed close is only reported when nothing failed before
    // it.
    if (::close(out.take()) != 0 && why.empty()) why = "cannot write " + path;
    // Closing checks the member's CRC once all of it was read.
    if (unzCloseCurrentFile(zip) != UNZ_OK && why.empty()) why = "member " + member.name + " is damaged";
    // A member that inflates to a different length than its entry declares counts as damaged even
    // when its CRC matched.
    if (why.empty() && copied != member.declared_size) why = "member " + member.name + " is damaged";
    // The time is set only on success, and a failure to set it is ignored.
    if (why.empty())
        (void)platform::set_modification_time(path, platform::from_dos_datetime(member.dos_time));
    return why;
}

}  // namespace

Extraction extract_archive(const std::string& archive_path, const Footer& footer,
                           const std::string& directory) {
    Extraction result;
    platform::UniqueFd fd(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        result.message = "cannot open " + archive_path;
        return result;
    }
    // Aggregate order is fd, base, size; pos starts at 0 and error at false.
    Window window{fd.get(), footer.stub_size, footer.zip_size};
    UnzHandle zip = open_window(window);
    if (!zip) {
        result.message = "the archive holds no zip";
        return result;
    }
    std::vector<Member> members;
    // The outcome stays failed, with read_members' reason as the message.
    if (!read_members(zip.get(), members, result.message)) return result;
    if (std::string why = judge(members, footer, directory); !why.empty()) {
        result.outcome = Outcome::refused;
        result.message = why;
        return result;
    }
    std::vector<char> buffer(bounds::kCopyBuffer);
    std::uint64_t extracted = 0;
    // A second pass over the zip in the same order, kept in step with members by index; a failed
    // unzGoToNextFile ends the loop early.
    int err = unzGoToFirstFile(zip.get());
    for (std::size_t i = 0; i < members.size() && err == UNZ_OK; ++i, err = unzGoToNextFile(zip.get())) {
        bool created = false;
        result.message = write_member(zip.get(), members[i],
                                      platform::join_path(directory, members[i].name), buffer,
                                      extracted, created);
        // Files that were created are listed even when writing them failed, so the rollback below
        // removes them.
        if (created) result.written.push_back(members[i].name);
        if (!result.message.empty()) break;
    }
    if (result.message.empty() && result.written.size() == members.size()) {
        result.outcome = Outcome::extracted;
        return result;
    }
    // All or nothing: the files of this archive go again.
    if (result.message.empty()) result.message = "the archive's zip cannot be read";
    // Removal failures are ignored, and the list is cleared, so the caller is told nothing was
    // extracted.
    for (const std::string& name : result.written)
        (void)platform::remove_file(platform::join_path(directory, name));
    result.written.clear();
    return result;
}

}  // namespace jov
