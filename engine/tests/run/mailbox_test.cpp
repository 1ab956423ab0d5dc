// Mailbox mode over a real directory tree, and the multipop directories of a host laid out by the
// host stand-in, each through runs of the built engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "engine_dirs.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/profile.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::file_exists;
using testing::Finished;
using testing::read_raw;
using testing::write_raw;

constexpr std::string_view kMessage =
    "X-QLRcpt-To: <joe@example.org>\r\nFrom: a@example.net\r\n\r\nbody\r\n";
const std::map<std::string, std::string> kShortKeyWait{{"VARNHOLT_KEY_WAIT_MS", "200"}};

// The report log's lines that begin with `prefix`, the prefix cut off, in order.
std::vector<std::string> lines_after(const std::string& log, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
    }
    return out;
}

class MailboxMode : public testing::EngineDirs {
protected:
    std::string tree = root / "Users";

    std::string mailbox(const std::string& dir, const std::string& name) {
        fs::create_directories(dir);
        write_raw(dir + "/" + name + ".MSG", std::string(kMessage));
        return dir + "/" + name;
    }
    std::vector<std::string> scanned_dirs() { return lines_after(report(), "Processing Directory: "); }
};

TEST_F(MailboxMode, OperatorKeyDecidesWhetherTheTreeIsScanned) {
    struct Case {
        const char* what;
        std::optional<std::string> input;  // nothing: no key comes within the wait
        int exit_code;
        bool scanned;
    } cases[] = {
        {"n declines", "n", 1, false},
        {"y scans", "y", 0, true},
        {"no key scans after the wait", std::nullopt, 0, true},
    };
    for (const auto& c : cases) {
        fs::remove(program + "/REPORT.LOG");
        const std::string message = mailbox(tree + "/joe", "QL1");
        Finished r = run({tree}, c.input, kShortKeyWait);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.what << ": " << r.out;
        EXPECT_EQ(!scanned_dirs().empty(), c.scanned) << c.what;
        EXPECT_EQ(reported("Processing " + message + ".MSG"), c.scanned) << c.what;
        EXPECT_TRUE(file_exists(message + ".MSG")) << c.what << ": given back, or never claimed";
        EXPECT_FALSE(file_exists(message + ".MS_")) << c.what;
    }
}

TEST_F(MailboxMode, WalksEveryRealDirectoryOnceAndPassesOverTheQuarantine) {
    const std::vector<std::string> scanned_messages = {
        mailbox(tree, "QL1"), mailbox(tree + "/a", "QL2"), mailbox(tree + "/a/deep", "QL3"),
        mailbox(tree + "/b", "QL4")};
    const std::vector<std::string> untouched = {mailbox(tree + "/Quarantine", "QL5"),
                                                mailbox(tree + "/.hidden", "QL6"),
                                                mailbox(root / "elsewhere", "QL7")};
    write_raw(tree + "/a/notes", "a file, not a directory");
    fs::create_directory_symlink(tree, tree + "/b/loop");
    fs::create_directory_symlink(tree + "/a", tree + "/alias");
    fs::create_directory_symlink(root / "elsewhere", tree + "/b/outside");
    // Named through a link outside the tree: only the resolved paths are the same.
    fs::create_directory_symlink(tree + "/Quarantine", root / "q-dir");
    set("General", "QuarantineDirectory", root / "q-dir");

    Finished r = run({tree + "/"}, "y", kShortKeyWait);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(scanned_dirs(),
              (std::vector<std::string>{tree, tree + "/a", tree + "/a/deep", tree + "/b"}))
        << report();
    for (const auto& m : scanned_messages) {
        EXPECT_TRUE(reported("Processing " + m + ".MSG\r\n")) << m;
        EXPECT_TRUE(file_exists(m + ".MSG")) << m;
    }
    for (const auto& m : untouched) {
        EXPECT_FALSE(reported(m)) << m;
        EXPECT_EQ(read_raw(m + ".MSG"), kMessage) << m;
    }
    EXPECT_FALSE(file_exists(host + "/PROCNOW.SEM")) << "mailbox mode signals no queue run";
}

// The multipop users' mailbox directories as the host stand-in lays them out.
class Multipop : public testing::EngineDirs {
protected:
    std::string mailbox_of(const std::string& user) { return host + "/Mailbox/" + user; }
    std::string queues() { return local_q + "," + remote_q; }
    int host_tool(std::vector<std::string> args) {
        args.insert(args.begin(), std::string(VARNHOLT_STAGE_DIR) + "/quillet-host");
        return platform::run_and_wait(args);
    }
    // Names the host's queue directory of `key` (LocalQ, RemoteQ) as its settings do.
    void name_queue(const std::string& key, const std::string& dir) {
        fs::create_directories(dir);
        ASSERT_TRUE(
            platform::profile::write(host + "/QUILLET.INI", "Directories", key, dir + "/").ok());
    }
    void expect_dirs(const std::string& what, const std::string& input_dirs,
                     const std::string& multipop_dirs, const std::string& count) {
        EXPECT_EQ(setting("General", "InputMailDirectory"), input_dirs) << what;
        EXPECT_EQ(setting("General", "MultipopMailDirectory"), multipop_dirs) << what;
        EXPECT_EQ(setting("General", "MultipopObjectCount"), count) << what;
    }
};

