// The downloader's pure parts: listings, names, version stamps, numbers, the fetched-file writer.
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "downloader/datetime.h"
#include "downloader/fetched_file.h"
#include "downloader/lists.h"
#include "downloader/settings.h"
#include "downloader/tests/program_dir.h"
#include "downloader/text_util.h"
#include "platform/lock.h"

namespace downloader {
namespace {

using testing::file_exists;
using testing::read_file;
using testing::write_file;

std::string names(const std::vector<Entry>& entries) {
    std::string s;
    for (const auto& e : entries) s += "[" + e.name + ":" + std::to_string(e.size) + "]";
    return s;
}

TEST(PlainName, OnlyPlainNamesBecomeLocalFiles) {
    struct Case {
        std::string name;
        bool plain;
    } cases[] = {
        {"AVP.SET", true},     {"daily.avc", true},   {"name with blank", true},
        {".hidden", true},     {"", false},           {".", false},
        {"..", false},         {"../x", false},       {"/etc/passwd", false},
        {"a\\b", false},       {"a\rb", false},       {"a\nb", false},
        {"tab\there", false},  {std::string("nul\0x", 5), false},
        {std::string(255, 'n'), true}, {std::string(256, 'n'), false},
        {"c:x", false},  // refused as everywhere for names from outside
    };
    for (const auto& c : cases) EXPECT_EQ(is_plain_name(c.name), c.plain) << printable(c.name);
}

TEST(Readfilelist, LinesEndAtAnyLineEnd) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("filelist.lst").toStdString();
    struct Case {
        std::string raw;
        std::string names;
        std::size_t skipped;
    } cases[] = {
        {"a.dat\r\nb.dat\r\n", "[a.dat:0][b.dat:0]", 0},
        {"a.dat\rb.dat", "[a.dat:0][b.dat:0]", 0},
        {"  a.dat \t\r\n", "[a.dat:0]", 0},
        {"a.dat\r\n\r\nb.dat\r\n", "[a.dat:0][b.dat:0]", 0},  // a blank line names nothing
        {"a.dat\nb.dat\r\n", "[a.dat:0][b.dat:0]", 0},
        {"a.dat\n\rb.dat\n", "[a.dat:0][b.dat:0]", 0},
        {"../x\r\n/abs\r\nok\r\n", "[ok:0]", 2},
        // A control character at a name's end is kept: the name is no plain one.
        {"\x1b[2Jclear.dat\r\nok\x7f\r\nok\r\n", "[ok:0]", 2},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        write_file(path, c.raw);
        Listing l = readfilelist(path);
        EXPECT_EQ(names(l.entries), c.names) << printable(c.raw);
        EXPECT_EQ(l.skipped.size(), c.skipped) << printable(c.raw);
    }
    EXPECT_TRUE(readfilelist(dir.filePath("missing").toStdString()).entries.empty());
}

TEST(Readhttpfilelist, EntriesEndAtAnyLineEnd) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("filelist.lst").toStdString();
    struct Case {
        std::string raw;
        std::string names;
    } cases[] = {
        {"a 1\nb 120\n", "[a:1][b:120]"},
        {"a 1\r\nb 120\r\n", "[a:1][b:120]"},
        {"a 1\rb 120\r", "[a:1][b:120]"},
        {"a 1\nb 120", "[a:1][b:120]"},
        {"a 1\nb 2\r\nc 3\n", "[a:1][b:2][c:3]"},
        {"a   7\n", "[a:7]"},
        {"<Html>a 1\nb 2\n\r c 3\n", ""},  // an error page: refused
        {"a\nb x\n c 5 \n", "[c:5]"},
    };
    for (const auto& c : cases) {
        write_file(path, c.raw);
        EXPECT_EQ(names(readhttpfilelist(path).entries), c.names) << printable(c.raw);
    }
}

