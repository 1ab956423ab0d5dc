// The template language: line kinds, placeholder expansion, HTML forms of values, and the
// virus-list line format that a setting may replace.
#include <gtest/gtest.h>

#include <string>

#include "engine/mail/templates.h"
#include "engine/mail/templates_format.h"

namespace engine {
namespace {

TEST(WarningTemplates, LineKinds) {
    using L = TemplateLine;
    struct Case {
        const char* line;
        TemplateLine kind;
    } cases[] = {
        {"# comment", L::Comment},
        {"    # blanks, then a comment", L::Comment},
        {"\t# a TAB is no blank", L::Text},
        {"text # after text", L::Text},
        {"", L::Text},
        {"<SHOW_VIRUS_LIST> and more words", L::VirusList},
        {"  <show_actual_mail>", L::EnclosedMessage},
        {"<show_invalid_attachment_list>", L::RemovedList},
        {"<Show_Update_Message>x", L::UpdateMessage},
        {"see <show_virus_list>", L::Text},
        {"<show_virus", L::Text},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classify_template_line(c.line), c.kind) << "line: " << c.line;

    EXPECT_TRUE(begins_html("   <HTML><body>"));
    EXPECT_TRUE(begins_html("<html>"));
    EXPECT_FALSE(begins_html("<head><html>"));
    EXPECT_FALSE(begins_html("<htm>"));
}

TEST(WarningTemplates, PlaceholderExpansion) {
    PlaceholderValues v;
    v.recipient = "to@x.org";
    v.sender = "from@y.org";
    v.subject = "Hi <b> & \"you\"";
    v.message_id = "<id@y.org>";
    v.action = "Deleted";
    v.phrase = "cash";
    struct Case {
        const char* line;
        bool html;
        std::string expected;
    } cases[] = {
        {"no placeholders", false, "no placeholders"},
        {"%T %F %S %I %A %C [%V]", false,
         "to@x.org from@y.org Hi <b> & \"you\" <id@y.org> Deleted cash []"},
        {"%t %f %s %i %a %c [%v]", false,
         "to@x.org from@y.org Hi <b> & \"you\" <id@y.org> Deleted cash []"},
        {"%%T", false, "%to@x.org"},
        {"%x and %5", false, "%x and %5"},
        {"100%", false, "100%"},
        {"  kept blanks %T", false, "  kept blanks to@x.org"},
        {"<b>%S</b> %I", true, "<b>Hi &lt;b&gt; &amp; &quot;you&quot;</b> &lt;id@y.org&gt;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expand_placeholders(c.line, v, c.html), c.expected) << "line: " << c.line;

    // An expansion beyond the body line is cut, never inside a character reference.
    v.subject = std::string(2000, 's');
    EXPECT_EQ(expand_placeholders("%S%S", v, false), std::string(kBodyLine, 's'));
    v.subject = std::string(kBodyLine - 3, 's') + "&";
    const std::string cut = expand_placeholders("%S", v, true);
    EXPECT_EQ(cut, std::string(kBodyLine - 3, 's'));
}

TEST(WarningTemplates, SpacesBecomeNbspOnlyInHtml) {
    std::string text = "a b  c";
    spaces_to_nbsp(text, false);
    EXPECT_EQ(text, "a b  c");
    spaces_to_nbsp(text, true);
    EXPECT_EQ(text, "a&nbsp;b&nbsp;&nbsp;c");
}

TEST(WarningTemplates, TemplatePathOfAFilename) {
    EXPECT_EQ(template_path("/prog/", "virwarn.snd"), "/prog/virwarn.snd");
    EXPECT_EQ(template_path("/prog/", "/etc/varnholt/virwarn.snd"), "/etc/varnholt/virwarn.snd");
    EXPECT_EQ(template_path("/prog/", ""), "/prog/");
}

TEST(VirusListFormat, OnlyStringConversionsAreConversions) {
    struct Case {
        const char* format;
        bool is_default;
        std::string expected;  // with the values "a.exe", "\"V\"", "Deleted", "\n"
    } cases[] = {
        {"%-23s %-23s %s%s", true, "a.exe" + std::string(18, ' ') + " \"V\"" +
                                       std::string(20, ' ') + " Deleted\n"},
        {"%-23S %-23S %S%S", true, "%-23S %-23S %S%S"},
        {"%8s|%-4s|%s", false, "   a.exe|\"V\" |Deleted"},
        {"%n%d%x%p%5$s%s", false, "%n%d%x%p%5$sa.exe"},
        {"%%s %s", false, "%s a.exe"},
        {"%-s%s%", false, "a.exe\"V\"%"},
        {"%s%s%s%s%s", true, "a.exe" + std::string(18, ' ') + " \"V\"" +
                                 std::string(20, ' ') + " Deleted\n"},
        {"%1s%2s%3s%4s%5s", true, "a.exe" + std::string(18, ' ') + " \"V\"" +
                                      std::string(20, ' ') + " Deleted\n"},
    };
    for (const Case& c : cases) {
        const VirusLineFormat f = VirusLineFormat::parse(c.format);
        EXPECT_EQ(f.is_default(), c.is_default) << "format: " << c.format;
        EXPECT_EQ(f.apply({"a.exe", "\"V\"", "Deleted", "\n"}), c.expected)
            << "format: " << c.format;
    }
    // A width beyond any line is held to the body line.
    EXPECT_EQ(VirusLineFormat::parse("%99999999999999999999s").apply({"x", "", "", ""}).size(),
              kBodyLine);
}

}  // namespace
}  // namespace engine
