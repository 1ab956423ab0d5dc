// A temporary program directory with the built engine beside a host directory laid out by the
// host stand-in, for tests that run Varnholt.exe as a process.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine_process.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "test_support.h"

namespace engine::testing {

class EngineDirs : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        fs::create_directories(program);
        const fs::path stage = VARNHOLT_STAGE_DIR;
        fs::copy_file(stage / "Varnholt.exe", program + "/Varnholt.exe");
        fs::copy_file(stage / "VERINFO.INI", program + "/VERINFO.INI");
        setup_host({"--version", "3.1", "--domain", "example.org"});
        set("General", "apppath", host);
        set("General", "InputMailDirectory", local_q + "," + remote_q);
    }

    // The antivirus engine of the build: AVPLITE/ with its signature file, as the build lays
    // out the program directory. Messages with attachments are not given back unscanned.
    void install_antivirus() {
        std::filesystem::copy(std::string(VARNHOLT_STAGE_DIR) + "/AVPLITE", program + "/AVPLITE",
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
    }

    // The scripted fake in place of the antivirus engine, in AVPLITE/ with its script.
    void install_fake(const std::string& fake_ini) {
        namespace fs = std::filesystem;
        fs::create_directories(program + "/AVPLITE");
        fs::copy_file(fs::path(VARNHOLT_STAGE_DIR) / "testing" / "AVPDOS32-fake" / "AVPDOS32.EXE",
                      program + "/AVPLITE/AVPDOS32.EXE", fs::copy_options::overwrite_existing);
        write_raw(program + "/AVPLITE/fake.ini", fake_ini);
    }

    // `quillet-host setup <host> <options>`: QUILLET.INI, queues, mailboxes and data files.
    void setup_host(std::vector<std::string> options) {
        std::vector<std::string> argv{std::string(VARNHOLT_STAGE_DIR) + "/quillet-host", "setup",
                                      host};
        argv.insert(argv.end(), options.begin(), options.end());
        std::string error;
        ASSERT_EQ(platform::run_and_wait(argv, {}, &error), 0) << error;
    }

    void set(const std::string& section, const std::string& key, const std::string& value) {
        ASSERT_TRUE(platform::profile::write(settings, section, key, value).ok());
    }
    std::string setting(const std::string& section, const std::string& key) {
        return platform::profile::read(settings, section, key, "<missing>");
    }

    Finished run(const std::vector<std::string>& args = {},
                 const std::optional<std::string>& input = "",
                 const std::map<std::string, std::string>& env = {}) {
        EngineProcess engine(program, args, input, env);
        EXPECT_TRUE(engine.started());
        return engine.wait();
    }
    std::string report() { return read_raw(program + "/REPORT.LOG"); }
    bool reported(const std::string& text) { return report().find(text) != std::string::npos; }

    TempDir root;
    std::string program = root / "prog";
    std::string host = root / "host";
    std::string local_q = host + "/LocalQ";
    std::string remote_q = host + "/RemoteQ";
    std::string settings = program + "/VARNHOLT.INI";
};

}  // namespace engine::testing
