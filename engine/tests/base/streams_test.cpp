/*
 * Checks the engine's stream helpers against real files, each case in a fresh TempDir so no file
 * carries over between cases. read_text_line is fed raw bytes and read back in pieces bounded by a
 * limit. append_text, prepend_text, append_file and append_file_as_html are checked for writing
 * their output with CR LF line ends. copy_stream_bytes is checked for stopping at a byte count or
 * at the end of input. WorkNames draws digit names that append_random_name, reserve_work_file and
 * make_random_directory reserve on disk by creating them, drawing again when a name is taken.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/streams.h"
#include "engine/base/work_names.h"
#include "platform/files.h"
#include "test_support.h"

namespace engine {
namespace {

using platform::TextStream;
using testing::read_raw;
using testing::TempDir;
using testing::visible;
using testing::write_raw;

// Opens the file in text or binary mode and calls read_text_line until it returns false,
// collecting each piece. One more call then checks that the end stays the end. If the open fails,
// the failure is recorded and an empty vector comes back, so the caller's comparison fails too.
std::vector<std::string> read_all_lines(const std::string& path, std::size_t limit, bool binary) {
    auto in = TextStream::open(path, TextStream::Mode::Read, binary);
    EXPECT_TRUE(in.ok()) << path;
    std::vector<std::string> lines;
    std::string line;
    if (in) {
        while (read_text_line(in.value(), limit, line)) lines.push_back(line);
        EXPECT_FALSE(read_text_line(in.value(), limit, line)) << "the end of input stays the end";
    }
    return lines;
}

// With a limit of 990, a longer line comes back in pieces: 2000 y's give 990, 990 and 20. A line
// of exactly 990 characters fills the piece before its LF is read, so the LF then yields one extra
// empty line. Text mode treats CR LF as one line end, while binary mode ends a line at the CR and
// again at the LF. A lone CR also ends a line. Bytes after a NUL, up to the line end, are dropped.
TEST(ReadTextLine, LinesPiecesAndEnds) {
    const std::string x990(990, 'x');
    struct Case {
        const char* what;
        std::string bytes;
        bool binary;
        std::vector<std::string> lines;
    } cases[] = {
        {"exactly the limit, then LF", x990 + "\n", false, {x990, ""}},
        {"2000 characters", std::string(2000, 'y') + "\n", false,
         {std::string(990, 'y'), std::string(990, 'y'), std::string(20, 'y')}},
        {"last line without a line end", "one\ntwo", false, {"one", "two"}},
        {"CR LF in text mode", "a\r\nb\r\n", false, {"a", "b"}},
        {"CR LF in binary mode", "a\r\nb", true, {"a", "", "b"}},
        {"lone CR ends a line", "a\rb\n", false, {"a", "b"}},
        {"NUL ends the line's text", std::string("ab\0cd\nnext\n", 11), false, {"ab", "next"}},
        {"empty lines", "\n\nz\n", false, {"", "", "z"}},
        {"empty file", "", false, {}},
    };
    // A new TempDir for each case keeps one case's file from being read by the next.
    for (const auto& c : cases) {
        TempDir dir;
        write_raw(dir / "in.txt", c.bytes);
        EXPECT_EQ(read_all_lines(dir / "in.txt", 990, c.binary), c.lines) << c.what;
    }
}

// The limit counts bytes, NUL included. With "ab\0cdef\n" and a limit of 4, the first piece takes
// a, b, NUL and c and returns only "ab", the text before the NUL. The next piece, "def", ends at
// the LF, so the c is lost.
TEST(ReadTextLine, NulCountsTowardsTheLimit) {
    TempDir dir;
    write_raw(dir / "in.txt", std::string("ab\0cdef\n", 8));
    EXPECT_EQ(read_all_lines(dir / "in.txt", 4, false),
              (std::vector<std::string>{"ab", "def"}));
}

// Every LF in the text is written as CR LF. With newline_first, a line end is put in front only
// when the existing file is non-empty and does not already end in one: "tail" becomes
// "tail\r\nX\r\n", while "abc\r\n" with "\n" gains just the text's own CR LF. An empty file gets
// no extra line end, and a missing file is created.
TEST(AppendText, OneLineEndWhateverTheFileEndsWith) {
    struct Case {
        const char* what;
        std::optional<std::string> before;  // nothing: no file
        const char* text;
        bool newline_first;
        std::string after;
    } cases[] = {
        {"newline on a file without line end", "abc", "\n", true, "abc\r\n"},
        {"newline on a file with line end", "abc\r\n", "\n", true, "abc\r\n\r\n"},
        {"newline on an empty file", "", "\n", true, "\r\n"},
        {"text on a file without line end", "tail", "X\n", true, "tail\r\nX\r\n"},
        {"text without newline first", "tail", "X\n", false, "tailX\r\n"},
        {"a missing file is created", std::nullopt, "first\n", true, "first\r\n"},
        {"several lines in one text", "", "a\nb\n", true, "a\r\nb\r\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir / "log.txt";
        // With no `before` nothing is written, so append_text has to create the file itself.
        if (c.before) write_raw(path, *c.before);
        EXPECT_TRUE(append_text(path, c.text, c.newline_first).ok()) << c.what;
        EXPECT_EQ(visible(read_raw(path)), visible(c.after)) << c.what;
    }
}

// The notice goes in front in CR LF form, and the old last line, which had no line end, gains a CR
// LF. The permission bits and the directory listing are checked afterwards, because the whole file
// is replaced.
TEST(PrependText, NewContentReplacesTheFileWhole) {
    TempDir dir;
    const std::string path = dir / "part.att";
    write_raw(path, "line one\r\nline two");
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(prepend_text(path, "NOTICE\n").ok());
    EXPECT_EQ(visible(read_raw(path)), visible("NOTICE\r\nline one\r\nline two\r\n"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file keeps its mode";
    EXPECT_EQ(platform::find_files(dir.path(), "*").size(), 1u) << "no temporary file is left";
}

TEST(PrependText, FailureLeavesNothingBehind) {
    TempDir dir;
    // Prepending to a path that does not exist fails and must not create the file.
    EXPECT_FALSE(prepend_text(dir / "missing.att", "x").ok());
    EXPECT_TRUE(platform::find_files(dir.path(), "*").empty());

    // A name so long that no temporary name beside it fits: the file stays as it was.
    const std::string longest = dir / std::string(250, 'n');
    write_raw(longest, "original\r\n");
    EXPECT_FALSE(prepend_text(longest, "NOTICE\n").ok());
    EXPECT_EQ(read_raw(longest), "original\r\n");
    // The one file left is the original.
    EXPECT_EQ(platform::find_files(dir.path(), "*").size(), 1u);
}

// The destination "head" has no line end, so with the third argument true a line end comes first.
// The expected bytes are "head\n" plus the source, with every LF turned into CR LF. The
// destination must already exist, and a missing source also fails.
TEST(AppendFile, CopiesWholeSourceAfterALineEnd) {
    TempDir dir;
    std::string big;
    for (int i = 0; i < 5000; ++i) big += "line " + std::to_string(i) + "\n";  // several buffers
    write_raw(dir / "src", big);
    write_raw(dir / "dst", "head");
    ASSERT_TRUE(append_file(dir / "dst", dir / "src", true).ok());
    std::string expected = "head\n" + big;
    std::string crlf;
    for (char c : expected) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(read_raw(dir / "dst"), crlf);

    EXPECT_FALSE(append_file(dir / "absent", dir / "src", true).ok()) << "destination must exist";
    EXPECT_FALSE(append_file(dir / "dst", dir / "absent", true).ok());
}

// Each disclaimer line, including the last one with no line end, is written followed by "<br>" and
// CR LF. A "<br>\r\n" before them ends the part's own text: "<p>text</p>" + "<br>\r\n" + "First
// line<br>\r\n" + "Second<br>\r\n".
TEST(AppendFile, AsHtmlSeparatorAndLines) {
    TempDir dir;
    write_raw(dir / "disclaimer", "First line\r\nSecond");
    write_raw(dir / "part", "<p>text</p>");
    ASSERT_TRUE(append_file_as_html(dir / "part", dir / "disclaimer").ok());
    EXPECT_EQ(visible(read_raw(dir / "part")),
              visible("<p>text</p><br>\r\nFirst line<br>\r\nSecond<br>\r\n"));
}

TEST(CopyStreamBytes, StopsAtCountOrEnd) {
    TempDir dir;
    std::string bytes(25000, 'a');
    bytes[12345] = 'b';
    write_raw(dir / "src", bytes);
    // A count of 0 copies nothing. 12346 ends just after the single 'b' at index 12345, so an
    // off-by-one shows in the content. 40000 is more than the 25000 bytes available, so the copy
    // stops at the end of the source.
    for (std::uint64_t count : {std::uint64_t{0}, std::uint64_t{12346}, std::uint64_t{40000}}) {
        auto in = TextStream::open(dir / "src", TextStream::Mode::Read, true);
        // The same dst is reopened for every count, and the byte comparison relies on Write mode
        // starting it empty.
        auto out = TextStream::open(dir / "dst", TextStream::Mode::Write, true);
        ASSERT_TRUE(in.ok() && out.ok());
        std::uint64_t copied = copy_stream_bytes(in.value(), out.value(), count);
        // The output is closed before read_raw so that the file holds everything that was written.
        out.value().close();
        std::uint64_t expected = std::min<std::uint64_t>(count, bytes.size());
        EXPECT_EQ(copied, expected) << "count " << count;
        EXPECT_EQ(read_raw(dir / "dst"), bytes.substr(0, expected)) << "count " << count;
    }
}

// The fixed seed makes the 200 draws repeat on every run. Each draw must be 2 to 8 characters long
// and contain only decimal digits.
TEST(WorkNames, DigitsOfTwoDrawsCutToEight) {
    WorkNames names;
    names.seed(7);
    for (int i = 0; i < 200; ++i) {
        std::string digits = names.draw();
        EXPECT_GE(digits.size(), 2u);
        EXPECT_LE(digits.size(), 8u);
        EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
    }
}

// The probe and `names` share seed 42, so the first name `names` draws is already on disk.
// append_random_name must draw again rather than open the existing file, and it reserves the name
// it hands out by creating an empty regular file there.
TEST(WorkNames, ReservedByExclusiveCreateAndRedrawnOnClash) {
    TempDir dir;
    WorkNames probe;
    probe.seed(42);
    const std::string taken = dir / (probe.draw() + ".ATT");
    write_raw(taken, "an earlier work file");

    WorkNames names;
    names.seed(42);  // draws the taken name first
    auto path = append_random_name(names, dir.path(), ".ATT");
    ASSERT_TRUE(path.ok()) << path.error().text;
    EXPECT_NE(path.value(), taken);
    EXPECT_EQ(read_raw(taken), "an earlier work file") << "the earlier file is untouched";
    EXPECT_TRUE(platform::is_regular_file(path.value())) << "the name is reserved on disk";
    // value_or(1) makes a failed size query fail the check instead of reading as zero.
    EXPECT_EQ(platform::file_size(path.value()).value_or(1), 0u);

    auto sub = make_random_directory(names, dir.path());
    ASSERT_TRUE(sub.ok());
    EXPECT_TRUE(platform::is_directory(sub.value()));

    std::set<std::string> seen;
    // 300 further names from the same generator must all be different, whatever the earlier
    // reservations were.
    for (int i = 0; i < 300; ++i) {
        auto next = append_random_name(names, dir.path(), ".HDR");
        ASSERT_TRUE(next.ok());
        EXPECT_TRUE(seen.insert(next.value()).second) << "name handed out twice: " << next.value();
    }
    EXPECT_FALSE(append_random_name(names, dir / "no-such-dir", ".ATT").ok());
}

// A reserved work file comes with the descriptor of its create, which its writer writes through.
// The directory is taken as spelled; one that exists only in another spelling is found as every
// path of the host's is, and the name is reserved there.
TEST(WorkNames, ReservedWithTheDescriptorOfItsCreateWhereTheDirectoryIs) {
    TempDir root;
    std::filesystem::create_directory(root / "Temp");
    // Only "Temp" exists, so "TEMP" differs from it only in letter case. Either spelling must lead
    // to a file and a directory whose parent is the existing root/Temp.
    for (const std::string& given : {root / "Temp", root / "TEMP"}) {
        SCOPED_TRACE(given);
        WorkNames names;
        names.seed(42);
        auto reserved = reserve_work_file(names, given, ".ATT");
        ASSERT_TRUE(reserved.ok()) << reserved.error().text;
        EXPECT_EQ(std::filesystem::path(reserved->path).parent_path().string(), root / "Temp");
        ASSERT_TRUE(reserved->fd.valid());
        // Bytes written through the returned descriptor must appear at the returned path, which
        // ties the descriptor to the file that was created.
        ASSERT_EQ(::write(reserved->fd.get(), "part", 4), 4);
        reserved->fd.reset();
        EXPECT_EQ(read_raw(reserved->path), "part");

        auto sub = make_random_directory(names, given);
        ASSERT_TRUE(sub.ok()) << sub.error().text;
        EXPECT_EQ(std::filesystem::path(sub.value()).parent_path().string(), root / "Temp");
        EXPECT_TRUE(std::filesystem::is_directory(sub.value()));
    }
    WorkNames names;
    // An unseeded WorkNames and a directory that does not exist fail with the system error ENOENT.
    auto nowhere = reserve_work_file(names, root / "missing", ".ATT");
    ASSERT_FALSE(nowhere.ok());
    EXPECT_EQ(nowhere.error().code, ENOENT);
}

}  // namespace
}  // namespace engine
