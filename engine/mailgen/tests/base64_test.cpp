// Base64: the block routines, the line decoder (padding, unpadded and broken lines, groups that
// go on across lines of any width and across the 990-character cut), and our encoder and decoder
// against python3's base64 module and coreutils' base64, run as processes.
#include <gtest/gtest.h>

#include <vector>

#include "engine/mailgen/base64.h"
#include "engine/mailgen/file_codecs.h"
#include "engine/mailgen/tests/test_util.h"

namespace mailgen {
namespace {

using testing::random_bytes;
using testing::read_file;
using testing::repeat;
using testing::TempDir;
using testing::visible;
using testing::write_file;

std::string encode_block(std::string_view bytes) {
    std::string text(base64_block_size(bytes.size()), '\0');
    text.resize(base64_encode_block(bytes, text));
    return text;
}

// One line decoded on its own, as the whole of a part.
std::string decode_line(std::string_view line) {
    Base64LineDecoder state;
    std::string out(base64_decode_line(line, state));
    return out + std::string(base64_decode_line_finish(state));
}

// Decodes a message text line by line as the body split does; every line read is kept.
std::string decode_message(std::string_view text, std::vector<std::string>* lines_read = nullptr) {
    fuzz::MessageLines lines(text);
    Base64LineDecoder state;
    std::string out;
    std::string_view line;
    bool cut = false;
    while (lines.next(line, cut)) {
        if (lines_read) lines_read->emplace_back(line);
        out += base64_decode_line(line, state);
    }
    return out + std::string(base64_decode_line_finish(state));
}

TEST(Base64Block, EncodeAndDecode) {
    EXPECT_EQ(encode_block("ABC"), "QUJD");
    EXPECT_EQ(encode_block("AB"), "QUI=");
    EXPECT_EQ(encode_block("A"), "QQ==");
    EXPECT_EQ(encode_block(""), "");
    EXPECT_EQ(encode_block(std::string("\xFF\xFE\xFD\x00", 4)), "//79AA==");

    // Whole groups only; "=" and other characters count as 0, the caller drops padding bytes.
    char bytes[9];
    EXPECT_EQ(base64_decode_block("QUI=", bytes), 3u);
    EXPECT_EQ(std::string(bytes, 3), std::string("AB\0", 3));
    EXPECT_EQ(base64_decode_block("QUJDQUJDQQ", bytes), 6u);
    EXPECT_EQ(std::string(bytes, 6), "ABCABC");
}

struct LineCase {
    const char* what;
    std::string line;
    std::string expected;
};

void run_line_table(const std::vector<LineCase>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(visible(decode_line(c.line)), visible(c.expected)) << c.what << ": " << c.line;
}

TEST(Base64DecodeLine, Table) {
    run_line_table({
        {"three bytes", "QUJD", "ABC"},
        {"one pad", "QUI=", "AB"},
        {"two pads", "QQ==", "A"},
        {"empty line", "", ""},
        {"full line", encode_block(repeat("x", 57)), repeat("x", 57)},
        {"binary", "AP+A/w==", std::string("\x00\xFF\x80\xFF", 4)},
    });
}

// Broken input, read as python3's binascii reads it without strictness (the decoding of the mail
// readers); the same table is held against python3 itself below.
const std::vector<LineCase>& broken_input() {
    static const std::vector<LineCase> cases{
        {"padding only", "====", ""},
        {"a character behind a single pad goes on with the group", "QQ=Q=", "A\x04"},
        {"unpadded last group of three", "QUI", "AB"},
        {"unpadded last group of two", "QQ", "A"},
        {"trailing blank", "QUJD ", "ABC"},
        {"unpadded with trailing blanks", "QUI \t ", "AB"},
        {"padded with a trailing blank", "QQ== ", "A"},
        {"a pad where no group is open is skipped", "QUJD=QUJD", "ABCABC"},
        {"one pad too few", "QUJDQQ=", "ABCA"},
        {"the padding ends the data", "QQ==QUJD", "A"},
        {"a single pad behind three ends it too", "QUI=QUJD", "AB"},
        {"the padding that completes such a group ends the data", "QQ=Q=QUJD", "A\x04"},
        {"characters outside the alphabet skipped", "QU!J-D", "ABC"},
        {"padding split by other characters", "QQ=\r\n=QUJD", "A"},
    };
    return cases;
}

TEST(Base64DecodeLine, BrokenInput) {
    run_line_table(broken_input());
    // A single character left at the end carries no byte (python's email package gives the
    // undecoded text back for it; no byte can be made of six bits).
    run_line_table({{"one character and a pad", "A=", ""},
                    {"a lone character carries no byte", "QUJDQ", "ABC"}});
}

TEST(Base64DecodeLine, GroupsGoOnAcrossLines) {
    // Lines whose lengths are no multiple of four: each carries its partial group into the next.
    EXPECT_EQ(decode_message("QU\r\nJDQ\r\nUJ\r\nD\r\n"), "ABCABC");
    EXPECT_EQ(decode_message("Q\r\nQ\r\n=\r\n=\r\nQUJD\r\n"), "A") << "padding across lines";
    // 3,000 bytes wrapped at 75 columns.
    const std::string bytes = random_bytes(3000, 9);
    const std::string all = encode_block(bytes);
    std::string text;
    for (std::size_t at = 0; at < all.size(); at += 75) text += all.substr(at, 75) + "\r\n";
    EXPECT_EQ(decode_message(text), bytes);
}

TEST(Base64DecodeLine, LineCutAtTheLimitGoesOnInItsNextPiece) {
    // 1,000 characters: the reader gives 990, its last two characters wait for the next piece.
    const std::string bytes = random_bytes(750, 1);
    const std::string encoded = encode_block(bytes);
    ASSERT_EQ(encoded.size(), 1000u);
    std::vector<std::string> lines;
    EXPECT_EQ(decode_message(encoded + "\r\n", &lines), bytes);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), kMessageLineLimit);
    EXPECT_EQ(lines[1], encoded.substr(990));

