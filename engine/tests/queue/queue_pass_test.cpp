// The queue pass called in-process: mailbox mode's claim beside a claimed file of the same name,
// and the paths a run of the engine cannot set up from outside (a claimed file held open, a work
// directory that is gone).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "engine/queue/queue_pass.h"
#include "message_bench.h"
#include "platform/textstream.h"

namespace engine {
namespace {

using testing::file_exists;
using testing::MessageBench;
using testing::read_raw;
using testing::write_raw;

constexpr std::string_view kMessage = "From: a@example.org\r\nSubject: hi\r\n\r\nbody\r\n";

TEST(EngineQueuePass, MailboxModeClaimsWithoutReplacingAClaimedFile) {
    MessageBench bench;
    write_raw(bench.queue_dir + "/QL1.MSG", kMessage);
    write_raw(bench.queue_dir + "/QL2.MSG", "the user's newer message");
    write_raw(bench.queue_dir + "/QL2.MS_", kMessage);
    scan_queue_directory(bench.run, bench.queue_dir, ScanMode::Mailbox);

    EXPECT_EQ(read_raw(bench.queue_dir + "/QL1.MSG"), kMessage) << "claimed and given back";
    EXPECT_FALSE(file_exists(bench.queue_dir + "/QL1.MS_"));
    EXPECT_EQ(read_raw(bench.queue_dir + "/QL2.MSG"), "the user's newer message");
    EXPECT_EQ(read_raw(bench.queue_dir + "/QL2.MS_"), kMessage) << "stays claimed";
    const std::string log = bench.report();
    EXPECT_NE(log.find("\r\nUnable to Move File " + bench.queue_dir + "/QL2.MSG to " +
                       bench.queue_dir + "/QL2.MS_\r\n!!!"),
              std::string::npos)
        << log;
    EXPECT_TRUE(bench.run.claimed);
}

TEST(EngineQueuePass, MessagesThatCannotBeReadStayClaimedWithTheReason) {
    struct Case {
        const char* what;
        bool held_by_another;
        bool work_dir_gone;
        std::string reason;  // behind "stays claimed for the next run: "
    } cases[] = {
        {"held open by another program", true, false, "cannot open "},
        {"no header file can be made", false, true, "a work file could not be written: "},
    };
    for (const auto& c : cases) {
        MessageBench bench;
        const std::string claimed = bench.claim("QL1", kMessage);
        write_raw(bench.queue_dir + "/QL1.LCK", "");
        std::optional<platform::TextStream> holder;
        if (c.held_by_another) {
            auto held = platform::TextStream::open(claimed, platform::TextStream::Mode::Read,
                                                   false, true);
            ASSERT_TRUE(held.ok());
            holder.emplace(std::move(held).value());
        }
        if (c.work_dir_gone) std::filesystem::remove_all(bench.work_dir);
        scan_queue_directory(bench.run, bench.queue_dir, ScanMode::Queue);
        holder.reset();

        EXPECT_EQ(read_raw(claimed), kMessage) << c.what;
        EXPECT_FALSE(file_exists(bench.queue_dir + "/QL1.MSG")) << c.what;
        EXPECT_TRUE(file_exists(bench.queue_dir + "/QL1.LCK")) << c.what;
        EXPECT_NE(bench.report().find(claimed + " stays claimed for the next run: " + c.reason),
                  std::string::npos)
            << c.what << bench.report();
        EXPECT_EQ(bench.report().find("Not processing"), std::string::npos) << c.what;
        EXPECT_FALSE(bench.run.pass_stopped) << c.what << ": the next message is tried";
        EXPECT_TRUE(file_exists(bench.program_dir + "/VARNHOLT.SEM")) << c.what;
    }
}

// A file or directory that no one, root included, may rename, remove or add to while it is set.
// False where the file system or the process's capabilities refuse the flag.
bool set_immutable(const std::string& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// Clears the flag again before the bench's directories go.
struct Immutable {
    std::string path;
    bool set = false;
    explicit Immutable(std::string p) : path(std::move(p)), set(set_immutable(path, true)) {}
    ~Immutable() {
        if (set) (void)set_immutable(path, false);
    }
};

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Each way the end state the pipeline chose can fail: the claimed file and its lock file stay as
// they were, nothing reaches the queue under the .MSG name, and one line of the report log says
// why; the pass goes on to the next message.
TEST(EngineQueuePass, AnEndStateThatFailsLeavesTheMessageClaimedWithOneLine) {
    constexpr std::string_view kFigures =
        "From: a@outside.example\r\nTo: user@example.org\r\nSubject: figures\r\n\r\n"
        "the quarterly figures\r\n";
    struct Case {
        const char* what;
        const char* phrase;  // phrases.txt: phrase,quarantine,delete,forward
        std::string reason;  // behind "stays claimed for the next run: "
        // Lays out what makes the end state fail; false when this system cannot.
        std::function<bool(MessageBench&, std::optional<Immutable>&)> arrange;
    } cases[] = {
        {"quarantine move refused", "figures,1,0,0\r\n",
         "it could not be saved in the Q-Dir ",
         [](MessageBench& bench, std::optional<Immutable>& held) {
             const std::string quarantine = bench.root / "quarantine";
             std::filesystem::create_directories(quarantine);
             bench.set("General", "QuarantineDirectory", quarantine);
             held.emplace(quarantine);
             return held->set;
         }},
        {"delete refused", "figures,0,1,0\r\n", "it could not be deleted: ",
         [](MessageBench& bench, std::optional<Immutable>& held) {
             held.emplace(bench.queue_dir + "/QL1.MS_");
             return held->set;
         }},
        {".MSG there in another spelling", "", "it could not be given back",
         [](MessageBench& bench, std::optional<Immutable>&) {
             write_raw(bench.queue_dir + "/ql1.msg", "another message");
             return true;
         }},
        {"warnings cannot be journalled", "figures,0,1,0\r\n",
         "its warnings could not be journalled: ",
         [](MessageBench& bench, std::optional<Immutable>&) {
             bench.set("General", "AdminEmailID", "admin@example.org");
             bench.set("ContentWarningToAdmin", "Enabled", "1");
             bench.set("ContentWarningToAdmin", "Filename", "conwarn.adm");
             bench.set("ContentWarningToAdmin", "Subject", "Content warning");
             write_raw(bench.program_dir + "/conwarn.adm", "A phrase was found.\r\n");
             std::filesystem::copy_file(std::string(VARNHOLT_STAGE_DIR) + "/Garnofel.exe",
                                        bench.program_dir + "/Garnofel.exe");
             std::filesystem::create_directory(bench.queue_dir + "/QL1.VHJ");
             return true;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MessageBench bench;
        namespace fs = std::filesystem;
        // The clean scripted antivirus engine: the text part is scanned before any rule acts.
        fs::create_directories(bench.program_dir + "/AVPLITE");
        // The fake is built beside the program directory, in build/<preset>/testing/.
        fs::copy_file(fs::path(VARNHOLT_STAGE_DIR).parent_path() / "testing" / "AVPDOS32-fake" /
                          "AVPDOS32.EXE",
                      bench.program_dir + "/AVPLITE/AVPDOS32.EXE");
        write_raw(bench.program_dir + "/AVPLITE/fake.ini", "[Fake]\r\nCode=0\r\n");
        bench.set("General", "ScanType", "1");
        bench.set("General", "ContentControlEnabled", "1");
        write_raw(bench.program_dir + "/phrases.txt", c.phrase);
        const std::string claimed = bench.claim("QL1", kFigures);
        write_raw(bench.queue_dir + "/QL1.LCK", "");
        // A message behind it: the pass goes on.
        bench.claim("QL2", "From: b@outside.example\r\nSubject: hi\r\n\r\n");
        std::optional<Immutable> held;
        if (!c.arrange(bench, held)) {
            std::printf("%s: not tried, this system cannot set a file immutable\n", c.what);
            continue;
        }
        scan_queue_directory(bench.run, bench.queue_dir, ScanMode::Queue);
        held.reset();

        const std::string log = bench.report();
        EXPECT_EQ(read_raw(claimed), kFigures) << log;
        EXPECT_TRUE(file_exists(bench.queue_dir + "/QL1.LCK")) << log;
        EXPECT_FALSE(file_exists(bench.queue_dir + "/QL1.MSG")) << log;
        EXPECT_EQ(occurrences(log, " stays claimed for the next run: "), 1u) << log;
        EXPECT_EQ(occurrences(log, claimed + " stays claimed for the next run: " + c.reason), 1u)
            << "expected reason: " << c.reason << "\n" << log;
        EXPECT_FALSE(bench.run.pass_stopped);
        EXPECT_TRUE(file_exists(bench.queue_dir + "/QL2.MSG")) << log;
    }
}

}  // namespace
}  // namespace engine
