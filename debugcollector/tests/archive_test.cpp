// The archive component in process, checked with unzip: entry names, stored and deflated
// members, freshen and update over a left archive, masked copies, and the failures that must
// never leave a broken archive behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "debugcollector/archive.h"
#include "debugcollector/masking.h"
#include "debugcollector/tests/collector_dir.h"
#include "platform/clock.h"

namespace debugcollector::testing {
namespace {

namespace fs = std::filesystem;

// An old, even time: its DOS time and that of the second after it are the same two-second step.
constexpr std::int64_t kOld = 1700000000;

struct Events {
    std::vector<std::pair<ProgressType, std::string>> progress;  // with the name or the size
    std::uint64_t bytes = 0;
    std::vector<std::pair<MessageCode, std::string>> messages;
};

class CollectorArchive : public ::testing::Test {
protected:
    std::string dir() const { return root_.path() + "/data"; }
    std::string file(const std::string& name) const { return dir() + "/" + name; }
    std::string archive() const { return root_.path() + "/debugvh.zip"; }
    std::string entry(const std::string& name) const { return file(name).substr(1); }

    void SetUp() override { fs::create_directories(dir()); }

    void put(const std::string& name, const std::string& bytes, std::int64_t mtime = kOld) {
        write_file(file(name), bytes);
        set_mtime(file(name), mtime);
    }

    platform::Result<AddOutcome> add(const std::vector<std::string>& specs) {
        events_ = Events();
        ZipComponent zip;
        zip.FSpecArgs = specs;
        zip.ZipFileName = archive();
        zip.OnProgress = [this](ProgressType type, std::string_view name, std::uint64_t size) {
            if (type == ProgressType::BytesDone)
                events_.bytes += size;
            else
                events_.progress.emplace_back(type, type == ProgressType::NewFile
                                                        ? std::string(name)
                                                        : std::to_string(size));
        };
        zip.OnMessage = [this](MessageCode code, std::string_view text) {
            events_.messages.emplace_back(code, std::string(text));
        };
        return zip.Add();
    }

