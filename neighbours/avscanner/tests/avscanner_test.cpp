// The real antivirus engine, started as a process on files of a temporary directory: exit codes,
// the report appended to the "/WA=" file as the scanning engine reads it back, deletion under
// "/E", and the failures that must never look like a clean scan.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "neighbours/avscanner/tests/child.h"
#include "neighbours/avscanner/tests/eicar.h"
#include "neighbours/avscanner/tests/report_reader.h"

namespace fs = std::filesystem;
using testing_child::run;
using testing_child::slurp;

namespace {

const fs::path kScanner = fs::path(VARNHOLT_STAGE_DIR) / "AVPLITE" / "AVPDOS32.EXE";
const std::vector<std::string> kScanSwitches = {"/-", "/M", "/P", "/B", "/Y", "/R", "/*"};
const std::vector<std::string> kDeleteSwitches = {"/E", "/M", "/P", "/B", "/R", "/*"};
// The signature's name as the library reports it for a signature file of our own.
constexpr const char* kVirus = "EICAR-Test-File.UNOFFICIAL";

void write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename());
    return names;
}

class AvScanner : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("avscanner_test_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        work_ = root_ / "TEMP";
        report_ = root_ / "REPORT.LOG";
        fs::create_directories(work_);
    }
    void TearDown() override { fs::remove_all(root_); }

    testing_child::Outcome scan(const fs::path& scanner, std::vector<std::string> switches,
                                const std::string& target, bool with_report = true) {
        std::vector<std::string> argv = {scanner.string()};
        argv.insert(argv.end(), switches.begin(), switches.end());
        if (with_report) argv.push_back("/WA=" + report_.string());
        argv.push_back(target);
        return run(argv, scanner.parent_path().string());
    }

    fs::path root_;
    fs::path work_, report_;
};

