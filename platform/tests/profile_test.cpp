/*
 * Checks the settings-file layer through its public calls. A one-off read, a Snapshot and a Reader
 * must give the same answer for every row of a table of awkward input, and a Reader must keep
 * matching a fresh read across every way its file can change. Writes must touch only the lines
 * they target, keep file modes, refuse text that would add lines and lose nothing when several
 * processes write at once. Each test builds its files in a TempDir with write_bytes and compares
 * exact bytes with read_bytes, so line ends and spacing are part of every expectation.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "platform/files.h"
#include "platform/tests/temp_dir.h"

namespace platform::profile {
namespace {

using platform::testing::read_bytes;
using platform::testing::TempDir;
using platform::testing::wait_past_last_change;
using platform::testing::write_bytes;

// One settings file for the read table: CR LF lines, odd spacing, quotes, comments, duplicates.
const char kSettings[] =
    "top=outside any section\r\n"
    "[General]\r\n"
    "ReportDirectory = /var/log/vh \r\n"
    "  Quoted=\"  spaced value  \"\r\n"
    "Single='single'\r\n"
    "Lone=\"only one\r\n"
    "Empty=\r\n"
    "Blanks=   \r\n"
    ";Commented=yes\r\n"
    "no equals sign here\r\n"
    "Dup=first\r\n"
    "dup=second\r\n"
    "Long=0123456789\r\n"
    "Eq=a=b\r\n"
    "\r\n"
    "[ Config ]\n"
    "TempDir=/tmp/x\n"
    "[general]\r\n"
    "Shadowed=second section\r\n";

TEST(ProfileRead, ConformanceTable) {
    TempDir t;
    // Written as VARNHOLT.INI but read below as varnholt.ini, so every row also checks that the
    // file name is matched regardless of case.
    write_bytes(t / "VARNHOLT.INI", kSettings);
    struct Case {
        const char* section;
        const char* key;
        const char* fallback;
        // The size of the caller's buffer: a result holds at most buffer minus one characters, so
        // 5 gives "0123" and 1 gives the empty string; rows with kWhole expect the whole value.
        std::size_t buffer;
        const char* expected;
    } cases[] = {
        {"General", "ReportDirectory", "", kWhole, "/var/log/vh"},
        {"GENERAL", "reportdirectory", "", kWhole, "/var/log/vh"},   // no case
        {" General ", " ReportDirectory ", "", kWhole, "/var/log/vh"},
        {"General", "Quoted", "", kWhole, "  spaced value  "},          // one pair of quotes
        {"General", "Single", "", kWhole, "single"},
        {"General", "Lone", "", kWhole, "\"only one"},
        {"General", "Empty", "dflt", kWhole, ""},                      // empty is not missing
        {"General", "Blanks", "dflt", kWhole, ""},
        {"General", "Commented", "dflt", kWhole, "dflt"},
        {"General", ";Commented", "dflt", kWhole, "dflt"},
        {"General", "Dup", "", kWhole, "first"},                       // first match wins
        {"General", "Shadowed", "dflt", kWhole, "dflt"},               // first section wins
        {"General", "Eq", "", kWhole, "a=b"},
        {"General", "top", "dflt", kWhole, "dflt"},
        {"General", "Long", "", 5, "0123"},                            // buffer size less one
        {"General", "Long", "", 1, ""},
        {"General", "Long", "", 11, "0123456789"},
        {"General", "Missing", "default  ", kWhole, "default"},       // default loses trailing blanks
        {"General", "Missing", "default", 4, "def"},
        {"Config", "TempDir", "", kWhole, "/tmp/x"},                   // LF-only lines, padded name
        {"Nowhere", "TempDir", "dflt", kWhole, "dflt"},
    };
    // A snapshot and a reader answer every case as a read of the file does.
    const Snapshot snapshot(t / "varnholt.ini");
    // The snapshot and the reader are made once, before the loop, so every row is answered from a
    // single load of the file rather than a fresh read.
    Reader reader(t / "varnholt.ini");
    for (const auto& c : cases) {
        // Traced rows: " General " matches because names are trimmed; Lone keeps its quote because
        // it has no closing quote; Blanks is empty, not missing, so the fallback is not used; top
        // lies before any section and is never found; Shadowed lives in a second [general] that is
        // never searched.
        EXPECT_EQ(read(t / "varnholt.ini", c.section, c.key, c.fallback, c.buffer), c.expected)
            << "[" << c.section << "] " << c.key << " buffer " << c.buffer;
        EXPECT_EQ(snapshot.read(c.section, c.key, c.fallback, c.buffer), c.expected)
            << "snapshot: [" << c.section << "] " << c.key << " buffer " << c.buffer;
        EXPECT_EQ(reader.read(c.section, c.key, c.fallback, c.buffer), c.expected)
            << "reader: [" << c.section << "] " << c.key << " buffer " << c.buffer;
    }
    // A missing file gives the fallback.
    EXPECT_EQ(read(t / "missing.ini", "General", "Key", "dflt"), "dflt");
    // The fallback is trimmed first and then cut to the buffer: "dflt  " becomes "dflt", and a
    // buffer of 3 leaves "df".
    EXPECT_EQ(Snapshot(t / "missing.ini").read("General", "Key", "dflt  ", 3), "df");
    EXPECT_EQ(Reader(t / "missing.ini").read("General", "Key", "dflt  ", 3), "df");

    // It holds the moment it was taken; a read after a write sees the new value.
    ASSERT_TRUE(write(t / "VARNHOLT.INI", "General", "Dup", "changed"));
    // The snapshot was taken before the write, so it still holds the first Dup line's value.
    EXPECT_EQ(snapshot.read("General", "Dup"), "first");
    EXPECT_EQ(read(t / "VARNHOLT.INI", "General", "Dup"), "changed");
}

// Bytes written over the file's own, from its start, without truncating it (the same inode).
void write_in_place(const std::string& path, const std::string& bytes, bool truncate = false) {
    // Without O_CREAT a missing file fails the assert; without O_TRUNC a shorter text leaves the
    // old tail in place, and the same inode keeps being used either way.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (truncate ? O_TRUNC : 0));
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// A reader of one settings file, read before and after each way the file can change: every
// answer after the change is what a fresh read of the file gives then.
TEST(ProfileReader, EveryChangeSeenByTheNextRead) {
    // Each change below is measured against this file, whose [General] Key is "one".
    const std::string kBefore = "[General]\r\nKey=one\r\nLong=0123456789\r\n[Other]\r\nKey=x\r\n";
    struct Query {
        const char* section;
        const char* key;
        const char* fallback;
        std::size_t buffer;
    };
    // A case-folded lookup, a cut value, another section and a key that exists only after some
    // changes, whose fallback has trailing blanks to trim.
    const Query queries[] = {
        {"General", "Key", "(none)", kWhole}, {"GENERAL", "key", "(none)", kWhole},
        {"General", "Long", "", 5},           {"Other", "Key", "(none)", kWhole},
        {"General", "Added", "default  ", kWhole},
    };
    struct Case {
        const char* what;
        const char* name;  // the file's spelling at first; none: no file
        // Whether the reader takes its copy as good before the change (the clock has moved on
        // since the file was written), so that only the stat can show the change.
        bool settled;
        // Receives the TempDir so that it can reach sibling names, and the asked path, which is
        // always the upper-case spelling.
        std::function<void(const TempDir&, const std::string& asked)> change;
        const char* key;  // [General] Key after the change
        // A name that takes the place of the file's spelling: a reader that looks for spellings
        // only when it reads the file anew sees it after read_anew().
        bool new_spelling = false;
    } cases[] = {
        {"same size in one clock tick", "VARNHOLT.INI", false,
         [&](const TempDir&, const std::string& asked) {
             // "two" has the same length as "one", so size alone cannot show this change; and
             // because the case is not settled, the reader's copy dates from the same tick as the
             // write.
             write_in_place(asked, "[General]\r\nKey=two\r\nLong=0123456789\r\n[Other]\r\nKey=x\r\n");
         },
         "two"},
        {"longer", "VARNHOLT.INI", true,
         [](const TempDir&, const std::string& asked) {
             ASSERT_TRUE(write(asked, "General", "Key", "a longer value"));
         },
         "a longer value"},
        {"same size by the writers of this layer", "VARNHOLT.INI", true,
         [](const TempDir&, const std::string& asked) { ASSERT_TRUE(write(asked, "general", "KEY", "six")); },
         "six"},
        {"deleted", "VARNHOLT.INI", true,
         [](const TempDir&, const std::string& asked) {
             // An empty optional deletes the key, so the reader must fall back to "(none)".
             ASSERT_TRUE(write(asked, "General", "Key", std::nullopt));
         },
         "(none)"},
        {"added", "VARNHOLT.INI", true,
         [](const TempDir&, const std::string& asked) { ASSERT_TRUE(write(asked, "General", "Added", "yes")); },
         "one"},
        {"whole file anew", "VARNHOLT.INI", true,
         [](const TempDir&, const std::string& asked) {
             // Replaces the whole file through write_file_atomic; its section and key names are
             // lower-case, so the value is still found only because lookups ignore case.
             ASSERT_TRUE(write_file_atomic(asked, "[other]\r\nkey=y\r\n[general]\r\nkey=anew\r\n"));
         },
         "anew"},
        {"written in place", "VARNHOLT.INI", true,
         [](const TempDir&, const std::string& asked) {
             write_in_place(asked, "[General]\r\nKey=two\r\nLong=9876543210\r\n[Other]\r\nKey=z\r\n");
         },
         "two"},
        {"written in place, shorter", "VARNHOLT.INI", true,
         [](const TempDir&, const std::string& asked) {
             // Truncates, so the Long and [Other] lines are gone afterwards and the reader must
             // not keep them.
             write_in_place(asked, "[General]\r\nKey=2\r\n", true);
         },
         "2"},
        {"written in place, its modification time put back", "VARNHOLT.INI", true,
         [](const TempDir&, const std::string& asked) {
             // Takes the times before the write, so that they can be restored afterwards.
             struct stat st {};
             ASSERT_EQ(::stat(asked.c_str(), &st), 0);
             write_in_place(asked, "[General]\r\nKey=two\r\nLong=0123456789\r\n[Other]\r\nKey=x\r\n");
             const struct timespec times[2] = {st.st_atim, st.st_mtim};
             // With the old access and modification times restored and the size unchanged, neither
             // of them shows that the content changed.
             ASSERT_EQ(::utimensat(AT_FDCWD, asked.c_str(), times, 0), 0);
         },
         "two"},
        {"replaced by a file of the same size and times", "VARNHOLT.INI", true,
         [](const TempDir& t, const std::string& asked) {
             struct stat st {};
             ASSERT_EQ(::stat(asked.c_str(), &st), 0);
             // Builds the replacement beside the file and gives it the original's times before
             // renaming it over the file, so only a different file identity shows the change.
             write_bytes(t / "copy", "[General]\r\nKey=two\r\nLong=0123456789\r\n[Other]\r\nKey=x\r\n");
             const struct timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, (t / "copy").c_str(), times, 0), 0);
             ASSERT_EQ(::rename((t / "copy").c_str(), asked.c_str()), 0);
         },
         "two"},
        {"removed", "VARNHOLT.INI", true,
         [](const TempDir&, const std::string& asked) { ASSERT_TRUE(remove_file(asked)); }, "(none)"},
        {"made when there was none", nullptr, true,
         [](const TempDir&, const std::string& asked) { ASSERT_TRUE(write(asked, "General", "Key", "new")); },
         "new"},
        {"another spelling", "VARNHOLT.INI", true,
         [](const TempDir& t, const std::string& asked) {
             // The asked path stays VARNHOLT.INI, so the reader must now find the file under its
             // lower-case spelling.
             ASSERT_TRUE(remove_file(asked));
             write_bytes(t / "varnholt.ini", "[General]\r\nKey=lower\r\n");
         },
         "lower"},
        {"written under another spelling", "varnholt.ini", true,
         [](const TempDir& t, const std::string&) {
             ASSERT_TRUE(write(t / "varnholt.ini", "General", "Key", "two"));
         },
         "two"},
        {"an earlier spelling beside another", "varnholt.ini", true,
         [](const TempDir& t, const std::string&) {
             // A second spelling appears beside varnholt.ini, and the expected value shows this
             // one is chosen; the reader that checks spellings only when it reads anew is made to
             // do so by new_spelling.
             write_bytes(t / "Varnholt.ini", "[General]\r\nKey=earlier\r\n");
         },
         "earlier", true},
        {"the asked-for spelling beside another", "varnholt.ini", true,
         [](const TempDir&, const std::string& asked) {
             // The exact asked spelling now exists beside varnholt.ini, and its value is the one
             // expected.
             write_bytes(asked, "[General]\r\nKey=asked\r\n");
         },
         "asked", true},
        {"removed under another spelling", "varnholt.ini", true,
         [](const TempDir& t, const std::string&) { ASSERT_TRUE(remove_file(t / "varnholt.ini")); },
         "(none)"},
    };
    // EveryRead looks for the file's spelling on each read; AtReadAnew does so only when
    // read_anew() is called.
    const Reader::Spelling spellings[] = {Reader::Spelling::EveryRead,
                                          Reader::Spelling::AtReadAnew};
    for (const Reader::Spelling spelling : spellings) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(spelling == Reader::Spelling::EveryRead ? "spelling at every read"
                                                                 : "spelling when read anew");
            TempDir t;
            const std::string asked = t / "VARNHOLT.INI";
            // With no name there is no file at all before the change.
            if (c.name) write_bytes(t / c.name, kBefore);
            Reader reader(asked, spelling);
            // Every query must give what a fresh, uncached read of the asked path gives at that
            // moment.
            const auto expect_as_read = [&](const char* when) {
                for (const Query& q : queries)
                    EXPECT_EQ(reader.read(q.section, q.key, q.fallback, q.buffer),
                              read(asked, q.section, q.key, q.fallback, q.buffer))
                        << when << ": [" << q.section << "] " << q.key << " buffer " << q.buffer;
            };
            // Waits until the clock has moved past the file's last write, so that the reader may
            // treat its copy as settled.
            if (c.settled && c.name) wait_past_last_change(t / c.name);
            expect_as_read("before");
            // The second pass is answered from what the first pass loaded, so a stale copy would
            // show up after the change.
            expect_as_read("read again");
            c.change(t, asked);
            if (c.new_spelling && spelling == Reader::Spelling::AtReadAnew) reader.read_anew();
            expect_as_read("after");
            EXPECT_EQ(reader.read("General", "Key", "(none)"), c.key);
            // A snapshot taken from the reader after the change must reflect the change as well.
            EXPECT_EQ(reader.snapshot().read("General", "Key", "(none)"), c.key);
        }
    }
}

TEST(ProfileWrite, ConformanceTable) {
    // The base file has a padded key, trailing blanks, duplicate keys that differ only in case, a
    // blank line and an LF-only section.
    const std::string base =
        "; settings\r\n"
        "[General]\r\n"
        "  Key = old \r\n"
        "Other=keep  \r\n"
        "dup=1\r\n"
        "DUP=2\r\n"
        "\r\n"
        "[Config]\n"
        "A=1\n";
    struct Case {
        const char* what;
        const char* section;
        const char* key;
        std::optional<std::string_view> value;
        std::string expected;
    } cases[] = {
        {"in place, other lines byte for byte", "general", "KEY", "new",
         "; settings\r\n[General]\r\nKey=new\r\nOther=keep  \r\ndup=1\r\nDUP=2\r\n\r\n[Config]\nA=1\n"},
        {"in place keeps an LF line end", "Config", "a", "2",
         "; settings\r\n[General]\r\n  Key = old \r\nOther=keep  \r\ndup=1\r\nDUP=2\r\n\r\n[Config]\nA=2\n"},
        {"new key after the section's last line", "General", "New", "v",
         "; settings\r\n[General]\r\n  Key = old \r\nOther=keep  \r\ndup=1\r\nDUP=2\r\nNew=v\r\n\r\n[Config]\nA=1\n"},
        {"new section at the end", "Fresh", "K", "",
         "; settings\r\n[General]\r\n  Key = old \r\nOther=keep  \r\ndup=1\r\nDUP=2\r\n\r\n[Config]\nA=1\n[Fresh]\r\nK=\r\n"},
        {"first duplicate is replaced", "General", "Dup", "x",
         "; settings\r\n[General]\r\n  Key = old \r\nOther=keep  \r\ndup=x\r\nDUP=2\r\n\r\n[Config]\nA=1\n"},
        {"delete removes the key", "General", "key", std::nullopt,
         "; settings\r\n[General]\r\nOther=keep  \r\ndup=1\r\nDUP=2\r\n\r\n[Config]\nA=1\n"},
        {"delete removes every duplicate", "General", "dup", std::nullopt,
         "; settings\r\n[General]\r\n  Key = old \r\nOther=keep  \r\n\r\n[Config]\nA=1\n"},
        {"delete of a missing key changes nothing", "Nowhere", "key", std::nullopt, base},
    };
    // Each case starts from a fresh copy of the base file. In the expected texts a replaced line
    // is rewritten without padding but keeps its own line end, a new key goes after the section's
    // last key and before the blank line, a new section is appended with CR LF, and a delete
    // removes every duplicate of the key.
    for (const auto& c : cases) {
        TempDir t;
        write_bytes(t / "s.ini", base);
        // Asked as S.INI, the write must find s.ini and edit it, rather than create a new file, as
        // the read at the next check confirms.
        Status s = write(t / "S.INI", c.section, c.key, c.value);
        EXPECT_TRUE(s) << c.what << ": " << s.error().text;
        EXPECT_EQ(read_bytes(t / "s.ini"), c.expected) << c.what;
    }
}

TEST(ProfileWrite, NewFilesLastLinesAndModes) {
    TempDir t;
    ASSERT_TRUE(write(t / "new.ini", "General", "Password", "secret"));
    EXPECT_EQ(read_bytes(t / "new.ini"), "[General]\r\nPassword=secret\r\n");
    struct stat st {};
    ::stat((t / "new.ini").c_str(), &st);
    // A file that the write creates gets mode 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A file's mode is kept; a last line without a line end gets one before a new line.
    write_bytes(t / "old.ini", "[A]\r\nx=1");
    ::chmod((t / "old.ini").c_str(), 0640);
    // "a" finds [A], and y=2 goes after x=1 once x=1 has been given the CR LF it lacked.
    ASSERT_TRUE(write(t / "old.ini", "a", "y", "2"));
    ASSERT_TRUE(write(t / "old.ini", "B", "z", "3"));
    EXPECT_EQ(read_bytes(t / "old.ini"), "[A]\r\nx=1\r\ny=2\r\n[B]\r\nz=3\r\n");
    ::stat((t / "old.ini").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // Deleting from a missing file creates nothing.
    ASSERT_TRUE(write(t / "none.ini", "A", "x", std::nullopt));
    ASSERT_TRUE(delete_section(t / "none.ini", "A"));
    EXPECT_FALSE(std::filesystem::exists(t / "none.ini"));
    std::vector<std::string> names;
    // Lists the directory to show that no temporary files are left behind.
    for (const auto& e : std::filesystem::directory_iterator(t.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"new.ini", "old.ini"}));  // no temporary files left
}

TEST(ProfileWrite, RefusesTextThatWouldAddLines) {
    TempDir t;
    write_bytes(t / "s.ini", "[A]\r\nx=1\r\n");
    // Rejected because the CR LF in the value would start new lines, one of them a new section.
    EXPECT_FALSE(write(t / "s.ini", "A", "x", "1\r\n[Evil]\r\ny=2"));
    EXPECT_FALSE(write(t / "s.ini", "A]\r\n[B", "x", "1"));
    EXPECT_FALSE(write(t / "s.ini", "A", "x=y", "1"));
    EXPECT_FALSE(write(t / "s.ini", "A", "", "1"));
    EXPECT_FALSE(write(t / "s.ini", "A", ";x", "1"));  // would be a comment
    // None of the refused writes changed a byte of the file.
    EXPECT_EQ(read_bytes(t / "s.ini"), "[A]\r\nx=1\r\n");
}

TEST(ProfileSections, NamesKeysAndSectionDelete) {
    TempDir t;
    write_bytes(t / "s.ini",
                "[One]\r\na=1\r\nB = 2\r\nA=3\r\n[Two]\r\nc=1\r\n[one]\r\nd=4\r\n[Three]\r\n");
    // Duplicate sections are merged regardless of case under their first spelling, so [one] does
    // not add a name.
    EXPECT_EQ(section_names(t / "s.ini"), (std::vector<std::string>{"One", "Two", "Three"}));
    // Only the first [One] is searched: A=3 repeats a regardless of case and is dropped, B is
    // trimmed, and d from [one] is not listed.
    EXPECT_EQ(key_names(t / "s.ini", "ONE"), (std::vector<std::string>{"a", "B"}));
    EXPECT_TRUE(key_names(t / "s.ini", "None").empty());
    EXPECT_TRUE(section_names(t / "missing.ini").empty());
    // Removes both the [One] and the [one] sections.
    ASSERT_TRUE(delete_section(t / "s.ini", "one"));
    EXPECT_EQ(read_bytes(t / "s.ini"), "[Two]\r\nc=1\r\n[Three]\r\n");
}

TEST(ProfileWrite, ConcurrentWritersLoseNoKey) {
    TempDir t;
    constexpr int kWriters = 4, kKeysEach = 25;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        // Separate processes, not threads, so that only the file and whatever locking write uses
        // stand between the writers.
        pid_t pid = ::fork();
        if (pid == 0) {
            bool ok = true;
            for (int k = 0; k < kKeysEach; ++k) {
                // Each key name is distinct across all writers, and ok is combined after the call
                // so that every write still runs after a failure.
                ok = write(t / "s.ini", "S", "w" + std::to_string(w) + "k" + std::to_string(k), "v") && ok;
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = -1;
        ::waitpid(pid, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // 4 writers each writing 25 keys must leave all 100 keys, so no write can have overwritten
    // another's.
    EXPECT_EQ(key_names(t / "s.ini", "S").size(), static_cast<std::size_t>(kWriters * kKeysEach));
}

}  // namespace
}  // namespace platform::profile
