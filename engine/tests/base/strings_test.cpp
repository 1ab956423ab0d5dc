/*
 * Table tests for the engine's string helpers. They cover case-insensitive wildcard matching done
 * in one walk, comma lists that end at the first empty item, word scanning, case-insensitive
 * search, trimming, and turning paths into display and quarantine names. kNoPosition is the value
 * that next_list_item and next_word leave in the caller's position once the input has run out.
 * Each failure message repeats the inputs.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/strings.h"

namespace engine {
namespace {

struct PatternCase {
    const char* pattern;
    const char* name;
    bool matches;
};

// Matching ignores case, and '#' acts like '*'. A star must take at least one character, unless it
// stands before a dot: "*.EXE" matches ".exe". The star stops at the first occurrence of the
// character after it and never backtracks, so "*A.EXE" fails on BANANA.EXE: the star takes "B",
// stops at the first A, and "NANA.EXE" is not ".EXE". After a star, '?' is literal, while
// elsewhere it matches exactly one character. An empty pattern or an empty name never matches.
TEST(MatchPattern, SingleWalkWithoutBacktracking) {
    const PatternCase cases[] = {
        {"*.EXE", "virus.exe", true},
        {"WINMAIL.DAT", "winmail.dat", true},
        {"*.EXE", ".exe", true},            // the star matches nothing in front of a dot
        {"*A.EXE", "BANANA.EXE", false},    // stops at the first A, no backtracking
        {"*A.EXE", "BA.EXE", true},
        {"A*", "A", false},                 // a star swallows at least one character
        {"*X", "X", false},
        {"A*", "AB", true},
        {"*.*", "README", false},
        {"*.*", "a.", false},
        {"*.*", "a.b", true},
        {"A?C", "AC", false},
        {"A?C", "abc", true},
        {"PRETTY#.EXE", "pretty2.exe", true},  // '#' is a star
        {"*?.EXE", "AB.EXE", false},        // '?' is literal in star mode
        {"*", "anything.at.all", true},
        {"*@example.com", "joe@EXAMPLE.COM", true},
        {"", "name", false},
        {"name", "", false},
        {"", "", false},
        {"abc", "abcd", false},
        {"abcd", "abc", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(match_pattern(c.pattern, c.name), c.matches)
            << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
    }
}

// Items are split at commas and trimmed of blanks, and the first empty item ends the list. So "A,
// B,,C" loses C, "/q/one, ,/q/two" keeps only the first item, and a leading comma gives nothing at
// all.
TEST(NextListItem, EmptyItemEndsTheList) {
    struct Case {
        const char* list;
        std::vector<std::string> items;
    } cases[] = {
        {"A, B,,C", {"A", "B"}},
        {"A,B,", {"A", "B"}},
        {"  one ,two  ,  three", {"one", "two", "three"}},
        {"/q/one, ,/q/two", {"/q/one"}},
        {"", {}},
        {",A", {}},
        {"single", {"single"}},
    };
    for (const auto& c : cases) EXPECT_EQ(list_items(c.list), c.items) << "list \"" << c.list << "\"";

    // Tracing "A,,B": the first call yields A, and the second meets the empty item, returns false
    // and sets position to kNoPosition.
    std::size_t position = 0;
    ASSERT_TRUE(next_list_item("A,,B", position));
    EXPECT_FALSE(next_list_item("A,,B", position));
    EXPECT_EQ(position, kNoPosition);
    EXPECT_FALSE(next_list_item("A,,B", position)) << "an ended list stays ended";
}

// has_list_item compares whole items without regard to case, so "/q/Local" is not found as a
// prefix of "/q/LocalQ". join_list_items puts bare commas between items and returns an empty
// string for no items.
TEST(ListItems, FoundWithoutCaseAndJoinedByCommas) {
    const std::vector<std::string> items = {"/q/LocalQ", "*.EXE"};
    EXPECT_TRUE(has_list_item(items, "/Q/localq"));
    EXPECT_TRUE(has_list_item(items, "*.exe"));
    EXPECT_FALSE(has_list_item(items, "/q/Local"));
    EXPECT_EQ(join_list_items(items), "/q/LocalQ,*.EXE");
    EXPECT_EQ(join_list_items({"one"}), "one");
    EXPECT_EQ(join_list_items({}), "");
}

// Only spaces are skipped in front of a word, while a space or a TAB ends it. Once the last word
// has been taken, position becomes kNoPosition. A leading TAB is not skipped, so "\tword" yields
// no word at all.
TEST(NextWord, WordsEndAtBlankOrTab) {
    std::string_view text = "  alpha\tbeta  gamma";
    std::size_t position = 0;
    std::vector<std::string> words;
    while (auto word = next_word(text, position)) words.emplace_back(*word);
    EXPECT_EQ(words, (std::vector<std::string>{"alpha", "beta", "gamma"}));
    EXPECT_EQ(position, kNoPosition);

    position = 0;
    EXPECT_FALSE(next_word("\tword", position)) << "a TAB is not skipped as a blank";
}

// find_text returns the offset of the first match, ignoring case, or kNoPosition when there is
// none. "BOUNDARY=" begins at 31 because "Content-Type: multipart/mixed; " is 31 characters long.
// An empty part is found at 0.
TEST(FindText, WithoutCase) {
    struct Case {
        const char* text;
        const char* part;
        std::size_t index;
    } cases[] = {
        {"Content-Type: multipart/mixed; BOUNDARY=x", "boundary=", 31},
        {"abc", "ABC", 0},
        {"ab", "abc", kNoPosition},
        {"abc", "x", kNoPosition},
        {"abc", "", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_text(c.text, c.part), c.index) << c.text << " / " << c.part;
}

// trim_spaces strips spaces and LFs from both ends but keeps TABs, and trim_right strips only the
// end. remove_blanks drops every space, including those inside. keep_alphanumerics keeps letters
// and digits only.
TEST(TrimSpaces, BlanksAndLineFeedsOnly) {
    EXPECT_EQ(trim_spaces("  a b \n \n"), "a b");
    EXPECT_EQ(trim_spaces("\ta\t"), "\ta\t") << "TAB is not a blank";
    EXPECT_EQ(trim_right("  a  \n"), "  a");
    EXPECT_EQ(remove_blanks(" a b, c "), "ab,c");
    EXPECT_EQ(keep_alphanumerics("Buy now: 50% off!"), "Buynow50off");
}

// Both names are taken from the last component after '\\', '/' or ':'. Every dot but the last
// becomes '_'. display_name lowercases the result and quarantine_name uppercases it. A path that
// ends in a separator gives empty names. Each path is compared afterwards, because neither
// function may change the caller's string.
TEST(MailNames, DisplayAndQuarantineNamesLeaveTheCallersPath) {
    struct Case {
        const char* path;
        const char* display;
        const char* quarantine;
    } cases[] = {
        {"C:\\W\\Report.Final.DOC", "report_final.doc", "REPORT_FINAL.DOC"},
        {"C:\\TEMP\\a.b.c.txt", "a_b_c.txt", "A_B_C.TXT"},
        {"/q/ql1.ms_", "ql1.ms_", "QL1.MS_"},
        {"/var/queue/QL12.MSG", "ql12.msg", "QL12.MSG"},
        {"README", "readme", "README"},
        {"../../etc/passwd", "passwd", "PASSWD"},
        {"name:stream.exe", "stream.exe", "STREAM.EXE"},
        {"dir/", "", ""},
    };
    for (const auto& c : cases) {
        const std::string path = c.path;
        EXPECT_EQ(display_name(path), c.display) << c.path;
        EXPECT_EQ(quarantine_name(path), c.quarantine) << c.path;
        EXPECT_EQ(path, c.path) << "the caller's path must stay as it was";
    }
}

// Names that only begin with dots, such as "..hidden", are accepted. Empty, ".", "..", any '/',
// '\\' or ':', and a TAB are rejected.
TEST(MailNames, PlainFileNames) {
    for (const char* name : {"a.txt", "report_final.doc", "..hidden"})
        EXPECT_TRUE(is_plain_file_name(name)) << name;
    for (const char* name : {"", ".", "..", "a/b", "a\\b", "c:x", "tab\there"})
        EXPECT_FALSE(is_plain_file_name(name)) << name;
}

}  // namespace
}  // namespace engine
