// Tables of the body split's small readers: names from part headers and the display names made
// from them, boundary lines between parts and inside a part, and the "begin" line of a
// uuencoded block.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/boundaries.h"
#include "engine/part_fields.h"
#include "engine/uuencode_blocks.h"
#include "test_support.h"

namespace engine {
namespace {

using testing::visible;

TEST(EngineSplitFields, NameParameters) {
    struct Case {
        std::string line;
        const char* parameter;
        std::optional<std::string> name;
    } cases[] = {
        {"Content-Type: application/octet-stream; name=\"x.exe\"", "name=", "x.exe"},
        {"Content-Type: text/plain; name=notes.txt", "name=", "notes.txt"},
        // A parameter behind the name is no part of it.
        {"Content-Disposition: attachment; filename=\"report.pdf\"; size=1234", "filename=",
         "report.pdf"},
        {"Content-Disposition: attachment; filename=report.pdf ; size=1234", "filename=",
         "report.pdf"},
        {"\tfilename=\"my file.doc\"", "filename=", "my file.doc"},
        {"Content-Type: text/plain; name=\"x.exe\" ; charset=us-ascii", "name=", "x.exe"},
        // A quote inside the name does not close it.
        {"Content-Type: application/msword; name=\"a\"b.doc\"", "name=", "a\"b.doc"},
        {"Content-Type: application/msword; name=\"a\"b.doc\"; x=1", "name=", "a\"b.doc"},
        // "name=" is found inside "filename=", and without case.
        {"Content-Disposition: attachment; FILENAME=\"a.b\"", "name=", "a.b"},
        // A quote that never closes: the rest of the line, trailing blanks dropped.
        {"\tname=\"open.txt  ", "name=", "open.txt"},
        {std::string("name=\"be\0fore.exe\"", 18), "name=", "be"},
        {"Content-Type: text/plain; charset=us-ascii", "name=", std::nullopt},
        {"name=", "name=", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(name_parameter(c.line, c.parameter), c.name)
            << visible(c.line) << " / " << c.parameter;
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

TEST(EngineSplitFields, BeginLines) {
    struct Case {
        std::string line;
        std::optional<std::string> name;  // nothing: no block
    } cases[] = {
        {"begin 644 invoice.doc", "invoice.doc"},
        {"BEGIN 0600 my file.doc ", "my file.doc "},
        {"begin\t755\tscript.sh", std::nullopt},  // "begin " needs its blank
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

}  // namespace
}  // namespace engine
