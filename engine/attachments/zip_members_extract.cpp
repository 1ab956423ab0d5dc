// Unpacking a zip into a directory, all or nothing. The central directory is read and every
// member judged first; only then is anything written, and a member that fails on the way takes
// the files written before it along.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "engine/base/report_log.h"
#include "engine/base/streams.h"
#include "engine/attachments/zip_inventory.h"
#include "engine/attachments/zip_members.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace engine {

namespace {

bool holds_path(std::string_view name) { return name.find_first_of("/\\") != std::string_view::npos; }

// The files of one zip written so far; removed again unless the whole zip was unpacked.
class WrittenFiles {
public:
    WrittenFiles() = default;
    WrittenFiles(const WrittenFiles&) = delete;
    WrittenFiles& operator=(const WrittenFiles&) = delete;
    ~WrittenFiles() {
        if (kept_) return;
        for (const std::string& path : paths_) (void)platform::remove_file(platform::OwnPath(path));
    }
    void add(std::string path) { paths_.push_back(std::move(path)); }
    void keep() { kept_ = true; }
    int count() const { return static_cast<int>(paths_.size()); }

private:
    std::vector<std::string> paths_;
    bool kept_ = false;
};

// Why a member is refused before anything is written; kZipOk for a member that may be written.
// An empty name is no refusal: that member is passed over.
int judge_entry(const RunContext& run, const ZipEntry& entry,
                const std::vector<const ZipEntry*>& earlier) {
    const std::string shown = printable_name(entry.name);
    if (entry.name_too_long) {
        log_message(run, "UNZIP: name of file %s... inside zip too long!\n", shown);
        return kZipRefused;
    }
    if (entry.declared_size == 0) {
        if (holds_path(entry.name)) log_message(run, "Path found in file %s inside zip!\n", shown);
        else log_message(run, "Zero byte file inside zip!\n");
        return kZipRefused;
    }
    if (entry.name.empty()) return kZipOk;
    if (!is_member_name_allowed(entry.name)) {
        log_message(run, "Path found in file %s inside zip!\n", shown);
        return kZipRefused;
    }
    if (entry.encrypted) {
        log_message(run, "UNZIP: encrypted file %s inside zip!\n", shown);
        return kZipRefused;
    }
    // The file layer ignores case: the later of two such members would replace the first.
    for (const ZipEntry* other : earlier) {
        if (platform::iequals(other->name, entry.name)) {
            log_message(run, "UNZIP: two files named %s inside zip!\n", shown);
            return kZipRefused;
        }
    }
    return kZipOk;
}

// Judges every member and the zip as a whole against the budget.
int judge_zip(const RunContext& run, const std::vector<ZipEntry>& entries,
              const UnzipBudget& budget) {
    std::vector<const ZipEntry*> written;
    std::uint64_t declared = 0;
    for (const ZipEntry& entry : entries) {
        if (int err = judge_entry(run, entry, written); err != kZipOk) return err;
        if (entry.name.empty()) continue;
        written.push_back(&entry);
        declared += entry.declared_size;
    }
    if (written.size() > static_cast<std::size_t>(budget.members_left)) {
        log_message(run, "UNZIP: more files inside zip than one mail may unpack (%d)!\n",
                    kMaxUnpackedMembers);
        return kZipRefused;
    }
    // The declared sizes only bound what may come out; the inflated bytes are counted again.
    if (declared > budget.bytes_left) {
        log_message(run, "UNZIP: more bytes inside zip than one mail may unpack (%d)!\n",
                    kMaxUnpackedBytes);
        return kZipRefused;
    }
    return kZipOk;
}

class Extraction {
public:
    Extraction(const RunContext& run, unzFile archive, std::string_view directory,
               UnzipBudget& budget)
        : run_(run), archive_(archive), directory_(directory), budget_(budget) {}

    int extract_current_file(const ZipEntry& entry);
    int extract_all_members(const std::vector<ZipEntry>& entries);
    WrittenFiles& written() { return written_; }

private:
    int copy_member(int fd, const ZipEntry& entry, std::uint64_t& copied);

