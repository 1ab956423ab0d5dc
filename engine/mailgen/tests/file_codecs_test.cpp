// File drivers over real files: the encoders append to the output message, the uuencoded block
// is read from a message stream and leaves it at the "end" line, and the base64 read-ahead works
// on a message stream opened in text mode without eating the next line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/mailgen/file_codecs.h"
#include "engine/mailgen/qp.h"
#include "engine/mailgen/tests/test_util.h"

namespace mailgen {
namespace {

using platform::TextStream;
using testing::random_bytes;
using testing::read_file;
using testing::repeat;
using testing::TempDir;
using testing::visible;
using testing::write_file;

// Each test gets its own temporary directory, so the fixed file names below never clash between
// tests.
class FileCodecs : public ::testing::Test {
protected:
    TempDir dir;
    const std::string in = dir / "part.ATT";
    const std::string out = dir / "ql1.OUT";
    const std::string decoded = dir / "decoded";

    // The text goes through a real file so the codecs read a TextStream rather than an in-memory
    // string; a failed open is only recorded, and the test goes on.
    TextStream open_message(std::string_view text) {
        write_file(dir / "message", text);
        auto s = TextStream::open(dir / "message", TextStream::Mode::Read);
        EXPECT_TRUE(s.ok());
        return std::move(s.value());
    }
};

// The engine's line reader: up to LF or CR, or cut at the message line limit.
std::string read_line(TextStream& s, bool& cut) {
    std::string line;
    cut = false;
    // Reading stops at LF or CR, which is consumed and dropped; only the characters before it are
    // returned.
    for (int c; (c = s.get()) >= 0 && c != '\n' && c != '\r';) {
        line += static_cast<char>(c);
        // The cut flag is set only when the line reaches exactly kMessageLineLimit, e.g. a
        // 1,000-character line comes back as 990 characters with cut set, then 10 more on the next
        // call.
        if ((cut = line.size() == kMessageLineLimit)) break;
    }
    return line;
}

// The input has a 420-character line to break, an "=", an 8-bit byte, a blank in front of CR LF
// and a last line that starts with a TAB and has no line end.
TEST_F(FileCodecs, QpEncodeFileAppendsLinesAndDecodesBack) {
    const std::string text = "Header line\r\n" + repeat("words and more words ", 20) + "\r\n" +
                             "caf\xE9 = 3 \r\n\tend";
    write_file(in, text);
    write_file(out, "Content-Transfer-Encoding: quoted-printable\r\n\r\n");
    ASSERT_TRUE(qp_encode_file(in, out).ok());
    const std::string message = read_file(out);
    ASSERT_TRUE(message.starts_with("Content-Transfer-Encoding: quoted-printable\r\n\r\nHeader line\r\n"));
    const std::string encoded = message.substr(message.find("\r\n\r\n") + 4);
    // The text had no line end at its end, and its encoded form has none either.
    EXPECT_TRUE(encoded.ends_with("\tend")) << visible(encoded);
    // Each encoded line must stay within 74 characters, the 73 the encoder keeps plus the "=" of a
    // soft break.
    for (std::size_t at = 0; at < encoded.size();) {
        // The last line has no CR LF, so find gives npos and min turns it into the end of the
        // text.
        const std::size_t end = std::min(encoded.find("\r\n", at), encoded.size());
        EXPECT_LE(end - at, 74u) << visible(encoded.substr(at, end - at));
        at = end + 2;
    }
    // The encoded body is decoded back through the file decoder and must give the original bytes,
    // CR LF line ends included.
    write_file(in, encoded);
    ASSERT_TRUE(decode_file(in, decoded, LineEncoding::quoted_printable).ok());
    EXPECT_EQ(visible(read_file(decoded)), visible(text));
}

TEST_F(FileCodecs, EncodersReportWhatCannotBeOpened) {
    write_file(in, "x");
    const std::string missing = dir / "missing", no_dir = dir / "no/dir/out";
    EXPECT_EQ(qp_encode_file(missing, out).error().text, "Can't open input file\n");
    EXPECT_EQ(qp_encode_file(in, no_dir).error().text, "Can't open output file\n");
    EXPECT_FALSE(uuencode_file(missing, out, "x").ok());
    EXPECT_FALSE(uuencode_file(in, no_dir, "x").ok());
    // Only the input file was written, so the failed calls must leave the output path uncreated.
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(FileCodecs, UuencodeFileWritesTextModeLines) {
    write_file(in, "Cat");
    ::chmod(in.c_str(), 0644);
    write_file(out, "body\r\n");
    ASSERT_TRUE(uuencode_file(in, out, "../Cat.txt").ok());
    // "#0V%T" is one line of three bytes, and the "`" line of length zero comes before "end".
    EXPECT_EQ(visible(read_file(out)), visible("body\r\nbegin 644 ../Cat.txt\r\n#0V%T\r\n`\r\nend\r\n"));

    // An empty input still gets its begin line, its zero-length line and its end line.
    write_file(in, "");
    write_file(out, "");
    ASSERT_TRUE(uuencode_file(in, out, "empty").ok());
    EXPECT_EQ(visible(read_file(out)), visible("begin 644 empty\r\n`\r\nend\r\n"));
}

TEST_F(FileCodecs, UudecodeBlockLeavesTheMessageAtTheEndLine) {
    const std::string bytes = random_bytes(500, 9);
    write_file(in, bytes);
    write_file(out, "text before\r\n");
    ASSERT_TRUE(uuencode_file(in, out, "x.bin").ok());
    // The encoded block sits between two text lines, so the test can check where the reader is
    // left after decoding.
    TextStream message = open_message(read_file(out) + "text after\r\n");
    bool cut = false;
    EXPECT_EQ(read_line(message, cut), "text before");
    EXPECT_EQ(read_line(message, cut), "begin 644 x.bin");

    auto part = TextStream::open(decoded, TextStream::Mode::Write, true);
    ASSERT_TRUE(part.ok());
    EXPECT_TRUE(uudecode_block(message, part.value()));
    ASSERT_TRUE(part->close());
    EXPECT_EQ(read_file(decoded), bytes);
    // The decoder stops after the last data line; the "end" line is still there to be read.
    EXPECT_EQ(read_line(message, cut), "end");
    EXPECT_EQ(read_line(message, cut), "text after");
}

TEST_F(FileCodecs, UudecodeBlockWithoutItsEndFails) {
    // Data lines with no "end" line behind them must make the block decoder fail.
    TextStream message = open_message("#0V%T\r\nM86%A\r\n");
    auto part = TextStream::open(decoded, TextStream::Mode::Write, true);
    ASSERT_TRUE(part.ok());
    EXPECT_FALSE(uudecode_block(message, part.value()));
}

TEST_F(FileCodecs, Base64FileRoundTrip) {
    // The sizes are no data, one short group, one full 76-character line (57 bytes) and a long
    // multi-line file.
    for (std::size_t size : {0, 1, 57, 100'000}) {
        const std::string bytes = random_bytes(size, 12);
        write_file(in, bytes);
        write_file(out, "");
        ASSERT_TRUE(base64_encode_file(in, out).ok());
        ASSERT_TRUE(decode_file(out, decoded, LineEncoding::base64).ok());
        EXPECT_EQ(read_file(decoded), bytes) << size;
    }
}

TEST_F(FileCodecs, DecodeFileEndsLinesAsTheMessageReaderDoes) {
    struct Case {
        LineEncoding encoding;
        std::string text;
        std::string expected;
    } cases[] = {
        {LineEncoding::base64, "QUJD\rQUJD\nQUJD\r\nQUI", "ABCABCABCAB"},
        {LineEncoding::quoted_printable, "a\rb\nc\r\nd\r\r\ne", "a\r\nb\r\nc\r\nd\r\n\r\ne"},
        {LineEncoding::quoted_printable, repeat("x", 990) + "\r\ny", repeat("x", 990) + "\r\ny"},
    };
    for (const auto& c : cases) {
        write_file(in, c.text);
        ASSERT_TRUE(decode_file(in, decoded, c.encoding).ok());
        EXPECT_EQ(visible(read_file(decoded)), visible(c.expected)) << visible(c.text);
    }
}

TEST_F(FileCodecs, DecodeFileMatchesLineByLineDecodingAcrossItsBlocks) {
    // Long texts with every kind of line end and lines over the limit, so that line ends and
    // cuts fall on the edges of the driver's blocks.
    std::mt19937 gen(13);
    const char* ends[] = {"\r\n", "\n", "\r"};
    for (int round = 0; round < 4; ++round) {
        std::string text;
        while (text.size() < 300'000) {
            // About one line in eight runs 900 to 2,099 characters, past the 990 limit, so it gets
            // cut.
            const std::size_t len = gen() % 8 == 0 ? 900 + gen() % 1200 : gen() % 80;
            // Base64 without padding (which would end its data early).
            for (std::size_t i = 0; i < len; ++i) text += "QUJDabc+/ \t"[gen() % 11];
            text += ends[gen() % 3];
        }
        for (LineEncoding encoding : {LineEncoding::base64, LineEncoding::quoted_printable}) {
            fuzz::MessageLines lines(text);
            Base64LineDecoder base64;
            QpLineDecoder qp;
            std::string expected;
            std::string_view line;
            bool cut = false;
            // The expected bytes come from the line decoders fed by the reference line reader,
            // which the block-wise file decoder must match.
            while (lines.next(line, cut))
                expected += encoding == LineEncoding::base64
                                ? base64_decode_line(line, base64)
                                : qp_decode_line(line, cut, qp);
            // Only base64 can hold an open group at the end; it is flushed here.
            if (encoding == LineEncoding::base64) expected += base64_decode_line_finish(base64);
            write_file(in, text);
            ASSERT_TRUE(decode_file(in, decoded, encoding).ok());
            EXPECT_TRUE(read_file(decoded) == expected) << "round " << round;
        }
    }
}

TEST_F(FileCodecs, DecodeFileOfXUueLines) {
    write_file(in, "begin 644 x\r\n#0V%T\r\n#0V%T\r\n`\r\nend\r\n");
    ASSERT_TRUE(decode_file(in, decoded, LineEncoding::uuencode).ok());
    EXPECT_EQ(read_file(decoded), "CatCat");
    // A missing input file must be reported as a failure.
    EXPECT_FALSE(decode_file(dir / "missing", decoded, LineEncoding::uuencode).ok());
}

}  // namespace
}  // namespace mailgen
