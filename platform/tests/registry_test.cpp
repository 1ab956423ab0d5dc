// The file-backed registry over a fixture store: reads, writes and the branch export.
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/tests/test_seams.h"

namespace fs = std::filesystem;
namespace reg = platform::registry;

namespace {

// The key path used by most of the current-user cases.
constexpr const char* kInternet = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Covers escaped backslashes and quotes, the default value @, hex data, hex continued on a second
// line after a trailing backslash, typed hex(2) data and a comment line.
constexpr const char* kUserHive =
    "REGEDIT4\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\r\n"
    "\"ProxyServer\"=\"http=proxy.example.org:8080;ftp=ftp.example.org:21\"\r\n"
    "\"ProxyEnable\"=dword:00000001\r\n"
    "\"Escaped\"=\"C:\\\\Path\\\\\\\"quoted\\\"\"\r\n"
    "@=\"default text\"\r\n"
    "\"Binary\"=hex:01,02,ff\r\n"
    "\"Wrapped\"=hex:00,01,02,\\\r\n"
    "  03,04\r\n"
    "\"Expand\"=hex(2):25,50,25,00\r\n"
    "; kept as it stands\r\n"
    "\r\n";

// Written with LF line ends only, as a hand-made fixture may be.
constexpr const char* kMachineHive =
    "REGEDIT4\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\VPOP3\\Sub]\n"
    "\"Level\"=dword:12345678\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\VPOP3]\n"
    "\"BasePath\"=\" /srv/mail \"\n"
    "\"Password\"=\"se\\\"cret\"\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n"
    "\"x\"=\"y\"\n";

std::string slurp(const fs::path& p) {
    // Opened in binary mode so that CR LF line ends reach the comparisons unchanged.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

using Bytes = std::vector<std::uint8_t>;

// The store under a configuration directory of the test's own, as every build finds it.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "vh-reg-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, giving each test a directory of its own.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        store_ = dir_ / "config/varnholt/registry";
        fs::create_directories(store_);
        std::ofstream(store_ / "HKEY_CURRENT_USER.reg", std::ios::binary) << kUserHive;
        std::ofstream(store_ / "HKEY_LOCAL_MACHINE.reg", std::ios::binary) << kMachineHive;
        // Saved so that TearDown can restore it.
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_config_home_ = old;
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        ::unsetenv("VARNHOLT_REGISTRY_DIR");
        ASSERT_EQ(reg::store_directory(), store_.string());
    }
    void TearDown() override {
        if (saved_config_home_) ::setenv("XDG_CONFIG_HOME", saved_config_home_->c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(dir_);
    }

    // Every value of the fixture reads as it was written.
    void expect_fixture_values() {
        // text is what read_string must return and bytes is what read_bytes must return; when
        // bytes is empty and text is set, read_bytes must return the text's own bytes.
        struct Case {
            const char* hive;
            std::string key;
            const char* name;
            std::optional<std::string> text;
            std::optional<Bytes> bytes;
        } cases[] = {
            {"HKEY_CURRENT_USER", kInternet, "ProxyServer", "http=proxy.example.org:8080;ftp=ftp.example.org:21", std::nullopt},
            {"HKEY_CURRENT_USER", "software\\MICROSOFT\\windows\\currentversion\\internet settings", "proxyserver",
             "http=proxy.example.org:8080;ftp=ftp.example.org:21", std::nullopt},
            {"HKEY_CURRENT_USER", kInternet, "ProxyEnable", std::nullopt, Bytes{1, 0, 0, 0}},
            {"HKEY_CURRENT_USER", kInternet, "Escaped", "C:\\Path\\\"quoted\"", std::nullopt},
            {"HKEY_CURRENT_USER", kInternet, "", "default text", std::nullopt},
            {"HKEY_CURRENT_USER", kInternet, "Binary", std::nullopt, Bytes{0x01, 0x02, 0xff}},
            {"HKEY_CURRENT_USER", kInternet, "Wrapped", std::nullopt, Bytes{0, 1, 2, 3, 4}},
            {"HKEY_CURRENT_USER", kInternet, "Expand", "%P%", Bytes{0x25, 0x50, 0x25, 0x00}},
            {"HKEY_CURRENT_USER", kInternet, "NoSuchValue", std::nullopt, std::nullopt},
            {"HKEY_CURRENT_USER", "Software\\Nowhere", "ProxyServer", std::nullopt, std::nullopt},
            {"HKEY_USERS", kInternet, "ProxyServer", std::nullopt, std::nullopt},
            {"HKEY_LOCAL_MACHINE", "Software\\Vendor\\VPOP3\\Sub", "Level", std::nullopt, Bytes{0x78, 0x56, 0x34, 0x12}},
            {"HKEY_LOCAL_MACHINE", "\\SOFTWARE\\Vendor\\VPOP3\\", "BasePath", " /srv/mail ", std::nullopt},
            {"HKLM", "SOFTWARE\\Vendor\\VPOP3", "Password", "se\"cret", std::nullopt},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.hive) + "\\" + c.key + " \"" + c.name + "\"");
            EXPECT_EQ(reg::read_string(c.hive, c.key, c.name), c.text);
            if (c.bytes) {
                EXPECT_EQ(reg::read_bytes(c.hive, c.key, c.name), c.bytes);
            } else if (c.text) {
                EXPECT_EQ(reg::read_bytes(c.hive, c.key, c.name), Bytes(c.text->begin(), c.text->end()));
            } else {
                EXPECT_EQ(reg::read_bytes(c.hive, c.key, c.name), std::nullopt);
            }
        }
    }

    fs::path dir_;
    fs::path store_;
    std::optional<std::string> saved_config_home_;
};

