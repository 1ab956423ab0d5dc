// The program directory as shipped: no test stand-in in it, the starter, the hidden-window host
// and the service wrapper that do their job without records, and the dispatcher's systemd unit.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "neighbours/service/unit.h"
#include "neighbours/tests/spawn.h"
#include "platform/lock.h"
#include "platform/process.h"
#include "platform/profile.h"

namespace neighbours_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kPatience = 30s;  // generous: the sanitizers slow every start

// The stage of this build is the program directory the shipped target lays out: every file in
// it, and not one that records its starts for a test (the recorders write starts.txt).
TEST(ShippedStage, HoldsNoTestStandIn) {
    const fs::path stage = VARNHOLT_STAGE_DIR;
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(stage)) {
        const std::string relative = fs::relative(entry.path(), stage).string();
        EXPECT_NE(entry.path().filename(), "testing") << relative;
        if (!entry.is_regular_file()) continue;
        files.push_back(relative);
        EXPECT_EQ(read_file(entry.path()).find("starts.txt"), std::string::npos)
            << relative << " records its starts";
    }
    for (const char* program : {"Tesmurak.exe", "Yorbat.exe", "Falmord.exe", "Purneska.exe",
                                "varnholt-dispatcher.service"})
        EXPECT_NE(std::find(files.begin(), files.end(), program), files.end()) << program;
    // Stand-ins of programs that are not built: their menu items say they are missing.
    for (const char* program : {"Irvesk.exe", "Chavorin.exe"})
        EXPECT_EQ(std::find(files.begin(), files.end(), program), files.end()) << program;
}

class StarterTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"Tesmurak.exe", "Yorbat.exe", "Falmord.exe"})
            fs::copy_file(staged(program), dir() / program);
        write_file(dir() / "Tesmurak.ini", "[Varnholt]\r\nProgram=/bin/true\r\nInterval=100\r\n");
    }
    void TearDown() override {
        // A dispatcher a failed case left running is stopped.
        write_file(dir() / "tesmurak.sem", "");
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (platform::probe_lock((dir() / "tesmurak.lck").string()) ==
                   platform::ProbeResult::Refused &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
    }
    fs::path dir() const { return temp_.path(); }
    bool wait_for_lock(platform::ProbeResult wanted) const {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (platform::probe_lock((dir() / "tesmurak.lck").string()) != wanted) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    TempDir temp_;
};

// The starter ("-d" alike) and the hidden-window host start the dispatcher, which keeps running
// after they end, and leave no record.
TEST_F(StarterTest, StartTheDispatcherAndRecordNothing) {
    const struct {
        const char* what;
        std::vector<std::string> argv;
    } starts[] = {
        {"Yorbat.exe", {(dir() / "Yorbat.exe").string()}},
        {"Yorbat.exe -d", {(dir() / "Yorbat.exe").string(), "-d"}},
        {"Falmord.exe", {(dir() / "Falmord.exe").string(), (dir() / "Tesmurak.exe").string()}},
    };
    for (const auto& s : starts) {
        SCOPED_TRACE(s.what);
        // Waited for without pipes: the dispatcher keeps the starter's standard error.
        EXPECT_EQ(platform::run_and_wait(s.argv), 0);
        EXPECT_TRUE(wait_for_lock(platform::ProbeResult::Refused)) << "the dispatcher runs";
        write_file(dir() / "tesmurak.sem", "");
        EXPECT_TRUE(wait_for_lock(platform::ProbeResult::Deleted)) << "the dispatcher ended";
    }
    EXPECT_FALSE(fs::exists(dir() / "starts.txt"));
    EXPECT_FALSE(fs::exists(dir() / "dispatchers.txt"));
    const Finished bad = run({(dir() / "Falmord.exe").string(), "Tesmurak.exe"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.err.find("not an absolute path"), std::string::npos) << bad.err;
}

// Where systemd does not run (or the wrapper is not root) the wrapper says so and what to run,
// and changes nothing.
TEST(ServiceWrapper, WithoutTheServiceManagerSaysWhatToRun) {
    const std::string problem = service::service_manager_problem();
    if (problem.empty()) GTEST_SKIP() << "systemd runs and this is root: a run would install";
    TempDir temp;
    fs::copy_file(staged("Purneska.exe"), temp.path() / "Purneska.exe");
    fs::copy_file(staged("varnholt-dispatcher.service"), temp.path() / "varnholt-dispatcher.service");
    for (const char* option : {"-install", "-remove"}) {
        const Finished f = run({(temp.path() / "Purneska.exe").string(), option});
        EXPECT_EQ(f.code, 1) << option;
        EXPECT_NE(f.err.find(problem), std::string::npos) << f.err;
        EXPECT_NE(f.err.find((temp.path() / "Purneska.exe").string() + " " + option),
                  std::string::npos)
            << f.err;
    }
    EXPECT_EQ(entries(temp.path()),
              (std::vector<std::string>{"Purneska.exe", "varnholt-dispatcher.service"}));
}

TEST(DispatcherUnit, IsWrittenForTheProgramDirectoryAndPassesVerify) {
    const std::string shipped = read_file(staged("varnholt-dispatcher.service"));
    EXPECT_EQ(shipped, read_file(VARNHOLT_UNIT_SOURCE));
    const std::string stage = fs::path(VARNHOLT_STAGE_DIR).lexically_normal().string();
    const auto unit = service::unit_for(stage, shipped);
    ASSERT_TRUE(unit) << unit.error().text;
    EXPECT_EQ(unit.value().find("/srv/varnholt"), std::string::npos);
    EXPECT_NE(unit.value().find("ExecStart=" + stage + "/Tesmurak.exe\n"), std::string::npos);
    EXPECT_NE(unit.value().find("WorkingDirectory=" + stage + "\n"), std::string::npos);
    EXPECT_NE(unit.value().find("touch " + stage + "/tesmurak.sem"), std::string::npos);
    EXPECT_NE(unit.value().find("Restart=on-failure\n"), std::string::npos);

    for (const char* refused : {"/srv/var holt", "/srv/it's", "/srv/100%", "/srv/$HOME"})
        EXPECT_FALSE(service::unit_for(refused, shipped)) << refused;

    if (!fs::exists("/usr/bin/systemd-analyze")) GTEST_SKIP() << "no systemd-analyze here";
    TempDir temp;
    const fs::path file = temp.path() / std::string(service::kUnitName);
    write_file(file, unit.value());
    const Finished verified = run({"/usr/bin/systemd-analyze", "verify", file.string()});
    EXPECT_EQ(verified.code, 0) << verified.out << verified.err;
    EXPECT_EQ(verified.err.find(std::string(service::kUnitName)), std::string::npos)
        << "a complaint about the unit: " << verified.err;
}

}  // namespace
}  // namespace neighbours_test
