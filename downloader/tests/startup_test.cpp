// Start-up of the built download.exe: the lock, the mode, the settings checks and the log.
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#include "downloader/tests/program_dir.h"
#include "platform/lock.h"

namespace downloader::testing {
namespace {

namespace fs = std::filesystem;
using platform::qt::Button;
using platform::qt::Icon;

// An FTP run whose settings pass every check (nothing listens on port 1).
void valid_ftp(ProgramDir& p) {
    p.use_mode("1");
    p.set("Config", "FtpHost", "127.0.0.1");
    p.set("Config", "Ftpport", "1");
    p.set("Config", "Username", "u");
    p.set("Config", "Password", "p");
}

void with_proxy(ProgramDir& p, const char* type) {
    p.set("Config", "Connectviaproxy", "1");
    p.set("FTP", "ProxyLogonType", type);
    p.set("FTP", "FTPProxyUserName", "proxy");
    p.set("FTP", "FTPProxyserver", "127.0.0.1");
    p.set("FTP", "FTPProxyport", "1");
}

struct CheckCase {
    const char* name;
    std::function<void(ProgramDir&)> setup;
    std::string log_line;
    std::optional<std::string> box;
};

TEST(Readini, FailedChecksLogShowAndEndWithoutTouchingTheSettings) {
    const std::string bad_temp =
        "Error : Invalid temporary directory specified in Varnholt.ini. Aborting FTP download...";
    const std::string bad_dest =
        "Error : Invalid destination directory specified in Varnholt.ini. Aborting FTP download...";
    const std::string bad_proxy = "Error : Invalid Proxy settings specified";
    const CheckCase cases[] = {
        {"empty host", [](ProgramDir& p) { valid_ftp(p); p.set("Config", "FtpHost", "  "); },
         "Error : Invalid ftp host specified in Varnholt.ini. Aborting FTP download...",
         "Invalid host name in varnholt.ini"},
        {"port 21a", [](ProgramDir& p) { valid_ftp(p); p.set("Config", "Ftpport", "21a"); },
         "Error : Invalid ftp port specified in Varnholt.ini. Aborting FTP download...",
         "Error in varnholt.ini FtpPort address invalid!"},
        {"empty port", [](ProgramDir& p) { valid_ftp(p); p.set("Config", "Ftpport", ""); },
         "Error : Invalid ftp port specified in Varnholt.ini. Aborting FTP download...",
         "Error in varnholt.ini FtpPort address invalid!"},
        {"FTP Tempdir", [](ProgramDir& p) { valid_ftp(p); p.set("Config", "Tempdir", "/nonexistent"); },
         bad_temp, "Invalid temporary directory specified in varnholt.ini: /nonexistent"},
        {"FTP DestDir", [](ProgramDir& p) { valid_ftp(p); p.remove("Config", "DestDir"); },
         bad_dest, "Invalid destination directory specified in varnholt.ini (none is given)"},
        {"HTTP Tempdir", [](ProgramDir& p) { p.use_mode("2 "); p.set("Config", "Tempdir", ""); },
         bad_temp, "Invalid temporary directory specified in varnholt.ini (none is given)"},
        {"HTTP proxy without port",
         [](ProgramDir& p) {
             p.use_mode("2");
             p.set("Config", "Connectviaproxy", "1");
             p.set("HTTP", "HTTPProxyserver", "127.0.0.1");
         },
         bad_proxy, std::nullopt},
        {"logon type 5", [](ProgramDir& p) { valid_ftp(p); with_proxy(p, "5"); }, bad_proxy,
         std::nullopt},
        {"logon type 0", [](ProgramDir& p) { valid_ftp(p); with_proxy(p, "0"); }, bad_proxy,
         std::nullopt},
        {"no proxy user",
         [](ProgramDir& p) { valid_ftp(p); with_proxy(p, "1"); p.set("FTP", "FTPProxyUserName", ""); },
         bad_proxy, std::nullopt},
        {"SOCKS version 6",
         [](ProgramDir& p) { valid_ftp(p); with_proxy(p, "4"); p.set("FTP", "SocksVersion", "6"); },
         bad_proxy, std::nullopt},
        {"copy DestDir", [](ProgramDir& p) { p.use_mode("3"); p.set("Config", "DestDir", "/nonexistent"); },
         bad_dest, "Invalid destination directory specified in varnholt.ini: /nonexistent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramDir p;
        c.setup(p);
        const std::string ini_before = read_file(p.ini());
        ASSERT_TRUE(p.run().finished);
        EXPECT_EQ(p.log_lines(), std::vector<std::string>{c.log_line});
        const auto boxes = p.boxes();
        if (c.box) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].box.text, *c.box);
            EXPECT_EQ(boxes[0].box.icon, Icon::Error);
            EXPECT_EQ(boxes[0].box.buttons, platform::qt::Buttons(Button::Ok));
        } else {
            // A manual run that failed without a box of its own ends with the log's line.
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].box.text,
                      "The update download failed:\n" + c.log_line +
                          "\n\nDownload.log holds the whole run.");
            EXPECT_EQ(boxes[0].box.icon, Icon::Error);
        }
        EXPECT_EQ(read_file(p.ini()), ini_before);
    }
}