TEST_F(RegistryTest, ReadsStringsDwordsAndHexData) { expect_fixture_values(); }

TEST_F(RegistryTest, KeyExistence) {
    struct Case {
        const char* hive;
        const char* key;
        bool exists;
    } cases[] = {
        {"HKEY_CURRENT_USER", kInternet, true},
        {"hkey_current_user", "SOFTWARE\\microsoft", true},          // a parent of a listed key
        {"HKEY_LOCAL_MACHINE", "Software\\Vendor", true},
        {"HKEY_LOCAL_MACHINE", "Software\\Vend", false},             // a prefix, not a key
        {"HKEY_LOCAL_MACHINE", "Software\\Vendor\\VPOP3\\Sub\\Deeper", false},
        {"HKEY_USERS", "Software", false},
        {"../HKEY_CURRENT_USER", "Software", false},
    };
    // A parent of a listed key exists even without a header of its own; a bare string prefix of a
    // key does not, and a hive with a path in it is not found.
    for (const Case& c : cases)
        EXPECT_EQ(reg::key_exists(c.hive, c.key), c.exists) << c.hive << "\\" << c.key;
}

TEST_F(RegistryTest, WritesKeepEverythingElse) {
    ASSERT_TRUE(reg::write_string("HKEY_CURRENT_USER", kInternet, "ProxyOverride", "<local>"));
    ASSERT_TRUE(reg::write_dword("HKEY_CURRENT_USER", "Software\\New\\Key", "Count", 0x01020304));
    // X matches the stored x regardless of case, so the value is replaced in place rather than
    // added.
    ASSERT_TRUE(reg::write_string("HKEY_LOCAL_MACHINE", "Software\\Other", "X", "replaced"));
    // All the original values must still read as before after the three writes.
    expect_fixture_values();

    EXPECT_EQ(reg::read_string("HKEY_CURRENT_USER", kInternet, "ProxyOverride"), "<local>");
    EXPECT_EQ(reg::read_bytes("HKEY_CURRENT_USER", "software\\new\\key", "count"), (Bytes{4, 3, 2, 1}));
    EXPECT_EQ(reg::read_string("HKEY_LOCAL_MACHINE", "Software\\Other", "x"), "replaced");
    const std::string machine = slurp(store_ / "HKEY_LOCAL_MACHINE.reg");
    // The replaced value keeps the stored spelling of its name.
    EXPECT_NE(machine.find("\"x\"=\"replaced\"\r\n"), std::string::npos) << "the name keeps its spelling:\n" << machine;
    EXPECT_EQ(machine.find("\"X\""), std::string::npos) << machine;
    EXPECT_NE(slurp(store_ / "HKEY_CURRENT_USER.reg").find("; kept as it stands\r\n"), std::string::npos);

    struct stat st{};
    ASSERT_EQ(::stat((store_ / "HKEY_CURRENT_USER.reg").c_str(), &st), 0);
    // After a rewrite the hive file has mode 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only .reg files remain, so no temporary file was left behind.
    for (const auto& e : fs::directory_iterator(store_))
        EXPECT_EQ(e.path().extension(), ".reg") << "left behind: " << e.path();
}

