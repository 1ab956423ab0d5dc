// Tables of the body split's small readers: names from part headers and the display names made
// from them, boundary lines between parts and inside a part, and the "begin" line of a
// uuencoded block; and part headers as mail readers read them, through the split itself, with
// the bodies a mail reader shows as attachments and the names it shows them under.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/split/body_split.h"
#include "engine/mime/boundaries.h"
#include "engine/mime/content_parsers.h"
#include "engine/header/header_pass.h"
#include "engine/mailgen/base64.h"
#include "engine/mime/part_fields.h"
#include "engine/base/strings.h"
#include "engine/split/uuencode_blocks.h"
#include "message_bench.h"
#include "test_support.h"

namespace engine {
namespace {

using testing::visible;

TEST(EngineSplitFields, NameParameters) {
    struct Case {
        std::string field;
        const char* parameter;
        std::optional<std::string> name;
    } cases[] = {
        {"Content-Type: application/octet-stream; name=\"x.exe\"", "name", "x.exe"},
        {"Content-Type: text/plain; name=notes.txt", "name", "notes.txt"},
        // A parameter behind the name is no part of it.
        {"Content-Disposition: attachment; filename=\"report.pdf\"; size=1234", "filename",
         "report.pdf"},
        {"Content-Disposition: attachment; filename=report.pdf ; size=1234", "filename",
         "report.pdf"},
        {"Content-Disposition: attachment;\tfilename=\"my file.doc\"", "filename", "my file.doc"},
        {"Content-Type: text/plain; name=\"x.exe\" ; charset=us-ascii", "name", "x.exe"},
        {"Content-Type: text/plain; name=\"a;b.exe\"", "name", "a;b.exe"},
        // A quote inside the name does not close it; a backslash takes the next character.
        {"Content-Type: application/msword; name=\"a\"b.doc\"", "name", "a\"b.doc"},
        {"Content-Type: application/msword; name=\"a\"b.doc\"; x=1", "name", "a\"b.doc"},
        {"Content-Type: application/msword; name=\"a\\\"b\\\\.doc\"", "name", "a\"b\\.doc"},
        // Parameters are told by their whole attribute: "name" is not "filename".
        {"Content-Disposition: attachment; FILENAME=\"a.b\"", "name", std::nullopt},
        {"Content-Disposition: attachment; FILENAME=\"a.b\"", "filename", "a.b"},
        {"Content-Type: text/plain; x-name=no.exe; name=yes.exe", "name", "yes.exe"},
        {"Content-Type: text/plain; x=\"; name=no.exe\"; name=yes.exe", "name", "yes.exe"},
        // A quote that never closes: the rest of the field, trailing blanks dropped.
        {"Content-Type: text/plain; name=\"open.txt  ", "name", "open.txt"},
        {std::string("Content-Type: x; name=\"be\0fore.exe\"", 35), "name", "be"},
        {"Content-Type: text/plain; charset=us-ascii", "name", std::nullopt},
        {"Content-Type: text/plain; name=", "name", ""},
        // Blanks around '=', and a parameter behind the type without its ';'.
        {"Content-Type: text/plain; name = \"spaced.exe\"", "name", "spaced.exe"},
        {"Content-Type: application/octet-stream name=\"nosemicolon.exe\"", "name",
         "nosemicolon.exe"},
        // The first plain parameter counts, before any RFC 2231 form.
        {"Content-Type: x; name=first.exe; name=second.txt", "name", "first.exe"},
        {"Content-Type: x; name*=''second.txt; name=first.exe", "name", "first.exe"},
        // RFC 2231: charset-decoded extended values and continuations joined by their numbers.
        {"Content-Disposition: attachment; filename*=UTF-8''%C3%A4rger.exe", "filename",
         "\xE4rger.exe"},
        {"Content-Disposition: attachment; filename*=iso-8859-1'de'%E4rger.exe", "filename",
         "\xE4rger.exe"},
        {"Content-Disposition: attachment; filename*=\"UTF-8''quoted%20name.exe\"", "filename",
         "quoted name.exe"},
        {"Content-Disposition: attachment; filename*0*=UTF-8''%E2%82%AC; filename*1=\"uro\";"
         " filename*2*=%2Eexe",
         "filename", "\x80uro.exe"},
        {"Content-Disposition: attachment; filename*1=\"b.exe\"; filename*0=\"a\"", "filename",
         "ab.exe"},
        {"Content-Disposition: attachment; filename*0=\"a\"; filename*10=\"c\"; filename*2=\"b\"",
         "filename", "abc"},
        // A continuation that never ends is bounded: numbers of more than three digits count not.
        {"Content-Disposition: attachment; filename*0=\"a.exe\"; filename*1000=\".txt\"",
         "filename", "a.exe"},
        {"Content-Disposition: attachment; filename*=%41%4", "filename", "A%4"},
        // RFC 2047 encoded words, in several charsets; blanks between two words are dropped.
        {"Content-Type: x; name=\"=?UTF-8?B?w6RyZ2VyLmV4ZQ==?=\"", "name", "\xE4rger.exe"},
        {"Content-Type: x; name==?utf-8?q?=C3=A4rger_neu.exe?=", "name", "\xE4rger neu.exe"},
        {"Content-Type: x; name=\"=?ISO-8859-1?Q?=E4rger?= =?ISO-8859-1?Q?.exe?=\"", "name",
         "\xE4rger.exe"},
        {"Content-Type: x; name=\"=?iso-8859-15?q?=A4uro.exe?=\"", "name", "\x80uro.exe"},
        {"Content-Type: x; name=\"=?windows-1252?q?=80uro.exe?=\"", "name", "\x80uro.exe"},
        {"Content-Type: x; name=\"=?KOI8-R?B?08rUwQ==?=.exe\"", "name", "????.exe"},
        {"Content-Type: x; name=\"=?UTF-8?B?4oKs?= =?UTF-8?B?dXJvLmV4ZQ==?=\"", "name",
         "\x80uro.exe"},
        {"Content-Type: x; name=\"a =?UTF-8?Q?b?= c.exe\"", "name", "a b c.exe"},
        // A character Windows-1252 does not hold, and bytes that are not of the charset.
        {"Content-Type: x; name=\"=?UTF-8?Q?evil=E2=80=AEtxt.exe?=\"", "name", "evil?txt.exe"},
        {"Content-Type: x; name=\"=?UTF-8?Q?bad=FF.exe?=\"", "name", "bad?.exe"},
        {"Content-Type: x; name=\"=?x-unknown?Q?raw=E4.exe?=\"", "name", "raw\xE4.exe"},
        // Broken words stay text; 8-bit text that is UTF-8 is read as UTF-8.
        {"Content-Type: x; name=\"=?UTF-8?X?abc?=.exe\"", "name", "=?UTF-8?X?abc?=.exe"},
        {"Content-Type: x; name=\"=?UTF-8?Q?open.exe\"", "name", "=?UTF-8?Q?open.exe"},
        {"Content-Type: x; name=\"\xC3\xA4rger.exe\"", "name", "\xE4rger.exe"},
        {"Content-Type: x; name=\"\xE4rger.exe\"", "name", "\xE4rger.exe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(name_parameter(c.field, c.parameter), c.name)
            << visible(c.field) << " / " << c.parameter;
    }
}

TEST(EngineSplitFields, AttachmentDisplayNames) {
    const std::string part_file = "/w/TEMP/123456.ATT";
    const std::string long_stem(300, 'a');
    struct Case {
        std::string name;
        std::string shown;
    } cases[] = {
        {"Report.Final.DOC", "report_final.doc"},
        // Names are no paths: only the file-name part counts.
        {"../../etc/passwd", "passwd"},
        {"C:\\Windows\\System32\\evil.exe", "evil.exe"},
        {"a:b.exe", "b.exe"},
        // Nothing usable left: the part file's own name.
        {"", "123456.att"},
        {".", "123456.att"},
        {"..", "123456.att"},
        {"dir/", "123456.att"},
        // What a file system drops from a name's end is dropped, so the extension shows.
        {"virus.exe. ", "virus.exe"},
        {"virus.exe...", "virus.exe"},
        {std::string("ev\x01il\r.exe"), "evil.exe"},
        // Held to 199 characters, in front of the extension.
        {long_stem + ".exe", std::string(195, 'a') + ".exe"},
        {long_stem, std::string(199, 'a')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(attachment_display_name(c.name, part_file), c.shown) << visible(c.name);
    }
}

TEST(EngineSplitFields, TransferEncodings) {
    struct Case {
        const char* value;
        PartEncoding encoding;
        bool uue;
    } cases[] = {
        {"base64", PartEncoding::base64, false},
        {"BASE64 ", PartEncoding::base64, false},
        {"quoted-printable", PartEncoding::quoted_printable, false},
        {"x-uue", PartEncoding::quoted_printable, true},
        {"x-uuencode", PartEncoding::quoted_printable, true},
        {"uuencode", PartEncoding::quoted_printable, true},
        {"UUE", PartEncoding::quoted_printable, true},
        {"8bit", PartEncoding::raw, false},
        {"binary", PartEncoding::raw, false},
        {"7bit", PartEncoding::raw, false},
        {"", PartEncoding::raw, false},
    };
    for (const auto& c : cases) {
        bool uue = !c.uue;
        EXPECT_EQ(part_encoding_of(c.value, uue), c.encoding) << c.value;
        EXPECT_EQ(uue, c.uue) << c.value;
    }
}

TEST(EngineSplitFields, BoundaryLinesBetweenParts) {
    struct Case {
        std::string line;
        BoundaryForm form;
        bool match;
    } cases[] = {
        {"--b", BoundaryForm::delimiter, true},
        {"--b--", BoundaryForm::closing, true},
        {"----b--", BoundaryForm::closing, true},
        {"-b", BoundaryForm::delimiter, true},
        {"-----b", BoundaryForm::delimiter, true},
        // Transport padding behind the line.
        {"--b \t", BoundaryForm::delimiter, true},
        {"--b--  ", BoundaryForm::closing, true},
        // A closing line with leading dashes must end with one.
        {"---b-x", BoundaryForm::closing, false},
        {"--b--", BoundaryForm::delimiter, false},
        {"--b", BoundaryForm::closing, false},
        {"b", BoundaryForm::delimiter, false},
        {"--bb", BoundaryForm::delimiter, false},
        {"--B", BoundaryForm::delimiter, false},
        {"", BoundaryForm::delimiter, false},
    };
    for (const auto& c : cases) {
        const std::string expected = c.form == BoundaryForm::closing ? "--b--" : "--b";
        std::string line = c.line;
        EXPECT_EQ(matches_between_parts(line, expected, c.form), c.match) << visible(c.line);
        // A match leaves the expected form in the line.
        EXPECT_EQ(line, c.match ? expected : c.line) << visible(c.line);
    }
}

TEST(EngineSplitFields, BoundaryLinesInsideAPart) {
    MessageContext msg;
    msg.boundary_table[0] = "--b";
    struct Case {
        const char* line;
        bool ends;
    } cases[] = {
        {"--b", true},   {"--b--", true},  {"--b  ", true},     {"--b--\t", true},
        {"----b", false}, {"--b extra", false}, {"--b---", false}, {" --b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ends_part(msg, c.line), c.ends) << c.line;
}

TEST(EngineSplitFields, DepthStopsAtTheTablesLastEntry) {
    MessageContext msg;
    for (int i = 1; i <= 60; ++i) enter_multipart(msg, "b" + std::to_string(i));
    EXPECT_EQ(msg.depth, bounds::kDeepestBoundary);
    EXPECT_EQ(msg.boundary_table[48], "--b48");
    EXPECT_EQ(msg.boundary_table[49], "--b60") << "the deepest entry is taken over";
    EXPECT_EQ(expected_boundary(msg, BoundaryForm::closing), "--b60--");
}

// The ways readers read a boundary parameter: a quoted one alike (up to a NUL and past it), an
// unquoted one also as the token it begins with.
TEST(EngineSplitFields, BoundaryReadings) {
    const struct Case {
        std::string field;
        std::vector<std::string> readings;
    } cases[] = {
        {"multipart/mixed; boundary=\"b1\"", {"b1"}},
        {"multipart/mixed; boundary=\"----=_Next/Part\"", {"----=_Next/Part"}},
        {"multipart/mixed; boundary=b/x", {"b/x", "b"}},
        {"multipart/mixed; boundary=b x; charset=x", {"b x", "b"}},
        {"multipart/mixed; boundary=b(c)", {"b(c)", "b"}},
        {"multipart/mixed; boundary=b\"x", {"b\"x", "b"}},
        {"multipart/mixed; boundary=----=_Next", {"----=_Next", "----"}},
        {std::string("multipart/mixed; boundary=\"b1\0Z\"", 32), {"b1", std::string("b1\0Z", 4)}},
        {std::string("multipart/mixed; boundary=b1\0Z", 30), {"b1", std::string("b1\0Z", 4)}},
        {"multipart/mixed; boundary*0=\"b/\"; boundary*1=\"x\"", {"b/x"}},
        {"multipart/mixed; boundary=\"\"", {}},
        // Text behind the closing quote, and a quoted pair: the quoted string as RFC 2045 reads
        // it (up to its closing quote, every pair its character), and the value as a reader
        // reads it that unquotes only a value wholly in quotes.
        {"multipart/mixed; boundary=\"b1\"x", {"b1\"x", "b1", "\"b1\"x"}},
        {"multipart/mixed; boundary=\"b1\"x; charset=x", {"b1\"x; charset=x", "b1", "\"b1\"x"}},
        {"multipart/mixed; boundary=\"b\\1\"", {"b\\1", "b1"}},
        {"multipart/mixed; boundary=\"b\\\"1\"", {"b\"1"}},
        {"multipart/mixed; x-boundary=\"a\"; boundary=\"b1\"", {"b1"}},
        {"multipart/mixed; boundary=\"b1 \"", {"b1"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(boundary_readings(c.field), c.readings) << testing::visible(c.field);
}

TEST(EngineSplitFields, BoundariesThatCannotBeToldFromText) {
    struct Case {
        std::string boundary;
        bool usable;
    } cases[] = {
        {"b1", true},
        {"----=_Part_0_1.2", true},
        {"with blank", true},
        {"", false},
        {std::string("a\0b", 3), false},
        {"a\x01" "b", false},
        {"a\tb", false},
        {"a\rb", false},
        {"a\x7f", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(usable_boundary(c.boundary), c.usable) << visible(c.boundary);
}

// An inner multipart that is never closed ends at a boundary line of one around it.
TEST(EngineSplitFields, BoundaryLinesOfEnclosingDepths) {
    MessageContext msg;
    msg.boundary_table[0] = "--outer";
    enter_multipart(msg, "mid");
    enter_multipart(msg, "inner");
    ASSERT_EQ(msg.depth, 2);
    struct Case {
        std::string line;
        std::optional<int> depth;  // the enclosing depth it ends at
        bool ends_part;
    } cases[] = {
        {"--outer", 0, true},
        {"--outer-- \t", 0, true},
        {"--mid", 1, true},
        {"--mid--", 1, true},
        // The current depth's own lines are no enclosing one's, but end the part.
        {"--inner", std::nullopt, true},
        {"--inner--", std::nullopt, true},
        // Enclosing depths match exactly only.
        {"----outer", std::nullopt, false},
        {"--outer and text", std::nullopt, false},
        {"--outerx", std::nullopt, false},
        {"-outer", std::nullopt, false},
        {"text", std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(enclosing_depth_ended_by(msg, c.line), c.depth) << visible(c.line);
        EXPECT_EQ(ends_part(msg, c.line), c.ends_part) << visible(c.line);
    }
    // At the top depth nothing encloses it.
    msg.depth = 0;
    EXPECT_EQ(enclosing_depth_ended_by(msg, "--outer"), std::nullopt);
}

TEST(EngineSplitFields, BeginLines) {
    struct Case {
        std::string line;
        std::optional<std::string> name;  // nothing: no block
    } cases[] = {
        {"begin 644 invoice.doc", "invoice.doc"},
        {"BEGIN 0600 my file.doc ", "my file.doc "},
        {"begin\t755\tscript.sh", "script.sh"},  // uudecode's scanf takes a TAB as a blank
        {"begin755 x", std::nullopt},
        {"begin  644   spaced.txt", "spaced.txt"},
        {"begin 644", ""},
        {"begin the meeting", std::nullopt},
        {"begin 0 zero.txt", std::nullopt},
        {"begin 000 zero.txt", std::nullopt},
        {"begin 9 nine.txt", std::nullopt},
        {"begin 644x odd.txt", "odd.txt"},
        {"begin 777777777777777777777777 big.bin", "big.bin"},
        {"begin 644 ../../etc/passwd", "../../etc/passwd"},  // kept as it came; never a path
        {"begin 644 " + std::string(400, 'n'), std::string(299, 'n')},
        {"Begin", std::nullopt},
    };
    for (const auto& c : cases) {
        auto begin = parse_begin_line(c.line);
        EXPECT_EQ(begin.has_value(), c.name.has_value()) << c.line;
        if (begin && c.name) {
            EXPECT_EQ(begin->name, *c.name) << c.line;
            EXPECT_NE(begin->mode, 0u) << c.line;
        }
    }
}

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(gen() & 0xff);
    return bytes;
}

// Base64 of `bytes` in lines of `width` characters (CR LF), padded or not.
std::string base64_lines(std::string_view bytes, std::size_t width, bool padded) {
    std::string all(mailgen::base64_block_size(bytes.size()), '\0');
    all.resize(mailgen::base64_encode_block(bytes, all));
    if (!padded) all.erase(all.find_last_not_of('=') + 1);
    std::string text;
    for (std::size_t at = 0; at < all.size(); at += width) text += all.substr(at, width) + "\r\n";
    return text;
}

TEST(EngineSplitFields, PartHeadersAndBodiesAsMailReadersReadThem) {
    const std::string one = random_bytes(3000, 1);
    const std::string two = random_bytes(2001, 2);
    const std::string three = random_bytes(1000, 3);
    const std::string message =
        "X-QLRcpt-To: joe@example.org\r\nFrom: ann@outside.example\r\nSubject: parts\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n boundary*0=\"fo\"; "
        "boundary*1=\"ld\"\r\n\r\n"
        "--fold\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
        // A folded type, an encoded word in the name, a second encoding that counts not, base64
        // wrapped at 75 columns.
        "--fold\r\nContent-Type:\r\n application/octet-stream;\r\n"
        " name=\"=?UTF-8?Q?=C3=A4rger.exe?=\"\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-Transfer-Encoding: 7bit\r\n\r\n" +
        base64_lines(one, 75, true) +
        // RFC 2231 pieces over folded lines, unpadded base64 at 77 columns.
        "--fold\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment;\r\n"
        " filename*0*=UTF-8''%E2%82%AC; filename*1=\"uro.exe\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        base64_lines(two, 77, false) +
        // Of two types the first counts; base64 at 61 columns.
        "--fold\r\nContent-Type: application/pdf; name = \"first.pdf\"\r\n"
        "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        base64_lines(three, 61, true) + "--fold--\r\n";

    testing::MessageBench bench;
    const std::string claimed = bench.claim("QL1", message);
    MessageContext msg;
    ASSERT_EQ(header_pass(bench.run, msg, claimed, "X-QLRcpt-To").outcome,
              HeaderOutcome::Process);
    EXPECT_EQ(msg.boundary_table[0], "--fold");
    ASSERT_FALSE(split_body(bench.run, msg).has_value());
    struct Shown {
        std::string name;
        std::string bytes;
    };
    std::vector<Shown> parts;
    for (const Segment& s : msg.segments)
        if (s.type == SegmentType::PartBody)
            parts.push_back({s.display_name.value_or(""), testing::read_raw(s.file)});
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(visible(parts[0].name), visible("\xE4rger.exe"));
    EXPECT_TRUE(parts[0].bytes == one) << parts[0].bytes.size() << " bytes";
    EXPECT_EQ(visible(parts[1].name), visible("\x80uro.exe"));
    EXPECT_TRUE(parts[1].bytes == two) << parts[1].bytes.size() << " bytes";
    EXPECT_EQ(parts[2].name, "first.pdf");
    EXPECT_TRUE(parts[2].bytes == three) << parts[2].bytes.size() << " bytes";
}

// A part the split writes to a part file of its own (neither an attachment nor the first text
// part) is named by its own type alone, whatever the part before it was; of the text types only
// HTML is named and taken as HTML.
TEST(EngineSplitFields, FurtherPartsAreNamedByTheirOwnTypeAlone) {
    const std::string head =
        "X-QLRcpt-To: joe@example.org\r\nFrom: ann@outside.example\r\nSubject: parts\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
    const std::string untyped_text = "--b\r\n\r\nthe text\r\n";
    const std::string typed_text = "--b\r\nContent-Type: text/plain\r\n\r\nthe text\r\n";
    const struct Case {
        const char* what;
        std::string parts;      // behind the header, before the closing line
        const char* extension;  // of the last part's display name
        bool html;
    } cases[] = {
        {"untyped behind an untyped part", untyped_text + "--b\r\n\r\nmore text\r\n", ".ATT",
         false},
        {"untyped behind a typed part", typed_text + "--b\r\n\r\nmore text\r\n", ".ATT", false},
        {"text/calendar", untyped_text + "--b\r\nContent-Type: text/calendar\r\n\r\nBEGIN:VCALENDAR\r\n",
         ".ATT", false},
        {"text/html", untyped_text + "--b\r\nContent-Type: text/html\r\n\r\n<p>hi</p>\r\n", ".HTM",
         true},
        {"image/gif without a name",
         untyped_text + "--b\r\nContent-Type: image/gif\r\n\r\nGIF89a\r\n", ".HTM", true},
    };
    for (const Case& c : cases) {
        testing::MessageBench bench;
        const std::string claimed = bench.claim("QL1", head + c.parts + "--b--\r\n");
        MessageContext msg;
        ASSERT_EQ(header_pass(bench.run, msg, claimed, "X-QLRcpt-To").outcome,
                  HeaderOutcome::Process)
            << c.what;
        split_body(bench.run, msg);
        const Segment* last = nullptr;
        for (const Segment& s : msg.segments)
            if (s.type == SegmentType::PartBody) last = &s;
        ASSERT_NE(last, nullptr) << c.what;
        const std::string name = last->display_name.value_or("<none>");
        EXPECT_EQ(name, std::filesystem::path(last->file).stem().string() + c.extension)
            << c.what << ": expected the extension " << c.extension << ", got " << name;
        EXPECT_TRUE(last->file.ends_with(".ATT")) << c.what << ": " << last->file;
        EXPECT_EQ(last->html, c.html) << c.what;
    }
}


// What the split makes of a message: its attachments (value segments) in order, each its display
// name ("#" for the part file's own) and bytes.
struct Attachment {
    std::string name;
    std::string bytes;
};

std::vector<Attachment> split_attachments(const std::string& message) {
    testing::MessageBench bench;
    const std::string claimed = bench.claim("QL1", message);
    MessageContext msg;
    EXPECT_EQ(header_pass(bench.run, msg, claimed, "X-QLRcpt-To").outcome,
              HeaderOutcome::Process);
    EXPECT_FALSE(split_body(bench.run, msg).has_value());
    std::vector<Attachment> found;
    for (const Segment& s : msg.segments) {
        if (!s.is_attachment) continue;
        EXPECT_TRUE(s.declared) << s.file;
        std::string name = s.display_name.value_or("");
        if (name == display_name(s.file)) name = "#";
        found.push_back({name, testing::read_raw(s.file)});
    }
    return found;
}

TEST(EngineSplitFields, BodiesAReaderShowsAsAttachmentsUnderTheNamesItShows) {
    const std::string head =
        "X-QLRcpt-To: joe@example.org\r\nFrom: ann@outside.example\r\nSubject: files\r\n"
        "MIME-Version: 1.0\r\n";
    const std::string mixed = "Content-Type: multipart/mixed; boundary=\"b\"\r\n";
    const std::string text = "--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n";
    const std::string bytes = random_bytes(700, 7);
    const std::string encoded = base64_lines(bytes, 76, true);
    const auto part = [&](const std::string& fields) {
        return "--b\r\n" + fields + "Content-Transfer-Encoding: base64\r\n\r\n" + encoded;
    };
    const struct Case {
        const char* what;
        std::string message;
        std::vector<Attachment> attachments;
    } cases[] = {
        {"an attachment disposition without a file name keeps the type's name",
         head + mixed + "\r\n" + text +
             part("Content-Type: application/octet-stream; name=\"a.exe\"\r\n"
                  "Content-Disposition: attachment\r\n") + "--b--\r\n",
         {{"a.exe", bytes}}},
        {"the disposition's file name wins, also in front of the type",
         head + mixed + "\r\n" + text +
             part("Content-Disposition: attachment; filename=\"b.exe\"\r\n"
                  "Content-Type: application/octet-stream; name=\"a.exe\"\r\n") + "--b--\r\n",
         {{"b.exe", bytes}}},
        {"a disposition of neither kind leaves the type's name",
         head + mixed + "\r\n" + text +
             part("Content-Type: application/octet-stream; name=\"a.exe\"\r\n"
                  "Content-Disposition: form-data\r\n") + "--b--\r\n",
         {{"a.exe", bytes}}},
        {"a single application body named only in its type",
         head + "Content-Type: application/x-msdownload; name=\"=?UTF-8?Q?run.exe?=\"\r\n"
                "Content-Transfer-Encoding: base64\r\n\r\n" + encoded,
         {{"run.exe", bytes}}},
        {"a single body of no text type",
         head + "Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\n" + encoded,
         {{"#", bytes}}},
        {"a multipart without a boundary, decoded as its encoding says",
         head + "Content-Transfer-Encoding: base64\r\nContent-Type: multipart/mixed\r\n\r\n" +
             encoded,
         {{"#", bytes}}},
        {"a multipart with an empty boundary, raw",
         head + "Content-Type: multipart/mixed; boundary=\"\"\r\n\r\n--\r\nraw line\r\n----\r\n",
         {{"#", "--\r\nraw line\r\n----"}}},
        {"a multipart behind its encoding is split into its parts",
         head + "Content-Transfer-Encoding: base64\r\n" + mixed + "\r\n" + text +
             part("Content-Type: application/pdf; name=\"x.pdf\"\r\n") + "--b--\r\n",
         {{"x.pdf", bytes}}},
        {"a multipart in front of its encoding is split into its parts",
         head + mixed + "Content-Transfer-Encoding: base64\r\n\r\n" + text +
             part("Content-Type: application/pdf; name=\"x.pdf\"\r\n") + "--b--\r\n",
         {{"x.pdf", bytes}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Attachment> found = split_attachments(c.message);
        ASSERT_EQ(found.size(), c.attachments.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(visible(found[i].name), visible(c.attachments[i].name));
            EXPECT_TRUE(found[i].bytes == c.attachments[i].bytes) << visible(found[i].bytes);
        }
    }
}

}  // namespace
}  // namespace engine
