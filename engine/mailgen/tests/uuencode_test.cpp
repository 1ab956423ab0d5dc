// Uuencode: data lines, the block decoder's closing line and its padding of short lines, and the
// x-uue line decoder.
#include <gtest/gtest.h>

#include <vector>

#include "engine/mailgen/tests/test_util.h"
#include "engine/mailgen/uuencode.h"

namespace mailgen {
namespace {

using testing::random_bytes;
using testing::repeat;
using testing::visible;

// The default of 4096 is larger than any data line plus trailer, so each step and flush finishes
// in one call.
std::string encode(std::string_view bytes, std::size_t out_size = 4096) {
    return testing::run_codec<UuEncoder>(bytes, out_size, uuencode, uuencode_flush);
}

// rest shows where the decoder stopped; it is empty when it read the whole text.
struct Block {
    std::string bytes;
    bool complete = false;
    std::string rest;  // what the decoder left of the text
};

// The output is sized by uudecoded_size, the largest possible decode, so neither call can stop for
// lack of room. Flush writes after the bytes the step produced and decodes a last line that has no
// LF.
Block decode_block(std::string_view text) {
    UuDecoder d;
    std::string out(uudecoded_size(text.size()), '\0');
    const StepResult r = uudecode(d, text, out);
    const FlushResult f = uudecode_flush(d, std::span(out).subspan(r.produced));
    out.resize(r.produced + f.produced);
    return {out, d.complete, std::string(text.substr(r.consumed))};
}

// Trace of "Cat" (0x43 0x61 0x74): 0x43>>2=16 gives '0', (3<<4)|6=54 gives 'V', (1<<2)|1=5 gives
// '%', and 0x74&63=52 gives 'T'. The count 3 gives '#'.
TEST(Uuencode, DataLines) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"empty", "", "`\nend\n"},
        {"three bytes", "Cat", "#0V%T\n`\nend\n"},
        {"zero values as backquotes", std::string(3, '\0'), "#````\n`\nend\n"},
        {"fill bytes of the last group", "C", "!0P``\n`\nend\n"},
        {"full line", repeat("a", 45), "M" + repeat("86%A", 15) + "\n`\nend\n"},
        {"second line", repeat("a", 46), "M" + repeat("86%A", 15) + "\n!80``\n`\nend\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(visible(encode(c.bytes)), visible(c.expected)) << c.what;
        // 68 is 62 (a full 45-byte data line) plus 6 (the trailer), the most a flush needs at
        // once, so the encoder is forced through many small steps.
        EXPECT_EQ(visible(encode(c.bytes, 68)), visible(c.expected)) << c.what << ", small output";
    }
}

// The mode is written in octal digits, and 0 still gives one digit.
TEST(Uuencode, BeginLine) {
    EXPECT_EQ(uuencode_begin_line(0644, "invoice.doc"), "begin 644 invoice.doc\n");
    EXPECT_EQ(uuencode_begin_line(0, "a b"), "begin 0 a b\n");
    // The name goes back as it came, but never ends the line early.
    EXPECT_EQ(uuencode_begin_line(0600, "../x.exe\r\nSubject: y"), "begin 600 ../x.exe\n");
}

// In "line end is no data", the count 3 asks for four characters but only "0V" is present. The
// missing two read as 0, giving 'C', (6<<4)=96 '`', and NUL.
TEST(Uudecode, BlockTable) {
    struct Case {
        const char* what;
        std::string text;
        std::string bytes;
        bool complete;
        std::string rest;
    } cases[] = {
        {"closed by the zero-count line", "#0V%T\n`\nend\n", "Cat", true, "end\n"},
        {"blank as zero count", "#0V%T\n \nend\n", "Cat", true, "end\n"},
        {"a line of only LF closes", "#0V%T\n\nend\n", "Cat", true, "end\n"},
        {"backquote zeros", "#````\n`\n", std::string(3, '\0'), true, ""},
        {"blank zeros", "#    \n`\n", std::string(3, '\0'), true, ""},
        {"stripped trailing blanks read as blanks", "#\n`\n", std::string(3, '\0'), true, ""},
        {"line end is no data", "#0V\n`\n", std::string("C`\0", 3), true, ""},
        {"CR LF line ends", "#0V%T\r\n`\r\nend\r\n", "Cat", true, "end\r\n"},
        {"largest count padded", "_\n`\n", std::string(63, '\0'), true, ""},
        {"not closed", "#0V%T\n", "Cat", false, ""},
        {"not closed, last line without LF", "#0V%T", "Cat", false, ""},
        {"no lines", "", "", false, ""},
    };
    for (const auto& c : cases) {
        const Block b = decode_block(c.text);
        EXPECT_EQ(visible(b.bytes), visible(c.bytes)) << c.what;
        EXPECT_EQ(b.complete, c.complete) << c.what;
        EXPECT_EQ(visible(b.rest), visible(c.rest)) << c.what;
    }
}

// These sizes straddle the 45-byte line length. rest is "end\n" because the decoder stops right
// after the zero-count line.
TEST(Uudecode, EncodedBytesComeBack) {
    for (std::size_t size : {1, 44, 45, 46, 90, 1000, 10'000}) {
        const std::string bytes = random_bytes(size, static_cast<unsigned>(size));
        const std::string text = encode(bytes);
        const Block b = decode_block(text);
        EXPECT_TRUE(b.complete);
        EXPECT_EQ(b.bytes, bytes) << size;
        EXPECT_EQ(b.rest, "end\n");
    }
}

TEST(UudecodeLine, Table) {
    struct Case {
        const char* what;
        std::string line;
        std::string bytes;
    } cases[] = {
        {"data", "#0V%T", "Cat"},
        {"begin line", "begin 644 x.doc", ""},
        {"begin without case", "BEGIN 644 x.doc", ""},
        {"end line", "end", ""},
        {"end without case", "End", ""},
        {"zero count", "`", ""},
        {"empty line", "", ""},
        {"short line padded with blanks", "#0V", std::string("C`\0", 3)},
        {"largest count", "_", std::string(63, '\0')},
    };
    // A single work buffer serves every case, since uudecode_line clears it on each call.
    std::string work;
    for (const auto& c : cases)
        EXPECT_EQ(visible(uudecode_line(c.line, work)), visible(c.bytes)) << c.what;
}

}  // namespace
}  // namespace mailgen