    const RunContext& run_;
    unzFile archive_;
    std::string directory_;
    UnzipBudget& budget_;
    WrittenFiles written_;
    std::vector<char> buffer_ = std::vector<char>(kExtractBuffer);
};

// Inflates the open member into `fd`, counting every byte against the budget.
int Extraction::copy_member(int fd, const ZipEntry& entry, std::uint64_t& copied) {
    for (;;) {
        const int n = unzReadCurrentFile(archive_, buffer_.data(),
                                         static_cast<unsigned>(buffer_.size()));
        if (n == 0) return kZipOk;
        if (n < 0) {
            log_message(run_, "UNZIP: error %s with zipfile in unzReadCurrentFile\n", n);
            return n;
        }
        const auto got = static_cast<std::uint64_t>(n);
        if (got > budget_.bytes_left) {
            budget_.bytes_left = 0;
            log_message(run_, "UNZIP: more bytes inside zip than one mail may unpack (%d)!\n",
                        kMaxUnpackedBytes);
            return kZipRefused;
        }
        budget_.bytes_left -= got;
        copied += got;
        if (copied > entry.declared_size) break;
        if (!platform::write_all(fd, {buffer_.data(), got})) {
            log_message(run_, "UNZIP: error in writing extracted file\n");
            return -1;
        }
    }
    log_message(run_, "UNZIP: size of file %s inside zip is not as declared!\n",
                printable_name(entry.name));
    return kZipRefused;
}

int Extraction::extract_current_file(const ZipEntry& entry) {
    if (entry.name.empty()) return kZipOk;
    const std::string destination = platform::join_path(directory_, entry.name);
    int err = unzOpenCurrentFile(archive_);
    if (err != UNZ_OK) {
        log_message(run_, "UNZIP: error %s with zipfile in unzOpenCurrentFile\n", err);
        return err;
    }
    auto created = platform::create_new_file(platform::OwnPath(destination), 0600);
    platform::UniqueFd out = created ? std::move(created).value() : platform::UniqueFd();
    if (!out.valid()) {
        log_message(run_, "UNZIP: error opening %s\n", destination);
        (void)unzCloseCurrentFile(archive_);
        return kZipRefused;
    }
    written_.add(destination);
    log_message(run_, "UNZIP: extracting: %s\n", destination);
    std::uint64_t copied = 0;
    err = copy_member(out.get(), entry, copied);
    if (err == kZipOk && copied != entry.declared_size) {
        log_message(run_, "UNZIP: size of file %s inside zip is not as declared!\n",
                    printable_name(entry.name));
        err = kZipRefused;
    }
    if (::close(out.take()) != 0 && err == kZipOk) {
        log_message(run_, "UNZIP: error in writing extracted file\n");
        err = -1;
    }
    if (err == kZipOk) (void)set_file_dos_time(destination, entry.dos_time);
    // Closing checks the member's CRC once all of it was read.
    const int closed = unzCloseCurrentFile(archive_);
    if (err != kZipOk) return err;
    if (closed != UNZ_OK)
        log_message(run_, "UNZIP: error %s with zipfile in unzCloseCurrentFile\n", closed);
    return closed;
}

int Extraction::extract_all_members(const std::vector<ZipEntry>& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) {
            if (int err = unzGoToNextFile(archive_); err != UNZ_OK) {
                log_message(run_, "UNZIP: error %s with zipfile in unzGoToNextFile\n", err);
                return err;
            }
        }
        if (int err = extract_current_file(entries[i]); err != kZipOk) return err;
    }
    return kZipOk;
}

}  // namespace

int unzip_to_dir(const RunContext& run, std::string_view zip_path, std::string_view directory,
                 UnzipBudget& budget) {
    const std::string path(zip_path);
    UnzHandle archive(unzOpen64(path.c_str()));
    if (!archive) {
        log_message(run, "UNZIP: Cannot open %s!\n", path);
        return kZipRefused;
    }
    std::vector<ZipEntry> entries;
    const auto limit = static_cast<std::size_t>(std::max(budget.members_left, 0));
    if (int err = read_zip_inventory(run, archive.get(), limit, entries); err != UNZ_OK)
        return err;
    if (int err = judge_zip(run, entries, budget); err != kZipOk) return err;
    Extraction extraction(run, archive.get(), directory, budget);
    if (int err = extraction.extract_all_members(entries); err != kZipOk) return err;
    extraction.written().keep();
    budget.members_left -= extraction.written().count();
    return kZipOk;
}

}  // namespace engine
