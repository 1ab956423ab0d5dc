// The background scan in-process, with a scripted on-access scanner on the moves into and out
// of VHTEMP (a watcher outside the engine would race them): what the scanner does to a file
// decides its status, the antivirus result and the rebuilt message; what cannot pass through
// VHTEMP is scanned in the foreground; the attachment list decides when the foreground is forced.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "engine/base/strings.h"
#include "engine/header/header_pass.h"
#include "engine/queue/pipeline.h"
#include "engine/mail/warning_journal.h"
#include "message_bench.h"
#include "pipeline_fixture.h"
#include "platform/files.h"
#include "platform/names.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::Attachment;
using testing::MessageBench;
using testing::multipart_message;
using testing::read_raw;
using testing::write_raw;

enum class OnAccess { None, Delete, Rename, Empty, Rewrite, Refuse };

// Plays the on-access scanner: acts on every file that arrives in VHTEMP, chosen by the
// extension of its name there; Refuse keeps a file out of VHTEMP altogether.
class ScriptedOnAccess final : public VhtempFiles {
public:
    explicit ScriptedOnAccess(std::map<std::string, OnAccess> by_extension)
        : by_extension_(std::move(by_extension)) {}

    platform::Status move(std::string_view from, std::string_view to) override {
        if (arriving(to) && action(to) == OnAccess::Refuse) return refused(to);
        auto moved = platform_vhtemp_files().move(from, to);
        if (moved && arriving(to)) act(std::string(to));
        return moved;
    }
    platform::Status copy(std::string_view from, std::string_view to) override {
        if (arriving(to) && action(to) == OnAccess::Refuse) return refused(to);
        auto copied = platform_vhtemp_files().copy(from, to);
        if (copied && arriving(to)) act(std::string(to));
        return copied;
    }

    std::vector<std::string> arrivals;  // every name an attachment arrived under in VHTEMP
    // The standard antivirus test file, as the look for an on-access scanner sends it: removed
    // as the virus it is, unless the scanner is to do nothing at all.
    bool removes_test_file = true;
    int test_file_arrivals = 0;

private:
    static bool arriving(std::string_view to) {
        return fs::path(to).parent_path().filename() == "VHTEMP";
    }
    OnAccess action(std::string_view to) const {
        auto it = by_extension_.find(platform::to_lower(fs::path(to).extension().string()));
        return it == by_extension_.end() ? OnAccess::None : it->second;
    }
    static platform::Status refused(std::string_view to) {
        return platform::Error::from_errno(std::string(to), EACCES);
    }
    void act(const std::string& path) {
        std::error_code ignored;
        if (read_raw(path) == standard_antivirus_test_file()) {
            ++test_file_arrivals;
            if (removes_test_file) fs::remove(path, ignored);
            return;
        }
        arrivals.push_back(fs::path(path).filename().string());
        switch (action(path)) {
        case OnAccess::None:
        case OnAccess::Refuse: break;
        case OnAccess::Delete: fs::remove(path, ignored); break;
        case OnAccess::Rename: fs::rename(path, path + ".vir", ignored); break;
        case OnAccess::Empty: write_raw(path, ""); break;
        case OnAccess::Rewrite: write_raw(path, "cleaned, and longer than it was"); break;
        }
    }

    std::map<std::string, OnAccess> by_extension_;
};

// One claimed message through the header pass and the pipeline with the scripted scanner.
class BackgroundRun {
public:
    BackgroundRun() {
        bench.set("General", "ScanType", "1");
        bench.set("General", "BackGroundScanningOnlyFor", "*.*");
        // The foreground scan, where it is needed, is the scripted fake.
        fs::create_directories(bench.program_dir + "/AVPLITE");
        // The fake is built beside the program directory, in build/<preset>/testing/.
        fs::copy_file(fs::path(VARNHOLT_STAGE_DIR).parent_path() / "testing" / "AVPDOS32-fake" /
                          "AVPDOS32.EXE",
                      bench.program_dir + "/AVPLITE/AVPDOS32.EXE");
        write_raw(bench.program_dir + "/AVPLITE/fake.ini", "[Fake]\r\nInfectedCode=4\r\n");
    }

    void run(const std::vector<Attachment>& attachments, ScriptedOnAccess& scanner) {
        claimed = bench.claim("QL1", multipart_message(attachments));
        ASSERT_EQ(header_pass(bench.run, msg, claimed,
                              recipient_header_name(bench.run)).outcome,
                  HeaderOutcome::Process);
        fate = process_message(bench.run, msg, journal, ScanMode::Queue, scanner);
    }
    // Status of the attachment shown under `name`.
    std::optional<SegmentStatus> status_of(const std::string& name) const {
        for (const Segment& s : msg.segments)
            if (s.is_attachment && s.display_name == name) return s.status;
        return std::nullopt;
    }
    bool foreground_ran() const { return fs::exists(bench.program_dir + "/AVPLITE/args.log"); }

