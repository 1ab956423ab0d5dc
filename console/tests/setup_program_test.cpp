// The built Quadrel.exe where a file it needs cannot be written or read: a host directory that
// is read-only, and a settings file that cannot be read. The set-up finishes every file of the
// console and names the host file it left; an unreadable settings file stops the start and
// changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "console/setup.h"
#include "console/tests/console_dir.h"
#include "console/texts.h"

namespace console::testing {
namespace {

namespace fs = std::filesystem;
using platform::qt::Button;
using platform::qt::Icon;
using platform::qt::RecordedBox;

constexpr std::string_view kUnchangedStart = "The set-up could not write the host's settings file";

void install(const ConsoleDir& c) {
    const RunResult r = c.run({"apppath=" + c.host()});
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exit_code, 0) << r.errors;
}

TEST(ConsoleSetupProgram, AReadOnlyHostDirectoryIsLeftAsItWasAndTheSetupFinishes) {
    enum class ReadOnly { Directory, File };
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool installed_before;     // a set-up ran while the host's file could be written
        const char* host_change;   // a [Prepost] key changed since then, which a repeat rewrites
        ReadOnly read_only;
        bool says;                 // the set-up had to leave the host's file as it was
        bool with_box;             // and says so in a box (else on the standard error only)
        std::vector<std::string> windows;
    } cases[] = {
        {"program set-up", {"apppath=HOST"}, false, nullptr, ReadOnly::Directory, true, false, {}},
        {"interactive first set-up", {}, false, nullptr, ReadOnly::Directory, true, true,
         {"frmSplash"}},
        {"interactive set-up, read-only file", {}, false, nullptr, ReadOnly::File, true, true,
         {"frmSplash"}},
        {"silent repeat that rewrites a host key", {"/a"}, true, "LocalDontExecute",
         ReadOnly::Directory, true, true, {"frmSplash"}},
        {"silent repeat, read-only file", {"/a"}, true, "LocalForceTerminate", ReadOnly::File, true,
         true, {"frmSplash"}},
        // The host's file already holds what the set-up writes: nothing was refused.
        {"silent repeat with nothing to change", {"/a"}, true, nullptr, ReadOnly::Directory, false,
         false, {"frmSplash"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ConsoleDir c;
        if (k.installed_before) install(c);
        if (k.host_change) c.set(c.host_settings(), "Prepost", k.host_change, "Yes");
        const std::string host_before = read_file(c.host_settings());
        c.answer_dialogs({c.host_settings()});
        const std::string read_only = k.read_only == ReadOnly::File ? c.host_settings() : c.host();
        const fs::perms mode_before = fs::status(read_only).permissions();
        fs::permissions(read_only, mode_before & ~fs::perms::owner_write & ~fs::perms::group_write &
                                       ~fs::perms::others_write);
        if (const std::string why = c.hand_to_another_user(); !why.empty()) GTEST_SKIP() << why;
        std::vector<std::string> args = k.args;
        for (std::string& a : args) a = replace_all(a, "HOST", c.host());

        const RunResult r = c.run(args);
        fs::permissions(read_only, mode_before);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exit_code, 0) << r.errors;
        EXPECT_EQ(c.windows(), k.windows);
        // Every key of the schema, the host's among them, and the dispatcher's entry.
        EXPECT_EQ(read_file(c.settings()), c.expected("VARNHOLT.INI"));
        EXPECT_EQ(read_file(c.prog_path("tesmurak.ini")),
                  "[Varnholt]\r\nProgram=" + c.prog() + "/Varnholt.exe\r\n");
        // The host's directory holds what it held: no change, no backup, no signal.
        EXPECT_EQ(read_file(c.host_settings()), host_before);
        EXPECT_FALSE(file_exists(c.host_path("QUILLET.bak")));
        EXPECT_FALSE(file_exists(c.host_path("Applynow.sem")));
        const std::vector<RecordedBox> boxes = c.boxes();
        if (!k.says) {
            EXPECT_EQ(r.errors.find(kUnchangedStart), std::string::npos) << r.errors;
            EXPECT_TRUE(boxes.empty());
            continue;
        }
        EXPECT_NE(r.errors.find(kUnchangedStart), std::string::npos) << r.errors;
        EXPECT_NE(r.errors.find(c.host_settings()), std::string::npos) << r.errors;
        if (!k.with_box) {
            EXPECT_TRUE(boxes.empty());
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].box.icon, Icon::Warning);
        EXPECT_EQ(boxes[0].box.title, "Varnholt Setup");
        EXPECT_EQ(boxes[0].box.text.rfind(kUnchangedStart, 0), 0u) << boxes[0].box.text;
        EXPECT_NE(boxes[0].box.text.find(c.host_settings()), std::string::npos)
            << boxes[0].box.text;
    }
}

TEST(ConsoleSetupProgram, AnUnreadableSettingsFileIsSaidAndNothingChanges) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool with_box;
    } cases[] = {
        {"normal start", {}, true},
        {"/a", {"/a"}, true},
        {"program set-up", {"apppath=HOST"}, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ConsoleDir c;
        install(c);
        const std::string settings = read_file(c.settings());
        const std::string host = read_file(c.host_settings());
        fs::remove(c.prog_path("tesmurak.ini"));
        c.answer_dialogs({c.host_settings()});
        fs::permissions(c.settings(), fs::perms::none);
        if (const std::string why = c.hand_to_another_user(); !why.empty()) GTEST_SKIP() << why;
        std::vector<std::string> args = k.args;
        for (std::string& a : args) a = replace_all(a, "HOST", c.host());

        const RunResult r = c.run(args);
        fs::permissions(c.settings(), fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exit_code, 1) << r.errors;
        EXPECT_TRUE(c.dialogs().empty());
        EXPECT_TRUE(c.windows().empty());
        EXPECT_EQ(read_file(c.settings()), settings);
        EXPECT_EQ(read_file(c.host_settings()), host);
        EXPECT_FALSE(file_exists(c.prog_path("tesmurak.ini")));
        EXPECT_FALSE(file_exists(c.host_path("Applynow.sem")));
        EXPECT_NE(r.errors.find(c.prog()), std::string::npos) << r.errors;
        const std::vector<RecordedBox> boxes = c.boxes();
        if (!k.with_box) {
            EXPECT_TRUE(boxes.empty());
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].box.icon, Icon::Error);
        EXPECT_EQ(boxes[0].box.title, "Quadrel");
        EXPECT_EQ(boxes[0].box.text.rfind(texts::kSettingsUnreadable, 0), 0u) << boxes[0].box.text;
    }
}

}  // namespace
}  // namespace console::testing
