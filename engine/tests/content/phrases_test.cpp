// The phrase search and the phrase-list lines of content control.
#include <gtest/gtest.h>

#include <string>

#include "engine/content/phrases.h"
#include "test_support.h"

namespace engine {
namespace {

TEST(EnginePhrases, CountPhraseInAText) {
    struct Case {
        const char* phrase;
        const char* text;
        int count;
    } cases[] = {
        // One word: where a word begins with it, any case; the character behind is not looked at.
        {"cash", "cash", 1},
        {"cash", "Cashback offers", 1},
        {"cash", "2cash", 1},
        {"cash", "eCash", 0},
        {"CASH", "cash, CASH and Cash", 3},
        {"cash", "\xE9" "cash", 1},  // a byte above 0x7F is no letter
        {"  cash  ", "cash", 1},     // trimmed
        {"aa", "aaaa", 1},           // hits never overlap; "aa" at 2 follows a letter
        {"aa", "aa aa", 2},
        {"a", "banana", 0},
        // Quoted: exactly as written between the quotes, anywhere, any case.
        {"\"free money\"", "get FREE MONEY now", 1},
        {"\"free money\"", "carefree money", 1},
        {"\"free money\"", "free  money", 0},
        {"\"free money\"", "freemoney", 0},
        {"\"a, b!\"", "x a, b! y A, B!", 2},
        // A phrase in quotes without a blank is one word with its quotes.
        {"\"cash\"", "cash", 0},
        {"\"cash\"", "say \"cash\" twice \"CASH\"", 2},
        // Reduced: letters and digits in order, anything else between.
        {"free money", "FREE-money!", 1},
        {"free money", "freemoney", 1},
        {"free money", "free\r\nmoney", 1},
        {"free money", "free honey", 0},
        {"win 1000 $", "Win 1,000 now", 1},
        {"free money", "", 0},
    };
    for (const Case& c : cases) {
        int count = -1;
        const PhraseSearch result = count_phrase(SearchSource::of_text(c.text), c.phrase, count);
        EXPECT_EQ(count, c.count) << "phrase [" << c.phrase << "] text ["
                                  << testing::visible(c.text) << "]";
        EXPECT_EQ(result, c.count > 0 ? PhraseSearch::Found : PhraseSearch::NotFound)
            << "phrase [" << c.phrase << "]";
    }
}

TEST(EnginePhrases, PhrasesThatCannotBeSearchedFor) {
    testing::TempDir dir;
    for (const char* phrase : {"", "   ", "- !", "( - )"}) {
        int count = -1;
        EXPECT_EQ(count_phrase(SearchSource::of_text("- ! text"), phrase, count),
                  PhraseSearch::CannotSearch)
            << "[" << phrase << "]";
        EXPECT_EQ(count, 0);
    }
    int count = -1;
    EXPECT_EQ(count_phrase(SearchSource::of_file(dir / "missing.ATT"), "cash", count),
              PhraseSearch::CannotSearch);
    EXPECT_EQ(count, 0);
}

TEST(EnginePhrases, CountPhraseInAFileByChunksAndUpToALimit) {
    testing::TempDir dir;
    const std::string file = dir / "1.ATT";
    // 24,998 filler bytes put "cash" across the first chunk of 25,000 bytes: not found there.
    std::string text = "cash at the start\r\n" + std::string(24979, 'x') + " cash" +
                       std::string(100, ' ') + "Cash and more cash\r\n";
    testing::write_raw(file, text);
    int count = 0;
    EXPECT_EQ(count_phrase(SearchSource::of_file(file), "cash", count), PhraseSearch::Found);
    EXPECT_EQ(count, 3) << "one at the start, none across the chunks, two in the second chunk";

    const std::uint64_t first_line = std::string("cash at the start\r\n").size();
    EXPECT_EQ(count_phrase(SearchSource::of_file(file, first_line), "cash", count),
              PhraseSearch::Found);
    EXPECT_EQ(count, 1) << "only the first bytes are searched";
    testing::write_raw(file, "first line\r\nfree money in the appended text\r\n");
    EXPECT_EQ(count_phrase(SearchSource::of_file(file, 12), "free money", count),
              PhraseSearch::NotFound);
    EXPECT_EQ(count, 0);
}

TEST(EnginePhrases, PhraseListLines) {
    struct Case {
        const char* line;
        const char* phrase;  // nullptr: the line is skipped
        ContentMark action;
    } cases[] = {
        {"cash,1,0,0", "cash", ContentMark::Quarantine},
        {"cash,0,1,0", "cash", ContentMark::Delete},
        {"cash,0,0,1", "cash", ContentMark::ForwardToAdmin},
        {"  free money , 0 , 1 , 0  ", "free money", ContentMark::Delete},
        {"\"free money\",1,1,1", "\"free money\"", ContentMark::Quarantine},
        {"cash,0,0,0", nullptr, ContentMark::None},
        {"cash,0,,1", nullptr, ContentMark::None},      // an empty field ends the search
        {"cash", nullptr, ContentMark::None},
        {",1,0,0", nullptr, ContentMark::None},         // no phrase
        {"", nullptr, ContentMark::None},
        {"   ", nullptr, ContentMark::None},
        {"a,b,1,0,0", "a", ContentMark::Delete},        // a comma ends the phrase
        {"cash,0,0,0,1", nullptr, ContentMark::None},   // three fields at most
        {"cash,10,0,0", "cash", ContentMark::Quarantine},  // the first character decides
    };
    for (const Case& c : cases) {
        const auto parsed = parse_phrase_line(c.line);
        if (!c.phrase) {
            EXPECT_FALSE(parsed) << "[" << c.line << "] gave [" << parsed->phrase << "]";
            continue;
        }
        ASSERT_TRUE(parsed) << "[" << c.line << "]";
        EXPECT_EQ(parsed->phrase, c.phrase) << "[" << c.line << "]";
        EXPECT_EQ(parsed->action, c.action) << "[" << c.line << "]";
    }
}

}  // namespace
}  // namespace engine