    // A long unpadded line cut several times.
    const std::string more = random_bytes(3001, 2);
    std::string text = encode_block(more);
    text.erase(text.find('='));
    const std::string decoded = decode_message(text + "\r\nQUJD\r\n");
    EXPECT_EQ(decoded.substr(0, 3000), more.substr(0, 3000));
    EXPECT_TRUE(decoded == decode_line(text + "QUJD")) << "the unpadded group goes on in the next line";
}

TEST(Base64Stream, PiecesAndSmallOutputsGiveTheSameBytes) {
    const std::string bytes = random_bytes(1000, 4);
    const std::string text =
        testing::run_codec<Base64Encoder>(bytes, 4096, base64_encode, base64_encode_flush);
    for (std::size_t size : {3, 4, 5, 78, 79, 200}) {
        EXPECT_EQ(testing::run_codec<Base64Decoder>(text, size, base64_decode, base64_decode_flush),
                  bytes)
            << size;
    }
    EXPECT_EQ(testing::run_codec<Base64Encoder>(bytes, 78, base64_encode, base64_encode_flush), text);
}

class Base64Files : public ::testing::Test {
protected:
    TempDir dir;
    const std::string in = dir / "part.ATT";
    const std::string out = dir / "out.b64";
};

TEST_F(Base64Files, EncodeFileLines) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> line_lengths;
    } cases[] = {{0, {}}, {1, {4}}, {57, {76}}, {58, {76, 4}}, {114, {76, 76}}, {200, {76, 76, 76, 40}}};
    for (const auto& c : cases) {
        const std::string bytes = random_bytes(c.size, 5);
        write_file(in, bytes);
        write_file(out, "");
        ASSERT_TRUE(base64_encode_file(in, out).ok());
        const std::string text = read_file(out);
        std::vector<std::size_t> lengths;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find("\r\n", at);
            ASSERT_NE(end, std::string::npos) << "size " << c.size;
            lengths.push_back(end - at);
            at = end + 2;
        }
        EXPECT_EQ(lengths, c.line_lengths) << "size " << c.size;
        if (c.size == 58) {
            EXPECT_TRUE(text.ends_with("==\r\n"));
        }
    }
}

TEST_F(Base64Files, EncodeAppendsAndReportsWhatCannotBeOpened) {
    write_file(in, "ABC");
    write_file(out, "header\r\n");
    ASSERT_TRUE(base64_encode_file(in, out).ok());
    EXPECT_EQ(read_file(out), "header\r\nQUJD\r\n");

    const auto missing = base64_encode_file(dir / "missing", out);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text, "Can't open input file:eb64 module\n");
    const auto no_dir = base64_encode_file(in, dir / "no/such/dir");
    ASSERT_FALSE(no_dir.ok());
    EXPECT_EQ(no_dir.error().text, "Can't open output file:eb64 module\n");
}

// Independent decoders and encoders, run as processes.
const std::string kPython = "/usr/bin/python3";
const std::string kCoreutils = "/usr/bin/base64";
const char* kPythonDecode =
    "import base64,sys; sys.stdout.buffer.write(base64.b64decode(sys.stdin.buffer.read()))";
const char* kPythonEncode =
    "import base64,sys; sys.stdout.buffer.write(base64.encodebytes(sys.stdin.buffer.read())"
    ".replace(b'\\n', b'\\r\\n'))";

