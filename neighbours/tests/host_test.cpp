// The host stand-in, run as a process on a host directory of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "neighbours/tests/spawn.h"
#include "platform/files.h"
#include "platform/profile.h"

namespace neighbours_test {
namespace {

namespace fs = std::filesystem;

class HostTest : public ::testing::Test {
protected:
    fs::path hostdir() const { return temp_.path() / host_name_; }
    fs::path at(const std::string& rel) const { return hostdir() / rel; }

    Finished host(std::vector<std::string> args) const {
        args.insert(args.begin(), staged("quillet-host").string());
        return run(args);
    }
    void setup(std::vector<std::string> extra = {}) const {
        std::vector<std::string> args{"setup", hostdir().string(), "--domain", "example.org"};
        args.insert(args.end(), extra.begin(), extra.end());
        const Finished f = host(args);
        ASSERT_EQ(f.code, 0) << f.err;
    }
    // Queues a message and returns the queue file's path as printed.
    std::string queue(const std::string& q, const std::string& to,
                      std::vector<std::string> extra = {}) const {
        std::vector<std::string> args{
            "queue", hostdir().string(), q, "--from", "sender@remote.test", "--to", to};
        args.insert(args.end(), extra.begin(), extra.end());
        const Finished f = host(args);
        EXPECT_EQ(f.code, 0) << f.err;
        const std::string prefix = "queued ";
        if (f.out.rfind(prefix, 0) != 0) return {};
        return f.out.substr(prefix.size(), f.out.size() - prefix.size() - 1);
    }
    std::string settings(const std::string& section, const std::string& key) const {
        return platform::profile::read(at("QUILLET.INI").string(), section, key, "(missing)");
    }

    TempDir temp_;
    std::string host_name_ = "host";
};

// A userlist.dat field as a reader takes it: the line trimmed, then the column trimmed.
std::string column(std::string line, std::size_t start, std::size_t width) {
    const auto first = line.find_first_not_of(' ');
    line = first == std::string::npos ? ""
                                      : line.substr(first, line.find_last_not_of(' ') - first + 1);
    if (line.size() <= start) return {};
    std::string field = line.substr(start, width);
    const auto a = field.find_first_not_of(' ');
    return a == std::string::npos ? "" : field.substr(a, field.find_last_not_of(' ') - a + 1);
}

std::vector<std::string> crlf_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    for (std::size_t end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2)
        lines.push_back(text.substr(pos, end - pos));
    return lines;
}

TEST_F(HostTest, SetupLaysOutSettingsQueuesMailboxesAndDataFiles) {
    setup({"--outbound", "out.example.org", "--version", "3.5", "--user", "alice", "--multipop",
           "bob", "--translate", "alias.example.org=example.org", "--local-domain",
           "second.example.org"});
    EXPECT_EQ(settings("version", "VERSION"), "3.5");
    EXPECT_EQ(settings("Directories", "LocalQ"), at("LocalQ").string() + "/");
    EXPECT_EQ(settings("Directories", "RemoteQ"), at("RemoteQ").string() + "/");
    EXPECT_EQ(settings("Domain", "DomainName"), "example.org");
    EXPECT_EQ(settings("Special", "OutBoundDomain"), "out.example.org");
    EXPECT_EQ(settings("SMTP", "Port"), "25");
    const std::string ini = read_file(at("QUILLET.INI"));
    EXPECT_EQ(ini.front(), ';') << ini;

    for (const char* dir :
         {"LocalQ", "RemoteQ", "Mailbox/alice", "Mailbox/bob", "Mailbox/outbound"})
        EXPECT_TRUE(fs::is_directory(at(dir))) << dir;
    EXPECT_NE(read_file(at("translat.dat")).find("\r\nalias.example.org=example.org\r\n"),
              std::string::npos);
    EXPECT_EQ(platform::profile::section_names(at("domains.dat").string()),
              (std::vector<std::string>{"example.org", "second.example.org"}));
    const auto multipop = crlf_lines(read_file(at("multipop.dat")));
    ASSERT_EQ(multipop.size(), 2u);
    EXPECT_EQ(multipop[1].substr(0, multipop[1].find(',')), "bob@example.org");
    EXPECT_TRUE(platform::archive_attribute(at("multipop.dat").string()));

    for (const char* file :
         {"QUILLET.INI", "translat.dat", "domains.dat", "multipop.dat", "userlist.dat"}) {
        const std::string text = read_file(at(file));
        EXPECT_FALSE(text.empty()) << file;
        EXPECT_FALSE(has_bare_lf(text)) << file;
        EXPECT_TRUE(text.ends_with("\r\n")) << file;
    }
}

// The user list's fixed columns: mailbox name, mailbox directory and flags, by major version.
TEST_F(HostTest, UserListColumnsFollowTheHostVersion) {
    const struct {
        std::string version;
        std::size_t name, directory, flags;
    } cases[] = {{"2.5", 0, 60, 280}, {"3.0", 45, 105, 215}, {"3.5", 45, 105, 215}};
    for (const auto& c : cases) {
        setup({"--version", c.version, "--user", "alice", "--excluded-user", "carol"});
        const auto lines = crlf_lines(read_file(at("userlist.dat")));
        ASSERT_EQ(lines.size(), 2u) << c.version;
        const struct { std::string name, flag; } rows[] = {{"alice", "Y"}, {"carol", "N"}};
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(column(lines[i], c.name, 30), rows[i].name) << c.version << ": " << lines[i];
            EXPECT_EQ(column(lines[i], c.directory, 90),
                      at("Mailbox/" + rows[i].name).string() + "/")
                << c.version << ": " << lines[i];
            EXPECT_EQ(column(lines[i], c.flags, 20).substr(8, 1), rows[i].flag)
                << c.version << ": " << lines[i];
        }
    }
}

