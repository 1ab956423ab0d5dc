// Copy runs of the built download.exe from a directory standing in for the network share.
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "downloader/tests/program_dir.h"
#include "platform/lock.h"

namespace downloader::testing {
namespace {

namespace fs = std::filesystem;

void use_copy(ProgramDir& p, const std::string& source) {
    p.use_mode("3");
    p.set("Config", "SourceUNCPath", source);
}

TEST(CopyRun, CopiesWhatDiffersFromTheDirectory) {
    ProgramDir p;
    const std::string share = p.path("share");
    fs::create_directory(share);
    write_file(share + "/a.dat", "new a");
    write_file(share + "/same.dat", "same");
    write_file(p.temp() + "/a.dat", "old a, longer");
    write_file(p.temp() + "/same.dat", "same");
    fs::create_directory(share + "/subdir");  // size 0 and nothing local: dropped
    use_copy(p, share);
    ASSERT_TRUE(p.run().finished);

    EXPECT_EQ(read_file(p.temp() + "/a.dat"), "new a");
    EXPECT_FALSE(file_exists(p.temp() + "/subdir"));
    const auto log = p.log_lines();
    ASSERT_EQ(log.size(), 1u) << p.log_text();  // no header lines, the start line only
    EXPECT_EQ(log[0].substr(log[0].find("  Starting")),
              "  Starting Manual Directory copy session to host ");
    EXPECT_TRUE(p.get("Config", "Lastupdate"));
    EXPECT_EQ(p.get("Config", "Lastver"), "");
    // A whole copied set is announced as a fetched one is.
    EXPECT_TRUE(file_exists(p.path("download.sem")));
    EXPECT_TRUE(p.boxes().empty());
}

// Bound of a copy run that meets an entry it cannot copy: it never waits for the watchdog.
constexpr std::chrono::milliseconds kCopyBound{15000};

// An entry of the share that cannot be copied: logged with its reason, the rest still copied,
// and only a run started by hand shows the box (which quotes the log line); an automatic run
// shows no window that waits, ends by itself and leaves download.lck free.
TEST(CopyRun, AFailedCopyIsLoggedWithItsReasonAndOnlyAManualRunShowsIt) {
    const struct {
        const char* name;
        std::function<void(const std::string& share, const std::string& outside)> plant;
        std::string reason;  // after "Cannot copy <source> to <target>: "
    } cases[] = {
        {"a directory beside a local file of its name",
         [](const std::string& share, const std::string&) { fs::create_directory(share + "/b.dat"); },
         "{source} is not a regular file"},
        {"a dangling link",
         [](const std::string& share, const std::string& outside) {
             fs::create_symlink(outside + "/nowhere.dat", share + "/b.dat");
         },
         "{source} is a symbolic link; not followed"},
        {"a link to a file",
         [](const std::string& share, const std::string& outside) {
             write_file(outside + "/target.dat", "a file outside the share");
             fs::create_symlink(outside + "/target.dat", share + "/b.dat");
         },
         "{source} is a symbolic link; not followed"},
    };
    for (const auto& c : cases) {
        for (const bool automatic : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (automatic ? ", /a" : ", by hand"));
            ProgramDir p;
            const std::string share = p.path("share"), outside = p.path("outside");
            fs::create_directory(share);
            fs::create_directory(outside);
            c.plant(share, outside);
            write_file(p.temp() + "/b.dat", "a local b.dat");  // keeps the entry listed
            write_file(share + "/c.dat", "c");
            use_copy(p, share);
            const RunResult r = automatic ? p.run({"/a"}, kCopyBound) : p.run({}, kCopyBound);
            ASSERT_TRUE(r.finished) << r.output << p.log_text();

            const std::string source = share + "/b.dat";
            std::string reason = c.reason;
            reason.replace(reason.find("{source}"), 8, source);
            const std::string line =
                "Cannot copy " + source + " to " + p.temp() + "/b.dat: " + reason;
            const auto log = p.log_lines();
            EXPECT_TRUE(contains_line(log, "Error Occured: " + line)) << p.log_text();
            EXPECT_TRUE(starting_with(log, "Ftp session timed out").empty()) << p.log_text();
            EXPECT_EQ(read_file(p.temp() + "/c.dat"), "c");
            EXPECT_EQ(read_file(p.temp() + "/b.dat"), "a local b.dat");
            EXPECT_FALSE(file_exists(p.path("download.sem")));
            const auto boxes = p.boxes();
            if (automatic) {
                EXPECT_TRUE(boxes.empty()) << boxes.front().box.text;
            } else {
                ASSERT_EQ(boxes.size(), 1u);
                EXPECT_EQ(boxes[0].box.text, line);
                EXPECT_EQ(boxes[0].box.icon, platform::qt::Icon::Information);
            }
            EXPECT_TRUE(platform::LockFile::acquire(p.path("download.lck")));
            // Not a success: the update state stays as it was.
            EXPECT_FALSE(p.get("Config", "Lastupdate"));
            EXPECT_EQ(p.get("Config", "Lastver"), kFetchedVersion);
        }
    }
}

// What the share holds beside the set that is no file of it: left out with a log line, and the
// set copied and announced without it.
TEST(CopyRun, DevicesSocketsAndNamesThatAreNoPlainFileNameAreLoggedAndLeftOut) {
    ProgramDir p;
    const std::string share = p.path("share");
    fs::create_directory(share);
    write_file(share + "/a.dat", "a");
    write_file(share + "/new\nline.dat", "a newline in the name");
    const std::string socket_path = share + "/s.dat";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A device needs the right to make one; without it the row is the socket's alone.
    const bool device = ::mknod((share + "/null.dat").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
    use_copy(p, share);
    const RunResult r = p.run({"/a"}, kCopyBound);
    ::close(sock);
    ASSERT_TRUE(r.finished) << r.output;

    const auto log = p.log_lines();
    EXPECT_TRUE(contains_line(log, "Skipped " + share + "/s.dat: a socket; not copied")) << p.log_text();
    EXPECT_TRUE(contains_line(log, "Skipped " + share + "/new\\x0Aline.dat: not a plain file name"))
        << p.log_text();
    if (device) {
        EXPECT_TRUE(contains_line(log, "Skipped " + share + "/null.dat: a device; not copied"))
            << p.log_text();
    }
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(p.temp())) names.insert(e.path().filename());
    EXPECT_EQ(names, std::set<std::string>{"a.dat"});
    EXPECT_TRUE(file_exists(p.path("download.sem")));
    EXPECT_TRUE(p.boxes().empty());
}

TEST(CopyRun, AMissingDirectoryCopiesNothing) {
    ProgramDir p;
    use_copy(p, p.path("no-such-share"));
    ASSERT_TRUE(p.run().finished);
    EXPECT_TRUE(contains_line(p.log_lines(), "Error Occured: " + std::to_string(ENOENT)))
        << p.log_text();
    EXPECT_FALSE(p.get("Config", "Lastupdate"));
}

TEST(CopyRun, AnEmptySourcePathIsLogged) {
    ProgramDir p;
    use_copy(p, "");
    ASSERT_TRUE(p.run().finished);
    EXPECT_TRUE(contains_line(p.log_lines(), "Invalid UNC Path specified")) << p.log_text();
    EXPECT_FALSE(p.get("Config", "Lastupdate"));
}

}  // namespace
}  // namespace downloader::testing
