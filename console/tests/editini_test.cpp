// editini: what it adds to the profile layer, the paths, the list splitter, the validators and
// the field reader.
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "console/editini.h"
#include "console/tests/console_dir.h"
#include "platform/qt/message_boxes.h"

namespace console {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// A scratch directory that lasts as long as the struct. path is read from tmp in its member
// initializer, so tmp must stay declared first or path would read an object not yet built. file
// joins the directory and a name with one slash.
struct Dir {
    QTemporaryDir tmp;
    std::string path = tmp.path().toStdString();
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// One call on a settings file that starts as `before`; the file and inivalue afterwards.
struct IniCase {
    const char* name;
    std::string before;  // "" for no file
    // Receives the Editini and the directory. The calls pass the file name with a leading slash,
    // and the file is expected at dir + "/" + name, so directory and name are joined with nothing
    // added between them.
    std::function<void(Editini&, const std::string& dir)> call;
    std::string after;   // the file
    std::string value;   // inivalue
};

// Each case gets a fresh directory and an Editini whose inivalue is preset to "stale". An expected
// empty value therefore proves the call cleared inivalue, and the expected file shows whether the
// call touched the disk.
TEST(ConsoleEditini, AddsToTheProfileLayer) {
    // Six hundred characters check that a long stored value comes back whole rather than cut
    // short.
    const std::string long_value(600, 'x');
    const std::string patterns = "*.VBS,*.VBE,*.JS,*.SHS,PRETTY*.EXE";
    // Reads pass the key and section in another case than the file holds ("list" for List,
    // "general" for [General]), so these cases pin that lookups ignore case.
    auto read = [](const char* key) {
        return [key](Editini& ini, const std::string& dir) {
            ini.ReadIniValue(dir, "/varnholt.ini", key, "general");
        };
    };
    // A write first sets inivalue, since WriteIniValue takes the value from there. The case then
    // expects inivalue to hold the trimmed text the file got: "  two words \t" becomes "two words"
    // in both.
    auto write = [](const char* key, std::string value) {
        return [key, value](Editini& ini, const std::string& dir) {
            ini.inivalue = value;
            ASSERT_TRUE(ini.WriteIniValue(dir, "/varnholt.ini", key, "General"));
        };
    };
    // The default writer gets the file name in capitals while the file on disk is lower case, and
    // the expected text shows that file edited, so the name is matched without regard to case. A
    // key that already holds a non-blank value wins over the default, and inivalue ends as the
    // stored value: ScanType=1 is kept and inivalue is "1" against the default "0".
    auto write_default = [](const char* key, std::string value) {
        return [key, value](Editini& ini, const std::string& dir) {
            ini.inivalue = value;
            ASSERT_TRUE(ini.WriteIniDefault(dir, "/VARNHOLT.INI", key, "General"));
        };
    };
    // The last three cases pin what counts as missing for a default. A value of only blanks, and
    // one that reads back empty through its quotes, are replaced. An empty default still adds the
    // key, with an empty value, at the end of its section.
    const IniCase cases[] = {
        {"a long value is read whole", "[General]\r\nList=" + long_value + "\r\n", read("list"),
         "[General]\r\nList=" + long_value + "\r\n", long_value},
        {"a long list is read whole", "[General]\r\nNotAllowed=" + patterns + "\r\n",
         read("NotAllowed"), "[General]\r\nNotAllowed=" + patterns + "\r\n", patterns},
        {"a missing key reads empty", "[General]\r\nA=1\r\n", read("B"), "[General]\r\nA=1\r\n",
         ""},
        {"a missing file reads empty", "", read("A"), "", ""},
        {"a write trims the value and keeps it trimmed", "[General]\r\nA=1\r\n",
         write("A", "  two words \t"), "[General]\r\nA=two words\r\n", "two words"},
        {"a write creates the file", "", write("A", "1"), "[General]\r\nA=1\r\n", "1"},
        {"a default leaves a set key", "[General]\r\nScanType=1\r\n",
         write_default("scantype", "0"), "[General]\r\nScanType=1\r\n", "1"},
        {"a key of blanks counts as missing", "[General]\r\nScanType=   \r\n",
         write_default("ScanType", " 0 "), "[General]\r\nScanType=0\r\n", "0"},
        {"an empty default creates the key", "[General]\r\nA=1\r\n",
         write_default("AttachmentsAllowed", ""), "[General]\r\nA=1\r\nAttachmentsAllowed=\r\n",
         ""},
        {"a key that reads back empty through quotes counts as missing", "[General]\r\nA=\"\"\r\n",
         write_default("A", "5"), "[General]\r\nA=5\r\n", "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dir dir;
        // An empty before means no file exists, which the missing-file and file-creation cases
        // rely on.
        if (!c.before.empty()) write_file(dir.file("varnholt.ini"), c.before);
        Editini ini;
        ini.inivalue = "stale";
        c.call(ini, dir.path);
        EXPECT_EQ(read_file(dir.file("varnholt.ini")), c.after);
        EXPECT_EQ(ini.inivalue, c.value);
    }
}

// A file created by a write gets mode 0600, readable and writable by its owner alone. Masking with
// 07777 keeps the set-id and sticky bits too, so any extra bit fails the check.
TEST(ConsoleEditini, NewFilesAreOnlyForTheOwner) {
    Dir dir;
    Editini ini;
    ini.inivalue = "secret";
    ASSERT_TRUE(ini.WriteIniValue(dir.path, "/varnholt.ini", "FTPProxyPassword", "FTP"));
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("varnholt.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A value holding a line break would start a new line, here a section header, inside the file. The
// write returns false and the file stays byte for byte as it was.
TEST(ConsoleEditini, AValueWithALineBreakIsRefusedAndTheFileKept) {
    Dir dir;
    write_file(dir.file("varnholt.ini"), "[General]\r\nA=1\r\n");
    Editini ini;
    ini.inivalue = "x\r\n[Other]";
    EXPECT_FALSE(ini.WriteIniValue(dir.path, "/varnholt.ini", "A", "General"));
    EXPECT_EQ(read_file(dir.file("varnholt.ini")), "[General]\r\nA=1\r\n");
}

// short_path returns the absolute spelling of an existing path as it is on disk. A trailing or
// doubled slash is dropped, ".." is resolved, and a name in another case comes back in the case on
// disk ("host dir" gives "Host Dir"). Relative paths resolve from the working directory. The root,
// a missing path and an empty string all give "".
TEST(ConsoleEditini, ShortPathIsTheAbsolutePathOfWhatExists) {
    Dir dir;
    fs::create_directories(dir.file("Host Dir/sub"));
    write_file(dir.file("Host Dir/QUILLET.INI"), "");
    const std::string cwd = fs::current_path().string();
    // The working directory is process-wide, so it is changed only for these cases and put back at
    // the end. The loop uses EXPECT, not ASSERT, so the restore always runs.
    fs::current_path(dir.path);
    const struct {
        std::string path, expected;
    } cases[] = {
        {dir.file("Host Dir"), dir.file("Host Dir")},
        {dir.file("Host Dir/"), dir.file("Host Dir")},
        {dir.file("Host Dir/sub/../quillet.ini"), dir.file("Host Dir/QUILLET.INI")},
        {dir.file("host dir"), dir.file("Host Dir")},
        {"Host Dir/sub", dir.file("Host Dir/sub")},
        {"./Host Dir//sub/", dir.file("Host Dir/sub")},
        {"/", ""},
        {dir.file("missing"), ""},
        {"missing/quillet.ini", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(short_path(c.path), c.expected) << "path \"" << c.path << "\"";
    fs::current_path(cwd);
}

// The expected directory is the parent of the running executable as /proc/self/exe resolves it,
// with no trailing slash.
TEST(ConsoleEditini, ResolveAppDirectoryGivesTheProgramsOwn) {
    Editini ini;
    ini.ResolveAppDirectory();
    EXPECT_EQ(ini.consoledir, fs::canonical("/proc/self/exe").parent_path().string());
    EXPECT_NE(ini.consoledir.back(), '/');
}

// SplitCommaList always returns at least 25 entries: the parsed items first, then "*" up to index
// 23 and "" at index 24, with items past the 25th appended. padded builds that shape, so "a,b,c"
// expects a, b, c, then 21 "*" and one "". An empty list gives no items at all, only padding,
// while "a," gives a second, empty item. Blanks inside items are kept.
TEST(ConsoleEditini, SplitCommaList) {
    auto padded = [](std::vector<std::string> items) {
        std::vector<std::string> out(25, "*");
        out[24] = "";
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i < out.size())
                out[i] = items[i];
            else
                out.push_back(items[i]);
        }
        return out;
    };
    // Thirty addresses overflow the 25 slots. padded overwrites the first 25 and appends the last
    // five, so the result has exactly 30 entries and no padding, which the size check after the
    // loop confirms.
    std::string thirty;
    std::vector<std::string> thirty_items;
    for (int i = 1; i <= 30; ++i) {
        thirty += (i > 1 ? "," : "") + std::string("u") + std::to_string(i) + "@example.com";
        thirty_items.push_back("u" + std::to_string(i) + "@example.com");
    }
    const struct {
        std::string list;
        std::vector<std::string> expected;
    } cases[] = {
        {"a,b,c", padded({"a", "b", "c"})},
        {"", padded({})},
        {"a,,b", padded({"a", "", "b"})},
        {" a , b", padded({" a ", " b"})},
        {"a,", padded({"a", ""})},
        {thirty, padded(thirty_items)},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitCommaList(c.list), c.expected) << c.list;
    EXPECT_EQ(SplitCommaList(thirty).size(), 30u);
}

// The cases pin the address rule. Outer blanks are allowed but a blank inside is not, and exactly
// four numeric parts are needed. A part of 255 is refused while 254 passes. "01" passes while "00"
// and "000" fail, and parts of six or twenty digits fail.
TEST(ConsoleEditini, ValidateIpAddress) {
    const struct {
        const char* address;
        bool valid;
    } cases[] = {
        {"10.0.0.1", true},     {"  10.0.0.1 ", true},   {"0.0.0.0", true},
        {"254.254.254.254", true}, {"192.168.01.1", true},
        {"10.0.0.255", false},  {"10.00.0.1", false},    {"10.0.000.1", false},
        {"10.0.0", false},      {"10.0.0.1.", false},    {".10.0.0", false},
        {"10..0.1", false},     {"10.0.*.1", false},     {"123456.0.0.1", false},
        {"99999999999999999999.0.0.1", false},           {"10.0.0.1 x", false},
        {"10. 0.0.1", false},   {"", false},             {"   ", false},
        {"a.b.c.d", false},
    };
    for (const auto& c : cases) {
        // A fresh recorder for each address, so shown() holds only the boxes of this one call.
        platform::qt::RecordingMessageBoxes boxes;
        EXPECT_EQ(ValidateIpAddress(c.address, boxes), c.valid) << '"' << c.address << '"';
        // A refused address shows exactly one warning box with an Ok button, answered Ok; an
        // accepted one shows none.
        const std::vector<platform::qt::RecordedBox> warned = {
            {{platform::qt::Icon::Warning, "Quadrel", "Invalid IP address specified!",
              platform::qt::Button::Ok},
             platform::qt::Button::Ok}};
        EXPECT_EQ(boxes.shown(), c.valid ? std::vector<platform::qt::RecordedBox>{} : warned)
            << '"' << c.address << '"';
    }
}

// ValidateDomainName gives 1 for an accepted name and -1 for a refused one. Letters in either
// case, digits, hyphens, underscores and dots pass, outer blanks are ignored, and a lone "*"
// passes. A "*" with anything else, an inner blank, a byte above ASCII, "@", "/" and empty or
// blank text are refused.
TEST(ConsoleEditini, ValidateDomainName) {
    const struct {
        const char* domain;
        int expected;
    } cases[] = {
        {"Mail-1.Example_Corp.COM", 1}, {"  example.com  ", 1}, {"*", 1},    {" * ", 1},
        {"*.example.com", -1},          {"ex*ample", -1},       {"**", -1},  {"exa mple.com", -1},
        {"", -1},                        {"   ", -1},            {"m\xfcller.de", -1},
        {"a@b", -1},                     {"a/b", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ValidateDomainName(c.domain), c.expected) << '"' << c.domain << '"';
}

// read_fields splits on commas and line ends. CR LF is one break, but two bare CRs leave an empty
// field between them, and a break at the very end adds no field. Leading blanks are dropped and
// trailing ones kept. Quotes keep commas and line breaks inside a field, text after a closing
// quote up to the next comma is dropped, and an unclosed quote runs to the end. "#" is an ordinary
// character, and empty text gives no fields.
TEST(ConsoleEditini, ReadFields) {
    const struct {
        std::string text;
        std::vector<std::string> fields;
    } cases[] = {
        {"a,b\r\nc", {"a", "b", "c"}},
        {"  lead, trail  \n", {"lead", "trail  "}},
        {"\"x, y\",z", {"x, y", "z"}},
        {"  \"quoted\" tail,next", {"quoted", "next"}},
        {"\"open, to the end", {"open, to the end"}},
        {"\"two\r\nlines\"\r\n", {"two\r\nlines"}},
        {"a\r\rb", {"a", "", "b"}},
        {"first tip#second, with comma#", {"first tip#second", "with comma#"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_fields(c.text), c.fields) << c.text;
}

// The table covers the lookup rules. A line starting with "#" is skipped, and key matching ignores
// case and the blanks around key and value. A leading "@" is dropped from the value. A value ends
// at a comma, and what follows is read as another pair, so "spare" finds "x". The first matching
// line wins over the later "localhost" line. With ":" as separator no line matches.
TEST(ConsoleEditini, LookupKeyValueFile) {
    Dir dir;
    const std::string table = dir.file("translat.dat");
    write_file(table,
               "# localhost=commented.example\r\n"
               "alias.example=other.example\r\n"
               "\r\n"
               "  LocalHost  =  @Mail.Example.COM , spare=x\r\n"
               "localhost=second.example\r\n");
    const struct {
        std::string key, separator, expected;
    } cases[] = {
        {"localhost", "=", "Mail.Example.COM"},
        {"ALIAS.EXAMPLE", "=", "other.example"},
        {"spare", "=", "x"},
        {"unknown", "=", ""},
        {"localhost", ":", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LookupKeyValueFile(table, c.key, c.separator), c.expected) << c.key;
    // A missing file and a path naming a directory both give an empty result.
    EXPECT_EQ(LookupKeyValueFile(dir.file("missing.dat"), "localhost", "="), "");
    EXPECT_EQ(LookupKeyValueFile(dir.path, "localhost", "="), "");
}

}  // namespace
}  // namespace console
