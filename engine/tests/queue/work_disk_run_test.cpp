// The built engine with its work directory TEMP on a small tmpfs and REPORT.LOG on another file
// system, with the antivirus engine of the build: at free-space levels around the sizes of each
// message's work files, and at none, every message ends scanned and correct or stays claimed with
// the cause in the log, a full work disk ends the pass, and nothing is delivered unscanned.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "pipeline_fixture.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::Attachment;
using testing::file_exists;
using testing::read_raw;

constexpr std::uint64_t kPage = 4096;
// The tmpfs: room for the large message's work files with some to spare.
constexpr std::uint64_t kWorkDiskBytes = 4 << 20;
constexpr std::size_t kLargeBytes = 512 << 10;

std::uint64_t pages_of(std::uint64_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

std::string large_payload() {
    std::string bytes(kLargeBytes, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + (i * 7) % 26);
    return bytes;
}

class WorkDisk : public testing::PipelineRuns {
protected:
    void SetUp() override {
        PipelineRuns::SetUp();
        fs::create_directories(work);
        const std::string options = "size=" + std::to_string(kWorkDiskBytes) + ",mode=0700";
        if (::mount("tmpfs", work.c_str(), "tmpfs", 0, options.c_str()) != 0)
            GTEST_SKIP() << "a tmpfs cannot be mounted over " << work << " here ("
                         << std::strerror(errno) << "): the work disk cannot be filled";
        mounted_ = true;
        fs::create_directories(filler_dir);
    }
    void TearDown() override {
        if (mounted_) (void)::umount2(work.c_str(), MNT_DETACH);
    }

    std::uint64_t free_bytes() {
        struct statvfs st {};
        EXPECT_EQ(::statvfs(work.c_str(), &st), 0);
        return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    }
    // Fills the work disk so that exactly `bytes` stay free (a multiple of a page). The filler
    // sits in a hidden sub-directory, which the engine neither scans nor removes.
    void leave_free(std::uint64_t bytes) {
        fs::remove(filler);
        const std::uint64_t free_now = free_bytes();
        ASSERT_GE(free_now, bytes);
        if (free_now > bytes) {
            const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(fd, 0);
            const int filled = ::posix_fallocate(fd, 0, static_cast<off_t>(free_now - bytes));
            ::close(fd);
            ASSERT_EQ(filled, 0) << std::strerror(filled);
        }
        ASSERT_EQ(free_bytes(), bytes);
    }

    // The sizes of the work files the split of `claimed` recorded, in the order of its segments.
    std::vector<std::uint64_t> work_file_sizes(const std::string& record, const std::string& claimed) {
        const std::string dir = record + "/" + fs::path(claimed).filename().string();
        std::vector<std::uint64_t> sizes;
        const std::string listing = read_raw(dir + "/segments");
        for (std::size_t at = 0; at < listing.size();) {
            std::size_t end = listing.find('\n', at);
            if (end == std::string::npos) end = listing.size();
            const std::string line = listing.substr(at, end - at);
            at = end + 1;
            const std::size_t tab = line.find('\t');
            const std::size_t tab2 = line.find('\t', tab + 1);
            if (tab == std::string::npos || tab2 == std::string::npos) continue;
            const std::string path = line.substr(tab + 1, tab2 - tab - 1);
            if (!path.starts_with(work + "/")) continue;
            const std::string copy = dir + "/" + fs::path(path).filename().string();
            if (file_exists(copy)) sizes.push_back(fs::file_size(copy));
        }
        return sizes;
    }

    std::string work = program + "/TEMP";
    std::string filler_dir = work + "/.fill";
    std::string filler = filler_dir + "/filler";

private:
    bool mounted_ = false;
};

TEST_F(WorkDisk, EveryMessageEndsScannedOrStaysClaimedWithTheCause) {
    const Attachment notes{"notes.txt", "meeting notes"};
    const std::string infected = testing::multipart_message({notes, {"eicar.com", testing::eicar()}});
    const std::string large = testing::multipart_message({{"big.bin", large_payload()}}, "Big");
    // The report log is on the file system of the temporary directory, not on the work disk.
    struct stat on_disk {}, on_report {};
    ASSERT_EQ(::stat(work.c_str(), &on_disk), 0);
    ASSERT_EQ(::stat(program.c_str(), &on_report), 0);
    ASSERT_NE(on_disk.st_dev, on_report.st_dev);

    // A run with room enough records the work files of both messages.
    const std::string record = root / "split";
    std::vector<std::uint64_t> levels{0};
    {
        const std::string a = queue(infected), b = queue(large);
        claim();
        const auto r = run({}, "", {{"VARNHOLT_TEST_SPLIT_DIR", record}});
        ASSERT_EQ(r.exit_code, 0) << r.out;
        for (const std::string& m : {a, b}) {
            ASSERT_TRUE(file_exists(m + ".MSG")) << report();
            std::uint64_t used = 0;
            const auto sizes = work_file_sizes(record, m + ".MS_");
            ASSERT_GE(sizes.size(), 3u) << "header, text and attachments of " << m;
            for (std::uint64_t size : sizes) {
                used += pages_of(size);
                if (used >= kPage) levels.push_back(used - kPage);
                levels.push_back(used);
                levels.push_back(used + kPage);
            }
        }
        for (const auto& e : fs::directory_iterator(local_q)) fs::remove_all(e.path());
        for (const auto& e : fs::directory_iterator(quarantine)) fs::remove_all(e.path());
    }
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    // Room for every work file, the second view's copies of an attachment and the copy of the
    // message itself (the work disk is another file system, so no link) included.
    levels.push_back(2 * levels.back() + pages_of(large.size()) + kPage);

    for (std::uint64_t level : levels) {
        SCOPED_TRACE(std::to_string(level) + " bytes free");
        fs::remove(program + "/REPORT.LOG");
        const std::string a = queue(infected), b = queue(large);
        claim();
        const std::string bytes_a = read_raw(a + ".MS_"), bytes_b = read_raw(b + ".MS_");
        leave_free(level);
        pass();
        const std::string log = report();

        // In the order the pass took them; one it never took comes last.
        std::vector<std::pair<std::string, std::string>> messages{{a, bytes_a}, {b, bytes_b}};
        auto taken_at = [&](const auto& m) { return log.find("Processing " + m.first + ".MSG"); };
        if (taken_at(messages[1]) < taken_at(messages[0])) std::swap(messages[0], messages[1]);
        bool pass_ended = false;
        std::size_t claimed = 0;
        for (const auto& [m, bytes] : messages) {
            SCOPED_TRACE(m);
            const std::string section = section_of(m);
            if (file_exists(m + ".MSG")) {
                const std::string delivered = read_raw(m + ".MSG");
                EXPECT_FALSE(file_exists(m + ".MS_"));
                EXPECT_FALSE(file_exists(m + ".LCK"));
                EXPECT_NE(section.find("\r\nReturn Code from AV is "), std::string::npos)
                    << "delivered only after a scan:\n" << section;
                if (m == a) {
                    EXPECT_EQ(delivered.find(testing::base64_lines(testing::eicar())),
                              std::string::npos);
                    EXPECT_EQ(leaf_parts(m + ".MSG"),
                              (std::vector<std::string>{"The files are attached.", notes.bytes}))
                        << "scanned, the infected file removed";
                    EXPECT_EQ(names_in(quarantine).size(), 1u) << "the infected file";
                } else {
                    EXPECT_EQ(delivered, bytes) << "clean, as it came";
                }
                EXPECT_FALSE(pass_ended) << "processed after the pass ended:\n" << log;
                continue;
            }
            ++claimed;
            EXPECT_EQ(read_raw(m + ".MS_"), bytes) << "stays claimed as it came";
            EXPECT_TRUE(file_exists(m + ".LCK"));
            if (pass_ended) {
                EXPECT_TRUE(section.empty()) << "the pass ended before it:\n" << section;
                continue;
            }
            // A part file of the split, or a file of the second view.
            const std::string kept = m + ".MS_ stays claimed for the next run: ";
            EXPECT_TRUE(section.find(kept + "a work file could not be written: ") !=
                            std::string::npos ||
                        section.find(kept + "its second view could not be made: ") !=
                            std::string::npos)
                << log;
            EXPECT_NE(section.find("No space left on device; the pass ends here.\r\n"),
                      std::string::npos)
                << "a full work disk ends the pass:\n" << section;
            pass_ended = true;
        }
        if (level == 0) {
            EXPECT_EQ(claimed, 2u) << log;
        }
        if (level == levels.back()) {
            EXPECT_EQ(claimed, 0u) << log;
        }

        for (const auto& e : fs::directory_iterator(local_q)) fs::remove_all(e.path());
        for (const auto& e : fs::directory_iterator(quarantine)) fs::remove_all(e.path());
        fs::remove(filler);
        // Whatever was written on the full disk is gone again.
        for (const auto& e : fs::directory_iterator(work))
            EXPECT_EQ(e.path(), filler_dir) << "left behind";
    }
}

}  // namespace
}  // namespace engine
