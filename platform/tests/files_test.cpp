#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <time.h>
#include <optional>

#include "platform/read_to_end.h"
#include "platform/tests/temp_dir.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

using testing::read_bytes;
using testing::TempDir;
using testing::wait_past_last_change;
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

// One look at a path answers as resolve() followed by stat() would, symbolic links followed and
// a link to nothing no file.
TEST(Resolve, AndStatInOneLook) {
    TempDir t;
    fs::create_directories(t / "Dir");
    write_bytes(t / "Dir/File.TXT", "12345");
    fs::create_symlink(t / "Dir/File.TXT", t / "Dir/link");
    fs::create_symlink(t / "Dir/none", t / "Dir/dangling");
    struct Case {
        std::string given, resolved;
        int error;
        std::uint64_t size;  // when found
    } cases[] = {
        {"Dir/File.TXT", "Dir/File.TXT", 0, 5},
        {"dir/file.txt", "Dir/File.TXT", 0, 5},
        {"DIR/LINK", "Dir/link", 0, 5},
        {"Dir/dangling", "Dir/dangling", ENOENT, 0},
        {"dir/Missing", "Dir/Missing", ENOENT, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        struct stat st {};
        const ResolvedPath found = resolve_and_stat(t / c.given, st);
        EXPECT_EQ(found.path, resolve(t / c.given));
        EXPECT_EQ(found.path, t / c.resolved);
        EXPECT_EQ(found.error, c.error);
        struct stat again {};
        EXPECT_EQ(stat_resolved(t / c.given, again), c.error == 0);
        if (c.error == 0) {
            EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), c.size);
            EXPECT_EQ(again.st_ino, st.st_ino);
        }
    }
}

