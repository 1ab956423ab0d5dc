// The dispatcher, copied with the recorder into a program directory of its own and run there.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <set>
#include <thread>

#include "neighbours/tests/spawn.h"
#include "platform/lock.h"
#include "platform/profile.h"

namespace neighbours_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kPatience = 30s;  // generous: the sanitizers slow every start

class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(staged("Tesmurak.exe"), dir() / "Tesmurak.exe");
        fs::copy_file(VARNHOLT_RECORDER, dir() / "recorder");
    }
    fs::path dir() const { return temp_.path(); }
    std::string ini() const { return (dir() / "Tesmurak.ini").string(); }
    void configure(const std::string& program, const std::string& interval = "20") const {
        ASSERT_TRUE(platform::profile::write(ini(), "Varnholt", "Program", program));
        ASSERT_TRUE(platform::profile::write(ini(), "Varnholt", "Interval", interval));
    }
    std::unique_ptr<Started> start() const {
        auto started =
            std::make_unique<Started>(std::vector<std::string>{(dir() / "Tesmurak.exe").string()});
        EXPECT_TRUE(started->ok()) << started->error();
        return started;
    }
    std::vector<std::string> records() const {
        std::vector<std::string> lines;
        const std::string text = read_file(dir() / "record.txt");
        for (std::size_t pos = 0, end; (end = text.find('\n', pos)) != std::string::npos;
             pos = end + 1)
            lines.push_back(text.substr(pos, end - pos));
        return lines;
    }
    bool wait_for_records(std::size_t n) const {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (records().size() < n)
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            else
                std::this_thread::sleep_for(10ms);
        return true;
    }
    // Makes the stop request and waits for the dispatcher to end.
    int stop(Started& dispatcher) const {
        write_file(dir() / "tesmurak.sem", "");
        return dispatcher.wait();
    }

    TempDir temp_;
};

TEST_F(DispatcherTest, StartsTheProgramAgainAndAgainUntilTheStopRequest) {
    configure("recorder");
    auto dispatcher = start();
    ASSERT_TRUE(wait_for_records(3));

    const std::string lock = (dir() / "tesmurak.lck").string();
    EXPECT_EQ(platform::probe_lock(lock), platform::ProbeResult::Refused);
    const Finished second = run({(dir() / "Tesmurak.exe").string()});
    EXPECT_EQ(second.code, 1) << "a second dispatcher ends at once";

    EXPECT_EQ(stop(*dispatcher), 0);
    EXPECT_FALSE(fs::exists(dir() / "tesmurak.sem"));
    EXPECT_EQ(platform::probe_lock(lock), platform::ProbeResult::Deleted);

    std::set<std::string> pids;
    for (const std::string& line : records()) {
        EXPECT_NE(line.find("lock_fds=0"), std::string::npos)
            << "the lock went to the child: " << line;
        pids.insert(line.substr(0, line.find(' ', 6)));
    }
    EXPECT_EQ(pids.size(), records().size()) << "each record from a start of its own";
}

// How the program is named, and a stop request left from before the start.
TEST_F(DispatcherTest, FindsTheProgramAndIgnoresAStaleStopRequest) {
    const struct {
        const char* what;
        std::string program;
        bool stale_stop;
    } cases[] = {
        {"name in its own directory", "recorder", false},
        {"absolute path", (dir() / "recorder").string(), false},
        {"name in other case", "RECORDER", false},
        {"stop request from before", "recorder", true},
    };
    for (const auto& c : cases) {
        fs::remove(dir() / "record.txt");
        configure(c.program);
        if (c.stale_stop) write_file(dir() / "tesmurak.sem", "");
        auto dispatcher = start();
        EXPECT_TRUE(wait_for_records(1)) << c.what;
        EXPECT_EQ(stop(*dispatcher), 0) << c.what;
    }
}

TEST_F(DispatcherTest, EndsWithOneAndReleasesTheLockWhenNoProgramIsNamed) {
    for (const bool ini_exists : {false, true}) {
        if (ini_exists) configure("");
        const Finished f = run({(dir() / "Tesmurak.exe").string()});
        EXPECT_EQ(f.code, 1) << ini_exists;
        EXPECT_NE(f.err.find("no [Varnholt] Program"), std::string::npos) << f.err;
        EXPECT_EQ(platform::probe_lock((dir() / "tesmurak.lck").string()),
                  platform::ProbeResult::Deleted);
    }
}

TEST_F(DispatcherTest, KeepsGoingWhileTheProgramCannotStartAndReadsTheEntryAnew) {
    configure("missing-program");
    auto dispatcher = start();
    std::this_thread::sleep_for(100ms);
    configure("recorder");
    EXPECT_TRUE(wait_for_records(1));
    EXPECT_EQ(stop(*dispatcher), 0);
}

// Over an idle queue the program is started at the pause's end only (20 minutes by default, so
// that the report log keeps a caught virus for a week); a message claimed meanwhile, or a new
// update set, starts it at once; a message the last start left claimed does not.
TEST_F(DispatcherTest, StartsAtOnceForWorkAndRarelyWhenIdle) {
    configure("recorder", "");  // the default pause
    fs::create_directories(dir() / "queue1");
    fs::create_directories(dir() / "queue2");
    ASSERT_TRUE(platform::profile::write((dir() / "VARNHOLT.INI").string(), "General",
                                         "InputMailDirectory", " queue1 , " + (dir() / "queue2").string()));
    auto dispatcher = start();
    ASSERT_TRUE(wait_for_records(1));

    constexpr auto kIdle = 3s;
    const auto idle_begin = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kIdle);
    const std::size_t idle_starts = records().size();
    const double minutes =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - idle_begin).count() / 60;
    EXPECT_EQ(idle_starts, 1u) << "started again over an idle queue";
    std::cout << "[ figures  ] idle queue: " << idle_starts - 1 << " start(s) after the first in "
              << minutes * 60 << " s (" << (idle_starts - 1) / minutes << " a minute)\n";

    const struct {
        const char* what;
        fs::path file;
    } work[] = {
        {"a message claimed in the first queue directory", dir() / "queue1" / "A0000001.MS_"},
        {"a message claimed in the second queue directory", dir() / "queue2" / "a0000002.ms_"},
        {"a new update set", dir() / "download.sem"},
    };
    std::size_t expected = idle_starts;
    for (const auto& w : work) {
        const auto claimed = std::chrono::steady_clock::now();
        write_file(w.file, "x");
        EXPECT_TRUE(wait_for_records(++expected)) << w.what;
        const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - claimed);
        std::cout << "[ figures  ] " << w.what << ": started after " << taken.count() << " ms\n";
    }
    // What came while a start ran is work for one more start; what the starts left (the claimed
    // messages, download.sem) is then no new work.
    // On a loaded machine that one more start may come late: the starts have settled once 2 s
    // pass without one.
    std::size_t settled = records().size();
    for (int look = 0; look < 10; ++look) {
        std::this_thread::sleep_for(2s);
        if (records().size() == settled) break;
        settled = records().size();
    }
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(records().size(), settled) << "started again for work already taken";

    EXPECT_EQ(stop(*dispatcher), 0);
}

}  // namespace
}  // namespace neighbours_test