    void expect_sound_archive() const {
        const Outcome t = unzip_test(archive());
        EXPECT_EQ(t.code, 0) << t.output;
        struct stat st {};
        ASSERT_EQ(::stat(archive().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        for (const auto& e : fs::directory_iterator(root_.path()))
            EXPECT_EQ(e.path().filename().string().rfind(".debugvh.zip-", 0), std::string::npos)
                << "temporary file left: " << e.path();
    }

    TempRoot root_;
    Events events_;
};

TEST_F(CollectorArchive, EntryNamesAreCanonicalPathsOneEntryPerRegularFile) {
    put("a.txt", "a");
    put("b.TXT", "b");
    fs::create_directories(dir() + "/sub");
    fs::create_directories(dir() + "/d.txt");
    put("sub/inner.txt", "below");
    write_file(root_.path() + "/outside.txt", "outside");
    fs::create_symlink(root_.path() + "/outside.txt", file("link.txt"));

    auto outcome = add({dir() + "/sub/../*.txt", dir() + "//./*.TXT", dir() + "/a.txt"});
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_EQ(unzip_names(archive()), (std::vector<std::string>{entry("a.txt"), entry("b.TXT")}));
    EXPECT_EQ(outcome->files_written, 2u);
    expect_sound_archive();
}

TEST_F(CollectorArchive, StoresTheListedSuffixesAndDeflatesTheRestAtLevelNine) {
    const std::string text(4000, 'x');
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a.GIF", "Stored"}, {"b.png", "Stored"}, {"c.z", "Stored"},   {"d.Zip", "Stored"},
        {"e.zoo", "Stored"}, {"f.arc", "Stored"}, {"g.lzh", "Stored"}, {"h.arj", "Stored"},
        {"i.taz", "Stored"}, {"j.tgz", "Stored"}, {"k.lha", "Stored"}, {"l.txt", "Defl:X"},
        {"m.gz", "Defl:X"},  {"n.zip.txt", "Defl:X"}, {"noext", "Defl:X"}};
    std::vector<std::pair<std::string, std::string>> want;
    for (const auto& [name, method] : expected) {
        put(name, text);
        want.emplace_back(entry(name), method);
    }
    ASSERT_TRUE(add({dir() + "/*.*"}));
    EXPECT_EQ(unzip_methods(archive()), want);
    expect_sound_archive();
}

TEST_F(CollectorArchive, FreshensAndUpdatesAndKeepsTheEntriesOfGoneFiles) {
    put("a.txt", "old a");
    put("b.txt", "old b");
    put("c.txt", "old c");
    ASSERT_TRUE(add({dir() + "/*.txt"}));
    ASSERT_EQ(platform::to_dos_datetime(kOld), platform::to_dos_datetime(kOld + 1));

    put("a.txt", "new a", kOld + 10);      // newer: replaces its entry
    put("b.txt", "new b", kOld + 1);       // same two-second step: not newer
    fs::remove(file("c.txt"));             // gone: its entry stays
    put("d.txt", "new d, longer", kOld);   // new to the archive
    auto outcome = add({dir() + "/*.txt"});
    ASSERT_TRUE(outcome) << outcome.error().text;

    EXPECT_EQ(unzip_names(archive()),
              (std::vector<std::string>{entry("a.txt"), entry("b.txt"), entry("c.txt"), entry("d.txt")}));
    EXPECT_EQ(unzip_member(archive(), entry("a.txt")), "new a");
    EXPECT_EQ(unzip_member(archive(), entry("b.txt")), "old b");
    EXPECT_EQ(unzip_member(archive(), entry("c.txt")), "old c");
    EXPECT_EQ(unzip_member(archive(), entry("d.txt")), "new d, longer");
    EXPECT_EQ(outcome->files_written, 2u);
    EXPECT_EQ(outcome->entries, 4u);
    const std::vector<std::pair<ProgressType, std::string>> progress = {
        {ProgressType::FileCount, "2"},
        {ProgressType::TotalSize, "18"},
        {ProgressType::NewFile, file("a.txt")},
        {ProgressType::NewFile, file("d.txt")}};
    EXPECT_EQ(events_.progress, progress);
    EXPECT_EQ(events_.bytes, 18u);
    EXPECT_TRUE(events_.messages.empty());
    expect_sound_archive();
}

TEST_F(CollectorArchive, SettingsFilesAndTheExportGoInMaskedWithTheirNameAndTime) {
    const std::string ini = "[A]\r\nPassword=p1\r\nName=n\r\n";
    const std::string reg = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n\"Password\"=\"p2\"\r\n";
    const std::string dat = "Password=p3\r\n";
    put("s.ini", ini);
    put("regentries.reg", reg);
    put("u.dat", dat);
    ASSERT_TRUE(add({dir() + "/*.ini", dir() + "/regentries.reg", dir() + "/*.dat"}));

    EXPECT_EQ(unzip_member(archive(), entry("s.ini")), mask_text(MaskFormat::Ini, ini));
    EXPECT_EQ(unzip_member(archive(), entry("regentries.reg")), mask_text(MaskFormat::Registry, reg));
    EXPECT_EQ(unzip_member(archive(), entry("u.dat")), "Password=********\r\n");
    EXPECT_EQ(read_file(file("s.ini")), ini);
    EXPECT_EQ(read_file(file("regentries.reg")), reg);
    // Same step as the file: a second run finds nothing newer and writes nothing.
    ASSERT_TRUE(add({dir() + "/*.ini", dir() + "/regentries.reg", dir() + "/*.dat"}));
    EXPECT_EQ(events_.progress.front(), std::make_pair(ProgressType::FileCount, std::string("0")));
    EXPECT_EQ(unzip_member(archive(), entry("s.ini")), mask_text(MaskFormat::Ini, ini));
    expect_sound_archive();
}

// Offset of the first entry's data (its local header is at 0).
std::size_t first_data_offset(const std::string& zip) {
    auto u16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(zip[at])) |
               static_cast<std::size_t>(static_cast<unsigned char>(zip[at + 1])) << 8;
    };
    return 30 + u16(26) + u16(28);
}

TEST_F(CollectorArchive, ALeftArchiveThatCannotBeReadIsReplacedByAFreshOne) {
    struct Row {
        const char* name;
        void (*damage)(const std::string& archive);
    };
    const Row rows[] = {
        {"NotAZip", [](const std::string& a) { write_file(a, "not a zip archive at all"); }},
        // The kept settings entry must be read to be masked again: its data no longer inflates
        // or fails its check.
        {"DamagedSettingsEntry",
         [](const std::string& a) {
             std::string zip = read_file(a);
             const std::size_t at = first_data_offset(zip);
             for (std::size_t i = at; i < at + 8; ++i) zip[i] = static_cast<char>(zip[i] ^ 0x5a);
             write_file(a, zip);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(archive());
        put("a.ini", "[A]\r\nKey=" + std::string(2000, 'v') + "\r\n");
        put("b.txt", "b");
        ASSERT_TRUE(add({dir() + "/*.ini", dir() + "/*.txt"}));
        row.damage(archive());
        fs::remove(file("a.ini"));  // gone: only the left entry could keep it

        auto outcome = add({dir() + "/*.ini", dir() + "/*.txt"});
        ASSERT_TRUE(outcome) << outcome.error().text;
        ASSERT_TRUE(outcome->unreadable_left);
        EXPECT_NE(outcome->unreadable_left->find("Cannot read " + archive()), std::string::npos)
            << *outcome->unreadable_left;
        ASSERT_FALSE(events_.messages.empty());
        EXPECT_EQ(events_.messages.back().first, MessageCode::LeftUnreadable);
        EXPECT_EQ(unzip_names(archive()), std::vector<std::string>{entry("b.txt")});
        expect_sound_archive();
    }
}

TEST_F(CollectorArchive, AFailedWriteLeavesTheOldArchiveAsItWas) {
    put("a.txt", "a");
    ASSERT_TRUE(add({dir() + "/*.*"}));
    const std::string before = read_file(archive());

    std::string noise(1 << 20, '\0');
    std::mt19937 random(7);
    for (char& c : noise) c = static_cast<char>(random());
    put("big.dat", noise, kOld + 100);

    // A file-size limit below the new archive: the write fails with EFBIG.
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit limit = old_limit;
    limit.rlim_cur = 256 * 1024;
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    auto outcome = add({dir() + "/*.*"});
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().text.find("Cannot write " + archive() + ": File too large"),
              std::string::npos)
        << outcome.error().text;
    ASSERT_FALSE(events_.messages.empty());
    EXPECT_EQ(events_.messages.back().first, MessageCode::WriteFailed);
    EXPECT_EQ(read_file(archive()), before);
    expect_sound_archive();
}

// Over 4 GiB of zeros (a sparse file): deflating and testing it takes minutes, so it runs only
// when asked for (--gtest_also_run_disabled_tests).
TEST_F(CollectorArchive, DISABLED_AFileOfFourGibibytesOrMoreGoesInAsZip64) {
    constexpr std::uint64_t kSize = (std::uint64_t{4} << 30) + 1;
    put("small.txt", "small");
    write_file(file("huge.dat"), "");
    ASSERT_EQ(::truncate(file("huge.dat").c_str(), static_cast<off_t>(kSize)), 0);
    ASSERT_TRUE(add({dir() + "/*.*"}));
    EXPECT_EQ(unzip_test(archive()).code, 0);
    // Kept raw on the next run, with the new file beside it.
    put("more.txt", "more");
    ASSERT_TRUE(add({dir() + "/*.*"}));
    const Outcome listing = run_process({"/usr/bin/unzip", "-l", archive()});
    EXPECT_NE(listing.output.find(std::to_string(kSize)), std::string::npos) << listing.output;
    EXPECT_EQ(unzip_test(archive()).code, 0);
}

}  // namespace
}  // namespace debugcollector::testing