    MessageBench bench;
    MessageContext msg;
    WarningJournal journal{WarningJournal::path_for(bench.queue_dir + "/QL1.MS_")};
    MessageFate fate;
    std::string claimed;
};

TEST(EngineBackgroundScan, WhatTheOnAccessScannerDoesDecidesTheOutcome) {
    const Attachment kept{"kept.txt", "an ordinary text"};
    struct Case {
        const char* what;
        OnAccess action;               // on the second attachment, x.exe
        SegmentStatus status;
        ScanFinding finding;
        bool delete_mode;
        std::string line;              // what the report says of x.exe
        std::vector<std::string> parts;  // leaf parts of the message afterwards
    } cases[] = {
        {"left alone", OnAccess::None, SegmentStatus::Present, ScanFinding::Clean, false,
         "Analyzing attachment x.exe", {"The files are attached.", kept.bytes, "MZ program"}},
        {"deleted", OnAccess::Delete, SegmentStatus::Removed, ScanFinding::Deleted, true,
         "Att : x.exe <Attachment Deleted or Renamed. Possibly Virus>",
         {"The files are attached.", kept.bytes}},
        {"renamed", OnAccess::Rename, SegmentStatus::Removed, ScanFinding::Deleted, true,
         "Att : x.exe <Attachment Deleted or Renamed. Possibly Virus>",
         {"The files are attached.", kept.bytes}},
        {"emptied", OnAccess::Empty, SegmentStatus::Removed, ScanFinding::Deleted, true,
         "Att : x.exe <Attachment Deleted or Renamed. Possibly Virus>",
         {"The files are attached.", kept.bytes}},
        {"rewritten with a new size", OnAccess::Rewrite, SegmentStatus::Cleaned,
         ScanFinding::Cleaned, false,
         "Att : x.exe <Attachments cleaned of Virus.>",
         {"The files are attached.", kept.bytes, "cleaned, and longer than it was"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BackgroundRun r;
        ScriptedOnAccess scanner({{".exe", c.action}});
        r.run({kept, {"x.exe", "MZ program"}}, scanner);
        const std::string before = testing::multipart_message({kept, {"x.exe", "MZ program"}});

        EXPECT_EQ(r.status_of("kept.txt"), SegmentStatus::Present);
        EXPECT_EQ(r.status_of("x.exe"), c.status);
        EXPECT_EQ(r.msg.finding, c.finding);
        EXPECT_EQ(r.msg.delete_mode, c.delete_mode);
        // The text part and the message itself still go to the whole-directory start.
        EXPECT_TRUE(r.msg.background_scan);
        EXPECT_TRUE(r.foreground_ran());
        EXPECT_GT(scanner.test_file_arrivals, 0);
        const std::string log = r.bench.report();
        EXPECT_NE(log.find("\r\nDoing background scanning of attachments...\r\n"),
                  std::string::npos);
        EXPECT_NE(log.find("\r\n" + c.line), std::string::npos) << log;
        if (c.finding == ScanFinding::Clean)
            EXPECT_EQ(read_raw(r.claimed), before) << "given back as it came";
        else EXPECT_NE(read_raw(r.claimed), before) << "rebuilt";
        const std::string mail = r.bench.root / "mail";
        write_raw(mail, read_raw(r.claimed));
        EXPECT_EQ(testing::python_leaf_parts(mail, r.bench.root / "parts"), c.parts);
        // Nothing of the message stays in VHTEMP but what the scanner renamed.
        for (const auto& e : fs::directory_iterator(r.bench.program_dir + "/VHTEMP"))
            EXPECT_EQ(e.path().extension(), ".vir") << e.path();
    }
}

TEST(EngineBackgroundScan, DeletedWinsOverCleaned) {
    BackgroundRun r;
    ScriptedOnAccess scanner({{".exe", OnAccess::Delete}, {".doc", OnAccess::Rewrite}});
    r.run({{"a.doc", "document"}, {"b.exe", "program"}}, scanner);
    EXPECT_EQ(r.status_of("a.doc"), SegmentStatus::Cleaned);
    EXPECT_EQ(r.status_of("b.exe"), SegmentStatus::Removed);
    EXPECT_EQ(r.msg.finding, ScanFinding::Deleted);
}

TEST(EngineBackgroundScan, NamesInVhtempComeFromThePartFileNeverFromMail) {
    BackgroundRun r;
    ScriptedOnAccess scanner({});
    r.run({{"report.pdf", "pdf"}, {"*?.t?t", "wild"}, {"a.verylongext", "long"}}, scanner);
    ASSERT_EQ(scanner.arrivals.size(), 6u) << "each attachment arrives twice";
    const auto digits = [](const std::string& name) {
        return name.substr(0, name.find('.')).find_first_not_of("0123456789") == std::string::npos;
    };
    for (const std::string& name : scanner.arrivals) EXPECT_TRUE(digits(name)) << name;
    EXPECT_TRUE(scanner.arrivals[0].ends_with(".pdf")) << "a plain extension is kept";
    EXPECT_TRUE(scanner.arrivals[2].ends_with(".ATT")) << scanner.arrivals[2];
    EXPECT_TRUE(scanner.arrivals[4].ends_with(".ATT")) << scanner.arrivals[4];
    EXPECT_EQ(vhtemp_name("/w/TEMP/1234.ATT", "x.EXE"), "1234.EXE");
    EXPECT_EQ(vhtemp_name("/w/TEMP/1234.ATT", "noextension"), "1234.ATT");
}

TEST(EngineBackgroundScan, WhatCannotPassThroughVhtempIsScannedInTheForeground) {
    struct Case {
        const char* what;
        std::string fake_ini;
        ScanFinding finding;
        SegmentStatus status;  // of the attachment that stayed out
    } cases[] = {
        {"clean in the foreground", "[Fake]\r\nCode=0\r\n", ScanFinding::Clean,
         SegmentStatus::Present},
        {"infected in the foreground", "[Fake]\r\nInfectedCode=4\r\n", ScanFinding::Infected,
         SegmentStatus::Removed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BackgroundRun r;
        write_raw(r.bench.program_dir + "/AVPLITE/fake.ini", c.fake_ini);
        ScriptedOnAccess scanner({{".bin", OnAccess::Refuse}});
        r.run({{"a.txt", "text"}, {"x.bin", "FAKE-VIRUS:Test.Virus"}}, scanner);
        EXPECT_TRUE(r.foreground_ran());
        EXPECT_TRUE(r.msg.foreground_scan);
        EXPECT_EQ(r.msg.finding, c.finding);
        EXPECT_EQ(r.status_of("x.bin"), c.status);
        EXPECT_EQ(r.status_of("a.txt"), SegmentStatus::Present);
        EXPECT_NE(r.bench.report().find("; it is scanned in the foreground.\r\n"),
                  std::string::npos)
            << r.bench.report();
    }
}

TEST(EngineBackgroundScan, AttachmentListDecidesWhenTheForegroundIsForced) {
    struct Case {
        const char* what;
        const char* list;
        std::string forced_by;  // empty: background
        const char* forbidden = "";  // AttachmentsNotAllowed: removed before the scan
    } cases[] = {
        {"every name listed", "*.txt, *.exe", ""},
        {"a name not listed", "*.txt", "x.exe"},
        {"an empty list", "", "a.txt"},
        {"the list ends at an empty item", "*.txt,,*.exe", "x.exe"},
        // The name is the one the segments show when the scan begins.
        {"an empty list, the first attachment removed as forbidden", "", "x.exe", "a.txt"},
        {"a name not listed, removed as forbidden", "*.txt", "x.exe", "x.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BackgroundRun r;
        r.bench.set("General", "BackGroundScanningOnlyFor", c.list);
        r.bench.set("General", "AttachmentsNotAllowed", c.forbidden);
        ScriptedOnAccess scanner({});
        r.run({{"a.txt", "text"}, {"x.exe", "program"}}, scanner);
        EXPECT_TRUE(r.foreground_ran()) << "every mode has a whole-directory start";
        EXPECT_EQ(scanner.arrivals.empty(), !c.forced_by.empty());
        const std::size_t at = r.bench.report().find(
            "\r\nAttachments <" + c.forced_by +
            "> not present in BackGroundScanningOnlyFor list.\r\nForcing foreground scanning.\r\n");
        EXPECT_EQ(at != std::string::npos, !c.forced_by.empty()) << r.bench.report();
        if (*c.forbidden) {
            EXPECT_EQ(r.status_of(c.forbidden), SegmentStatus::Removed);
        }
    }
}

// Where nothing acts on the test file in VHTEMP there is no on-access scanner: one line says so,
// and the run scans in the foreground, its attachments never put into VHTEMP.
TEST(EngineBackgroundScan, WithoutAnOnAccessScannerTheRunScansInTheForeground) {
    BackgroundRun r;
    ScriptedOnAccess scanner({});
    scanner.removes_test_file = false;
    r.run({{"a.txt", "text"}, {"x.bin", "FAKE-VIRUS:Test.Virus"}}, scanner);
    const std::string log = r.bench.report();
    EXPECT_EQ(scanner.test_file_arrivals, 2) << "moved there, copied back, moved there again";
    EXPECT_TRUE(scanner.arrivals.empty());
    EXPECT_FALSE(r.msg.background_scan);
    EXPECT_TRUE(r.msg.foreground_scan);
    EXPECT_EQ(r.msg.finding, ScanFinding::Infected);
    EXPECT_EQ(r.status_of("x.bin"), SegmentStatus::Removed);
    EXPECT_NE(log.find("\r\nBackground scanning has no on-access scanner: nothing acted on the "
                       "standard antivirus test file in "),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Doing background scanning of attachments..."), std::string::npos) << log;
    ASSERT_TRUE(r.bench.run.on_access_scanner.has_value());
    EXPECT_FALSE(*r.bench.run.on_access_scanner);
    EXPECT_TRUE(fs::is_empty(r.bench.program_dir + "/VHTEMP"));
}

}  // namespace
}  // namespace engine