// A listing that cannot stand for an update set is refused whole.
TEST(Listings, RefusedWhenTheyCannotBeTheSet) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("filelist.lst").toStdString();
    // Named, not made in place: GCC 12 at -O2 takes "text" + a temporary string for a copy
    // past the end of the object it lies in.
    const std::string long_name(251, 'n');
    struct Case {
        const char* name;
        bool http;
        std::string raw;
        std::string why;
    } cases[] = {
        {"ftp: no name", false, "\r\n \r\n", "Listing names no file"},
        {"http: no entry", true, "\r\n\n", "Listing names no file"},
        {"http: an HTML page", true, "a 1\n<html><body>\nb 2\n",
         "Listing refused: an HTML page, not a listing"},
        {"ftp: names that differ only in case", false, "a.dat\r\nA.dat\r\n",
         "Listing refused: a.dat and A.dat differ only in case"},
        {"http: names that differ only in case", true, "a 1\nA 2\n",
         "Listing refused: a and A differ only in case"},
        {"http: a size past the bound", true, "a 1\nb 2147483649\n",
         "Listing refused: b announces 2147483649 bytes, more than 2147483648"},
        {"http: a size of 2^62", true, "b 4611686018427387904\n",
         "Listing refused: b announces 4611686018427387904 bytes, more than 2147483648"},
        {"ftp: the temporary name of a listed file", false, "a.dat.part\r\na.dat\r\n",
         "Listing refused: a.dat.part is the name a.dat is received under"},
        {"http: the temporary name in another case", true, "a.dat 18\nA.DAT.PART 5\n",
         "Listing refused: A.DAT.PART is the name a.dat is received under"},
        {"ftp: a name of 251 bytes", false, long_name + "\r\n",
         "Listing refused: a name of 251 bytes, longer than the 250 a file is received under: " +
             long_name},
        {"http: an HTML page with attributes", true, "<html lang=\"en\">\na.dat 18\n",
         "Listing refused: an HTML page, not a listing"},
        {"http: an HTML page declared", true, "<!DOCTYPE html>\na.dat 18\n",
         "Listing refused: an HTML page, not a listing"},
    };
    for (const auto& c : cases) {
        write_file(path, c.raw);
        const Listing l = c.http ? readhttpfilelist(path) : readfilelist(path);
        EXPECT_TRUE(l.entries.empty()) << c.name;
        EXPECT_EQ(l.refused.value_or("(none)"), c.why) << c.name;
    }
    write_file(path, "b 2147483648\n");
    EXPECT_EQ(names(readhttpfilelist(path).entries), "[b:2147483648]");
    // Neither a name of 250 bytes nor one that only holds ".part" nor a word like <htmlx> is
    // refused.
    const std::string longest(250, 'n');
    write_file(path, longest + " 1\nb.part 2\nc.dat.partial 3\n<htmlx> 4\n");
    EXPECT_EQ(names(readhttpfilelist(path).entries),
              "[" + longest + ":1][b.part:2][c.dat.partial:3][<htmlx>:4]");
}

TEST(Comparefiles, DropsWhatIsPresentWithItsSize) {
    QTemporaryDir dir;
    const std::string temp = dir.filePath("t").toStdString(), dest = dir.filePath("d").toStdString();
    QDir().mkpath(QString::fromStdString(temp));
    QDir().mkpath(QString::fromStdString(dest));
    write_file(temp + "/same", "1234");
    write_file(temp + "/differs", "12");
    write_file(dest + "/differs", "1234");  // not consulted: Tempdir has the file
    write_file(dest + "/in-dest", "1234");
    write_file(temp + "/zero-local", "12");
    QDir().mkpath(QString::fromStdString(temp + "/dir"));
    std::vector<Entry> entries = {{"same", 4},    {"differs", 4},    {"in-dest", 4},
                                  {"new", 4},     {"zero-remote", 0}, {"zero-local", 0},
                                  {"dir", 0}};
    comparefiles(entries, temp, dest);
    EXPECT_EQ(names(entries), "[differs:4][new:4][zero-local:0]");
}

