// Jov.exe run as the recipient runs it: a copy of the built stub with a zip and a footer behind
// it, started in an empty directory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/tests/zip_fixture.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using engine::testing::ZipMember;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Lowest byte first: le(0x1234, 2) is "\x34\x12".
std::string le(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// The footer as the engine writes it, with the stub size.
std::string footer(const std::vector<std::string>& names, std::size_t zip_size,
                   std::size_t stub_size) {
    std::string entries;
    for (const std::string& name : names) entries += le(name.size(), 2) + name;
    // Built in the layout read_footer expects; the member count is the count of names passed in,
    // so a test that passes fewer names than members makes the count disagree with the zip as
    // well.
    return entries + le(names.size(), 4) + le(entries.size() + 4, 4) + le(zip_size, 4) +
           le(stub_size, 4) + "\x55\xAA";
}

class JovTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own fresh directory, and TearDown removes it with everything in it.
        char pattern[] = "/tmp/vh-jov-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        out = root / "out";
        fs::create_directories(out);
        // The built stub itself, so the tests run the real program.
        stub = read_file(fs::path(VARNHOLT_STAGE_DIR) / "Jov.exe");
        ASSERT_FALSE(stub.empty());
    }
    void TearDown() override { fs::remove_all(root); }

    // stub + zip + footer, as an executable file of the temporary directory.
    fs::path archive(const std::string& zip, const std::vector<std::string>& names) {
        // Every call writes the same path, so a test's later archive replaces its earlier one.
        const fs::path path = root / "archive.EXE";
        write_file(path, stub + zip + footer(names, zip.size(), stub.size()));
        // Owner read, write and execute, so the file can be started as a program.
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    // The members stored rather than deflated (`stored`) let a test damage their bytes.
    std::string zip_of(const std::vector<ZipMember>& members, bool stored = false) {
        const std::string path = (root / "made.zip").string();
        // A method argument of 0 stores the members; otherwise -1 is passed to write_zip.
        engine::testing::write_zip(path, members, stored ? 0 : -1);
        return read_file(path);
    }
    int run(const fs::path& program) {
        std::string error;
        // The program is given out as its second argument; a negative code fails the test and
        // shows the error text.
        const int code = platform::run_and_wait({program.string()}, {out.string()}, &error);
        EXPECT_GE(code, 0) << error;
        return code;
    }
    std::vector<std::string> files_out() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename());
        // Sorted so that comparisons do not depend on directory order.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root, out;
    std::string stub;
};

TEST_F(JovTest, ExtractsEveryMemberIntoTheDirectoryItRunsIn) {
    const std::string binary("\0\1\x02\xff\r\n", 6);
    // 300000 bytes is more than one 64 KiB copy buffer, so extraction needs several read and write
    // rounds.
    const std::string big(300000, 'b');
    const std::string zip = zip_of({{"a.doc", "a text\r\n", 0x5A6B3C4D}, {"b.bin", binary},
                                    {"big.txt", big}});
    EXPECT_EQ(run(archive(zip, {"a.doc", "b.bin", "big.txt"})), 0);
    EXPECT_EQ(files_out(), (std::vector<std::string>{"a.doc", "b.bin", "big.txt"}));
    EXPECT_EQ(read_file(out / "a.doc"), "a text\r\n");
    EXPECT_EQ(read_file(out / "b.bin"), binary);
    EXPECT_EQ(read_file(out / "big.txt"), big);
    // The extracted file's modification time must come from the member's DOS time.
    EXPECT_EQ(platform::modification_time((out / "a.doc").string()),
              platform::from_dos_datetime(0x5A6B3C4D));
}

TEST_F(JovTest, HostileArchivesAreRefusedWhole) {
    // Names a file under root, outside out, so the check below would see it if the member escaped.
    const std::string absolute = (root / "abs.txt").string();
    struct Case {
        const char* what;
        std::vector<ZipMember> members;
        std::vector<std::string> footer_names;  // empty: the members' names
        int exit_code;
    } cases[] = {
        {"parent directory", {{"ok.txt", "ok"}, {"../evil.txt", "x"}}, {}, 2},
        {"absolute name", {{"ok.txt", "ok"}, {absolute, "x"}}, {}, 2},
        {"path", {{"sub/file.txt", "x"}}, {}, 2},
        {"backslash path", {{"..\\evil.txt", "x"}}, {}, 2},
        {"dot dot", {{"..", "x"}}, {}, 2},
        {"control character", {{"a\x01.txt", "x"}}, {}, 2},
        {"line end", {{"a\n.txt", "x"}}, {}, 2},
        {"names equal without case", {{"A.txt", "1"}, {"a.txt", "2"}}, {}, 2},
        {"footer names another member", {{"ok.txt", "ok"}}, {"other.txt"}, 2},
        {"footer lists fewer members", {{"ok.txt", "ok"}, {"two.txt", "2"}}, {"ok.txt"}, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names = c.footer_names;
        // An empty footer_names means the footer lists exactly the members' names.
        if (names.empty())
            for (const ZipMember& m : c.members) names.push_back(m.name);
        EXPECT_EQ(run(archive(zip_of(c.members), names)), c.exit_code) << c.what;
        // Refusal happens before any write, so even the harmless "ok.txt" must be missing.
        EXPECT_TRUE(files_out().empty()) << c.what;
        // Relative to out, "../evil.txt" would land in root.
        EXPECT_FALSE(fs::exists(root / "evil.txt")) << c.what;
        EXPECT_FALSE(fs::exists(absolute)) << c.what;
    }
}

TEST_F(JovTest, NeverOverwritesAnExistingFile) {
    write_file(out / "KEEP.TXT", "mine");
    const std::string zip = zip_of({{"new.txt", "new"}, {"keep.txt", "theirs"}});
    // The name differs from the existing "KEEP.TXT" only in case and still refuses the archive
    // with 2, and "new.txt" is not written either.
    EXPECT_EQ(run(archive(zip, {"new.txt", "keep.txt"})), 2);
    EXPECT_EQ(files_out(), (std::vector<std::string>{"KEEP.TXT"}));
    EXPECT_EQ(read_file(out / "KEEP.TXT"), "mine");
}

TEST_F(JovTest, BrokenArchivesLeaveNothing) {
    // Stored, so the second member's bytes appear verbatim in the zip and can be found and
    // changed.
    const std::string zip = zip_of({{"first.txt", "first"}, {"second.txt", std::string(4000, 's')}}, true);
    std::string damaged = zip;
    // Changes one byte inside the second member's data, so its CRC check fails when the member is
    // closed.
    damaged[zip.find(std::string(4000, 's')) + 100] = 'X';
    const fs::path bare = root / "bare.EXE";
    write_file(bare, stub);
    fs::permissions(bare, fs::perms::owner_all);
    // A stub with nothing behind it has no signature at its end.
    EXPECT_EQ(run(bare), 1) << "a stub with nothing behind it";

    const fs::path whole = archive(zip, {"first.txt", "second.txt"});
    std::string truncated = read_file(whole);
    // Dropping the last byte moves the tail, so the signature is no longer found and the result is
    // 1, not 3.
    truncated.pop_back();
    write_file(whole, truncated);
    EXPECT_EQ(run(whole), 1) << "no signature at the end";

    EXPECT_EQ(run(archive(damaged, {"first.txt", "second.txt"})), 3) << "a damaged member";
    // "first.txt" was written before "second.txt" failed and must have been removed again.
    EXPECT_TRUE(files_out().empty()) << "the member extracted before it is removed";
}

}  // namespace