const std::size_t kCrossSizes[] = {0, 1, 2, 3, 56, 57, 58, 1000, 100'003};

TEST_F(Base64Files, OurEncodingDecodesWithPythonAndCoreutils) {
    const std::string decoded = dir / "decoded";
    for (std::size_t size : kCrossSizes) {
        const std::string bytes = random_bytes(size, 100 + static_cast<unsigned>(size));
        write_file(in, bytes);
        write_file(out, "");
        ASSERT_TRUE(base64_encode_file(in, out).ok());

        ASSERT_EQ(testing::run_program({kPython, "-c", kPythonDecode}, out, decoded), 0) << size;
        EXPECT_EQ(read_file(decoded), bytes) << "python3, size " << size;
        // coreutils' decoder takes LF only as a line end; -i skips the CR.
        ASSERT_EQ(testing::run_program({kCoreutils, "-d", "-i"}, out, decoded), 0) << size;
        EXPECT_EQ(read_file(decoded), bytes) << "coreutils, size " << size;
    }
}

TEST_F(Base64Files, PythonAndCoreutilsEncodingsDecodeWithOurs) {
    const std::string decoded = dir / "decoded";
    for (std::size_t size : kCrossSizes) {
        const std::string bytes = random_bytes(size, 200 + static_cast<unsigned>(size));
        write_file(in, bytes);

        ASSERT_EQ(testing::run_program({kPython, "-c", kPythonEncode}, in, out), 0);
        ASSERT_TRUE(decode_file(out, decoded, LineEncoding::base64).ok());
        EXPECT_EQ(read_file(decoded), bytes) << "python3 lines, size " << size;

        // One line without breaks: cut by the line reader every 990 characters.
        ASSERT_EQ(testing::run_program({kCoreutils, "-w", "0"}, in, out), 0);
        ASSERT_TRUE(decode_file(out, decoded, LineEncoding::base64).ok());
        EXPECT_EQ(read_file(decoded), bytes) << "coreutils one line, size " << size;

        // The same, unpadded, as some senders write it.
        std::string text = read_file(out);
        text.erase(text.find_last_not_of('=') + 1);
        write_file(out, text);
        ASSERT_TRUE(decode_file(out, decoded, LineEncoding::base64).ok());
        EXPECT_EQ(read_file(decoded), bytes) << "coreutils unpadded, size " << size;
    }
}

// Every line width from 1 to 100, padded and unpadded, over several data lengths, and the broken
// input above: decoded by python3 as its email package decodes a base64 part (the lines joined,
// base64.b64decode without validation; when the padding is missing, again with "==" behind),
// in one process over a directory of cases.
const char* kPythonDecodeCases =
    "import base64,binascii,os,sys\n"
    "def decode(data):\n"
    "    try: return base64.b64decode(data, validate=False)\n"
    "    except binascii.Error: return base64.b64decode(data + b'==', validate=False)\n"
    "d = sys.argv[1]\n"
    "for name in os.listdir(d):\n"
    "    if name.endswith('.b64'):\n"
    "        data = b''.join(open(os.path.join(d, name), 'rb').read().splitlines())\n"
    "        open(os.path.join(d, name[:-4] + '.bin'), 'wb').write(decode(data))\n";

std::string wrapped(std::string_view text, std::size_t width) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); at += width)
        out += std::string(text.substr(at, width)) + "\r\n";
    return out;
}

TEST_F(Base64Files, EveryLineWidthDecodesAsPythonDecodes) {
    struct Case {
        std::string what;
        std::string text;
    };
    std::vector<Case> cases;
    for (std::size_t length : {1, 2, 3, 4, 5, 57, 58, 301, 3000}) {
        const std::string bytes = random_bytes(length, 300 + static_cast<unsigned>(length));
        const std::string padded = encode_block(bytes);
        const std::string unpadded = padded.substr(0, padded.find('='));
        for (std::size_t width = 1; width <= 100; ++width) {
            const std::string at = " bytes at width " + std::to_string(width);
            cases.push_back({std::to_string(length) + at, wrapped(padded, width)});
            if (unpadded != padded)
                cases.push_back({std::to_string(length) + " unpadded" + at, wrapped(unpadded, width)});
        }
    }
    for (const LineCase& c : broken_input()) cases.push_back({c.what, c.line});

    const std::string case_dir = dir / "cases";
    std::filesystem::create_directory(case_dir);
    for (std::size_t i = 0; i < cases.size(); ++i)
        write_file(case_dir + "/" + std::to_string(i) + ".b64", cases[i].text);
    ASSERT_EQ(testing::run_program({kPython, "-c", kPythonDecodeCases, case_dir}, "/dev/null",
                                   dir / "python.out"),
              0)
        << read_file(dir / "python.out");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string python = read_file(case_dir + "/" + std::to_string(i) + ".bin");
        EXPECT_EQ(visible(decode_message(cases[i].text)), visible(python)) << cases[i].what;
    }
}

}  // namespace
}  // namespace mailgen
