// Quoted-printable: the encoder's line breaking, the line decoder's joining and its handling of
// what the encoding does not allow, and encode-then-decode on text in normal form.
#include <gtest/gtest.h>

#include <filesystem>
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
        {"lone CR escaped", "a\rb\n", "a=0Db\r\n"},
        {"CR LF is a line end", "a\r\nb\r\n", "a\r\nb\r\n"},
        {"CR in front of CR LF", "a\r\r\n", "a=0D\r\n"},
        {"CR at the end of the input", "a\r", "a=0D"},
        {"last line without LF gets no line end", "abc", "abc"},
        {"trailing blank at the end of the input", "abc ", "abc=20"},
        {"long last line without LF", repeat("y", 80), repeat("y", 73) + "=\r\n" + repeat("y", 7)},
        {"empty input", "", ""},
        {"empty lines", "\n\n", "\r\n\r\n"},
        {"73 characters fit", repeat("z", 73) + "\n", repeat("z", 73) + "\r\n"},
        {"74 characters are broken", repeat("z", 74) + "\n", repeat("z", 73) + "=\r\nz\r\n"},
        {"blank as 73rd character", repeat("d", 72) + " eeee\n", repeat("d", 72) + " =\r\neeee\r\n"},
        {"line of blanks", repeat(" ", 100) + "\n", repeat(" ", 73) + "=\r\n" + repeat(" ", 26) + "=20\r\n"},
        {"three lines of letters", repeat("q", 150), repeat("q", 73) + "=\r\n" + repeat("q", 73) +
                                                         "=\r\n" + "qqqq"},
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
        {"lower-case hex decoded as mail readers decode it", {{"Caf=e9 =3d=c3=A9"}},
         "Caf\xE9 =\xC3\xA9"},
        {"lower-case escape across a cut", {{"ab=e", true}, {"9"}}, "ab\xE9"},
    });
}

