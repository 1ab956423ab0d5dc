#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/tests/temp_dir.h"

namespace platform {
namespace {

using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;
namespace fs = std::filesystem;

unsigned mode_of(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Names in a directory, the layer's hidden files included.
std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A second process that holds an exclusive flock on `path` until destroyed.
class LockHolder {
public:
    explicit LockHolder(const std::string& path) {
        int ready[2], done[2];
        if (::pipe(ready) != 0 || ::pipe(done) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(done[1]);
            int fd = ::open(path.c_str(), O_RDONLY);
            char c = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? '1' : '0';
            (void)!::write(ready[1], &c, 1);
            (void)!::read(done[0], &c, 1);  // until the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(done[0]);
        done_ = done[1];
        char c = 0;
        (void)!::read(ready[0], &c, 1);
        ::close(ready[0]);
        locked_ = c == '1';
    }
    ~LockHolder() {
        ::close(done_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    bool locked() const { return locked_; }

private:
    pid_t pid_ = -1;
    int done_ = -1;
    bool locked_ = false;
};

TEST(Resolve, FindsEveryComponentWithoutCase) {
    TempDir t;
    fs::create_directories(t / "Dir/Sub");
    write_bytes(t / "Dir/Sub/File.TXT", "x");
    write_bytes(t / "Dir/twin", "lower");
    write_bytes(t / "Dir/TWIN", "upper");
    struct Case {
        std::string given, expected;
    } cases[] = {
        {"Dir/Sub/File.TXT", "Dir/Sub/File.TXT"},  // exact
        {"dir/sub/file.txt", "Dir/Sub/File.TXT"},
        {"DIR/SUB/new.txt", "Dir/Sub/new.txt"},    // a file still to be created
        {"dir/Missing/File.txt", "Dir/Missing/File.txt"},
        {"dir/Twin", "Dir/TWIN"},                  // first in byte order
        {"dir//sub/./FILE.txt", "Dir/Sub/./File.TXT"},
        {"dir/sub/", "Dir/Sub/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve(t / c.given), t / c.expected) << c.given;
    }
    // Relative paths stay relative.
    auto old = fs::current_path();
    fs::current_path(t.path());
    EXPECT_EQ(resolve("dir/SUB/file.txt"), "Dir/Sub/File.TXT");
    fs::current_path(old);
    EXPECT_TRUE(exists(t / "DIR/sub/FILE.txt"));
    EXPECT_TRUE(is_directory(t / "dir/sub"));
    EXPECT_FALSE(is_directory(t / "dir/sub/file.txt"));
    EXPECT_TRUE(is_regular_file(t / "dir/sub/file.txt"));
    EXPECT_EQ(file_size(t / "dir/twin"), 5u);
    EXPECT_EQ(file_size(t / "dir/none"), std::nullopt);
}

TEST(Wildcard, MatchesAsTheDirectorySearchDoes) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.*", "README", true},      {"*.*", "a.b.c", true},     {"*", "", true},
        {"*.MS_", "ql1.ms_", true},   {"*.MS_", "ql1.msg", false}, {"QL*.MSG", "QL12.MSG", true},
        {"QL*.MSG", "xQL1.MSG", false}, {"a?c", "abc", true},     {"a?c", "ac", false},
        {"*a*b", "xxaxxbxb", true},   {"*.txt", "a.txt.bak", false}, {"DOWNLOAD.SEM", "download.sem", true},
        {"*.", "name.", true},        {"name.*", "name", true},   {"*.dat", "dat", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
    }
}

TEST(FindFiles, ListsMatchesSortedWithTheirDetails) {
    TempDir t;
    write_bytes(t / "b.MS_", "123");
    write_bytes(t / "A.ms_", "1");
    write_bytes(t / "c.msg", "");
    fs::create_directory(t / "d.ms_");
    auto found = find_files(t.path(), "*.MS_");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].name, "A.ms_");
    EXPECT_EQ(found[1].name, "b.MS_");
    EXPECT_EQ(found[1].size, 3u);
    EXPECT_FALSE(found[1].is_directory);
    EXPECT_EQ(found[2].name, "d.ms_");
    EXPECT_TRUE(found[2].is_directory);
    // "." and ".." never show; the attribute store neither.
    ASSERT_TRUE(set_archive_attribute(t / "c.msg", false));
    std::vector<std::string> all;
    for (const auto& e : find_files(t.path(), "*.*")) all.push_back(e.name);
    EXPECT_EQ(all, (std::vector<std::string>{"A.ms_", "b.MS_", "c.msg", "d.ms_"}));
    EXPECT_TRUE(find_files(t / "missing", "*").empty());
}

TEST(RemoveFile, IsRefusedWhileAnotherProcessHoldsTheLock) {
    TempDir t;
    write_bytes(t / "download.lck", "");
    {
        LockHolder holder(t / "download.lck");
        ASSERT_TRUE(holder.locked());
        Status s = remove_file(t / "DOWNLOAD.LCK");
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().code, EBUSY);
        EXPECT_TRUE(fs::exists(t / "download.lck"));
    }
    EXPECT_TRUE(remove_file(t / "DOWNLOAD.LCK"));
    EXPECT_FALSE(fs::exists(t / "download.lck"));
    Status missing = remove_file(t / "download.lck");
    EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(Moves, ReplaceOrRefuseWithoutLosingEitherFile) {
    TempDir t;
    write_bytes(t / "a", "new");
    write_bytes(t / "b", "old");
    Status refused = move_noreplace(t / "a", t / "B");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EEXIST);
    EXPECT_EQ(read_bytes(t / "a"), "new");
    EXPECT_EQ(read_bytes(t / "b"), "old");

    ASSERT_TRUE(move_replace(t / "A", t / "B"));
    EXPECT_FALSE(fs::exists(t / "a"));
    EXPECT_EQ(read_bytes(t / "b"), "new");

    ASSERT_TRUE(move_noreplace(t / "b", t / "c"));
    EXPECT_EQ(read_bytes(t / "c"), "new");
    EXPECT_FALSE(move_replace(t / "missing", t / "c"));
    EXPECT_EQ(read_bytes(t / "c"), "new");
}

TEST(Moves, AcrossFileSystemsCopyThenRemoveTheSource) {
    TempDir t;
    struct stat a {}, b {};
    if (::stat(t.path().c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system to move to";
    std::string other = "/dev/shm/vh-move-" + std::to_string(::getpid());
    fs::create_directory(other);
    write_bytes(t / "src", "payload");
    ::chmod((t / "src").c_str(), 0640);
    write_bytes(other + "/dst", "old");
    write_bytes(t / "src2", "second");
    write_bytes(other + "/dst2", "keep");

    EXPECT_TRUE(move_replace(t / "src", other + "/dst"));
    EXPECT_EQ(read_bytes(other + "/dst"), "payload");
    EXPECT_EQ(mode_of(other + "/dst"), 0640u);
    EXPECT_FALSE(fs::exists(t / "src"));

    Status refused = move_noreplace(t / "src2", other + "/dst2");
    EXPECT_EQ(refused.error().code, EEXIST);
    EXPECT_EQ(read_bytes(other + "/dst2"), "keep");
    EXPECT_EQ(read_bytes(t / "src2"), "second");
    EXPECT_TRUE(move_noreplace(t / "src2", other + "/dst3"));
    EXPECT_EQ(read_bytes(other + "/dst3"), "second");
    EXPECT_EQ(listing(other), (std::vector<std::string>{"dst", "dst2", "dst3"}));  // no temp left
    fs::remove_all(other);
}

TEST(CopyAndWrite, GoThroughATemporaryFileAndKeepModes) {
    TempDir t;
    write_bytes(t / "src", "abc");
    ::chmod((t / "src").c_str(), 0750);
    ASSERT_TRUE(copy_file(t / "SRC", t / "dst", false));
    EXPECT_EQ(read_bytes(t / "dst"), "abc");
    EXPECT_EQ(mode_of(t / "dst"), 0750u);
    write_bytes(t / "src", "changed");
    Status refused = copy_file(t / "src", t / "dst", false);
    EXPECT_EQ(refused.error().code, EEXIST);
    EXPECT_EQ(read_bytes(t / "dst"), "abc");
    ASSERT_TRUE(copy_file(t / "src", t / "DST", true));
    EXPECT_EQ(read_bytes(t / "dst"), "changed");

    ASSERT_TRUE(write_file_atomic(t / "new.ini", "x", 0600));
    EXPECT_EQ(mode_of(t / "new.ini"), 0600u);
    ::chmod((t / "new.ini").c_str(), 0640);
    ASSERT_TRUE(write_file_atomic(t / "NEW.INI", "y", 0600));
    EXPECT_EQ(read_bytes(t / "new.ini"), "y");
    EXPECT_EQ(mode_of(t / "new.ini"), 0640u);
    EXPECT_EQ(read_whole_file(t / "New.Ini"), "y");
    EXPECT_EQ(read_whole_file(t / "none"), std::nullopt);
    EXPECT_EQ(listing(t.path()), (std::vector<std::string>{"dst", "new.ini", "src"}));
}

TEST(Attributes, NormalMakesWritableAndTimesCanBeSet) {
    TempDir t;
    write_bytes(t / "f", "x");
    ::chmod((t / "f").c_str(), 0444);
    ASSERT_TRUE(set_normal_attributes(t / "F"));
    EXPECT_EQ(mode_of(t / "f"), 0644u);
    ASSERT_TRUE(set_modification_time(t / "F", 1000000000));
    EXPECT_EQ(modification_time(t / "f"), 1000000000);
    EXPECT_FALSE(set_normal_attributes(t / "none"));
}

TEST(ArchiveAttribute, LastsAcrossProcessesAndIsSetAgainByAWrite) {
    TempDir t;
    write_bytes(t / "multipop.dat", "a,b\n");
    write_bytes(t / "other.dat", "1");
    EXPECT_TRUE(archive_attribute(t / "multipop.dat"));  // a new file has it
    ASSERT_TRUE(set_archive_attribute(t / "MULTIPOP.DAT", false));
    ASSERT_TRUE(set_archive_attribute(t / "other.dat", false));
    EXPECT_FALSE(archive_attribute(t / "multipop.dat"));

    // Another process sees the cleared attribute.
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(archive_attribute(t / "Multipop.Dat") ? 1 : 0);
    int status = -1;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // A host that rewrites the file (same size, in place) sets it again.
    write_bytes(t / "multipop.dat", "c,d\n");
    EXPECT_TRUE(archive_attribute(t / "multipop.dat"));
    EXPECT_FALSE(archive_attribute(t / "other.dat"));
    ASSERT_TRUE(set_archive_attribute(t / "multipop.dat", false));
    // Replaced by rename.
    write_bytes(t / "tmp", "c,d\n");
    fs::rename(t / "tmp", t / "multipop.dat");
    EXPECT_TRUE(archive_attribute(t / "multipop.dat"));

    ASSERT_TRUE(set_archive_attribute(t / "multipop.dat", false));
    ASSERT_TRUE(set_archive_attribute(t / "multipop.dat", true));
    EXPECT_TRUE(archive_attribute(t / "multipop.dat"));
    EXPECT_FALSE(archive_attribute(t / "other.dat"));
    ASSERT_TRUE(set_archive_attribute(t / "other.dat", true));
    EXPECT_EQ(listing(t.path()), (std::vector<std::string>{"multipop.dat", "other.dat"}));

    EXPECT_FALSE(archive_attribute(t / "missing"));
    EXPECT_FALSE(set_archive_attribute(t / "missing", false));
}

TEST(Paths, JoinAndNamePart) {
    EXPECT_EQ(join_path("a", "b"), "a/b");
    EXPECT_EQ(join_path("a/", "b"), "a/b");
    EXPECT_EQ(join_path("", "b"), "b");
    EXPECT_EQ(file_name_part("/x/y.txt"), "y.txt");
    EXPECT_EQ(file_name_part("y.txt"), "y.txt");
    EXPECT_TRUE(is_directory(executable_directory()));
    EXPECT_NE(executable_directory().back(), '/');
}

}  // namespace
}  // namespace platform
