// Quoted-printable: the encoder's line breaking, the line decoder's joining and its handling of
// what the encoding does not allow, and encode-then-decode on text in normal form.
#include <gtest/gtest.h>

#include <vector>

#include "engine/mailgen/qp.h"
#include "engine/mailgen/tests/test_util.h"

namespace mailgen {
namespace {

using testing::repeat;
using testing::visible;

std::string encode(std::string_view input, std::size_t out_size = 4096) {
    return testing::run_codec<QpEncoder>(input, out_size, qp_encode, qp_flush);
}

// The lines of a part, each with its cut flag, decoded as the body split decodes them.
struct Line {
    std::string text;
    bool cut = false;
};

std::string decode_lines(const std::vector<Line>& lines) {
    QpLineDecoder state;
    std::string out;
    for (const Line& line : lines) out += qp_decode_line(line.text, line.cut, state);
    return out;
}

// Decodes an encoded text line by line, as read from the message.
std::string decode_text(std::string_view text) {
    fuzz::MessageLines lines(text);
    std::vector<Line> all;
    std::string_view line;
    bool cut = false;
    while (lines.next(line, cut)) all.push_back({std::string(line), cut});
    return decode_lines(all);
}

const std::string k71 = repeat("a", 71);

struct EncodeCase {
    const char* what;
    std::string input;
    std::string expected;
};

TEST(QpEncode, Table) {
    const EncodeCase cases[] = {
        {"equals sign", "abc=def\n", "abc=3Ddef\r\n"},
        {"100 letters", repeat("x", 100) + "\n", repeat("x", 73) + "=\r\n" + repeat("x", 27) + "\r\n"},
        {"break behind the blank", repeat("b", 60) + " " + repeat("c", 19) + "\n",
         repeat("b", 60) + " =\r\n" + repeat("c", 19) + "\r\n"},
        {"escape at 72 to 74", k71 + "\xE9" + "bbbb\n", k71 + "=\r\n=E9bbbb\r\n"},
        {"escape at 73 to 75", k71 + "a\xE9" + "bbbb\n", k71 + "a=\r\n=E9bbbb\r\n"},
        {"escape at 74 to 76", k71 + "aa\xE9" + "bbbb\n", k71 + "aa=\r\n=E9bbbb\r\n"},
        {"trailing blank", "abc \n", "abc=20\r\n"},
        {"trailing TAB, inner TAB literal", "a\tb\t\n", "a\tb=09\r\n"},
        {"8-bit byte", "\xE9\n", "=E9\r\n"},
        {"control characters and DEL", "\x01\x7F\n", "=01=7F\r\n"},
        {"lone CR disappears", "a\rb\n", "ab\r\n"},
        {"last line without LF", "abc", "abc\r\n"},
        {"trailing blank at the end of the input", "abc ", "abc=20\r\n"},
        {"empty input", "", ""},
        {"empty lines", "\n\n", "\r\n\r\n"},
        {"73 characters fit", repeat("z", 73) + "\n", repeat("z", 73) + "\r\n"},
        {"74 characters are broken", repeat("z", 74) + "\n", repeat("z", 73) + "=\r\nz\r\n"},
        {"blank as 73rd character", repeat("d", 72) + " eeee\n", repeat("d", 72) + " =\r\neeee\r\n"},
        {"line of blanks", repeat(" ", 100) + "\n", repeat(" ", 73) + "=\r\n" + repeat(" ", 26) + "=20\r\n"},
        {"three lines of letters", repeat("q", 150), repeat("q", 73) + "=\r\n" + repeat("q", 73) +
                                                         "=\r\n" + "qqqq\r\n"},
        {"escapes only", repeat("\xFF", 30) + "\n",
         repeat("=FF", 24) + "=\r\n" + repeat("=FF", 6) + "\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(visible(encode(c.input)), visible(c.expected)) << c.what;
        // Any size of output buffer gives the same text.
        EXPECT_EQ(visible(encode(c.input, 1)), visible(c.expected)) << c.what << ", 1-byte output";
    }
}

TEST(QpEncode, BlankFirstThenLongRestStaysWithinLines) {
    // A blank early in a long line breaks it short; the long rest is broken again, never past
    // the line length.
    const std::string input = " " + repeat("\xE9", 40) + "\n";
    const std::string encoded = encode(input);
    EXPECT_EQ(visible(encoded), visible(" =\r\n" + repeat("=E9", 24) + "=\r\n" + repeat("=E9", 16) +
                                        "\r\n"));
    EXPECT_EQ(decode_text(encoded), " " + repeat("\xE9", 40));
}

struct DecodeCase {
    const char* what;
    std::vector<Line> lines;
    std::string expected;
};

void run_decode_table(const std::vector<DecodeCase>& cases) {
    for (const auto& c : cases) {
        std::string input;
        for (const Line& l : c.lines) input += "[" + l.text + (l.cut ? "](cut)" : "]");
        EXPECT_EQ(visible(decode_lines(c.lines)), visible(c.expected))
            << c.what << ": " << visible(input);
    }
}

TEST(QpDecodeLine, Table) {
    run_decode_table({
        {"escape", {{"Caf=E9"}}, "Caf\xE9"},
        {"lines joined by CR LF, no final line end", {{"one"}, {"two"}}, "one\r\ntwo"},
        {"soft break", {{"abc="}, {"def"}}, "abcdef"},
        {"equals and blank is no soft break", {{"abc= "}, {"def"}}, "abc\r\ndef"},
        {"trailing blanks removed", {{"abc \t "}, {"def"}}, "abc\r\ndef"},
        {"inner blanks kept", {{"a  \tb"}}, "a  \tb"},
        {"empty line", {{"a"}, {""}, {"b"}}, "a\r\n\r\nb"},
        {"blank before a soft break kept", {{"end of a sentence ="}, {"next"}}, "end of a sentence next"},
        {"8-bit bytes copied", {{"\xE9t\xE9"}}, "\xE9t\xE9"},
        {"encoded blank at line end", {{"abc=20"}}, "abc "},
    });
}

TEST(QpDecodeLine, BrokenInput) {
    run_decode_table({
        {"lower-case hex is text", {{"Caf=e9"}}, "Caf=e9"},
        {"equals and a letter", {{"=G1x"}}, "=G1x"},
        {"equals and one digit, then text", {{"=4x"}}, "=4x"},
        {"equals and one digit at the line end", {{"a=4"}}, "a"},
        {"two equals", {{"==41"}}, "=A"},
        {"equals and blanks inside a line", {{"a= \tb"}}, "a= \tb"},
        {"control characters dropped", {{"a\x01\x7F" "b"}}, "ab"},
        {"long run of blanks keeps its first 100", {{repeat(" ", 150) + "x"}}, repeat(" ", 100) + "x"},
        {"equals and a long run of blanks held to 100", {{"=" + repeat(" ", 150) + "x"}},
         "=" + repeat(" ", 99) + "x"},
        {"equals and a long run of blanks at the line end", {{"a=" + repeat("\t", 500)}, {"b"}},
         "a\r\nb"},
    });
}

TEST(QpDecodeLine, LinesCutByTheReaderJoinWithoutLineEnd) {
    run_decode_table({
        {"cut pieces join", {{"abc", true}, {"def"}, {"ghi"}}, "abcdef\r\nghi"},
        {"escape split by the cut", {{"x=4", true}, {"1y"}}, "xAy"},
        {"equals at the cut", {{"x=", true}, {"41"}}, "xA"},
        {"blanks at the cut stay inside the line", {{"abc  ", true}, {"def"}}, "abc  def"},
        {"blanks at the cut and the line end", {{"abc  ", true}, {"  "}, {"x"}}, "abc\r\nx"},
    });
}

TEST(QpDecode, ResumesWhenTheOutputIsFull) {
    const std::string input = "a  b=41=\t c=4x" + repeat(" ", 30) + "d";
    const auto decode = [&](std::size_t out_size) {
        return testing::run_codec<QpDecoder>(
            input, out_size, qp_decode,
            [](QpDecoder& d, std::span<char>) { qp_decode_finish(d); return FlushResult{0, true}; });
    };
    const std::string expected = "a  bA=\t c=4x" + repeat(" ", 30) + "d";
    for (std::size_t size : {1, 2, 3, 7, 100}) EXPECT_EQ(visible(decode(size)), visible(expected)) << size;
}

TEST(QpRoundTrip, NormalFormComesBack) {
    // Text in normal form: CR LF line ends, no final line end.
    std::vector<std::string> texts = {
        "",
        "Hello, world!",
        "Dear all,\r\n\r\nthe meeting = tomorrow.\r\n-- \r\nSigned",
        repeat("long line with words ", 30) + "\r\n" + repeat("x", 300),
        "tabs\tinside\r\nand 8-bit: \xE9\xE8\xFF\x80 and controls \x01\x1B\x7F",
        repeat(" ", 200) + "\r\n" + repeat("=", 200),
    };
    std::mt19937 gen(7);
    const std::string alphabet = std::string("abc xyz\t=.\xE9\x01") + "ABC";
    for (int t = 0; t < 50; ++t) {
        std::string text;
        const int lines = 1 + gen() % 6;
        for (int l = 0; l < lines; ++l) {
            if (l) text += "\r\n";
            const int len = 1 + gen() % 200;  // a last empty line would end the text in CR LF
            for (int i = 0; i < len; ++i) text += alphabet[gen() % alphabet.size()];
        }
        texts.push_back(text);
    }
    for (const auto& text : texts) {
        const std::string encoded = encode(text);
        EXPECT_LE(encoded.size(), qp_encoded_size(text.size()));
        EXPECT_EQ(visible(decode_text(encoded)), visible(text)) << "encoded: " << visible(encoded);
    }
}

}  // namespace
}  // namespace mailgen