TEST(Readini, PortsThatPassTheCheck) {
    for (const char* port : {"-5", "99999", " 21"}) {
        SCOPED_TRACE(port);
        ProgramDir p;
        valid_ftp(p);
        p.set("Config", "Ftpport", port);
        ASSERT_TRUE(p.run().finished);
        EXPECT_TRUE(starting_with(p.log_lines(), "Error : ").empty()) << p.log_text();
        EXPECT_EQ(starting_with(p.log_lines(), "Error Occured: ").size(), 1u) << p.log_text();
        // A connection that cannot be made ends through the session end: no update state.
        EXPECT_EQ(p.get("Config", "Currentver"), kOlderVersion);
        EXPECT_EQ(p.get("Config", "Lastver"), "");
        EXPECT_FALSE(p.get("Config", "Lastupdate"));
    }
}

TEST(Startup, NoModeStartsNothingAndEndsByTheWatchdog) {
    for (const char* type : {"02", "", "4"}) {
        SCOPED_TRACE(type);
        ProgramDir p;
        p.use_mode(type);
        p.set_watchdog_ms(300);
        const std::string ini_before = read_file(p.ini());
        ASSERT_TRUE(p.run().finished);
        // No mode reads no LogFilePath: the watchdog's lines go to the program directory.
        EXPECT_FALSE(file_exists(p.logs() + "/Download.log"));
        EXPECT_EQ(read_file(p.path("Download.log")),
                  "Ftp session timed out...\r\nError : User Aborted\r\n");
        EXPECT_EQ(read_file(p.ini()), ini_before);
    }
}

TEST(Startup, ASecondCopyEndsAtOnceAndLeavesTheLogAlone) {
    ProgramDir p;
    valid_ftp(p);
    auto held = platform::LockFile::acquire(p.path("download.lck"));
    ASSERT_TRUE(held) << held.error().text;
    RunResult r = p.run();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(file_exists(p.logs() + "/Download.log"));
    EXPECT_EQ(p.get("Config", "Lastver"), kFetchedVersion);
    EXPECT_TRUE(p.boxes().empty());
}

TEST(Startup, ALogThatCannotBeWrittenEndsTheRun) {
    ProgramDir p;
    valid_ftp(p);
    fs::create_directory(p.logs() + "/Download.log");  // a directory where the log should be
    ASSERT_TRUE(p.run().finished);
    const auto boxes = p.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].box.text, "Cannot access Download.log");
    EXPECT_EQ(boxes[0].box.icon, Icon::Information);
}

TEST(Startup, LastverIsEmptiedForTheRun) {
    // A connection that fails keeps Lastver empty: the key exists with no value.
    ProgramDir p;
    valid_ftp(p);
    ASSERT_TRUE(p.run().finished);
    EXPECT_EQ(p.get("Config", "Lastver"), "");

    // Already empty: nothing to write, so the key stays missing.
    ProgramDir q;
    valid_ftp(q);
    q.remove("Config", "Lastver");
    ASSERT_TRUE(q.run().finished);
    EXPECT_FALSE(q.get("Config", "Lastver"));
}

}  // namespace
}  // namespace downloader::testing