TEST_F(HostTest, SetupAgainKeepsWhatOthersWroteIntoTheSettings) {
    setup();
    const std::string ini = at("QUILLET.INI").string();
    ASSERT_TRUE(platform::profile::write(ini, "Prepost", "LocalProcess", "/opt/hook"));
    setup({"--domain", "other.example"});
    EXPECT_EQ(settings("Prepost", "LocalProcess"), "/opt/hook");
    EXPECT_EQ(settings("Domain", "DomainName"), "other.example");
    EXPECT_EQ(platform::profile::section_names(ini).size(), 6u)
        << "Version, Directories, Domain, Special, SMTP, Prepost: each once";
}

TEST_F(HostTest, QueueWritesRecipientHeaderFirstAndNumbersPastClaimedFiles) {
    setup();
    const fs::path body = temp_.path() / "body.txt";
    write_file(body, "line one\nline two\n");
    const std::string first =
        queue("LocalQ", "alice@example.org", {"--subject", "Hello", "--body-file", body.string()});
    EXPECT_EQ(first, at("LocalQ/QL1.MSG").string());
    const std::string text = read_file(first);
    EXPECT_TRUE(text.starts_with("X-QLRcpt-To: alice@example.org\r\n")) << text;
    EXPECT_NE(text.find("\r\nFrom: sender@remote.test\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nSubject: Hello\r\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\r\n\r\nline one\r\nline two\r\n")) << text;

    const fs::path eml = temp_.path() / "in.eml";
    write_file(eml, "From: x@remote.test\nSubject: raw\r\n\nbody");
    const std::string second = queue("remoteq", "bob@example.org", {"--eml", eml.string()});
    EXPECT_EQ(
        read_file(second),
        "X-QLRcpt-To: bob@example.org\r\nFrom: x@remote.test\r\nSubject: raw\r\n\r\nbody\r\n");

    ASSERT_EQ(host({"claim", hostdir().string()}).code, 0);
    // QL1 is claimed now: a new message must not take its number.
    EXPECT_EQ(queue("LocalQ", "alice@example.org"), at("LocalQ/QL2.MSG").string());
    EXPECT_EQ(entries(at("LocalQ")), (std::vector<std::string>{"QL1.LCK", "QL1.MS_", "QL2.MSG"}));
}

TEST_F(HostTest, ClaimGivesEveryQueuedFileALockAndTheClaimedExtension) {
    setup();
    queue("LocalQ", "a@example.org");
    queue("LocalQ", "b@example.org");
    queue("RemoteQ", "c@elsewhere.test");
    const std::string before = read_file(at("LocalQ/QL2.MSG"));
    const Finished f = host({"claim", hostdir().string()});
    ASSERT_EQ(f.code, 0) << f.err;
    EXPECT_EQ(entries(at("LocalQ")),
              (std::vector<std::string>{"QL1.LCK", "QL1.MS_", "QL2.LCK", "QL2.MS_"}));
    EXPECT_EQ(entries(at("RemoteQ")), (std::vector<std::string>{"QL1.LCK", "QL1.MS_"}));
    EXPECT_EQ(read_file(at("LocalQ/QL2.MS_")), before);
    EXPECT_EQ(f.out, "claimed " + at("LocalQ/QL1.MS_").string() + "\nclaimed " +
                         at("LocalQ/QL2.MS_").string() + "\nclaimed " +
                         at("RemoteQ/QL1.MS_").string() + "\n");
}

