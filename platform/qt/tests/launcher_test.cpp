#include "platform/qt/launcher.h"

#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "platform/tests/temp_dir.h"
#include <sstream>

namespace platform::qt {
namespace {

namespace fs = std::filesystem;

// Upper bound for a started child to do its work and end.
constexpr int kChildWaitMs = 60000;

// A directory of the test's own, with a file's path in it.
struct TempDir : platform::testing::TempDir {
    TempDir() : platform::testing::TempDir("vh-launch") {}
    std::string file(const char* name) const { return *this / name; }
};

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A script that writes each argument it gets on a line of its own into `out`.
std::string argument_recorder(const TempDir& dir, const std::string& out) {
    const std::string path = dir.file("record-args");
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << out
                        << ".tmp' && mv '" << out << ".tmp' '" << out << "'\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

TEST(OpenCommand, RefusesWhatTheOpenerWouldTakeForAnOption) {
    struct Case {
        const char* target;
        bool accepted;
    } cases[] = {
        {"/opt/varnholt/readme.txt", true},
        {"http://www.example.test/", true},
        {"mailto:support@example.test", true},
        {"", false},
        {"-h", false},
        {"--manual", false},
    };
    for (const auto& c : cases) {
        auto argv = open_command(c.target);
        EXPECT_EQ(argv.ok(), c.accepted) << c.target;
        if (argv) {
            EXPECT_EQ(argv.value(), (std::vector<std::string>{open_program(), c.target}));
        }
    }
}

TEST(ProcessLauncher, PassesArgumentsUnchangedAndReapsTheChild) {
    TempDir dir;
    const std::string out = dir.file("args.txt");
    ProcessLauncher launcher;
    const std::vector<std::string> args = {"a b", "\"quoted\"", "$(touch x)", "; rm -rf /", ""};
    std::vector<std::string> argv = {argument_recorder(dir, out)};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_TRUE(launcher.start(argv));

    ASSERT_TRUE(QTest::qWaitFor([&] { return launcher.running() == 0; }, kChildWaitMs));
    EXPECT_EQ(read_text(out), "a b\n\"quoted\"\n$(touch x)\n; rm -rf /\n\n");
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "x"));
}

TEST(ProcessLauncher, AProgramThatCannotStartIsAnError) {
    ProcessLauncher launcher;
    Status s = launcher.start({"/nonexistent/program.exe"});
    EXPECT_FALSE(s);
    EXPECT_FALSE(s.error().text.empty());
    EXPECT_FALSE(launcher.start({}));
    EXPECT_EQ(launcher.running(), 0u);
}

TEST(ProcessLauncher, OpenGoesThroughTheOpener) {
    TempDir dir;
    const std::string out = dir.file("opened.txt");
    ::setenv("VARNHOLT_OPEN_PROGRAM", argument_recorder(dir, out).c_str(), 1);
    ProcessLauncher launcher;
    Status s = launcher.open("/opt/varnholt/help file.txt");
    ::unsetenv("VARNHOLT_OPEN_PROGRAM");
    ASSERT_TRUE(s) << s.error().text;
    ASSERT_TRUE(QTest::qWaitFor([&] { return launcher.running() == 0; }, kChildWaitMs));
    EXPECT_EQ(read_text(out), "/opt/varnholt/help file.txt\n");
    EXPECT_FALSE(launcher.open("-x"));
}

// A script standing in for the opener: records its working directory and ends with `code`.
std::string scripted_opener(const TempDir& dir, const std::string& out, int code) {
    const std::string path = dir.file("opener");
    std::ofstream(path) << "#!/bin/sh\npwd > '" << out << ".tmp' && mv '" << out << ".tmp' '"
                        << out << "'\nexit " << code << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

TEST(ProcessLauncher, AnOpenerThatFailsLaterIsReportedWithItsTarget) {
    struct Case {
        int code;
        bool reported;
    } cases[] = {{0, false}, {3, true}, {4, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        TempDir dir;
        const std::string out = dir.file("cwd.txt");
        fs::create_directory(fs::path(dir.path()) / "work");
        ::setenv("VARNHOLT_OPEN_PROGRAM", scripted_opener(dir, out, c.code).c_str(), 1);
        ProcessLauncher launcher;
        std::vector<std::pair<std::string, std::string>> reports;
        launcher.on_open_failed = [&](const std::string& target, const Error& why) {
            reports.emplace_back(target, why.text);
        };
        StartOptions options;
        options.working_directory = (fs::path(dir.path()) / "work").string();
        const Status s = launcher.open("/opt/varnholt/vhquillet.hlp", options);
        ::unsetenv("VARNHOLT_OPEN_PROGRAM");
        ASSERT_TRUE(s) << s.error().text;
        ASSERT_TRUE(QTest::qWaitFor([&] { return launcher.running() == 0; }, kChildWaitMs));
        EXPECT_EQ(read_text(out), options.working_directory + "\n");
        ASSERT_EQ(reports.size(), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_EQ(reports[0].first, "/opt/varnholt/vhquillet.hlp");
            EXPECT_EQ(reports[0].second, opener_failure(c.code).text);
        }
    }
}

TEST(ProcessLauncher, AFailingProgramStartedPlainlyIsNotAnOpenFailure) {
    ProcessLauncher launcher;
    bool reported = false;
    launcher.on_open_failed = [&](const std::string&, const Error&) { reported = true; };
    ASSERT_TRUE(launcher.start({"/bin/false"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return launcher.running() == 0; }, kChildWaitMs));
    EXPECT_FALSE(reported);
}

}  // namespace
}  // namespace platform::qt
