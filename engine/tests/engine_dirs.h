// A temporary program directory with the built engine beside a host directory laid out by the
// host stand-in, for tests that run Varnholt.exe as a process: the one program-directory fixture
// of the engine tests, as a plain object (one per case of a table) and as a test fixture.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine_process.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "test_support.h"

namespace engine::testing {

class ProgramDirs {
public:
    // `host_options` are those of `quillet-host setup`.
    explicit ProgramDirs(const std::vector<std::string>& host_options = {
                             "--version", "3.1", "--domain", "example.org"}) {
        namespace fs = std::filesystem;
        fs::create_directories(program);
        const fs::path stage = VARNHOLT_STAGE_DIR;
        fs::copy_file(stage / "Varnholt.exe", program + "/Varnholt.exe");
        fs::copy_file(stage / "VERINFO.INI", program + "/VERINFO.INI");
        setup_host(host_options);
        set("General", "apppath", host);
        set("General", "InputMailDirectory", local_q + "," + remote_q);
    }
    ProgramDirs(const ProgramDirs&) = delete;
    ProgramDirs& operator=(const ProgramDirs&) = delete;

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
        // The fake is built beside the program directory, in build/<preset>/testing/.
        fs::copy_file(fs::path(VARNHOLT_STAGE_DIR).parent_path() / "testing" / "AVPDOS32-fake" /
                          "AVPDOS32.EXE",
                      program + "/AVPLITE/AVPDOS32.EXE", fs::copy_options::overwrite_existing);
        write_raw(program + "/AVPLITE/fake.ini", fake_ini);
    }

    // The staged mail sender Garnofel.exe, which delivers every mail into the host's LocalQ.
    void install_mail_sender() {
        std::filesystem::copy_file(std::string(VARNHOLT_STAGE_DIR) + "/Garnofel.exe",
                                   program + "/Garnofel.exe",
                                   std::filesystem::copy_options::overwrite_existing);
    }

    // A warning section switched on with its shipped template and the subject given.
    void warning_section(const std::string& section, const std::string& subject) {
        const std::string file = shipped_template(section);
        std::filesystem::copy_file(std::string(VARNHOLT_STAGE_DIR) + "/" + file,
                                   program + "/" + file,
                                   std::filesystem::copy_options::overwrite_existing);
        set(section, "Enabled", "1");
        set(section, "Filename", file);
        set(section, "Subject", subject);
    }
    // The mail sender and the warning sections named, each with its own name as its subject.
    void warning_sections(std::initializer_list<const char*> sections) {
        install_mail_sender();
        for (const char* section : sections) warning_section(section, section);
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

// The program directory as a test fixture, laid out before SetUp.
class EngineDirs : public ::testing::Test, public ProgramDirs {
protected:
    using ProgramDirs::ProgramDirs;
};

}  // namespace engine::testing