TEST(DirectoryNames, FindSpellingsAsResolveDoesAndFollowTheHoldersChanges) {
    TempDir t;
    write_bytes(t / "QL1.MS_", "");
    write_bytes(t / "ql2.msg", "");
    write_bytes(t / "Twin", "");
    write_bytes(t / "TWIN", "");
    DirectoryNames names = DirectoryNames::list(t.path());
    struct Case {
        const char* name;
        std::optional<std::string> found;
    } cases[] = {
        {"QL1.MS_", "QL1.MS_"}, {"ql1.ms_", "QL1.MS_"}, {"QL2.MSG", "ql2.msg"},
        {"twin", "TWIN"},       {"Twin", "Twin"},       {"QL3.MSG", std::nullopt},
        {".", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(names.find(c.name), c.found) << c.name;

    // The holder's own rename, noted: the listing is not taken again.
    names.note_removed("QL1.MS_");
    names.note_added("QL1.MSG");
    EXPECT_EQ(names.find("ql1.ms_"), std::nullopt);
    EXPECT_EQ(names.find("ql1.msg"), "QL1.MSG");
    names.note_removed("TWIN");
    EXPECT_EQ(names.find("TWIN"), "Twin");
    names.note_removed("not there");
    EXPECT_EQ(DirectoryNames::list(t / "missing").find("x"), std::nullopt);
}

TEST(CachedDirectory, ResolvesAsResolveDoesAndSeesEveryChangeOfTheDirectory) {
    TempDir t;
    fs::create_directory(t / "prog");
    write_bytes(t / "prog/varnholt.ini", "");
    CachedDirectory dir(t / "prog");
    // Each step changes the directory (or not) and then asks for the names.
    struct Step {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"as set up", [] {}},
        {"asked again, unchanged", [] {}},
        {"a file created in another spelling", [&] { write_bytes(t / "prog/Phrases.TXT", ""); }},
        {"the exact spelling beside it", [&] { write_bytes(t / "prog/VARNHOLT.INI", ""); }},
        {"the variant gone", [&] { fs::remove(t / "prog/varnholt.ini"); }},
        {"the settings renamed over", [&] {
             write_bytes(t / "prog/new", "");
             fs::rename(t / "prog/new", t / "prog/VARNHOLT.INI");
         }},
        {"everything gone", [&] {
             fs::remove(t / "prog/VARNHOLT.INI");
             fs::remove(t / "prog/Phrases.TXT");
         }},
    };
    for (const auto& step : steps) {
        step.change();
        for (const char* name : {"VARNHOLT.INI", "varnholt.ini", "PHRASES.TXT", "EXITSCAN.SEM"})
            EXPECT_EQ(dir.path(name), resolve(t / ("prog/" + std::string(name))))
                << step.what << ": " << name;
    }
    // A directory that is not there under this spelling is resolved without case each time.
    CachedDirectory other(t / "PROG");
    write_bytes(t / "prog/Report.log", "");
    EXPECT_EQ(other.path("REPORT.LOG"), t / "prog/Report.log");
}

TEST(CachedDirectory, ContainsAnySpellingAndSeesEveryChangeOfTheDirectory) {
    TempDir t;
    const std::string prog = t / "prog";
    fs::create_directory(prog);
    write_bytes(prog + "/varnholt.ini", "");
    CachedDirectory dir(prog);
    // Each step changes the directory and then asks for the names.
    struct Step {
        const char* what;
        std::function<void()> change;
        bool settings, semaphore;  // whether the settings file and the stop semaphore are there
    } steps[] = {
        {"as set up", [] {}, true, false},
        {"the settings removed", [&] { fs::remove(prog + "/varnholt.ini"); }, false, false},
        {"the semaphore made in another spelling",
         [&] { write_bytes(prog + "/ExitScan.sem", ""); }, false, true},
        {"the settings back in another spelling",
         [&] { write_bytes(prog + "/VARNHOLT.INI", ""); }, true, true},
        {"the semaphore removed", [&] { fs::remove(prog + "/ExitScan.sem"); }, true, false},
        {"the directory gone", [&] { fs::remove_all(prog); }, false, false},
        {"the directory made again with the settings", [&] {
             fs::create_directory(prog);
             write_bytes(prog + "/Varnholt.Ini", "");
         }, true, false},
    };
    for (const auto& step : steps) {
        step.change();
        // Asked at once (a listing that serves that call only), then once the clock has left
        // the tick of the change (a listing kept until the directory changes again).
        for (const bool settled : {false, true}) {
            SCOPED_TRACE(std::string(step.what) + (settled ? ", settled" : ", at once"));
            if (settled && fs::exists(prog)) wait_past_last_change(prog);
            for (const char* name : {"VARNHOLT.INI", "varnholt.ini", "Varnholt.Ini"})
                EXPECT_EQ(dir.contains(name), step.settings) << name;
            for (const char* name : {"EXITSCAN.SEM", "exitscan.sem"})
                EXPECT_EQ(dir.contains(name), step.semaphore) << name;
        }
    }
    // A directory that is not there under this spelling is looked in without case each time.
    CachedDirectory other(t / "PROG");
    EXPECT_TRUE(other.contains("VARNHOLT.INI"));
    EXPECT_FALSE(other.contains("EXITSCAN.SEM"));
    EXPECT_FALSE(CachedDirectory(t / "missing").contains("VARNHOLT.INI"));
}

#ifdef VARNHOLT_TEST_SEAMS
TEST(DirectoryListings, CountWhatTheListingsAndLookupsRead) {
    TempDir t;
    fs::create_directory(t / "d");
    for (const char* name : {"a", "b", "c"}) write_bytes(t / ("d/" + std::string(name)), "");
    const auto counted = [&] {
        for (const auto& [dir, count] : testing::directory_listings())
            if (dir == t / "d") return count;
        return testing::ListingCount{};
    };
    const testing::ListingCount before = counted();
    (void)find_files(t / "d", "*");                 // three names, "." and ".."
    (void)resolve(t / "d/A");                       // a lookup without case
    EXPECT_EQ(resolve(t / "d/a"), t / "d/a");       // the exact name: nothing listed
    (void)DirectoryNames::list(t / "d");
    const testing::ListingCount after = counted();
    EXPECT_EQ(after.listings - before.listings, 3u);
    EXPECT_EQ(after.entries - before.entries, 15u);

    // Once the clock has passed the directory's last change, a cached directory lists it once
    // for any number of lookups, and again after the next change.
    const auto clock_passed_change = [&] {
        struct stat st {};
        struct timespec now {};
        ::stat((t / "d").c_str(), &st);
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        return now.tv_sec > st.st_mtim.tv_sec ||
               (now.tv_sec == st.st_mtim.tv_sec && now.tv_nsec > st.st_mtim.tv_nsec);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!clock_passed_change() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(clock_passed_change());
    CachedDirectory cached(t / "d");
    const testing::ListingCount start = counted();
    for (int i = 0; i < 50; ++i) EXPECT_EQ(cached.path("B"), t / "d/b");
    EXPECT_EQ(counted().listings - start.listings, 1u);
    write_bytes(t / "d/E", "");
    EXPECT_EQ(cached.path("e"), t / "d/E");
    EXPECT_EQ(counted().listings - start.listings, 2u);
}
#endif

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
    // A listing that must not be mistaken for an empty one says why it failed, and one that
    // asks for every name gets the attribute store's too.
    auto missing = list_directory(t / "missing", "*");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_NE(missing.error().text.find("missing"), std::string::npos) << missing.error().text;
    auto every = list_directory(t.path(), "*", true);
    ASSERT_TRUE(every);
    all.clear();
    for (const auto& e : every.value()) all.push_back(e.name);
    EXPECT_EQ(all, (std::vector<std::string>{".vhattr", "A.ms_", "b.MS_", "c.msg", "d.ms_"}));
    // The names alone: the same matches in the same order, a dangling link among them.
    fs::create_symlink(t / "nowhere", t / "e.MS_");
    auto names = list_names(t.path(), "*.MS_");
    ASSERT_TRUE(names);
    EXPECT_EQ(names.value(), (std::vector<std::string>{"A.ms_", "b.MS_", "d.ms_", "e.MS_"}));
    EXPECT_EQ(list_names(t / "missing", "*").error().code, ENOENT);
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

// The program's own files: removed as spelled, with no lock test, since nobody else holds them.
TEST(RemoveFile, AnOwnFileGoesAsSpelledWhileAnotherProcessHoldsALock) {
    TempDir t;
    write_bytes(t / "1234.ATT", "part");
    LockHolder holder(t / "1234.ATT");
    ASSERT_TRUE(holder.locked());
    ASSERT_EQ(remove_file(t / "1234.ATT").error().code, EBUSY) << "the other process holds it";
    EXPECT_EQ(remove_file(OwnPath(t / "1234.att")).error().code, ENOENT) << "not looked up";
    EXPECT_TRUE(remove_file(OwnPath(t / "1234.ATT")));
    EXPECT_FALSE(fs::exists(t / "1234.ATT"));
}

// A new file of the program's own is made only where nothing has the name, a symbolic link
// neither followed nor replaced; closed, it must still have its name.
TEST(OwnFiles, CreatedWhereNothingIsAndClosedOnlyUnderTheirName) {
    TempDir t;
    write_bytes(t / "taken", "earlier");
    fs::create_symlink(t / "nowhere", t / "dangling");
    fs::create_symlink(t / "taken", t / "to-taken");
    for (const char* name : {"taken", "dangling", "to-taken"}) {
        SCOPED_TRACE(name);
        auto refused = create_new_file(OwnPath(t / name), 0600);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, EEXIST);
    }
    EXPECT_FALSE(fs::exists(t / "nowhere"));
    EXPECT_EQ(read_bytes(t / "taken"), "earlier");

    struct Case {
        const char* what;
        std::function<void(const std::string&)> meanwhile;
        std::optional<std::string> left;  // what the path holds after the close
        bool closes;
    } cases[] = {
        {"left alone", [](const std::string&) {}, "decoded", true},
        {"another file renamed over it",
         [&](const std::string& path) {
             write_bytes(t / "other", "another file");
             fs::rename(t / "other", path);
         },
         "another file", false},
        {"removed", [](const std::string& path) { fs::remove(path); }, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = t / "5678.ATT";
        fs::remove(path);
        auto fd = create_new_file(OwnPath(path), 0600);
        ASSERT_TRUE(fd) << fd.error().text;
        EXPECT_EQ(mode_of(path), 0600u);
        ASSERT_EQ(::write(fd->get(), "decoded", 7), 7);
        c.meanwhile(path);
        struct stat status {};
        Status closed = close_own_file(fd.value(), OwnPath(path), &status);
        EXPECT_FALSE(fd->valid()) << "closed either way";
        if (c.closes) {
            ASSERT_TRUE(closed) << closed.error().text;
            struct stat now {};
            ASSERT_EQ(::stat(path.c_str(), &now), 0);
            EXPECT_EQ(status.st_ino, now.st_ino);
            EXPECT_EQ(status.st_size, 7);
        } else {
            ASSERT_FALSE(closed);
            EXPECT_EQ(closed.error().code, EEXIST);
            EXPECT_NE(closed.error().text.find(path), std::string::npos) << closed.error().text;
        }
        EXPECT_EQ(fs::exists(path), c.left.has_value());
        if (c.left) {
            EXPECT_EQ(read_bytes(path), *c.left);
        }
    }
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

TEST(Moves, NonReplacingOnTheExactNames) {
    TempDir t;
    write_bytes(t / "QL1.MS_", "one");
    write_bytes(t / "QL2.MS_", "two");
    write_bytes(t / "QL2.MSG", "other");
    write_bytes(t / "ql3.msg", "variant");
    write_bytes(t / "QL3.MS_", "three");
    struct Case {
        const char* from;
        const char* to;
        int error;  // 0: moved
    } cases[] = {
        {"QL1.MS_", "QL1.MSG", 0},
        {"QL2.MS_", "QL2.MSG", EEXIST},
        {"ql1.msg", "QL9.MSG", ENOENT},   // no lookup without case for the source
        {"QL3.MS_", "QL3.MSG", 0},        // nor for the destination: the caller's to rule out
    };
    for (const auto& c : cases) {
        const Status moved = move_noreplace_exact(t / c.from, t / c.to);
        EXPECT_EQ(moved ? 0 : moved.error().code, c.error) << c.from << " to " << c.to;
    }
    EXPECT_EQ(read_bytes(t / "QL1.MSG"), "one");
    EXPECT_EQ(read_bytes(t / "QL2.MS_"), "two");
    EXPECT_EQ(read_bytes(t / "QL2.MSG"), "other");
    EXPECT_EQ(read_bytes(t / "ql3.msg"), "variant");
    EXPECT_EQ(read_bytes(t / "QL3.MSG"), "three");
    EXPECT_TRUE(exists_as_spelled(t / "QL3.MSG"));
    EXPECT_FALSE(exists_as_spelled(t / "ql1.MSG"));
    EXPECT_TRUE(exists(t / "ql1.MSG"));
}

TEST(Moves, ExchangeSwapsTwoNamesInOneStepOrNothing) {
    TempDir t;
    fs::create_directories(t / "in-use");
    fs::create_directories(t / "beside");
    write_bytes(t / "in-use/set", "old");
    write_bytes(t / "beside/set", "new");
    write_bytes(t / "file", "a file");
    struct Case {
        std::string a, b;
        int error;  // 0: exchanged
    } cases[] = {
        {"in-use", "beside", 0},        // two directories: in-use holds "new" now
        {"in-use", "file", 0},          // a directory and a file: in-use is the file
        {"beside", "missing", ENOENT},  // nothing to exchange with: nothing changes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " and " + c.b);
        const Status exchanged = exchange_paths(OwnPath(t / c.a), OwnPath(t / c.b));
        EXPECT_EQ(exchanged ? 0 : exchanged.error().code, c.error);
    }
    EXPECT_EQ(read_bytes(t / "in-use"), "a file");
    EXPECT_EQ(read_bytes(t / "file/set"), "new");
    EXPECT_EQ(read_bytes(t / "beside/set"), "old");
    EXPECT_FALSE(fs::exists(t / "missing"));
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

// A descriptor whose size fstat took before the file changed in place: what the file holds at the
// read is read, all of it.
TEST(ReadToEnd, TheFileAsItIsWhateverSizeTheFstatShowed) {
    const std::string large(10000, 'L');
    const struct Case {
        const char* what;
        std::string at_fstat, at_read;
        bool sized;  // the size fstat showed is passed, else 0
    } cases[] = {
        {"unchanged", "0123456789", "0123456789", true},
        {"grown by one byte", "0123456789", "0123456789a", true},
        {"grown past twice its size", "0123", "0123456789abcdef", true},
        {"shrunk", "0123456789", "0123", true},
        {"emptied", "0123456789", "", true},
        {"no size, more than one small read", large, large + "tail", false},
        {"no size, empty", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        write_bytes(t / "f", c.at_fstat);
        UniqueFd fd(::open((t / "f").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.valid());
        struct stat st {};
        ASSERT_EQ(::fstat(fd.get(), &st), 0);
        write_bytes(t / "f", c.at_read);  // in place: the same file
        const std::uint64_t size = c.sized ? static_cast<std::uint64_t>(st.st_size) : 0;
        EXPECT_EQ(read_to_end(fd.get(), size), c.at_read);
    }
}

// Once as many bytes as the size are in, a short read is the end: no further read is made for
// it, which a pipe whose writer is still there (and that would answer EAGAIN) shows.
TEST(ReadToEnd, AShortReadAtTheSizeIsTheEnd) {
    const struct Case {
        const char* what;
        std::string bytes;
        std::uint64_t size;
        bool writer_stays;
        std::optional<std::string> read;
    } cases[] = {
        {"the size in, the writer there", "hello", 5, true, "hello"},
        {"more than the size, the writer gone", "hello world", 5, false, "hello world"},
        {"more than the size, the writer there: no end yet", "hello world", 5, true, std::nullopt},
        {"no size, the writer gone", "hello", 0, false, "hello"},
        {"no size, the writer there: no end yet", "hello", 0, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
        UniqueFd read_end(ends[0]), write_end(ends[1]);
        ASSERT_EQ(::write(write_end.get(), c.bytes.data(), c.bytes.size()),
                  static_cast<ssize_t>(c.bytes.size()));
        if (!c.writer_stays) write_end.reset();
        EXPECT_EQ(read_to_end(read_end.get(), c.size), c.read);
    }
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
