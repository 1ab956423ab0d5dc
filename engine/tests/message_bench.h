// An engine run context in a temporary directory, for tests that call the queue pass's stages
// in-process: a program directory with an empty settings file and a fixed own-mail key, a work
// directory, a queue directory, and a host directory whose local domains are example.org (host
// domain), mail.example.org (outbound domain), translated.example (translat.dat) and
// sister.example (domains.dat). Work-file names are drawn from a fixed seed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/base/run_context.h"
#include "platform/ownmail.h"
#include "platform/profile.h"
#include "test_support.h"

namespace engine::testing {

class MessageBench {
public:
    MessageBench() {
        for (const auto& d : {program_dir, work_dir, queue_dir, host_dir})
            std::filesystem::create_directories(d);
        run.run_dir = program_dir + "/";
        run.settings_file = program_dir + "/VARNHOLT.INI";
        write_raw(run.settings_file, "[General]\r\n");
        run.work_dir = work_dir;
        run.host_dir = host_dir;
        run.host_settings_file = host_dir + "/QUILLET.INI";
        run.host_domain = "example.org";
        run.outbound_domain = "mail.example.org";
        run.report.path = program_dir + "/REPORT.LOG";
        run.report.av_switch = "/WA=" + run.report.path;
        run.names.seed(kSeed);
        write_raw(host_dir + "/translat.dat",
                  "# Domain translation: alias=local domain\r\n"
                  "alias.example=@translated.example\r\n");
        write_raw(host_dir + "/domains.dat",
                  "[example.org]\r\nPostmaster=postmaster\r\n"
                  "[sister.example]\r\nPostmaster=postmaster\r\n");
        write_raw(program_dir + "/" + std::string(platform::ownmail::kKeyFileName),
                  std::string(reinterpret_cast<const char*>(own_mail_key().bytes().data()),
                              platform::ownmail::kKeyBytes));
        std::filesystem::permissions(
            program_dir + "/" + std::string(platform::ownmail::kKeyFileName),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    // The installation key the bench's program directory holds: bytes 0, 1, ..., 31.
    static platform::ownmail::Key own_mail_key(unsigned char first = 0) {
        platform::ownmail::Key key;
        for (std::size_t i = 0; i < key.bytes().size(); ++i)
            key.bytes()[i] = static_cast<unsigned char>(first + i);
        return key;
    }

    void set(std::string_view section, std::string_view key, std::string_view value) {
        (void)platform::profile::write(run.settings_file, section, key, value);
    }

    // A claimed message file in the queue directory.
    std::string claim(std::string_view name, std::string_view bytes) {
        std::string path = queue_dir + "/" + std::string(name) + ".MS_";
        write_raw(path, bytes);
        return path;
    }

    std::string report() const { return read_raw(run.report.path); }

    static constexpr unsigned kSeed = 1;

    TempDir root;
    std::string program_dir = root / "prog";
    std::string work_dir = root / "prog/TEMP";
    std::string queue_dir = root / "host/LocalQ";
    std::string host_dir = root / "host";
    RunContext run;
};

// Text with every LF that has no CR before it turned into CR LF, as the host writes its files.
inline std::string crlf(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

}  // namespace engine::testing
