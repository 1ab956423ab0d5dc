// Lock files against real second processes: owners forked from the test, a program started
// through the process layer, and a probe racing owners.
#include "platform/lock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/process.h"

namespace fs = std::filesystem;
using platform::LockFile;
using platform::ProbeResult;

namespace {

// Each test gets its own directory made by mkdtemp and removed with everything in it afterwards,
// so lock files left by one test never reach the next.
class LockTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "vh-lock-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so tmpl names the new directory only once this
        // succeeds; a failed ASSERT here stops the test before it runs.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

// A forked process that takes the lock and holds it until killed.
class Holder {
public:
    // The pipe makes the constructor wait until the child has tried the lock, so holds() reports
    // the child's real outcome instead of racing it. If pipe fails no child is forked and holds()
    // stays false.
    explicit Holder(const std::string& path) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        // The child closes the read end, tries the lock, reports '1' or '0', then pauses so the
        // lock stays held until kill() sends SIGKILL.
        if (pid_ == 0) {
            ::close(ready[0]);
            auto lock = LockFile::acquire(path);
            char byte = lock ? '1' : '0';
            (void)!::write(ready[1], &byte, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        // The parent closed its write end first, so if the child exits without writing, or fork
        // failed, read sees end of file and holds_ stays false instead of blocking.
        holds_ = ::read(ready[0], &byte, 1) == 1 && byte == '1';
        ::close(ready[0]);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    // Killing in the destructor keeps a failed ASSERT from leaving a child behind that still holds
    // the lock for later tests.
    ~Holder() { kill(); }

    bool holds() const { return holds_; }
    // SIGKILL: the lock must go with the process, without any orderly release.
    void kill() {
        // pid_ <= 0 covers a failed fork and a second call; waitpid reaps the child, so it is gone
        // before the caller checks the lock again.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool holds_ = false;
};

TEST_F(LockTest, SecondOwnerIsRefusedWhileTheFirstRuns) {
    const std::string lck = path("VARNHOLT.LCK");
    Holder first(lck);
    ASSERT_TRUE(first.holds());

    auto second = LockFile::acquire(lck);
    ASSERT_FALSE(second.ok());
    // A held lock makes acquire fail at once with EWOULDBLOCK instead of waiting for the owner.
    EXPECT_EQ(second.error().code, EWOULDBLOCK);
    EXPECT_TRUE(platform::locked_elsewhere(lck));
    EXPECT_EQ(platform::probe_lock(lck), ProbeResult::Refused);
    EXPECT_TRUE(fs::exists(lck)) << "a refused probe must leave the file";

    // The owner dies without releasing anything, and the next check already finds the lock free.
    first.kill();
    EXPECT_FALSE(platform::locked_elsewhere(lck));
    auto third = LockFile::acquire(lck);
    ASSERT_TRUE(third.ok()) << third.error().text;
    // Moving hands the lock to moved and leaves third's LockFile not held.
    LockFile moved = std::move(third.value());
    EXPECT_TRUE(moved.held());
    EXPECT_FALSE(third->held());
    EXPECT_TRUE(platform::locked_elsewhere(lck)) << "another open file description sees our lock";
    moved.release();
    EXPECT_FALSE(platform::locked_elsewhere(lck));
    EXPECT_TRUE(fs::exists(lck)) << "an owner never deletes its lock file";
}

// A file nobody holds counts as stale: the probe removes it and says Deleted. A held file is
// Refused and kept, and a missing file is Missing.
TEST_F(LockTest, ProbeTellsMissingStaleAndHeldApart) {
    const std::string held = path("tesmurak.lck");
    const std::string stale = path("download.lck");
    { std::ofstream(stale) << ""; }
    Holder owner(held);
    ASSERT_TRUE(owner.holds());

    struct Case {
        std::string path;
        ProbeResult expected;
        bool exists_after;
    } cases[] = {
        {path("nothing.lck"), ProbeResult::Missing, false},
        {stale, ProbeResult::Deleted, false},
        {held, ProbeResult::Refused, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(platform::probe_lock(c.path), c.expected);
        EXPECT_EQ(fs::exists(c.path), c.exists_after);
    }
}

TEST_F(LockTest, ProbeFindsTheLockUnderAnotherSpelling) {
    Holder owner(path("download.lck"));
    ASSERT_TRUE(owner.holds());
    // The owner locked the lower-case name; probing the upper-case spelling still finds that lock
    // and creates no file under the new spelling.
    EXPECT_EQ(platform::probe_lock(path("DOWNLOAD.LCK")), ProbeResult::Refused);
    EXPECT_FALSE(fs::exists(path("DOWNLOAD.LCK")));
    owner.kill();
    EXPECT_EQ(platform::probe_lock(path("DOWNLOAD.LCK")), ProbeResult::Deleted);
    EXPECT_FALSE(fs::exists(path("download.lck")));
}

TEST_F(LockTest, StartedProgramDoesNotInheritTheLock) {
    const std::string lck = path("belvane.lck");
    auto lock = LockFile::acquire(lck);
    ASSERT_TRUE(lock.ok()) << lock.error().text;
    auto child = platform::start_process({"/bin/sleep", "30"});
    ASSERT_TRUE(child.ok()) << child.error().text;
    // The lock is released only after the child has started, so if the child had inherited it, the
    // lock would still be held below.
    lock->release();

    EXPECT_FALSE(platform::locked_elsewhere(lck)) << "the child kept our lock";
    EXPECT_EQ(platform::probe_lock(lck), ProbeResult::Deleted);
    ::kill(child->pid(), SIGKILL);
    child->wait();
}

TEST_F(LockTest, ProbeRacingOwnersNeverLetsTwoRunAtOnce) {
    // Owners take the lock again and again while probes unlink the file whenever it is free.
    // Inside its lock each owner creates a marker exclusively: two owners at once (one holding a
    // lock on an unlinked file) make that create fail.
    constexpr int kOwners = 3;
    constexpr int kProbers = 2;  // two, so that one probe can unlink what another opened
    constexpr int kRounds = 300;
    const std::string lck = path("race.lck");
    const std::string marker = path("inside");

    // The body runs in the forked child and its return value becomes the exit status; _exit keeps
    // the child from running the test framework's exit handlers.
    auto spawn = [](auto body) {
        pid_t pid = ::fork();
        if (pid == 0) ::_exit(body());
        return pid;
    };
    std::vector<pid_t> pids;
    for (int i = 0; i < kOwners; ++i) {
        pids.push_back(spawn([&] {
            // r counts only rounds in which the lock was taken; a refused acquire loops again
            // without counting.
            for (int r = 0; r < kRounds;) {
                auto lock = LockFile::acquire(lck);
                if (!lock) continue;
                ++r;
                // O_EXCL fails if another owner's marker still exists, and the nonzero exit then
                // fails the check below. The marker is removed while lock is still in scope.
                int fd = ::open(marker.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
                if (fd < 0) return 1;
                ::close(fd);
                ::unlink(marker.c_str());
            }
            return 0;
        }));
    }
    std::vector<pid_t> probers;
    for (int i = 0; i < kProbers; ++i) {
        probers.push_back(spawn([&] {
            // Probers never stop on their own; they are killed once every owner has finished.
            for (;;) platform::probe_lock(lck);
            return 0;
        }));
    }

    for (pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "two owners held the lock at once";
    }
    for (pid_t pid : probers) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// A path whose directory is missing, or one that is a directory, gives the errno value as the code
// and a text that contains strerror of that value.
TEST_F(LockTest, LockFileThatCannotBeMadeIsAnError) {
    fs::create_directory(path("adir"));
    struct Case {
        std::string path;
        int code;
    } cases[] = {
        {path("no-such-dir/VARNHOLT.LCK"), ENOENT},
        {path("adir"), EISDIR},
    };
    for (const Case& c : cases) {
        auto lock = LockFile::acquire(c.path);
        ASSERT_FALSE(lock.ok()) << c.path;
        EXPECT_EQ(lock.error().code, c.code) << c.path << ": " << lock.error().text;
        EXPECT_NE(lock.error().text.find(std::strerror(c.code)), std::string::npos) << lock.error().text;
    }
}

}  // namespace