TEST(QpDecodeLine, BrokenInput) {
    run_decode_table({
        {"equals and a letter", {{"=G1x"}}, "=G1x"},
        {"equals and one digit, then text", {{"=4x"}}, "=4x"},
        {"equals and one digit at the line end", {{"a=4"}}, "a"},
        {"two equals", {{"==41"}}, "=A"},
        {"equals and blanks inside a line", {{"a= \tb"}}, "a= \tb"},
        {"control characters dropped", {{"a\x01\x7F" "b"}}, "ab"},
        {"equals and a long run of blanks at the line end", {{"a=" + repeat("\t", 500)}, {"b"}},
         "a\r\nb"},
        {"equals and a long run of blanks, then text", {{"=" + repeat(" ", 150) + "x"}},
         "=" + repeat(" ", 150) + "x"},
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

TEST(QpDecodeLine, BlankRunsOfAnyLengthAcrossCuts) {
    // Changes between blank and TAB 30 times: twice that is still held whole.
    const std::string mixed = repeat(" \t", 15);
    static_assert(kQpBlankRuns >= 60);
    run_decode_table({
        {"run cut by the reader, then text", {{"a" + repeat(" ", 989), true}, {repeat(" ", 990), true},
                                               {"  b"}},
         "a" + repeat(" ", 1981) + "b"},
        {"run cut by the reader, then the line end", {{"a" + repeat(" ", 989), true},
                                                      {repeat("\t", 990), true}, {" "}, {"b"}},
         "a\r\nb"},
        {"mixed run at the cut, then text", {{"a" + mixed, true}, {mixed + "b"}}, "a" + mixed + mixed + "b"},
        {"mixed run at the cut, then the line end", {{"a" + mixed, true}, {mixed}, {"b"}}, "a\r\nb"},
        {"equals and blanks at the cut, then text", {{"a=" + repeat(" ", 300), true}, {"  x"}},
         "a=" + repeat(" ", 302) + "x"},
        // The one bound: a run held past a cut keeps kQpBlankRuns stretches; at one more it is
        // written as it stands, so a line that then ends keeps those blanks.
        {"run changing more often than it can be held, at the cut, then the line end",
         {{"a" + repeat(" \t", kQpBlankRuns / 2 + 1), true}, {""}, {"b"}},
         "a" + repeat(" \t", kQpBlankRuns / 2) + "\r\nb"},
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

TEST(QpDecode, HeldBlanksResumeWhenTheOutputIsFull) {
    // Held back over many calls (a long run at the end of each input piece), then written out
    // through an output of a few bytes at a time.
    QpDecoder d;
    std::string out;
    char buffer[7];
    const auto feed = [&](std::string_view piece) {
        while (!piece.empty()) {
            const StepResult r = qp_decode(d, piece, std::span(buffer));
            ASSERT_TRUE(r.consumed > 0 || r.produced > 0);
            out.append(buffer, r.produced);
            piece.remove_prefix(r.consumed);
        }
    };
    const std::string run = repeat(" \t  ", 10);
    for (int i = 0; i < 100; ++i) feed(run);
    feed("x");
    EXPECT_EQ(out, repeat(run, 100) + "x");
}

// Python's quopri module, its own line decoder (binascii's is switched off; it would keep
// trailing white space, which RFC 2045 has decoders drop), over a directory of encoded texts.
const char* kPythonQuopriCases =
    "import io,os,quopri,sys\n"
    "quopri.a2b_qp = None\n"
    "d = sys.argv[1]\n"
    "for name in os.listdir(d):\n"
    "    if name.endswith('.qp'):\n"
    "        out = io.BytesIO()\n"
    "        quopri.decode(open(os.path.join(d, name), 'rb'), out)\n"
    "        open(os.path.join(d, name[:-3] + '.bin'), 'wb').write(out.getvalue())\n";

// Python's decoded lines end in LF where ours are joined by CR LF and the part has no final line
// end (the one in front of the next boundary belongs to it). The cases decode no LF of their own.
std::string as_part(std::string python) {
    std::string out;
    for (char c : python) {
        if (c == '\n') out += "\r\n";
        else out += c;
    }
    if (out.ends_with("\r\n")) out.resize(out.size() - 2);
    return out;
}

TEST(QpDecodeLine, BlanksAndLoneCarriageReturnsDecodeAsPythonsQuopri) {
    struct Case {
        const char* what;
        std::string encoded;  // lines ended by CR LF
    };
    const std::string line_of_x = repeat("x", 985);  // the reader cuts the line in the blanks
    const Case cases[] = {
        {"150 blanks inside a line", "a" + repeat(" ", 150) + "b\r\nnext\r\n"},
        {"150 blanks at a line end", "a" + repeat(" ", 150) + "\r\nnext\r\n"},
        {"5,000 blanks inside a line, past the reader's cuts", "a" + repeat(" ", 5000) + "b\r\n"},
        {"5,000 blanks at a line end, past the reader's cuts", "a" + repeat(" ", 5000) + "\r\nb\r\n"},
        {"blanks and TABs taking turns inside a line", "a" + repeat(" \t", 700) + "b\r\n"},
        {"blanks and TABs taking turns at a line end", "a" + repeat("\t ", 400) + "\r\nb\r\n"},
        {"blanks and TABs taking turns at a cut and the line end",
         repeat("x", 970) + repeat("\t ", 30) + "\r\nb\r\n"},
        {"a line of blanks only", repeat(" ", 2000) + "\r\nb\r\n"},
        {"a cut just before the blanks, then text", line_of_x + "     " + repeat(" ", 200) + "y\r\n"},
        {"a cut just before the blanks, then the line end", line_of_x + repeat(" ", 205) + "\r\ny\r\n"},
        {"equals and 150 blanks, then text", "a=" + repeat(" ", 150) + "b\r\n"},
        {"blanks before a soft break", "end of a sentence" + repeat(" ", 120) + "=\r\nnext\r\n"},
        {"an encoded blank before trailing blanks", "a=20" + repeat(" ", 130) + "\r\nb\r\n"},
        {"a lone CR inside a line", "one=0Dtwo\r\n"},
        {"a lone CR at a line end", "one=0D\r\ntwo\r\n"},
        {"a lone CR before trailing blanks", "one=0D" + repeat("\t", 3) + "\r\ntwo\r\n"},
        {"a lone CR before a soft break", "one=0D=\r\ntwo\r\n"},
        {"lone CRs only", "=0D=0D=0D\r\n"},
        {"text with escapes and blanks", "Caf=E9  au  lait =3D  ok" + repeat(" ", 3) + "\r\n\r\nend\r\n"},
    };
    testing::TempDir dir;
    const std::string case_dir = dir / "cases";
    std::filesystem::create_directory(case_dir);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        testing::write_file(case_dir + "/" + std::to_string(i) + ".qp", cases[i].encoded);
    ASSERT_EQ(testing::run_program({"/usr/bin/python3", "-c", kPythonQuopriCases, case_dir},
                                   "/dev/null", dir / "python.out"),
              0)
        << testing::read_file(dir / "python.out");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string python = testing::read_file(case_dir + "/" + std::to_string(i) + ".bin");
        EXPECT_EQ(visible(decode_text(cases[i].encoded)), visible(as_part(python))) << cases[i].what;
    }
}

TEST(QpRoundTrip, NormalFormComesBack) {
    // Text in normal form: CR LF line ends, lone CRs, with or without a final line end. In a
    // message the line end in front of the next boundary line follows the encoded text.
    std::vector<std::string> texts = {
        "",
        "Hello, world!",
        "ends with a line end\r\n",
        "\r\n\r\n",
        "lone\rCR\r\r\nand one at the end\r",
        "trailing blank \r\nand at the end ",
        repeat(" ", 150),
        "Dear all,\r\n\r\nthe meeting = tomorrow.\r\n-- \r\nSigned",
        repeat("long line with words ", 30) + "\r\n" + repeat("x", 300),
        "tabs\tinside\r\nand 8-bit: \xE9\xE8\xFF\x80 and controls \x01\x1B\x7F",
        repeat(" ", 200) + "\r\n" + repeat("=", 200),
    };
    std::mt19937 gen(7);
    const std::string alphabet = std::string("abc xyz\t=.\xE9\x01\r") + "ABC";
    for (int t = 0; t < 50; ++t) {
        std::string text;
        const int lines = 1 + gen() % 6;
        for (int l = 0; l < lines; ++l) {
            if (l) text += "\r\n";
            const int len = gen() % 200;
            for (int i = 0; i < len; ++i) text += alphabet[gen() % alphabet.size()];
        }
        texts.push_back(text);
    }
    for (const auto& text : texts) {
        const std::string encoded = encode(text);
        EXPECT_LE(encoded.size(), qp_encoded_size(text.size()));
        EXPECT_EQ(visible(decode_text(encoded + "\r\n")), visible(text))
            << "encoded: " << visible(encoded);
    }
}

}  // namespace
}  // namespace mailgen