TEST_F(Multipop, HostBefore35ReloadsOnlyWhenTheListChanged) {
    for (const char* version : {"2.0", "3.1"}) {
        SCOPED_TRACE(std::string("host version ") + version);
        fs::remove_all(host);
        setup_host({"--version", version, "--domain", "example.org", "--user", "ann", "--multipop",
                    "joe", "--multipop", "kim", "--excluded-user", "max", "--multipop", "max"});
        // Mailbox directories of an earlier load, one of them gone since.
        set("General", "InputMailDirectory",
            queues() + "," + mailbox_of("ann") + "," + (root / "gone") + "," + mailbox_of("kim"));

        Finished first = run();
        ASSERT_EQ(first.exit_code, 0) << first.out;
        const std::string added = mailbox_of("joe") + "," + mailbox_of("kim");
        expect_dirs("new list", queues() + "," + added, added, "2");
        EXPECT_EQ(setting("General", "MPO_Changed"), "1");
        EXPECT_FALSE(platform::archive_attribute(host + "/multipop.dat"));

        // Unchanged list: a hand-made value stays as it is.
        set("General", "InputMailDirectory", queues() + "," + mailbox_of("ann"));
        ASSERT_EQ(run().exit_code, 0);
        expect_dirs("unchanged list", queues() + "," + mailbox_of("ann"), added, "2");

        // Rewritten list: a comment, a line without ',', an unknown user, and one mailbox named
        // twice (bare name and full address).
        ASSERT_TRUE(platform::write_file_atomic(host + "/multipop.dat",
                                                "# users\r\nkim\r\nnobody,x\r\n"
                                                "ann, pop3.remote.example,ann\r\n"
                                                "ann@example.org,pop3.remote.example,a2\r\n")
                        .ok());
        ASSERT_EQ(run().exit_code, 0);
        expect_dirs("rewritten list", queues() + "," + mailbox_of("ann"), mailbox_of("ann"), "1");
    }
}

TEST_F(Multipop, Host35ResetsOnceAtItsFirstStart) {
    setup_host({"--version", "3.5", "--domain", "example.org", "--multipop", "joe"});
    set("General", "InputMailDirectory", queues() + "," + mailbox_of("joe"));

    ASSERT_EQ(run().exit_code, 0);
    EXPECT_EQ(setting("General", "Reinitialized_Multipop"), "1");
    expect_dirs("first start", queues(), "<missing>", "0");

    // Neither a hand-made mailbox directory nor a rewritten list changes anything later.
    set("General", "InputMailDirectory", queues() + "," + mailbox_of("joe"));
    setup_host({"--version", "3.5", "--domain", "example.org", "--multipop", "joe"});
    ASSERT_EQ(run().exit_code, 0);
    expect_dirs("second start", queues() + "," + mailbox_of("joe"), "<missing>", "0");
}

TEST_F(Multipop, ReloadKeepsTheQueueDirectoriesTheHostNames) {
    setup_host({"--version", "3.1", "--domain", "example.org", "--multipop", "joe"});
    const std::string in = host + "/Incoming", out = host + "/Outgoing";
    name_queue("LocalQ", in);
    name_queue("RemoteQ", out);
    // The directories under the default names are no queues of this host.
    set("General", "InputMailDirectory",
        in + "," + local_q + "," + out + "," + remote_q + "," + mailbox_of("joe"));
    ASSERT_EQ(host_tool({"queue", host, "LocalQ", "--from", "ann@example.net", "--to",
                         "joe@example.org", "--subject", "hi"}),
              0);
    ASSERT_EQ(host_tool({"claim", host}), 0);
    ASSERT_TRUE(file_exists(in + "/QL1.MS_"));
    // Its text is scanned before it goes back.
    install_fake("[Fake]\r\nCode=0\r\n");

    Finished r = run();
    ASSERT_EQ(r.exit_code, 0) << r.out;
    expect_dirs("queues named otherwise", in + "," + out + "," + mailbox_of("joe"),
                mailbox_of("joe"), "1");
    // The pass went through the local queue and gave the claimed message back.
    EXPECT_TRUE(file_exists(in + "/QL1.MSG")) << report();
    EXPECT_FALSE(file_exists(in + "/QL1.MS_")) << "still claimed";
}

TEST_F(Multipop, UnreadableListIsReportedAndAddsNothing) {
    setup_host({"--version", "3.1", "--domain", "example.org", "--multipop", "joe"});
    // A directory where the user list belongs: it exists, but cannot be read as a file.
    fs::remove(host + "/userlist.dat");
    fs::create_directory(host + "/userlist.dat");
    Finished r = run();
    ASSERT_EQ(r.exit_code, 0);
    // Start-up reads the host's files before the report log is known: the console has it.
    EXPECT_NE(r.out.find("Unable to open " + host + "/userlist.dat\n!"), std::string::npos) << r.out;
    expect_dirs("unreadable user list", queues(), "<missing>", "0");
}

}  // namespace
}  // namespace engine
