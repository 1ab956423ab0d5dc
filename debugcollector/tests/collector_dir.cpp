#include "debugcollector/tests/collector_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/profile.h"

extern char** environ;

namespace debugcollector::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void set_mtime(const std::string& path, std::int64_t seconds) {
    struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

Outcome run_process(const std::vector<std::string>& argv, const std::string& cwd,
                    const std::vector<std::string>& extra_env, std::chrono::milliseconds limit) {
    Outcome o;
    char out_name[] = "/tmp/vh_dc_out_XXXXXX";
    const int out_fd = ::mkostemp(out_name, O_CLOEXEC);
    if (out_fd < 0) return o;
    ::unlink(out_name);

    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
    for (const std::string& e : extra_env) {
        const std::string name = e.substr(0, e.find('=') + 1);
        std::erase_if(env_store, [&](const std::string& s) { return s.rfind(name, 0) == 0; });
        env_store.push_back(e);
    }
    std::vector<char*> envp, args;
    for (std::string& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    posix_spawn_file_actions_adddup2(&fa, out_fd, 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (spawned == 0) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        for (;;) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                o.finished = true;
                break;
            }
            if (r < 0 && errno != EINTR) break;
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ::lseek(out_fd, 0, SEEK_SET);
    char buf[4096];
    for (ssize_t n; (n = ::read(out_fd, buf, sizeof buf)) > 0;) o.output.append(buf, static_cast<std::size_t>(n));
    ::close(out_fd);
    return o;
}

namespace {

const std::string kUnzip = "/usr/bin/unzip";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The rows between the two dashed lines of unzip's listings.
std::vector<std::string> listing_rows(const std::string& text) {
    std::vector<std::string> rows;
    int dashes = 0;
    for (const std::string& line : lines_of(text)) {
        if (line.rfind("--------", 0) == 0) {
            ++dashes;
            continue;
        }
        if (dashes == 1) rows.push_back(line);
    }
    return rows;
}

// The text after the first `fields` blank-separated fields of a row.
std::string after_fields(const std::string& row, int fields, std::vector<std::string>* taken) {
    std::size_t pos = 0;
    for (int i = 0; i < fields; ++i) {
        pos = row.find_first_not_of(' ', pos);
        const std::size_t end = row.find(' ', pos);
        if (taken) taken->push_back(row.substr(pos, end - pos));
        pos = end;
    }
    pos = row.find_first_not_of(' ', pos);
    return pos == std::string::npos ? std::string() : row.substr(pos);
}

}  // namespace

std::vector<std::string> unzip_names(const std::string& archive) {
    std::vector<std::string> names;
    for (const std::string& row : listing_rows(run_process({kUnzip, "-l", archive}).output))
        names.push_back(after_fields(row, 3, nullptr));
    return names;
}

Outcome unzip_test(const std::string& archive) { return run_process({kUnzip, "-t", archive}); }

std::string unzip_member(const std::string& archive, const std::string& entry) {
    return run_process({kUnzip, "-p", archive, entry}).output;
}

std::string unzip_all(const std::string& archive) {
    return run_process({kUnzip, "-p", archive}).output;
}

std::vector<std::pair<std::string, std::string>> unzip_methods(const std::string& archive) {
    std::vector<std::pair<std::string, std::string>> methods;
    for (const std::string& row : listing_rows(run_process({kUnzip, "-v", archive}).output)) {
        std::vector<std::string> fields;
        const std::string name = after_fields(row, 7, &fields);
        methods.emplace_back(name, fields[1]);
    }
    return methods;
}

TempRoot::TempRoot() {
    std::string tmpl = (fs::temp_directory_path() / "debugcollector_XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path_ = fs::canonical(tmpl).string();
}

TempRoot::~TempRoot() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

namespace {

std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

CollectorDir::CollectorDir() {
    for (const std::string& d : {prog(), logs(), logs() + "/old", logs() + "/dir.log", host(),
                                 vpop3(), queue(), registry()})
        fs::create_directories(d);
    const std::string stage = VARNHOLT_STAGE_DIR;
    fs::copy_file(stage + "/Dorvikan.exe", path("Dorvikan.exe"));
    fs::copy_file(stage + "/Garnofel.exe", path("Garnofel.exe"));

    write_file(ini(), crlf("[General]\n"
                           "ReportDirectory=" + logs() + "\n"
                           "AdminEmailID=admin@example.org\n"
                           "VarnholtPInfo=1.0\n"
                           "LocalDomain=example.org\n"
                           "AppPath=" + host() + "\n"
                           "[Config]\n"
                           "FtpHost=ftp.example.org\n"
                           "FTPProxyPassword=ftp-secret\n"
                           "HTTPProxyPassword=http-secret\n"
                           "SocksPassword=socks-secret\n"
                           "Password=anon-secret\n"));
    write_file(path("Garnofel.ini"), crlf("[Delivery]\nDirectory=../queue\n"));
    write_file(path("readme.txt"), crlf("Read me.\n"));
    write_file(path("Dorvikan.zip"), "an older archive");

    write_file(logs() + "/REPORT.LOG", crlf("12/05/2024 09:41 scanned 3 messages\n"));
    write_file(logs() + "/notes.txt", crlf("notes\n"));
    write_file(logs() + "/old/inner.log", crlf("not gathered: below the directory\n"));
    fs::create_symlink(host() + "/QUILLET.INI", logs() + "/link.log");

    write_file(host() + "/QUILLET.INI", crlf("[Directories]\nLocalQ=" + queue() +
                                             "\n[Accounts]\nPassword=host-secret\n"));
    write_file(host() + "/userlist.dat", crlf("user1 1 2\n"));
    write_file(host() + "/domains.dat", crlf("[example.org]\n"));

    // The directory the collector is started in: a skipped adder must not gather these.
    write_file(root() + "/stray.dat", "stray");
    write_file(root() + "/stray.ini", crlf("[Stray]\n"));

    write_file(vpop3() + "/vpop3.log", crlf("vpop3 log\n"));
    write_file(vpop3() + "/users.dat", crlf("users\n"));

    write_file(registry() + "/HKEY_LOCAL_MACHINE.reg",
               crlf("REGEDIT4\n\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ExampleVendor]\n"
                    "\"Version\"=\"2.1\"\n\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ExampleVendor\\VPOP3]\n"
                    "\"BasePath\"=\"  " + vpop3() + "  \"\n"
                    "\"SmtpPassword\"=\"reg-secret\"\n\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OtherVendor]\n"
                    "\"Password\"=\"other-secret\"\n"));
}

std::string CollectorDir::entry(std::string_view relative) const {
    return root().substr(1) + "/" + std::string(relative);
}

std::string CollectorDir::relative(std::string_view entry) const {
    const std::string prefix = root().substr(1) + "/";
    return entry.rfind(prefix, 0) == 0 ? std::string(entry.substr(prefix.size())) : "<outside>/" + std::string(entry);
}

void CollectorDir::set(const char* key, std::optional<std::string> value) {
    if (value)
        platform::profile::write(ini(), "General", key, std::string_view(*value));
    else
        platform::profile::write(ini(), "General", key, std::nullopt);
}

void CollectorDir::answer(const std::vector<std::string>& buttons) {
    std::string text;
    for (const std::string& b : buttons) text += b + "\n";
    write_file(root() + "/answers.txt", text);
}

Outcome CollectorDir::run(const std::vector<std::string>& wrapper) {
    if (!fs::exists(root() + "/answers.txt")) answer({});
    std::vector<std::string> argv = wrapper;
    argv.push_back(path("Dorvikan.exe"));
    fs::create_directories(tmp());
    return run_process(argv, root(),
                       {"QT_QPA_PLATFORM=offscreen", "TMPDIR=" + tmp(),
                        "VARNHOLT_MESSAGEBOX_ANSWERS=" + root() + "/answers.txt",
                        "VARNHOLT_MESSAGEBOX_RECORD=" + root() + "/boxes.txt",
                        "VARNHOLT_REGISTRY_DIR=" + registry()});
}

std::string CollectorDir::run_directory() const {
    std::vector<std::string> dirs;
    for (const auto& e : fs::directory_iterator(tmp()))
        if (e.path().filename().string().rfind("Dorvikan-", 0) == 0) dirs.push_back(e.path().string());
    return dirs.size() == 1 ? dirs[0] : std::string();
}

std::vector<platform::qt::RecordedBox> CollectorDir::boxes() const {
    return platform::qt::read_records(root() + "/boxes.txt");
}

std::vector<std::string> CollectorDir::queue_files() const {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(queue())) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

bool CollectorDir::wait_for_mail_log(const std::string& log) const {
    const auto deadline = std::chrono::steady_clock::now() + kMailLimit;
    while (read_file(root() + "/" + log).find("Garnofel.exe:") == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

}  // namespace debugcollector::testing