TEST_F(RegistryTest, ValuesRoundTripWithoutChangingTheFileStructure) {
    const std::string values[] = {
        "plain",
        "C:\\dir\\",
        "say \"hi\"",
        "line one\r\nline two",
        "\"\r\n[HKEY_CURRENT_USER\\Injected]\r\n\"Evil\"=\"1",
        std::string("nul\0inside", 10),
        "",
    };
    int n = 0;
    for (const std::string& v : values) {
        std::string name = "v" + std::to_string(n++);
        ASSERT_TRUE(reg::write_string("HKEY_CURRENT_USER", "Software\\Round", name, v));
        EXPECT_EQ(reg::read_string("HKEY_CURRENT_USER", "Software\\Round", name), v) << name;
    }
    // Checks that the injection attempt above created neither the key nor the value.
    EXPECT_FALSE(reg::key_exists("HKEY_CURRENT_USER", "Injected"));
    EXPECT_EQ(reg::read_string("HKEY_CURRENT_USER", "Software\\Round", "Evil"), std::nullopt);

    struct Bad {
        const char* hive;
        const char* key;
        const char* name;
    } bad[] = {
        {"HKEY_CURRENT_USER", "Software\\Bad]", "n"},
        {"HKEY_CURRENT_USER", "Software\r\n[HKEY_CURRENT_USER\\X", "n"},
        {"HKEY_CURRENT_USER", "Software\\Ok", "name\nwith break"},
        {"../../etc/hive", "Software", "n"},
        {"", "Software", "n"},
    };
    // A bracket or a line break in the key, a line break in the name, a path in the hive and an
    // empty hive are each refused with EINVAL.
    for (const Bad& b : bad) {
        platform::Status st = reg::write_string(b.hive, b.key, b.name, "v");
        EXPECT_FALSE(st.ok()) << b.hive << " / " << b.key << " / " << b.name;
        EXPECT_EQ(st.error().code, EINVAL);
    }
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
    constexpr int kWriters = 3;
    constexpr int kValuesEach = 40;
    std::vector<pid_t> pids;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = ::fork();
        // Each child exits with 1 at its first failed write; the parent then checks that every one
        // of the 120 values is present.
        if (pid == 0) {
            for (int i = 0; i < kValuesEach; ++i)
                if (!reg::write_dword("HKEY_CURRENT_USER", "Software\\Race", "w" + std::to_string(w) + "-" + std::to_string(i), i))
                    ::_exit(1);
            ::_exit(0);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kValuesEach; ++i)
            EXPECT_TRUE(reg::read_bytes("HKEY_CURRENT_USER", "Software\\Race", "w" + std::to_string(w) + "-" + std::to_string(i)))
                << "lost w" << w << "-" << i;
}