TEST_F(HostTest, ClaimNeverReplacesAClaimedFile) {
    setup();
    write_file(at("LocalQ/QL7.MS_"), "being scanned");
    write_file(at("LocalQ/QL7.MSG"), "X-QLRcpt-To: a@example.org\r\n\r\nnew\r\n");
    const Finished f = host({"claim", hostdir().string()});
    EXPECT_EQ(f.code, 1);
    EXPECT_NE(f.err.find("QL7.MSG"), std::string::npos) << f.err;
    EXPECT_EQ(read_file(at("LocalQ/QL7.MS_")), "being scanned");
    EXPECT_EQ(read_file(at("LocalQ/QL7.MSG")), "X-QLRcpt-To: a@example.org\r\n\r\nnew\r\n");
    EXPECT_FALSE(fs::exists(at("LocalQ/QL7.LCK")));
}

// What the engine does to a claimed file it lets through: back to .MSG, its lock deleted.
void give_back(const fs::path& claimed) {
    fs::path queued = claimed;
    fs::rename(claimed, queued.replace_extension(".MSG"));
    fs::remove(fs::path(claimed).replace_extension(".LCK"));
}

TEST_F(HostTest, DeliverWaitsForAQueueRunSemaphoreAndConsumesIt) {
    for (const std::string semaphore : {"PROCNOW.SEM", "procloc.sem"}) {
        host_name_ = "host-" + semaphore;
        setup({"--translate", "alias.example.org=example.org", "--user", "alice"});
        queue("LocalQ", "Alice@example.org");
        queue("LocalQ", "alice@ALIAS.example.org");
        queue("RemoteQ", "someone@elsewhere.test");
        queue("RemoteQ", "waiting@example.org");
        ASSERT_EQ(host({"claim", hostdir().string()}).code, 0);
        give_back(at("LocalQ/QL1.MS_"));
        give_back(at("LocalQ/QL2.MS_"));
        give_back(at("RemoteQ/QL1.MS_"));

        const Finished idle = host({"deliver", hostdir().string()});
        EXPECT_EQ(idle.code, 0) << semaphore;
        EXPECT_EQ(idle.out, "") << semaphore;
        EXPECT_TRUE(fs::exists(at("LocalQ/QL1.MSG"))) << semaphore;

        write_file(at(semaphore), "");
        const Finished f = host({"deliver", hostdir().string()});
        EXPECT_EQ(f.code, 0) << semaphore << ": " << f.err;
        EXPECT_FALSE(fs::exists(at(semaphore))) << semaphore;
        EXPECT_EQ(f.out, "delivered " + at("LocalQ/QL1.MSG").string() + " to " +
                             at("Mailbox/alice/QL1.MSG").string() + "\ndelivered " +
                             at("LocalQ/QL2.MSG").string() + " to " +
                             at("Mailbox/alice/QL2.MSG").string() + "\ndelivered " +
                             at("RemoteQ/QL1.MSG").string() + " to " +
                             at("Mailbox/outbound/QL1.MSG").string() + "\n")
            << semaphore;
        EXPECT_TRUE(read_file(at("Mailbox/alice/QL1.MSG"))
                        .starts_with("X-QLRcpt-To: Alice@example.org\r\n"));
        // The claimed message is the engine's until it gives it back.
        EXPECT_EQ(entries(at("RemoteQ")), (std::vector<std::string>{"QL2.LCK", "QL2.MS_"}))
            << semaphore;
        EXPECT_EQ(entries(at("LocalQ")), std::vector<std::string>{}) << semaphore;
    }
}

TEST_F(HostTest, DeliverKeepsWhatItCannotDeliver) {
    setup();
    queue("LocalQ", "../../escape@example.org");
    write_file(at("LocalQ/QL2.MSG"), "From: a@remote.test\r\n\r\nno envelope\r\n");
    queue("LocalQ", "postmaster@example.org");
    write_file(at("PROCNOW.SEM"), "");
    const Finished f = host({"deliver", hostdir().string()});
    EXPECT_EQ(f.code, 1);
    EXPECT_NE(f.err.find("kept " + at("LocalQ/QL1.MSG").string()), std::string::npos) << f.err;
    EXPECT_NE(f.err.find("kept " + at("LocalQ/QL2.MSG").string()), std::string::npos) << f.err;
    EXPECT_EQ(entries(at("LocalQ")), (std::vector<std::string>{"QL1.MSG", "QL2.MSG"}));
    EXPECT_EQ(entries(at("Mailbox/postmaster")), std::vector<std::string>{"QL1.MSG"});
    EXPECT_FALSE(fs::exists(temp_.path() / "escape"));
}

