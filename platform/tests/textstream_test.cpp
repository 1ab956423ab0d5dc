#include "platform/textstream.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "platform/files.h"
#include "platform/tests/temp_dir.h"

namespace platform {
namespace {

using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

// The stream's buffer size: the boundary cases sit at it.
constexpr std::size_t kBlock = 64 * 1024;

TextStream open_or_die(const std::string& path, TextStream::Mode mode, bool binary = false) {
    auto s = TextStream::open(path, mode, binary);
    if (!s) throw std::runtime_error(s.error().text);
    return std::move(s).value();
}

std::string read_all_get(TextStream& s) {
    std::string out;
    for (int c; (c = s.get()) >= 0;) out += static_cast<char>(c);
    return out;
}

TEST(TextStreamRead, TranslatesCrLfOnly) {
    TempDir t;
    struct Case {
        std::string raw, text;
    } cases[] = {
        {"a\r\nb\r\n", "a\nb\n"},
        {"lone\rcr", "lone\rcr"},
        {"cr at end\r", "cr at end\r"},
        {"\r\r\n", "\r\n"},
        {"\n\r\n\n", "\n\n\n"},
        {std::string("nul\0\x1a z", 7), std::string("nul\0\x1a z", 7)},  // Ctrl-Z is a byte
        {"", ""},
    };
    for (const auto& c : cases) {
        write_bytes(t / "f", c.raw);
        TextStream s = open_or_die(t / "f", TextStream::Mode::Read);
        EXPECT_EQ(read_all_get(s), c.text) << ::testing::PrintToString(c.raw);
        EXPECT_TRUE(s.at_end());
        EXPECT_FALSE(s.failed());
        TextStream b = open_or_die(t / "f", TextStream::Mode::Read, true);
        EXPECT_EQ(read_all_get(b), c.raw) << "binary";
    }
}

TEST(TextStreamRead, CrLfSplitAcrossTheBufferAndRawOffsets) {
    TempDir t;
    // The CR is the block's last byte, its LF the next block's first.
    std::string raw(kBlock - 1, 'x');
    raw += "\r\nafter\r\nend";
    write_bytes(t / "f", raw);
    TextStream s = open_or_die(t / "F", TextStream::Mode::Read);
    std::string text = read_all_get(s);
    EXPECT_EQ(text.size(), raw.size() - 2);
    EXPECT_EQ(text.substr(kBlock - 1), "\nafter\nend");

    // tell counts raw bytes, after translated reads too.
    ASSERT_TRUE(s.seek(0));
    std::string head(kBlock - 1, '\0');
    EXPECT_EQ(s.read(head), head.size());
    EXPECT_EQ(s.tell(), static_cast<std::int64_t>(kBlock - 1));
    EXPECT_EQ(s.get(), '\n');
    EXPECT_EQ(s.tell(), static_cast<std::int64_t>(kBlock + 1));
    char word[5];
    EXPECT_EQ(s.read(word), 5u);
    EXPECT_EQ(std::string(word, 5), "after");
    EXPECT_EQ(s.get(), '\n');
    EXPECT_EQ(s.tell(), static_cast<std::int64_t>(kBlock + 8));

    // Seeking into the middle of a CR LF reads the LF alone.
    ASSERT_TRUE(s.seek(kBlock));
    EXPECT_EQ(s.get(), '\n');
    ASSERT_TRUE(s.seek(-3, SEEK_END));
    EXPECT_EQ(read_all_get(s), "end");
    EXPECT_EQ(s.size(), static_cast<std::int64_t>(raw.size()));
    char rest[8];
    EXPECT_EQ(s.read(rest), 0u);
    EXPECT_TRUE(s.at_end());
    ASSERT_TRUE(s.seek(2, SEEK_SET));
    EXPECT_FALSE(s.at_end());
}

TEST(TextStreamWrite, TranslatesLfAndAppendsAtTheEnd) {
    TempDir t;
    {
        TextStream s = open_or_die(t / "f", TextStream::Mode::Write);
        ASSERT_TRUE(s.write("one\ntwo\r\n"));
        ASSERT_TRUE(s.put('\n'));
        EXPECT_EQ(s.tell(), 13);
        std::string big(kBlock + 10, '\n');  // crosses several buffer flushes
        ASSERT_TRUE(s.write(big));
        ASSERT_TRUE(s.close());
    }
    std::string expected = "one\r\ntwo\r\r\n\r\n";
    for (std::size_t i = 0; i < kBlock + 10; ++i) expected += "\r\n";
    EXPECT_EQ(read_bytes(t / "f"), expected);

    write_bytes(t / "log", "old\r\n");
    {
        TextStream a = open_or_die(t / "LOG", TextStream::Mode::Append);
        ASSERT_TRUE(a.write("new\n"));
        EXPECT_EQ(a.tell(), 10);
        a.seek(0);
        ASSERT_TRUE(a.write("last\n"));
        ASSERT_TRUE(a.close());
    }
    EXPECT_EQ(read_bytes(t / "log"), "old\r\nnew\r\nlast\r\n");

    TextStream b = open_or_die(t / "bin", TextStream::Mode::Write, true);
    ASSERT_TRUE(b.write("a\nb"));
    ASSERT_TRUE(b.close());
    EXPECT_EQ(read_bytes(t / "bin"), "a\nb");

    // Writing over a file replaces what it held, an empty one and a longer one alike.
    for (const std::string old : {"", "a much longer old content\r\n"}) {
        write_bytes(t / "over", old);
        TextStream o = open_or_die(t / "over", TextStream::Mode::Write, true);
        ASSERT_TRUE(o.write("new"));
        ASSERT_TRUE(o.close());
        EXPECT_EQ(read_bytes(t / "over"), "new");
    }
}

TEST(TextStreamUpdate, ReadsThenWritesAtTheReadPosition) {
    TempDir t;
    write_bytes(t / "f", "line1\r\nline2\r\n");
    TextStream s = open_or_die(t / "f", TextStream::Mode::Update);
    std::string first;
    for (int c; (c = s.get()) != '\n';) first += static_cast<char>(c);
    EXPECT_EQ(first, "line1");
    ASSERT_TRUE(s.write("LINE"));
    EXPECT_EQ(s.tell(), 11);
    EXPECT_EQ(s.get(), '2');
    ASSERT_TRUE(s.seek(0, SEEK_END));
    ASSERT_TRUE(s.write("x\n"));
    ASSERT_TRUE(s.close());
    EXPECT_EQ(read_bytes(t / "f"), "line1\r\nLINE2\r\nx\r\n");

    // UpdateCreate makes a missing file with the mode asked for and starts at 0.
    auto c = TextStream::open(t / "new", TextStream::Mode::UpdateCreate, false, false, 0600);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->tell(), 0);
    EXPECT_EQ(c->get(), -1);
    struct stat st {};
    ::stat((t / "new").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(TextStreamOpen, FailsOnAMissingFileAndDeniesSharing) {
    TempDir t;
    auto missing = TextStream::open(t / "none", TextStream::Mode::Read);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);

    write_bytes(t / "download.lck", "keep");
    auto held = TextStream::open(t / "download.lck", TextStream::Mode::Update, false, true);
    ASSERT_TRUE(held);
    // A second denying open, here from another process, fails and truncates nothing.
    pid_t pid = ::fork();
    if (pid == 0) {
        auto again = TextStream::open(t / "download.lck", TextStream::Mode::Write, false, true);
        ::_exit(!again && again.error().code == EWOULDBLOCK ? 0 : 1);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_bytes(t / "download.lck"), "keep");
    held->close();
    EXPECT_TRUE(TextStream::open(t / "download.lck", TextStream::Mode::Write, false, true));
}


// A stream over the descriptor of a file just created: the path is not opened again, what is
// written lands in that file, and the status taken at the close is what a stat of the closed
// file shows. A file that lost its name meanwhile fails the close, and the file that took the
// name is left as it was.
TEST(TextStreamAdopt, WritesTheCreatedFileAndClosesOnlyUnderItsName) {
    TempDir t;
    const std::string path = t / "1234.HDR";
    auto created = create_new_file(OwnPath(path), 0600);
    ASSERT_TRUE(created) << created.error().text;
    TextStream out = TextStream::adopt(std::move(created).value(), OwnPath(path));
    ASSERT_TRUE(out.write("To: joe\nSubject: x\n"));
    struct stat at_close {};
    ASSERT_TRUE(out.close(at_close));
    EXPECT_EQ(read_bytes(path), "To: joe\r\nSubject: x\r\n") << "text mode as the path's open";
    struct stat now {};
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
    EXPECT_EQ(at_close.st_ino, now.st_ino);
    EXPECT_EQ(at_close.st_size, now.st_size);
    EXPECT_EQ(at_close.st_mtim.tv_sec, now.st_mtim.tv_sec);
    EXPECT_EQ(at_close.st_mtim.tv_nsec, now.st_mtim.tv_nsec);

    const std::string taken = t / "5678.ATT";
    auto second = create_new_file(OwnPath(taken), 0600);
    ASSERT_TRUE(second);
    TextStream lost = TextStream::adopt(std::move(second).value(), OwnPath(taken), true);
    ASSERT_TRUE(lost.write("decoded part"));
    write_bytes(t / "other", "another file");
    ASSERT_EQ(::rename((t / "other").c_str(), taken.c_str()), 0);
    errno = 0;
    EXPECT_FALSE(lost.close());
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(lost.error_code(), EEXIST);
    EXPECT_EQ(read_bytes(taken), "another file");
}

}  // namespace
}  // namespace platform