TEST_F(RegistryTest, ExportWritesTheBranchWithItsSubkeys) {
    const fs::path out = dir_ / "regentries.reg";
    // An earlier export with mode 0644 must be replaced, and the new file must end up with mode
    // 0600.
    std::ofstream(out) << "an old export";
    fs::permissions(out, fs::perms(0644));
    // A sibling key whose name starts with "VPOP3" is still inside the Vendor branch and keeps its
    // own spelling of "Software" in the export.
    ASSERT_TRUE(reg::write_string("HKEY_LOCAL_MACHINE", "Software\\Vendor\\VPOP3 Extra", "k", "v"));

    platform::Status st = reg::export_branch("HKEY_LOCAL_MACHINE", "SOFTWARE\\Vendor", out.string());
    ASSERT_TRUE(st.ok()) << st.error().text;
    // The export uses CR LF even though the hive uses LF, gives [Vendor] a header although it has
    // no values of its own, and leaves out SOFTWARE\Other.
    EXPECT_EQ(slurp(out),
              "REGEDIT4\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\VPOP3]\r\n"
              "\"BasePath\"=\" /srv/mail \"\r\n"
              "\"Password\"=\"se\\\"cret\"\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\VPOP3\\Sub]\r\n"
              "\"Level\"=dword:12345678\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Vendor\\VPOP3 Extra]\r\n"
              "\"k\"=\"v\"\r\n"
              "\r\n");
    struct stat sb{};
    ASSERT_EQ(::stat(out.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);

    // The export reads back as a hive of its own.
    fs::copy_file(out, store_ / "HKEY_LOCAL_MACHINE.reg", fs::copy_options::overwrite_existing);
    EXPECT_EQ(reg::read_string("HKLM", "SOFTWARE\\Vendor\\VPOP3", "Password"), "se\"cret");
    EXPECT_EQ(reg::read_bytes("HKLM", "SOFTWARE\\Vendor\\VPOP3\\Sub", "Level"), (Bytes{0x78, 0x56, 0x34, 0x12}));
    EXPECT_FALSE(reg::key_exists("HKLM", "SOFTWARE\\Other"));

    const fs::path missing = dir_ / "none.reg";
    // Exporting a branch that does not exist fails with ENOENT and creates no file.
    st = reg::export_branch("HKEY_LOCAL_MACHINE", "SOFTWARE\\NoVendor", missing.string());
    EXPECT_FALSE(st.ok());
    EXPECT_EQ(st.error().code, ENOENT);
    EXPECT_FALSE(fs::exists(missing));
}

TEST(RegistryStore, DirectoryFromTheEnvironment) {
    struct Case {
        const char* registry_dir;
        const char* config_home;
        const char* home;
        std::string expected;
    } cases[] = {
        // Only a build with the test hooks lets the tests name the store outright.
        {"/fixture/reg", "/cfg", "/home/u",
         platform::testing::kTestSeams ? "/fixture/reg" : "/cfg/varnholt/registry"},
        {nullptr, "/cfg", "/home/u", "/cfg/varnholt/registry"},
        {nullptr, nullptr, "/home/u", "/home/u/.config/varnholt/registry"},
        {nullptr, "relative", "/home/u", "/home/u/.config/varnholt/registry"},
    };
    auto set = [](const char* name, const char* value) {
        if (value) ::setenv(name, value, 1); else ::unsetenv(name);
    };
    const char* names[] = {"VARNHOLT_REGISTRY_DIR", "XDG_CONFIG_HOME", "HOME"};
    std::vector<std::optional<std::string>> saved;
    // Saves the three variables so that they can be restored after the cases.
    for (const char* n : names) saved.push_back(std::getenv(n) ? std::optional<std::string>(std::getenv(n)) : std::nullopt);
    for (const Case& c : cases) {
        set("VARNHOLT_REGISTRY_DIR", c.registry_dir);
        set("XDG_CONFIG_HOME", c.config_home);
        set("HOME", c.home);
        EXPECT_EQ(reg::store_directory(), c.expected);
    }
    for (std::size_t i = 0; i < saved.size(); ++i) set(names[i], saved[i] ? saved[i]->c_str() : nullptr);
}

}  // namespace
