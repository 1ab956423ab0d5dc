// Reply framing, 227 parsing and the argument check of the FTP client.
#include <gtest/gtest.h>

#include "platform/net/bounds.h"
#include "platform/net/ftp_protocol.h"

namespace net::ftp {
namespace {

struct FramingCase {
    const char* name;
    QByteArray stream;
    QList<int> codes;       // replies expected, in order
    QString lastLineOfLast;  // last line of the last reply
    bool bad = false;       // the stream must be refused after those replies
};

void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

class ReplyFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(ReplyFraming, SplitsStreamIntoReplies) {
    const FramingCase& c = GetParam();
    // Fed byte by byte: a reply may end in any TCP segment.
    ReplyReader reader;
    QList<int> codes;
    Reply reply;
    Reply last;
    ReplyReader::Status status = ReplyReader::Status::NeedMore;
    for (char byte : c.stream) {
        reader.feed(QByteArray(1, byte));
        // Drains every reply this byte completed; the loop stops on NeedMore or Bad, so status
        // keeps the last non-Ready result for the check at the end.
        while ((status = reader.next(&reply)) == ReplyReader::Status::Ready) {
            codes.append(reply.code);
            last = reply;
        }
        // No byte is fed after a refusal, so status stays Bad for the final check. A stream that
        // merely ends mid-reply leaves NeedMore and counts as not bad.
        if (status == ReplyReader::Status::Bad) break;
    }
    EXPECT_EQ(codes, c.codes) << c.name;
    EXPECT_EQ(last.last(), c.lastLineOfLast) << c.name;
    EXPECT_EQ(status == ReplyReader::Status::Bad, c.bad) << c.name << ": " << reader.error().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyFraming,
    ::testing::Values(
        FramingCase{"crlf", "220 ready\r\n331 pw\r\n", {220, 331}, "331 pw"},
        FramingCase{"lf alone ends a line", "220 ready\n230 in\n", {220, 230}, "230 in"},
        FramingCase{"code alone", "200\r\n", {200}, "200"},
        FramingCase{"multi-line", "220-hello\r\n there\r\n220-more\r\n220 end\r\n", {220}, "220 end"},
        FramingCase{"other code inside multi-line", "211-status\r\n226 not the end\r\n211 end\r\n",
                    {211}, "211 end"},
        FramingCase{"partial reply waits", "220 ready\r\n230 no line end", {220}, "220 ready"},
        FramingCase{"not a reply", "hello\r\n", {}, "", true},
        FramingCase{"code out of range", "999 what\r\n", {}, "", true},
        FramingCase{"bad separator", "220xready\r\n", {}, "", true},
        FramingCase{"reply then junk", "220 ok\r\nSSH-2.0\r\n", {220}, "220 ok", true}),
    [](const auto& info) {
        std::string n = info.param.name;
        // Test names may hold only letters, digits and underscores, so "lf alone ends a line"
        // becomes "lf_alone_ends_a_line".
        for (char& ch : n) if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(ReplyFramingLimits, RefusesOversizedLinesAndReplies) {
    ReplyReader longLine;
    // The line is 10 bytes over the bound and has no line end, so it must be refused before a line
    // end ever arrives.
    longLine.feed("220 " + QByteArray(bounds::kMaxReplyLine + 10, 'x'));
    Reply r;
    EXPECT_EQ(longLine.next(&r), ReplyReader::Status::Bad);

    ReplyReader endless;
    QByteArray stream = "220-start\r\n";
    // The loop adds kMaxReplyLines + 1 continuation lines after the opening line, and no closing
    // "220 " line ever comes.
    for (int i = 0; i <= bounds::kMaxReplyLines; ++i) stream += " more\r\n";
    endless.feed(stream);
    EXPECT_EQ(endless.next(&r), ReplyReader::Status::Bad);
}

struct PasvCase {
    const char* line;
    std::optional<quint16> port;
};

TEST(PasvReply, TakesOnlyThePort) {
    const PasvCase cases[] = {
        {"227 Entering Passive Mode (127,0,0,1,195,80)", 195 * 256 + 80},
        {"227 Entering Passive Mode (10,9,8,7,4,1).", 4 * 256 + 1},  // address ignored
        {"227 =192,168,0,1,0,21", 21},
        {"227 Entering Passive Mode (127,0,0,1,256,80)", std::nullopt},
        {"227 Entering Passive Mode (127,0,0,1,0,0)", std::nullopt},
        {"227 Entering Passive Mode", std::nullopt},
    };
    for (const PasvCase& c : cases) EXPECT_EQ(pasv_port(c.line), c.port) << c.line;
}

TEST(PortArgument, SpellsAddressAndPort) {
    // The same encoding in reverse: 50000 splits into 195 and 80.
    EXPECT_EQ(port_argument(0x7f000001, 50000), "127,0,0,1,195,80");
}

TEST(ArgumentCheck, RefusesLineBreaksAndNul) {
    EXPECT_TRUE(is_single_line("file name.zip"));
    // CR, LF, CRLF followed by a second command and a leading NUL are each refused, while a space
    // is allowed.
    for (const QString& bad : {QString("a\rb"), QString("a\nb"), QString("a\r\nDELE x"),
                              QString(QChar(0)) + "x"}) {
        EXPECT_FALSE(is_single_line(bad)) << bad.toStdString();
    }
}

}  // namespace
}  // namespace net::ftp
