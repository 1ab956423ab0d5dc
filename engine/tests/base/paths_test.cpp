#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "engine/base/paths.h"
#include "platform/files.h"
#include "test_support.h"

namespace engine {
namespace {

using testing::read_raw;
using testing::TempDir;
using testing::write_raw;

TEST(EnginePaths, DirectoryExistsOnlyForDirectories) {
    TempDir dir;
    write_raw(dir / "file", "x");
    EXPECT_TRUE(directory_exists(dir.path()));
    EXPECT_FALSE(directory_exists(dir / "file"));
    EXPECT_FALSE(directory_exists(dir / "missing"));
    EXPECT_FALSE(directory_exists(""));
}

TEST(EnginePaths, FileExistsSizeWithWildcards) {
    TempDir dir;
    write_raw(dir / "QL1.MS_", "12345");
    EXPECT_EQ(file_exists_size(dir / "QL1.MS_"), 5u);
    EXPECT_EQ(file_exists_size(dir / "ql1.ms_"), 5u) << "names compare without case";
    EXPECT_EQ(file_exists_size(dir / "*.MS_"), 5u);
    EXPECT_FALSE(file_exists_size(dir / "*.AVC"));
    EXPECT_FALSE(file_exists_size(""));
}

TEST(EnginePaths, MoveReplacesOnlyWithASource) {
    TempDir dir;
    write_raw(dir / "dst", "old");
    EXPECT_FALSE(move_file(dir / "missing", dir / "dst").ok());
    EXPECT_EQ(read_raw(dir / "dst"), "old") << "a failed move keeps the destination";
    write_raw(dir / "src", "new");
    EXPECT_TRUE(move_file(dir / "src", dir / "dst").ok());
    EXPECT_EQ(read_raw(dir / "dst"), "new");
    EXPECT_FALSE(testing::file_exists(dir / "src"));
}

// A semaphore touch: the file is empty afterwards, made when missing, and one that was there
// (under any spelling) has its modification time moved on, whatever it held.
TEST(EnginePaths, CreateEmptyFileTruncatesOrMakesTheSemaphore) {
    const struct Case {
        const char* what;
        const char* there;                 // the name on disk before, if any
        std::optional<std::string> bytes;  // what it held
        bool times_move;                   // truncated (or made): its times are now
    } cases[] = {
        {"missing", nullptr, std::nullopt, true},
        {"holding bytes", "VARNHOLT.SEM", "stop", true},
        // An empty file is opened and closed untruncated, as the stream's open leaves it.
        {"empty", "VARNHOLT.SEM", "", false},
        {"empty, in another spelling", "varnholt.sem", "", false},
        {"holding bytes, in another spelling", "Varnholt.Sem", "x", true},
    };
    constexpr time_t kLongAgo = 1'000'000'000;  // 2001
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string there = dir / (c.there ? c.there : "VARNHOLT.SEM");
        if (c.there) {
            write_raw(there, *c.bytes);
            const struct timespec times[2] = {{kLongAgo, 0}, {kLongAgo, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, there.c_str(), times, 0), 0);
        }
        ASSERT_TRUE(create_empty_file(dir / "VARNHOLT.SEM").ok());
        struct stat st {};
        ASSERT_EQ(::stat(there.c_str(), &st), 0) << "the file under its own spelling";
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 0);
        if (c.times_move) EXPECT_GT(st.st_mtim.tv_sec, kLongAgo);
        else EXPECT_EQ(st.st_mtim.tv_sec, kLongAgo);
        const auto names = std::distance(std::filesystem::directory_iterator(dir.path()),
                                         std::filesystem::directory_iterator());
        EXPECT_EQ(names, 1) << "no second spelling made";
    }
}

// The sweep at a message's end, by the calls one at a time and from one listing.
TEST(EnginePaths, SweepFilesThenEmptyDirectories) {
    const struct Case {
        const char* what;
        std::function<void(const std::string& dir)> sweep;
    } cases[] = {
        {"one call a pattern, then the directories",
         [](const std::string& dir) {
             EXPECT_EQ(delete_matching_files(dir, "*.ATT"), 1);
             EXPECT_EQ(delete_matching_files(dir, "*.hdr"), 1);
             sweep_work_directory(dir, {});
         }},
        {"one listing",
         [](const std::string& dir) { sweep_work_directory(dir, {"*.ATT", "*.hdr"}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_raw(dir / "1.ATT", "");
        write_raw(dir / "2.HDR", "");
        write_raw(dir / "keep.txt", "");
        std::filesystem::create_directory(dir / "empty");
        std::filesystem::create_directory(dir / ".kept");
        std::filesystem::create_directory(dir / "full");
        write_raw(dir / "full/x.ATT", "");
        c.sweep(dir.path());
        EXPECT_TRUE(testing::file_exists(dir / "keep.txt"));
        EXPECT_FALSE(testing::file_exists(dir / "1.ATT"));
        EXPECT_FALSE(testing::file_exists(dir / "2.HDR")) << "patterns compare without case";
        EXPECT_FALSE(testing::file_exists(dir / "empty"));
        EXPECT_TRUE(testing::file_exists(dir / ".kept"));
        EXPECT_TRUE(testing::file_exists(dir / "full/x.ATT")) << "a directory with files stays";
    }
}

// Another process that holds an exclusive flock on a file until destroyed.
class ForeignLock {
public:
    explicit ForeignLock(const std::string& path) {
        int ready[2], done[2];
        if (::pipe(ready) != 0 || ::pipe(done) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(done[1]);
            const int fd = ::open(path.c_str(), O_RDONLY);
            char c = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? '1' : '0';
            (void)!::write(ready[1], &c, 1);
            (void)!::read(done[0], &c, 1);  // until the test is done with it
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(done[0]);
        done_ = done[1];
        char c = '0';
        (void)!::read(ready[0], &c, 1);
        ::close(ready[0]);
        locked_ = c == '1';
    }
    ~ForeignLock() {
        ::close(done_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    ForeignLock(const ForeignLock&) = delete;
    ForeignLock& operator=(const ForeignLock&) = delete;
    bool locked() const { return locked_; }

private:
    pid_t pid_ = -1;
    int done_ = -1;
    bool locked_ = false;
};

// The engine's own work files go by unlink alone: a lock another process holds on one does not
// keep it, as it keeps a file of anyone else's.
TEST(EnginePaths, AWorkFileGoesWhileAnotherProcessHoldsALockOnIt) {
    const struct Case {
        const char* what;
        std::function<bool(const std::string& dir, const std::string& file)> remove;
    } cases[] = {
        {"one work file", [](const std::string&, const std::string& file) {
             return delete_work_file(file).ok();
         }},
        {"the sweep at a message's end", [](const std::string& dir, const std::string& file) {
             sweep_work_directory(dir, {"*.ATT"});
             return !testing::file_exists(file);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string file = dir / "4711.ATT";
        write_raw(file, "part");
        std::filesystem::permissions(file, std::filesystem::perms::owner_read);
        ForeignLock held(file);
        ASSERT_TRUE(held.locked());
        ASSERT_FALSE(delete_file(file).ok()) << "anyone else's file stays while it is held";
        EXPECT_TRUE(c.remove(dir.path(), file));
        EXPECT_FALSE(testing::file_exists(file));
    }
}

}  // namespace
}  // namespace engine
