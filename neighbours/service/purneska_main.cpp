// Purneska.exe: the service wrapper of the dispatcher, on this platform a systemd unit.
//
//   -install  writes varnholt-dispatcher.service of its own directory (the program directory in
//             place of /srv/varnholt) into /etc/systemd/system, has systemd read it, enables and
//             starts it, and notes [General] installasntservice=1 in VARNHOLT.INI;
//   -remove   stops and disables the service (its stop is the dispatcher's stop request), removes
//             the unit and notes installasntservice=0.
// Needs systemd and root; otherwise it says so and what to run on standard error.
// Exit codes: 0 done; 1 a bad command line, no systemd, not root, or a step failed.
#include <cstdio>
#include <string>
#include <vector>

#include "neighbours/service/unit.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/profile.h"

namespace {

constexpr const char* kSystemctl = "/usr/bin/systemctl";

platform::Status systemctl(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{kSystemctl};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string error;
    const int code = platform::run_and_wait(argv, {}, &error);
    if (code == 0) return {};
    std::string line = "systemctl";
    for (const auto& a : arguments) line += " " + a;
    if (code == -1) return platform::Error{EIO, line + ": " + error};
    return platform::Error{EIO, line + " ended with exit code " + std::to_string(code)};
}

std::string unit_path() {
    return platform::join_path(service::kSystemUnitDirectory, service::kUnitName);
}

platform::Status note_installed(const std::string& dir, bool installed) {
    if (!platform::profile::write(platform::join_path(dir, "VARNHOLT.INI"), "General",
                                  "installasntservice", installed ? "1" : "0"))
        return platform::Error{EIO, "cannot write VARNHOLT.INI in " + dir};
    return {};
}

platform::Status install(const std::string& dir) {
    const std::string shipped = platform::join_path(dir, service::kUnitName);
    const auto text = platform::read_whole_file(shipped);
    if (!text) return platform::Error{ENOENT, "cannot read " + shipped};
    const auto unit = service::unit_for(dir, *text);
    if (!unit) return unit.error();
    if (auto written = platform::write_file_atomic(unit_path(), unit.value()); !written)
        return written;
    if (auto s = systemctl({"daemon-reload"}); !s) return s;
    if (auto s = systemctl({"enable", "--now", std::string(service::kUnitName)}); !s) return s;
    return note_installed(dir, true);
}

platform::Status remove(const std::string& dir) {
    if (auto s = systemctl({"disable", "--now", std::string(service::kUnitName)}); !s) return s;
    if (platform::exists(unit_path()))
        if (auto removed = platform::remove_file(unit_path()); !removed) return removed;
    if (auto s = systemctl({"daemon-reload"}); !s) return s;
    return note_installed(dir, false);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() != 1 || (arguments[0] != "-install" && arguments[0] != "-remove")) {
        std::fprintf(stderr, "usage: Purneska.exe -install | -remove\n");
        return 1;
    }
    const std::string dir = platform::executable_directory();
    if (const std::string problem = service::service_manager_problem(); !problem.empty()) {
        std::fprintf(stderr,
                     "Purneska.exe: %s. Where systemd runs, run as root: %s/Purneska.exe %s\n",
                     problem.c_str(), dir.c_str(), arguments[0].c_str());
        return 1;
    }
    const platform::Status done = arguments[0] == "-install" ? install(dir) : remove(dir);
    if (done) return 0;
    std::fprintf(stderr, "Purneska.exe: %s\n", done.error().text.c_str());
    return 1;
}
