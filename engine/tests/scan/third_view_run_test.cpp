// The message itself as the third view, through the built engine: the claimed file is scanned
// whole beside the split's files and the second view's, a changed message is scanned once more
// before it replaces the claimed file, and a file the antivirus engine cannot scan whole (an
// encrypted or LZMA-packed zip member) takes the message whole into the quarantine directory.
// The real antivirus engine of the build where a real scan gives the case; the scripted fake,
// reporting from its second start on, for the scan of the rebuilt message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "neighbours/mailsender/tests/mail_reader.h"
#include "pipeline_fixture.h"
#include "platform/process.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::Attachment;
using testing::file_exists;
using testing::read_raw;

// CRC-CCITT (XMODEM), as BinHex 4.0 closes each of its parts with it.
std::uint16_t crc16(const std::string& bytes) {
    std::uint16_t crc = 0;
    for (unsigned char b : bytes + std::string(2, '\0')) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool top = crc & 0x8000;
            crc = static_cast<std::uint16_t>(crc << 1 | ((b >> bit) & 1));
            if (top) crc ^= 0x1021;
        }
    }
    return crc;
}

// A file in BinHex 4.0, the Macintosh text encoding: its header, data fork and empty resource
// fork, each closed by its CRC, in the 64-letter alphabet between colons.
std::string binhexed(const std::string& name, const std::string& bytes) {
    auto be = [](std::uint64_t v, int n) {
        std::string out;
        for (int i = n - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
        return out;
    };
    auto fork = [&](const std::string& d) { return d + be(crc16(d), 2); };
    const std::string head = std::string(1, static_cast<char>(name.size())) + name +
                             std::string(1, '\0') + "TEXTttxt" + std::string(2, '\0') +
                             be(bytes.size(), 4) + be(0, 4);
    std::string stream;
    for (char c : fork(head) + fork(bytes) + fork(""))  // 0x90 is the run-length escape
        stream += c == '\x90' ? std::string("\x90\0", 2) : std::string(1, c);
    static constexpr char kAlphabet[] =
        "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    std::string text;
    unsigned bits = 0, held = 0;
    for (unsigned char c : stream) {
        bits = bits << 8 | c;
        for (held += 8; held >= 6; held -= 6) text += kAlphabet[(bits >> (held - 6)) & 63];
    }
    if (held) text += kAlphabet[(bits << (6 - held)) & 63];
    std::string out = "(This file must be converted with BinHex 4.0)\r\n\r\n:";
    for (std::size_t at = 0; at < text.size(); at += 64)
        out += text.substr(at, 64) + (at + 64 < text.size() ? "\r\n" : "");
    return out + ":\r\n";
}

const Attachment kNotes{"notes.txt", "meeting notes"};

class ThirdViewRun : public testing::PipelineRuns {
protected:
    void SetUp() override {
        PipelineRuns::SetUp();
        warning_sections({"VirusWarningToSender", "VirusWarningToRecipient", "VirusWarningToAdmin",
                          "AttachmentRemovedWarningToAdmin", "AttachmentRemovedWarningToSender"});
        set("General", "AttachmentsNotAllowed", "*.vbs");
    }

    // As the pipeline fixture expects it, and the only message there; the administrator alone
    // is warned.
    void expect_quarantined_whole(const std::string& m, const std::string& bytes) {
        PipelineRuns::expect_quarantined_whole(m, bytes);
        EXPECT_EQ(names_in(quarantine).size(), 1u) << section_of(m);
        EXPECT_EQ(warning_subjects(), std::vector<std::string>{"VirusWarningToAdmin"})
            << section_of(m);
    }
};

// A test file in BinHex behind the closing line of the multipart: neither the split nor the
// second view shows it as a part (nor does python's email package), the scanner's own mail
// parser decodes it from the message itself. The same message with a clean file comes back as
// it came.
TEST_F(ThirdViewRun, CatchesWhatNeitherOtherViewDecodes) {
    struct Case {
        const char* what;
        std::string eml;
        bool infected;
    } cases[] = {
        {"test file in BinHex in the epilogue",
         testing::multipart_message({kNotes}) + binhexed("e.com", testing::eicar()), true},
        {"the same, clean",
         testing::multipart_message({kNotes}) + binhexed("e.txt", "clean text"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_afresh();
        const auto [m, bytes] = run_over(c.eml);
        const std::string section = section_of(m);
        if (!c.infected) {
            EXPECT_EQ(read_raw(m + ".MSG"), bytes) << section;
            EXPECT_TRUE(names_in(quarantine).empty());
            EXPECT_TRUE(warning_subjects().empty()) << section;
            continue;
        }
        // Only the message itself shows it.
        EXPECT_NE(section.find(".MV3\tinfected: "), std::string::npos) << section;
        EXPECT_EQ(section.find(".ATT\tinfected"), std::string::npos) << section;
        EXPECT_EQ(section.find(".MV2\tinfected"), std::string::npos) << section;
        EXPECT_NE(section.find("The antivirus engine finds an infection in the message itself "
                               "that none of its parts carries.\r\n"),
                  std::string::npos)
            << section;
        expect_quarantined_whole(m, bytes);
    }
}

// An infection that a removable part carries is that part's, also where the message itself
// shows it too: the part goes, the rest is delivered after the rebuilt message was scanned.
TEST_F(ThirdViewRun, AFindingAPartCarriesRemovesOnlyThatPart) {
    const auto [m, bytes] =
        run_over(testing::multipart_message({kNotes, {"eicar.com", testing::eicar()}}));
    const std::string section = section_of(m);
    EXPECT_NE(section.find(".MV3\tinfected: "), std::string::npos) << section;
    EXPECT_NE(section.find("Scanning the rebuilt message "), std::string::npos) << section;
    ASSERT_TRUE(file_exists(m + ".MSG")) << section;
    EXPECT_EQ(leaf_parts(m + ".MSG"),
              (std::vector<std::string>{"The files are attached.", kNotes.bytes}));
    EXPECT_EQ(names_in(quarantine).size(), 1u) << "the infected file alone";
    EXPECT_EQ(warning_subjects(), (std::vector<std::string>{"VirusWarningToAdmin",
                                                             "VirusWarningToRecipient",
                                                             "VirusWarningToSender"}));
}

// A zip the antivirus engine cannot open whole: the message goes whole into the quarantine
// directory, and the administrator's warning names the file and why. A zip the scan library
// unpacks is scanned and delivered.
TEST_F(ThirdViewRun, AnArchiveTheScannerCannotOpenTakesTheMessageWhole) {
    const fs::path dir = root / "zips";
    fs::create_directories(dir);
    testing::write_raw((dir / "member.txt").string(), "quarterly figures");
    auto zipped = [&](const std::string& name, const std::vector<std::string>& argv) {
        std::string error;
        EXPECT_EQ(platform::run_and_wait(argv, {}, &error), 0) << name << ": " << error;
        return read_raw((dir / name).string());
    };
    const std::string script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', compression=getattr(zipfile, sys.argv[2])) as z:\n"
        "    z.write(sys.argv[3], 'member.txt')\n";
    auto python_zip = [&](const std::string& name, const std::string& method) {
        return zipped(name, {"/usr/bin/python3", "-c", script, (dir / name).string(), method,
                             (dir / "member.txt").string()});
    };
    struct Case {
        const char* what;
        std::string name, zip;
        const char* why;  // in the log and the warning; nullptr: scanned and delivered
    } cases[] = {
        {"encrypted member", "secret.zip",
         zipped("secret.zip", {"/usr/bin/zip", "-q", "-j", "-P", "pass", (dir / "secret.zip").string(),
                               (dir / "member.txt").string()}),
         "encrypted Zip archive member, which the scan library cannot open"},
        {"member packed with LZMA (method 14)", "lzma.zip", python_zip("lzma.zip", "ZIP_LZMA"),
         "zip member member.txt is packed with compression method 14, which the scan library "
         "cannot unpack"},
        {"members deflated and packed with bzip2", "plain.zip",
         python_zip("plain.zip", "ZIP_BZIP2"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_afresh();
        const auto [m, bytes] = run_over(testing::multipart_message({kNotes, {c.name, c.zip}}));
        const std::string section = section_of(m);
        if (!c.why) {
            EXPECT_EQ(read_raw(m + ".MSG"), bytes) << section;
            EXPECT_TRUE(warning_subjects().empty()) << section;
            continue;
        }
        EXPECT_NE(section.find("Return Code from AV is 22\r\n"), std::string::npos) << section;
        EXPECT_NE(section.find("The antivirus engine cannot scan " + c.name + " whole: " + c.why +
                               ".\r\n"),
                  std::string::npos)
            << section;
        expect_quarantined_whole(m, bytes);
        const auto mails = warnings();
        ASSERT_EQ(mails.size(), 1u);
        const std::string& warning = mails.front().text;
        EXPECT_NE(warning.find(c.name), std::string::npos) << warning;
        EXPECT_NE(warning.find(c.why), std::string::npos) << warning;
    }

    // Without a quarantine directory it stays claimed, and nobody is warned.
    start_afresh();
    set("General", "QuarantineDirectory", "");
    const auto [m, bytes] =
        run_over(testing::multipart_message({kNotes, {cases[0].name, cases[0].zip}}));
    expect_kept_without_quarantine(m, bytes,
                                   "it holds a file the antivirus engine cannot scan whole");
}

// The scan of the rebuilt message, with the scripted fake: what it finds there takes the
// message whole, a failure keeps it claimed, and a message given back unchanged has no second
// start.
class RebuiltMessageScan : public ThirdViewRun {};

TEST_F(RebuiltMessageScan, CatchesWhatTheRemovalLeftAndFailsClosed) {
    // A forbidden attachment makes the message change; the fake's marker in the text part is
    // found only by the second start, which is the rebuilt message's.
    const std::string changed = testing::multipart_message(
        {kNotes, {"run.vbs", "WScript.Echo 1"}}, "Scripts");
    const std::string marked = [&] {
        std::string m = changed;
        m.replace(m.find("The files are attached."), 23, "Left behind FAKE-VIRUS:Late.Worm");
        return m;
    }();
    struct Case {
        const char* what;
        std::string eml;
        const char* fake;
        std::size_t starts;
        enum { Delivered, Quarantined, Claimed } end;
        const char* line;  // in the message's section
    } cases[] = {
        {"clean and unchanged: one start", testing::multipart_message({kNotes}),
         "Code=0\r\nInfectedCode=4\r\nFromStart=2\r\n", 1, Case::Delivered, nullptr},
        {"changed, the rebuilt message clean", changed, "Code=0\r\nInfectedCode=4\r\n", 2,
         Case::Delivered, "Scanning the rebuilt message "},
        {"a virus the rebuilt message still holds", marked,
         "Code=0\r\nInfectedCode=4\r\nFromStart=2\r\n", 2, Case::Quarantined,
         "The rebuilt message still holds an infection.\r\n"},
        {"the rebuilt message cannot be scanned whole (22)", changed,
         "Code=22\r\nFromStart=2\r\n", 2, Case::Quarantined,
         "The rebuilt message could not be scanned whole.\r\n"},
        {"the rebuilt message deleted under a clean answer", marked,
         "Code=0\r\nAction=delete\r\nFromStart=2\r\n", 2, Case::Quarantined,
         "The antivirus engine removed or changed the rebuilt message.\r\n"},
        {"an answer outside the table", changed, "Code=7\r\nFromStart=2\r\n", 2, Case::Claimed,
         ".MS_ stays claimed for the next run: its rebuilt message was not scanned: the "
         "antivirus engine "},
        {"the antivirus engine fails in itself (21): the pass ends", changed,
         "Code=21\r\nFromStart=2\r\n", 2, Case::Claimed, "; the pass ends here.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_afresh();
        install_fake(std::string("[Fake]\r\n") + c.fake);
        const auto [m, bytes] = run_over(c.eml);
        const std::string section = section_of(m);
        EXPECT_EQ(fake_starts().size(), c.starts) << section;
        if (c.line) {
            EXPECT_NE(section.find(c.line), std::string::npos) << section;
        }
        switch (c.end) {
        case Case::Delivered: {
            ASSERT_TRUE(file_exists(m + ".MSG")) << section;
            const auto parts = leaf_parts(m + ".MSG");
            EXPECT_EQ(std::count(parts.begin(), parts.end(), "WScript.Echo 1"), 0);
            break;
        }
        case Case::Quarantined: expect_quarantined_whole(m, bytes); break;
        case Case::Claimed:
            EXPECT_EQ(read_raw(m + ".MS_"), bytes) << "as it came";
            EXPECT_TRUE(file_exists(m + ".LCK"));
            EXPECT_FALSE(file_exists(m + ".MSG"));
            EXPECT_TRUE(names_in(quarantine).empty());
            EXPECT_TRUE(warning_subjects().empty()) << section;
            EXPECT_TRUE(fs::is_empty(program + "/TEMP"));
            break;
        }
    }
}

}  // namespace
}  // namespace engine