TEST_F(AvScanner, FindsDeletesAndReportsAsTheEngineReadsIt) {
    const std::string eicar = testing_eicar::eicar_test_file();
    struct Expect {
        std::string status, virus;  // as the engine's report reader judges the file's line
    };
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;  // in the work dir
        std::vector<std::string> switches;
        const char* target;  // a file of the work dir, or "" for the work dir itself
        int code;
        std::map<std::string, Expect> judged;
        std::set<std::string> remaining;
    } cases[] = {
        {"clean file", {{"1.ATT", "hello\r\n"}}, kScanSwitches, "1.ATT", 0,
         {{"1.ATT", {"", ""}}}, {"1.ATT"}},
        {"infected file", {{"2.ATT", eicar}}, kScanSwitches, "2.ATT", 4,
         {{"2.ATT", {"Deleted", kVirus}}}, {"2.ATT"}},
        {"infected file under /E", {{"2.ATT", eicar}}, kDeleteSwitches, "2.ATT", 6,
         {{"2.ATT", {"Deleted", kVirus}}}, {}},
        {"directory, clean and infected", {{"10.ATT", "clean"}, {"11.ATT", eicar}, {"5.HDR", "x"}},
         kScanSwitches, "", 4,
         {{"10.ATT", {"", ""}}, {"11.ATT", {"Deleted", kVirus}}, {"5.HDR", {"", ""}}},
         {"10.ATT", "11.ATT", "5.HDR"}},
        {"directory under /E", {{"10.ATT", "clean"}, {"11.ATT", eicar}, {"12.ATT", eicar}},
         kDeleteSwitches, "", 6,
         {{"10.ATT", {"", ""}}, {"11.ATT", {"Deleted", kVirus}}, {"12.ATT", {"Deleted", kVirus}}},
         {"10.ATT"}},
        {"clean directory", {{"10.ATT", "clean"}}, kScanSwitches, "", 0, {{"10.ATT", {"", ""}}},
         {"10.ATT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(work_);
        fs::create_directories(work_);
        for (const auto& [name, bytes] : c.files) write(work_ / name, bytes);
        const std::string before = "earlier lines of the log\r\n";
        write(report_, before);

        const std::string target = *c.target ? (work_ / c.target).string() : work_.string();
        auto o = scan(kScanner, c.switches, target);
        EXPECT_EQ(o.code, c.code) << o.err;

        const std::string report = slurp(report_);
        ASSERT_EQ(report.substr(0, before.size()), before) << "earlier text changed";
        ASSERT_GT(report.size(), before.size());
        EXPECT_EQ(report[before.size()], '\xFE') << report;
        EXPECT_TRUE(testing_report::has_crlf_line_ends(report)) << report;
        for (const auto& [name, expect] : c.judged) {
            auto got = testing_report::read_av_result(report, static_cast<long>(before.size()),
                                                      (work_ / name).string());
            EXPECT_EQ(got.status, expect.status) << name << "\n" << report;
            EXPECT_EQ(got.virus, expect.virus.empty() ? "" : "\"" + expect.virus + "\"")
                << name << "\n" << report;
        }
        EXPECT_EQ(names_in(work_), c.remaining);
    }
}

// The test file as its own definition gives it: its 68 bytes, optionally followed by any mix of
// blanks, TABs, LF, CR and Ctrl-Z, the whole at most 128 bytes. A mail reader that saves a part
// with the line end behind it saves such a file; anything else behind the 68 bytes, or a longer
// file, is not the test file.
TEST_F(AvScanner, FindsTheTestFileWithTheTrailingWhitespaceItsDefinitionAllows) {
    const std::string eicar = testing_eicar::eicar_test_file();
    const struct Case {
        const char* what;
        std::string bytes;
        bool infected;
    } cases[] = {
        {"exactly the 68 bytes", eicar, true},
        {"CR LF behind it", eicar + "\r\n", true},
        {"blanks and TABs behind it", eicar + "  \t \t", true},
        {"an empty line behind it", eicar + "\r\n\r\n", true},
        {"bare LF and CR behind it", eicar + "\n\r", true},
        {"Ctrl-Z behind it", eicar + "\x1a", true},
        {"128 bytes in all", eicar + std::string(60, ' '), true},
        {"129 bytes in all", eicar + std::string(61, ' '), false},
        {"a letter behind the line end", eicar + "\r\nx", false},
        {"a NUL behind it", eicar + std::string(1, '\0'), false},
        {"a form feed behind it", eicar + "\f", false},
        {"a blank in front of it", " " + eicar, false},
        {"its last byte missing", eicar.substr(0, 67), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(work_ / "1.ATT", c.bytes);
        fs::remove(report_);
        auto o = scan(kScanner, kScanSwitches, (work_ / "1.ATT").string());
        EXPECT_EQ(o.code, c.infected ? 4 : 0) << o.err;
        EXPECT_EQ(testing_report::finding_status(slurp(report_), (work_ / "1.ATT").string()),
                  c.infected ? std::string("infected: ") + kVirus : "")
            << slurp(report_);
    }
}

TEST_F(AvScanner, FindsTheTestFileInsideAZipAttachment) {
    write(work_ / "member.com", testing_eicar::eicar_test_file());
    auto zipped = run({"/usr/bin/zip", "-q", "-j", (work_ / "3.ATT").string(),
                       (work_ / "member.com").string()});
    ASSERT_EQ(zipped.code, 0) << zipped.err;
    fs::remove(work_ / "member.com");
    auto o = scan(kScanner, kScanSwitches, (work_ / "3.ATT").string());
    EXPECT_EQ(o.code, 4) << o.err;
    auto got = testing_report::read_av_result(slurp(report_), 0, (work_ / "3.ATT").string());
    EXPECT_EQ(got.status, "Deleted");
}

TEST_F(AvScanner, WithoutReportSwitchReportsOnStandardOutputOnly) {
    write(work_ / "2.ATT", testing_eicar::eicar_test_file());
    auto o = scan(kScanner, kScanSwitches, (work_ / "2.ATT").string(), false);
    EXPECT_EQ(o.code, 4) << o.err;
    EXPECT_NE(o.out.find((work_ / "2.ATT").string() + "\tinfected: " + kVirus), std::string::npos)
        << o.out;
    EXPECT_FALSE(fs::exists(report_));
    EXPECT_EQ(names_in(work_), std::set<std::string>{"2.ATT"});
}

// Files the library stops scanning at one of its limits: one past the file size limit of 1 GiB
// (sparse, so nothing is written), and zip archives nested past the recursion limit. Each is a
// finding "not scanned: <limit>" and makes the run end with 22, whatever the other files are.
TEST_F(AvScanner, FilesPastALimitAreReportedNotScannedAndTheRunNeverClean) {
    const std::string eicar = testing_eicar::eicar_test_file();
    const std::string too_big = "<past the file size limit>";
    const std::string too_deep = "<zips nested past the recursion limit>";
    const std::string deep_and_infected = "<the nested zips and the test file in one zip>";
    // Ninety zips, each holding the one before: past the recursion limit of 72.
    const fs::path nest = root_ / "nest";
    fs::create_directories(nest);
    write(nest / "0.zip", "clean text");
    constexpr int kLevels = 90;
    for (int level = 1; level <= kLevels; ++level) {
        const fs::path inner = nest / (std::to_string(level - 1) + ".zip");
        const fs::path outer = nest / (std::to_string(level) + ".zip");
        ASSERT_EQ(run({"/usr/bin/zip", "-q", "-j", outer.string(), inner.string()}).code, 0);
    }
    write(nest / "member.com", eicar);
    ASSERT_EQ(run({"/usr/bin/zip", "-q", "-j", (nest / "mixed.zip").string(),
                   (nest / (std::to_string(kLevels) + ".zip")).string(), (nest / "member.com").string()})
                  .code,
              0);
    auto lay = [&](const std::string& name, const std::string& bytes) {
        const fs::path path = work_ / name;
        if (bytes == too_big) {
            write(path, "");
            fs::resize_file(path, (std::uintmax_t{1} << 30) + 1);
        } else if (bytes == too_deep) {
            fs::copy_file(nest / (std::to_string(kLevels) + ".zip"), path);
        } else if (bytes == deep_and_infected) {
            fs::copy_file(nest / "mixed.zip", path);
        } else {
            write(path, bytes);
        }
    };
    const std::string infected = std::string("infected: ") + kVirus;
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;  // in the work dir
        std::vector<std::string> switches;
        const char* target;  // a file of the work dir, or "" for the work dir itself
        int code;
        std::map<std::string, std::string> status;  // of each file's report line; "": none
        std::set<std::string> remaining;
    } cases[] = {
        {"file past the size limit", {{"1.ATT", too_big}}, kScanSwitches, "1.ATT", 22,
         {{"1.ATT", "not scanned: file size limit exceeded"}}, {"1.ATT"}},
        {"zips nested past the recursion limit", {{"3.ATT", too_deep}}, kScanSwitches, "3.ATT", 22,
         {{"3.ATT", "not scanned: recursion limit exceeded"}}, {"3.ATT"}},
        {"directory, clean, infected and past a limit",
         {{"10.ATT", "clean"}, {"11.ATT", eicar}, {"12.ATT", too_big}}, kScanSwitches, "", 22,
         {{"10.ATT", ""}, {"11.ATT", infected}, {"12.ATT", "not scanned: file size limit exceeded"}},
         {"10.ATT", "11.ATT", "12.ATT"}},
        {"directory under /E, infected and past a limit", {{"11.ATT", eicar}, {"12.ATT", too_deep}},
         kDeleteSwitches, "", 22,
         {{"11.ATT", std::string("deleted: infected ") + kVirus},
          {"12.ATT", "not scanned: recursion limit exceeded"}},
         {"12.ATT"}},
        {"a signature's match outweighs a limit in the same file", {{"4.ATT", deep_and_infected}},
         kScanSwitches, "4.ATT", 4, {{"4.ATT", infected}}, {"4.ATT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(work_);
        fs::create_directories(work_);
        for (const auto& [name, bytes] : c.files) lay(name, bytes);
        fs::remove(report_);

        const std::string target = *c.target ? (work_ / c.target).string() : work_.string();
        auto o = scan(kScanner, c.switches, target);
        EXPECT_EQ(o.code, c.code) << o.err;

        const std::string report = slurp(report_);
        for (const auto& [name, status] : c.status)
            EXPECT_EQ(testing_report::finding_status(report, (work_ / name).string()), status)
                << name << "\n" << report;
        EXPECT_EQ(names_in(work_), c.remaining);
    }
}

// Archives the library cannot open whole: a zip member encrypted (the library's encrypted-archive
// alert) or packed with LZMA, method 14, which the library passes over without a word. Each is a
// finding "not scanned: <why>" that names the archive, also inside a mail, and the run ends with
// 22; a zip whose members the library unpacks has them scanned: its infected member gives 4.
TEST_F(AvScanner, ArchivesTheLibraryCannotOpenWholeAreReportedNotScanned) {
    const fs::path made = root_ / "made";
    fs::create_directories(made);
    write(made / "eicar.com", testing_eicar::eicar_test_file());
    // python3's zipfile packs each method; the test file as the member, so that a member the
    // library did read would show as infected instead.
    const std::string script =
        "import sys, zipfile\n"
        "from email.message import EmailMessage\n"
        "out, method, member = sys.argv[1], sys.argv[2], sys.argv[3]\n"
        "with zipfile.ZipFile(out, 'w', compression=getattr(zipfile, method)) as z:\n"
        "    z.write(member, 'eicar.com')\n"
        "m = EmailMessage(); m['Subject'] = 'zip'; m.set_content('attached')\n"
        "m.add_attachment(open(out, 'rb').read(), maintype='application', subtype='zip',\n"
        "                 filename='a.zip')\n"
        "open(out + '.eml', 'wb').write(bytes(m))\n";
    for (const char* method : {"ZIP_LZMA", "ZIP_DEFLATED", "ZIP_BZIP2", "ZIP_STORED"}) {
        const std::string out = (made / method).string();
        ASSERT_EQ(run({"/usr/bin/python3", "-c", script, out, method, (made / "eicar.com").string()})
                      .code,
                  0);
    }
    auto encrypted = run({"/usr/bin/zip", "-q", "-j", "-P", "pass", (made / "ENCRYPTED").string(),
                          (made / "eicar.com").string()});
    ASSERT_EQ(encrypted.code, 0) << encrypted.err;
    const std::string lzma = "not scanned: zip member eicar.com is packed with compression method "
                             "14, which the scan library cannot unpack";
    const std::string secret = "not scanned: encrypted Zip archive member, which the scan library "
                               "cannot open";
    const std::string infected = std::string("infected: ") + kVirus;
    struct Case {
        const char* what;
        const char* file;  // made above
        int code;
        std::string status;
    } cases[] = {
        {"LZMA member", "ZIP_LZMA", 22, lzma},
        {"LZMA member in a mail", "ZIP_LZMA.eml", 22, lzma},
        {"encrypted member", "ENCRYPTED.zip", 22, secret},
        {"deflated member", "ZIP_DEFLATED", 4, infected},
        {"deflated member in a mail", "ZIP_DEFLATED.eml", 4, infected},
        {"bzip2 member", "ZIP_BZIP2", 4, infected},
        {"stored member", "ZIP_STORED", 4, infected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(work_);
        fs::create_directories(work_);
        fs::copy_file(made / c.file, work_ / "5.ATT");
        fs::remove(report_);
        auto o = scan(kScanner, kScanSwitches, work_.string());
        EXPECT_EQ(o.code, c.code) << o.err;
        const std::string report = slurp(report_);
        EXPECT_EQ(testing_report::finding_status(report, (work_ / "5.ATT").string()), c.status)
            << report;
    }
}

TEST_F(AvScanner, FailuresEndWithTheirOwnNonZeroCode) {
    const fs::path bare = root_ / "bare";       // the program without any signature file
    const fs::path broken = root_ / "broken";   // the program with an unreadable signature file
    const fs::path damaged = root_ / "damaged"; // a sound signature file beside one cut short
    const fs::path bad_cvd = root_ / "bad_cvd"; // a sound signature file beside a broken database
    for (const fs::path& dir : {bare, broken, damaged, bad_cvd}) {
        fs::create_directories(dir);
        fs::copy_file(kScanner, dir / "AVPDOS32.EXE");
    }
    write(broken / "eicar.hdb", "this is no signature\n");
    for (const fs::path& dir : {damaged, bad_cvd})
        fs::copy_file(kScanner.parent_path() / "eicar.hdb", dir / "eicar.hdb");
    write(damaged / "daily.hdb", "44d88612fea8a8f36de8\n");
    write(bad_cvd / "main.cvd", "ClamAV-VDB:cut short");
    write(work_ / "2.ATT", testing_eicar::eicar_test_file());
    const std::string file = (work_ / "2.ATT").string();

    struct Case {
        const char* what;
        fs::path scanner;
        std::vector<std::string> args;
        int code;
        std::string stderr_holds;
    } cases[] = {
        {"no signature file", bare / "AVPDOS32.EXE", {"/-", file}, 21, "signature files in " + bare.string()},
        {"broken signature file", broken / "AVPDOS32.EXE", {"/-", file}, 21, "signature files in " + broken.string()},
        {"damaged signature file beside a sound one", damaged / "AVPDOS32.EXE", {"/-", file}, 21,
         "signature files in " + damaged.string()},
        {"broken database beside a sound signature file", bad_cvd / "AVPDOS32.EXE", {"/-", file},
         21, "signature files in " + bad_cvd.string()},
        {"no target", kScanner, {"/-", "/M"}, 20, "no file or directory"},
        {"two targets", kScanner, {file, file}, 20, "more than one path"},
        {"empty report switch", kScanner, {"/WA=", file}, 20, "/WA="},
        {"missing target", kScanner, {(work_ / "nothing").string()}, 22, "no such file"},
        {"report in a missing directory", kScanner,
         {"/WA=" + (root_ / "nodir" / "r.log").string(), file}, 23, "r.log"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {c.scanner.string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto o = run(argv, c.scanner.parent_path().string());
        EXPECT_EQ(o.code, c.code) << c.what << "\n" << o.err;
        EXPECT_NE(o.err.find(c.stderr_holds), std::string::npos) << c.what << "\n" << o.err;
    }
    EXPECT_TRUE(fs::exists(work_ / "2.ATT"));
}

// What it cannot read it has not scanned: a directory it cannot list, a file it cannot open.
// Run without the capabilities that let root pass over a mode (setpriv), so that the mode holds.
TEST_F(AvScanner, ADirectoryOrFileItCannotReadIsNeverClean) {
    const fs::path unlisted = root_ / "unlisted";
    fs::create_directories(unlisted);
    write(unlisted / "1.ATT", testing_eicar::eicar_test_file());
    fs::permissions(unlisted, fs::perms::owner_write | fs::perms::owner_exec);
    write(work_ / "closed.ATT", testing_eicar::eicar_test_file());
    fs::permissions(work_ / "closed.ATT", fs::perms::none);
    struct Case {
        const char* what;
        std::string target;
        std::string report_holds;
    } cases[] = {
        {"directory without read permission", unlisted.string(), "\tnot scanned: cannot list "},
        {"file without read permission", (work_ / "closed.ATT").string(), "\tnot scanned: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(report_);
        std::vector<std::string> argv = {"/usr/bin/setpriv",
                                         "--bounding-set=-dac_override,-dac_read_search",
                                         "--inh-caps=-dac_override,-dac_read_search",
                                         kScanner.string()};
        argv.insert(argv.end(), kScanSwitches.begin(), kScanSwitches.end());
        argv.push_back("/WA=" + report_.string());
        argv.push_back(c.target);
        const auto o = run(argv, kScanner.parent_path().string());
        EXPECT_EQ(o.code, 22) << o.out << o.err;
        EXPECT_NE(slurp(report_.string()).find(c.target + c.report_holds), std::string::npos)
            << slurp(report_.string());
    }
    fs::permissions(unlisted, fs::perms::owner_all);
}

}  // namespace
