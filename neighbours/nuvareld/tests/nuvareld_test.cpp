// Nuvareld.exe started as a process from a temporary program directory, as the console starts
// it; then its mail taken through the host stand-in and one pass of the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "neighbours/tests/spawn.h"

namespace {

namespace fs = std::filesystem;
using neighbours_test::entries;
using neighbours_test::read_file;
using neighbours_test::run;
using neighbours_test::staged;
using neighbours_test::TempDir;
using neighbours_test::write_file;

// The test file as it must arrive, assembled so that no file of the tree holds it whole.
std::string eicar() {
    return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-" +
           "ANTIVIRUS-TEST-FILE!$H+H*";
}

std::string base64_decoded(std::string_view text) {
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        const auto v = kAlphabet.find(c);
        if (v == std::string::npos) continue;
        bits = (bits << 6) | static_cast<unsigned>(v);
        if ((count += 6) >= 8) out += static_cast<char>((bits >> (count -= 8)) & 0xFF);
    }
    return out;
}

// The text between the line "Content-Disposition: attachment..." block's empty line and the
// closing boundary.
std::string attachment_text(const std::string& mail) {
    const auto disposition = mail.find("Content-Disposition: attachment");
    if (disposition == std::string::npos) return {};
    const auto start = mail.find("\r\n\r\n", disposition);
    const auto end = mail.find("\r\n--", start);
    if (start == std::string::npos || end == std::string::npos) return {};
    return mail.substr(start + 4, end - start - 4);
}

// A program directory with Nuvareld.exe and the settings file, and a host directory whose
// local queue is the delivery directory.
class Nuvareld : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(prog_);
        fs::create_directories(queue_);
        fs::copy_file(staged("Nuvareld.exe"), prog_ / "Nuvareld.exe");
        write_file(host_ / "QUILLET.INI", "[Directories]\r\nLocalQ=" + queue_.string() + "/\r\n");
    }

    // The settings file; without AdminEMailID when `admins` is nothing.
    void settings(const std::optional<std::string>& admins) {
        write_file(prog_ / "VARNHOLT.INI", "[General]\r\n" +
                                               (admins ? "AdminEMailID=" + *admins + "\r\n" : "") +
                                               "AppPath=" + host_.string() + "\r\n");
    }

    neighbours_test::Finished send() { return run({(prog_ / "Nuvareld.exe").string()}); }

    TempDir dir_;
    fs::path prog_ = dir_.path() / "prog";
    fs::path host_ = dir_.path() / "host";
    fs::path queue_ = host_ / "LocalQ";
};

TEST_F(Nuvareld, QueuesOneUnmarkedTestMailPerAdministrator) {
    settings(" admin@example.com ,, ops@example.com ");
    const auto r = send();
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(entries(queue_), (std::vector<std::string>{"QL1.MSG", "QL2.MSG"}));
    std::vector<std::string> envelopes;
    for (const char* name : {"QL1.MSG", "QL2.MSG"}) {
        SCOPED_TRACE(name);
        const std::string mail = read_file(queue_ / name);
        envelopes.push_back(mail.substr(0, mail.find("\r\n")));
        EXPECT_NE(mail.find("\r\nFrom: admin@example.com\r\n"), std::string::npos);
        EXPECT_NE(mail.find("\r\nTo: admin@example.com, ops@example.com\r\n"), std::string::npos);
        EXPECT_NE(mail.find("\r\nSubject: Eicar Virus Test Mail\r\n"), std::string::npos);
        // A marked mail would be one of the system's own, which the engine does not scan.
        EXPECT_EQ(mail.find("X-Originator"), std::string::npos);
        EXPECT_EQ(mail.find("X-Varnholt-Proof"), std::string::npos);
        EXPECT_EQ(base64_decoded(attachment_text(mail)), eicar());
        EXPECT_FALSE(neighbours_test::has_bare_lf(mail));
    }
    std::sort(envelopes.begin(), envelopes.end());
    EXPECT_EQ(envelopes, (std::vector<std::string>{"X-QLRcpt-To: admin@example.com",
                                                   "X-QLRcpt-To: ops@example.com"}));
}

TEST_F(Nuvareld, RefusesWithoutDeliveringAnything) {
    const struct {
        const char* name;
        std::optional<std::string> admins;
        bool delivery_directory;
        int code;
    } cases[] = {
        {"no AdminEMailID", std::nullopt, true, 1},
        {"no administrator", ",  ,", true, 1},
        {"address that would add a header", "admin@example.com\rBcc: x@example.org", true, 1},
        {"address with a blank", "ad min@example.com", true, 1},
        {"delivery directory missing", "admin@example.com", false, 3},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        settings(k.admins);
        fs::create_directories(queue_);
        if (!k.delivery_directory) fs::remove_all(queue_);
        const auto r = send();
        EXPECT_EQ(r.code, k.code) << r.err;
        EXPECT_NE(r.err.find("Nuvareld.exe: "), std::string::npos);
        if (fs::exists(queue_)) {
            EXPECT_EQ(entries(queue_), std::vector<std::string>{});
        }
    }
}

// The console's set-up for a host laid out by the host stand-in, Nuvareld.exe, the host's claim
// and one engine pass: the engine takes the mail for one from outside and splits off the test
// file.
TEST(NuvareldThroughTheEngine, TheEngineScansTheTestMail) {
    const fs::path quadrel = staged("Quadrel.exe");
    if (!fs::exists(quadrel)) GTEST_SKIP() << "the console is not built";
    TempDir dir;
    const fs::path prog = dir.path() / "prog", host = dir.path() / "host";
    fs::create_directories(prog);
    for (const char* name :
         {"Varnholt.exe", "Nuvareld.exe", "Garnofel.exe", "Quadrel.exe", "quillet-host"})
        fs::copy_file(staged(name), prog / name);
    fs::copy(staged("AVPLITE"), prog / "AVPLITE", fs::copy_options::recursive);
    fs::create_directories(prog / "log");

    auto ok = [](const neighbours_test::Finished& r) { return r.code == 0; };
    ASSERT_TRUE(ok(run({(prog / "quillet-host").string(), "setup", host.string(), "--domain",
                        "example.com", "--user", "admin"})));
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ASSERT_TRUE(ok(run({(prog / "Quadrel.exe").string(), "apppath=" + host.string()})));
    const fs::path ini = prog / "varnholt.ini";
    std::string settings = read_file(ini);
    settings.replace(settings.find("[General]\r\n"), 11,
                     "[General]\r\nAdminEMailID=admin@example.com\r\n");
    write_file(ini, settings);

    const auto sent = run({(prog / "Nuvareld.exe").string()});
    ASSERT_EQ(sent.code, 0) << sent.err;
    ASSERT_TRUE(ok(run({(prog / "quillet-host").string(), "claim", host.string()})));
    const auto pass = run({(prog / "Varnholt.exe").string()});
    EXPECT_EQ(pass.code, 0) << pass.out << pass.err;

    const std::string log = read_file(prog / "log" / "REPORT.LOG");
    EXPECT_NE(log.find("Subject: Eicar Virus Test Mail"), std::string::npos) << log;
    EXPECT_NE(log.find("Attachment: eicar.com"), std::string::npos) << log;
    EXPECT_EQ(log.find("Not checking as mail originated from Varnholt!"), std::string::npos);
}

}  // namespace