TEST_F(HostTest, DeliverConsumesTheReloadSemaphoreAlone) {
    setup();
    queue("LocalQ", "postmaster@example.org");
    write_file(at("Applynow.sem"), "");
    const Finished f = host({"deliver", hostdir().string()});
    EXPECT_EQ(f.code, 0) << f.err;
    EXPECT_FALSE(fs::exists(at("Applynow.sem")));
    EXPECT_TRUE(fs::exists(at("LocalQ/QL1.MSG"))) << "no queue run without its semaphore";
}

bool wait_for(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(path))
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

// A message is claimed once, and delivered only after the engine gave it back; one queued
// meanwhile waits for its own scan.
TEST_F(HostTest, RunClaimsEachMessageOnceAndDeliversOnlyScannedOnes) {
    setup();
    Started run({staged("quillet-host").string(), "run", hostdir().string(), "--interval", "20"});
    ASSERT_TRUE(run.ok()) << run.error();
    queue("LocalQ", "postmaster@example.org");
    ASSERT_TRUE(wait_for(at("LocalQ/QL1.MS_")));
    EXPECT_TRUE(fs::exists(at("LocalQ/QL1.LCK")));
    give_back(at("LocalQ/QL1.MS_"));
    queue("LocalQ", "postmaster@example.org");
    ASSERT_TRUE(wait_for(at("LocalQ/QL2.MS_")));
    EXPECT_TRUE(fs::exists(at("LocalQ/QL1.MSG"))) << "a given-back message was claimed again";
    EXPECT_FALSE(fs::exists(at("LocalQ/QL1.LCK")));

    write_file(at("PROCNOW.SEM"), "");
    ASSERT_TRUE(wait_for(at("Mailbox/postmaster/QL1.MSG")));
    write_file(at("HOSTSTOP.SEM"), "");
    EXPECT_EQ(run.wait(), 0);
    EXPECT_FALSE(fs::exists(at("HOSTSTOP.SEM")));
    EXPECT_EQ(entries(at("LocalQ")), (std::vector<std::string>{"QL2.LCK", "QL2.MS_"}));
}

TEST_F(HostTest, BadCommandLinesFailClearly) {
    setup();
    const std::string h = hostdir().string();
    const struct {
        std::vector<std::string> args;
        int code;
        std::string message;
    } cases[] = {
        {{}, 2, "no command"},
        {{"send", h}, 2, "unknown command send"},
        {{"claim"}, 2, "wrong number of arguments"},
        {{"setup", h, "--domain"}, 2, "--domain needs a value"},
        {{"queue", h, "LocalQ", "--to", "a@b", "--bcc", "c"}, 2, "unknown option --bcc"},
        {{"queue", h, "LocalQ", "--to", "a@b", "--body-file", "x", "--eml", "y"}, 2, "exclude"},
        {{"queue", h, "OtherQ", "--to", "a@b", "--from", "c@d"}, 1, "unknown queue OtherQ"},
        {{"queue", h, "LocalQ", "--from", "c@d"}, 1, "recipient (--to)"},
        {{"queue", h, "LocalQ", "--to", "a@b"}, 1, "sender (--from)"},
        {{"queue", h, "LocalQ", "--to", "a@b\r\nBcc: x@y", "--from", "c@d"}, 1, "line end"},
        {{"queue", h, "LocalQ", "--to", "a@b", "--eml", h + "/none.eml"}, 1, "cannot read"},
        {{"setup", h, "--user", "../evil"}, 1, "not a usable user name"},
        {{"run", h, "--interval", "soon"}, 2, "--interval"},
    };
    for (const auto& c : cases) {
        const Finished f = host(c.args);
        std::string shown;
        for (const auto& a : c.args) shown += " " + a;
        EXPECT_EQ(f.code, c.code) << shown << "\n" << f.err;
        EXPECT_NE(f.err.find(c.message), std::string::npos) << shown << "\n" << f.err;
    }
    EXPECT_EQ(entries(at("LocalQ")), std::vector<std::string>{});
}

}  // namespace
}  // namespace neighbours_test