TEST(VersionStamp, MonthDayYearWhateverTheLocale) {
    using S = VersionStamp;
    struct Case {
        const char* text;
        std::optional<S> stamp;
    } cases[] = {
        {"12/5/2024 10:00:00", S{2024, 12, 5, 10, 0, 0}},
        {"12/05/2024 10:00", S{2024, 12, 5, 10, 0, 0}},
        {" 1/2/24 3:04:05 PM ", S{2024, 1, 2, 15, 4, 5}},
        {"1/2/2024 12:00:00 AM", S{2024, 1, 2, 0, 0, 0}},
        {"2/29/2024", S{2024, 2, 29, 0, 0, 0}},
        {"2/29/2023", std::nullopt},
        {"13/1/2024", std::nullopt},
        {"5.12.2024 10:00:00", std::nullopt},
        {"12/5/2024 24:00:00", std::nullopt},
        {"12/5/2024 10:00:00 XM", std::nullopt},
        {"12/5/2024 10:00:00 extra", std::nullopt},
        {"12/5/20245", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = parse_version(c.text);
        EXPECT_EQ(got.has_value(), c.stamp.has_value()) << c.text;
        if (got && c.stamp) {
            EXPECT_TRUE(*got == *c.stamp) << c.text;
        }
    }
    EXPECT_TRUE(toresumedownload("12/05/2024 10:00:00", "12/5/2024 10:00"));
    EXPECT_FALSE(toresumedownload("12/5/2024 10:00:00", "12/5/2024 10:00:01"));
    EXPECT_FALSE(toresumedownload("", ""));
}

TEST(DateTexts, LogAndLastupdateForms) {
    platform::LocalTime t;
    t.year = 2024, t.month = 3, t.day = 7, t.hour = 19, t.minute = 5, t.second = 9;
    EXPECT_EQ(log_datetime(t), "3/7/2024 7:05:09 PM");
    EXPECT_EQ(lastupdate_text(t), "07-Mar-2024  7:05 PM");
    t.hour = 0;
    EXPECT_EQ(log_datetime(t), "3/7/2024 12:05:09 AM");
    EXPECT_EQ(lastupdate_text(t), "07-Mar-2024  12:05 AM");
}

TEST(Numbers, IntegersAsTheSettingsCheckTakesThem) {
    struct Case {
        const char* text;
        std::optional<int> value;
    } cases[] = {{"21", 21}, {"-5", -5}, {" 21", 21}, {"+7", 7}, {"21a", std::nullopt},
                 {"", std::nullopt}, {"-", std::nullopt}, {"21 ", std::nullopt},
                 {"99999999999", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(to_integer(c.text), c.value) << c.text;
    EXPECT_EQ(mode_of("2 "), Mode::Http);
    EXPECT_EQ(mode_of("02"), Mode::None);
}

TEST(Numbers, PortsAndSizeLabels) {
    struct PortCase {
        const char* text;
        int port;
    } ports[] = {{"21", 21}, {" 1080", 1080}, {"65535", 65535}, {"65536", 0}, {"0", 0},
                 {"-21", 0}, {"21a", 0}, {"", 0}};
    for (const auto& c : ports) EXPECT_EQ(port_of(c.text), c.port) << c.text;
    struct SizeCase {
        std::int64_t bytes;
        const char* label;
    } sizes[] = {{0, "0 KB"},          {1, "1 KB"},           {999, "1 KB"},
                 {1000, "1 KB"},       {1001, "2 KB"},        {200000, "200 KB"},
                 {3000000, "3000 KB"}, {5000000000LL, "5000000 KB"}};
    for (const auto& c : sizes) EXPECT_EQ(size_label(c.bytes), c.label) << c.bytes;
}

TEST(FetchedFile, LockedWhileReceivedAndNeverTruncatesTheOldFile) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("AVP.SET").toStdString();
    write_file(path, "old contents");
    {
        auto file = FetchedFile::create(path);
        ASSERT_TRUE(file) << file.error().text;
        ASSERT_TRUE(file->write("partial"));
        EXPECT_TRUE(platform::locked_elsewhere(partial_name(path)));
        EXPECT_EQ(read_file(path), "old contents");
        // Dropped without commit: what came is gone, the old file stays.
    }
    EXPECT_EQ(read_file(path), "old contents");
    EXPECT_FALSE(file_exists(partial_name(path)));

    auto file = FetchedFile::create(path);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("new contents"));
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(read_file(path), "new contents");
    EXPECT_FALSE(file_exists(partial_name(path)));
}

}  // namespace
}  // namespace downloader
