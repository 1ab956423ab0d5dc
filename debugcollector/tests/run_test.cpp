// The built Dorvikan.exe as a process under the offscreen platform, its message boxes scripted,
// with the real Garnofel.exe: the archive it leaves (through unzip) and the mail the mail
// sender delivered, for the host kinds, settings and answers that change them.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <set>
#include <thread>
#include <unistd.h>

#include "debugcollector/collector_settings.h"
#include "debugcollector/masking.h"
#include "debugcollector/tests/collector_dir.h"
#include "platform/files.h"
#include "neighbours/mailsender/tests/mail_reader.h"

namespace debugcollector::testing {
namespace {

namespace fs = std::filesystem;
using platform::qt::RecordedBox;

constexpr const char* kAskAdmin = "Do you wish to send the debug information to Varnholt Administrator?";
constexpr const char* kAskSupport = "Do you wish to send the debug information to Varnholt product support?";
constexpr const char* kNoSender = "Cannot find GARNOFEL.EXE! Unable to mail debug information";
constexpr const char* kNoAdminAddress =
    "No administrator address is set ([General] AdminEmailID, in the console's General "
    "Administration window): the debug information is not mailed to the administrator. -> Ok";
constexpr const char* kNoHostKind =
    "The debug information was not mailed: [General] VarnholtPInfo names no host kind this "
    "collector knows (1.0, 2.0 or 3.0). debugvh.zip lies beside Dorvikan.exe. -> Ok";

// The box that ends a run whose mail went to the mail sender.
std::string handed_over(const std::vector<std::string>& recipients) {
    std::string list;
    for (const std::string& r : recipients) list += (list.empty() ? "" : ",") + r;
    return "The debug information (debugvh.zip) was handed to Garnofel.exe, which mails it to " +
           list + ". -> Ok";
}

const std::string kQuilletSupport(kDefaultQuilletSupport);
const std::string kHostSupport(kDefaultHostSupport);

// Files of the fixture by root-relative path.
const std::vector<std::string> kProductFiles = {"log/REPORT.LOG", "log/notes.txt", "prog/Garnofel.ini",
                                                "prog/VARNHOLT.INI", "prog/readme.txt"};
const std::vector<std::string> kQuilletFiles = {"host/QUILLET.INI", "host/domains.dat",
                                                "host/userlist.dat"};
const std::vector<std::string> kVpop3Files = {"prog/regentries.reg", "vpop3/users.dat",
                                              "vpop3/vpop3.log"};

std::vector<std::string> files(std::initializer_list<std::vector<std::string>> groups) {
    std::vector<std::string> all;
    for (const auto& g : groups) all.insert(all.end(), g.begin(), g.end());
    std::sort(all.begin(), all.end());
    return all;
}

enum class Report { Valid, Missing, NoDirectory };
enum class HostDir { Absolute, Relative, Missing };  // AppPath

struct Mail {
    std::string sender;
    std::vector<std::string> recipients;
    std::string subject;
    std::string log;  // root-relative: where the mail sender logged
};

struct RunCase {
    const char* name;
    const char* host_kind = "1.0";  // VarnholtPInfo; nullptr: missing
    Report report = Report::Valid;
    const char* admin = "admin@example.org";  // AdminEmailID; nullptr: missing
    const char* domain = "example.org";       // LocalDomain; nullptr: missing
    std::vector<std::string> answers;
    HostDir host_dir = HostDir::Absolute;
    bool sender = true;      // Garnofel.exe in the program directory
    bool vendor_key = true;  // the registry holds the VPOP3 vendor's key
    std::vector<std::string> entries;  // root-relative, sorted
    std::vector<std::string> boxes;    // "text -> answer", in order
    std::optional<Mail> mail = std::nullopt;
};

std::string ask(const char* text, const char* answer) { return std::string(text) + " -> " + answer; }

Mail mail_to(std::vector<std::string> recipients, std::string log = "log/REPORT.LOG") {
    return {"postmaster@example.org", std::move(recipients), "Varnholt Debug files from example.org",
            std::move(log)};
}

const RunCase kRunCases[] = {
    {.name = "QuilletYesToBoth",
     .answers = {"Yes", "Yes"},
     .entries = files({kProductFiles, kQuilletFiles}),
     .boxes = {ask(kAskAdmin, "Yes"), ask(kAskSupport, "Yes")},
     .mail = mail_to({"admin@example.org", kQuilletSupport})},
    {.name = "QuilletDirectoryRelativeToTheCollector",
     .answers = {"Yes", "No"},
     .host_dir = HostDir::Relative,
     .entries = files({kProductFiles, kQuilletFiles}),
     .boxes = {ask(kAskAdmin, "Yes"), ask(kAskSupport, "No")},
     .mail = mail_to({"admin@example.org"})},
    {.name = "NoReportDirectory",
     .report = Report::Missing,
     .answers = {"Yes", "No"},
     .entries = files({kQuilletFiles}),
     .boxes = {ask(kAskAdmin, "Yes"), ask(kAskSupport, "No")},
     .mail = mail_to({"admin@example.org"}, "prog/report.log")},
    {.name = "ReportDirectoryThatDoesNotExist",
     .report = Report::NoDirectory,
     .answers = {"Yes", "No"},
     .entries = files({kQuilletFiles}),
     .boxes = {ask(kAskAdmin, "Yes"), ask(kAskSupport, "No")},
     .mail = mail_to({"admin@example.org"}, "prog/report.log")},
    {.name = "NoHostDirectoryGathersNothingElse",
     .answers = {"No", "Yes"},
     .host_dir = HostDir::Missing,
     .entries = files({kProductFiles}),
     .boxes = {ask(kAskAdmin, "No"), ask(kAskSupport, "Yes")},
     .mail = mail_to({kQuilletSupport})},
    {.name = "MissingHostKindAsksNoSupportAndMailsNothing",
     .host_kind = nullptr,
     .answers = {"Yes"},
     .entries = files({kProductFiles}),
     .boxes = {ask(kAskAdmin, "Yes"), kNoHostKind}},
    {.name = "Vpop3ToSupport",
     .host_kind = "2.0",
     .answers = {"No", "Yes"},
     .entries = files({kProductFiles, kVpop3Files}),
     .boxes = {ask(kAskAdmin, "No"), ask(kAskSupport, "Yes")},
     .mail = mail_to({kHostSupport})},
    {.name = "Vpop3WithoutItsRegistryKeyGathersNoOldExport",
     .host_kind = "2.0",
     .answers = {"Yes", "No"},
     .vendor_key = false,
     .entries = files({kProductFiles}),
     .boxes = {ask(kAskAdmin, "Yes"), ask(kAskSupport, "No")},
     .mail = mail_to({"admin@example.org"})},
    {.name = "OtherHostNoToBoth",
     .host_kind = "3.0",
     .answers = {"No", "No"},
     .entries = files({kProductFiles}),
     .boxes = {ask(kAskAdmin, "No"), ask(kAskSupport, "No")}},
    {.name = "EmptyAdminAddress",
     .admin = "",
     .answers = {"Yes", "Ok", "No"},
     .entries = files({kProductFiles, kQuilletFiles}),
     .boxes = {ask(kAskAdmin, "Yes"), kNoAdminAddress, ask(kAskSupport, "No")}},
    {.name = "MissingLocalDomain",
     .host_kind = "3.0",
     .domain = nullptr,
     .answers = {"Yes", "No"},
     .entries = files({kProductFiles}),
     .boxes = {ask(kAskAdmin, "Yes"), ask(kAskSupport, "No")},
     .mail = Mail{"postmaster@0", {"admin@example.org"}, "Varnholt Debug files from 0",
                  "log/REPORT.LOG"}},
    {.name = "MailSenderMissing",
     .answers = {"Yes", "No"},
     .sender = false,
     .entries = files({kProductFiles, kQuilletFiles}),
     .boxes = {ask(kAskAdmin, "Yes"), ask(kAskSupport, "No"), std::string(kNoSender) + " -> Ok"}},
};

std::vector<std::string> box_lines(const std::vector<RecordedBox>& boxes) {
    std::vector<std::string> lines;
    for (const RecordedBox& b : boxes)
        lines.push_back(b.box.text + " -> " + std::string(platform::qt::button_name(b.answer)));
    return lines;
}

std::string joined(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (const std::string& s : items) out += (out.empty() ? "" : separator) + s;
    return out;
}

void arrange(CollectorDir& d, const RunCase& c) {
    d.set("VarnholtPInfo", c.host_kind ? std::optional<std::string>(c.host_kind) : std::nullopt);
    d.set("ReportDirectory", c.report == Report::Valid     ? std::optional<std::string>(d.logs())
                             : c.report == Report::Missing ? std::nullopt
                                                           : std::optional<std::string>(d.root() + "/nowhere"));
    d.set("AdminEmailID", c.admin ? std::optional<std::string>(c.admin) : std::nullopt);
    d.set("LocalDomain", c.domain ? std::optional<std::string>(c.domain) : std::nullopt);
    if (c.host_dir == HostDir::Missing) d.set("AppPath", std::nullopt);
    if (c.host_dir == HostDir::Relative) d.set("AppPath", "../host");
    if (!c.sender) fs::remove(d.path("Garnofel.exe"));
    if (!c.vendor_key) {
        write_file(d.registry() + "/HKEY_LOCAL_MACHINE.reg",
                   "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\OtherVendor]\r\n"
                   "\"Password\"=\"other-secret\"\r\n");
        write_file(d.path("regentries.reg"), "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Stale]\r\n");
    }
    d.answer(c.answers);
}

// The archive as unzip sees it: sound, private, its entries, no secret in any member.
void check_archive(const CollectorDir& d, const std::vector<std::string>& expected_entries) {
    const std::string archive = d.archive();
    const Outcome tested = unzip_test(archive);
    EXPECT_EQ(tested.code, 0) << tested.output;
    struct stat st {};
    ASSERT_EQ(::stat(archive.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<std::string> entries;
    for (const std::string& name : unzip_names(archive)) entries.push_back(d.relative(name));
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, expected_entries);
    const std::string members = unzip_all(archive);
    for (std::string_view secret : kSecrets)
        EXPECT_EQ(members.find(secret), std::string::npos) << "in the archive: " << secret;
}

void check_masked_members(const CollectorDir& d, const std::vector<std::string>& entries) {
    auto has = [&](const char* f) { return std::find(entries.begin(), entries.end(), f) != entries.end(); };
    if (has("prog/VARNHOLT.INI")) {
        const std::string ini = unzip_member(d.archive(), d.entry("prog/VARNHOLT.INI"));
        EXPECT_EQ(ini, mask_text(MaskFormat::Ini, read_file(d.ini())));
        EXPECT_NE(ini.find("\r\nFTPProxyPassword=********\r\n"), std::string::npos) << ini;
        EXPECT_NE(ini.find("\r\nFtpHost=ftp.example.org\r\n"), std::string::npos) << ini;
        EXPECT_NE(read_file(d.ini()).find("ftp-secret"), std::string::npos) << "the file itself changed";
    }
    if (has("prog/regentries.reg")) {
        const std::string reg = unzip_member(d.archive(), d.entry("prog/regentries.reg"));
        EXPECT_NE(reg.find("\"SmtpPassword\"=\"********\"\r\n"), std::string::npos) << reg;
        EXPECT_NE(reg.find("\"BasePath\"=\"  " + d.vpop3() + "  \"\r\n"), std::string::npos) << reg;
        EXPECT_EQ(reg.find("OtherVendor"), std::string::npos) << reg;
        // The export on disk holds the secrets in the clear: it goes once it is archived.
        EXPECT_FALSE(fs::exists(fs::symlink_status(d.path("regentries.reg"))));
    }
}

void check_mail(const CollectorDir& d, const Mail& mail) {
    ASSERT_TRUE(d.wait_for_mail_log(mail.log)) << "no line of the mail sender in " << mail.log;
    const std::string log = read_file(d.root() + "/" + mail.log);
    EXPECT_NE(log.find("delivered"), std::string::npos) << log;
    const std::vector<std::string> queued = d.queue_files();
    ASSERT_EQ(queued.size(), mail.recipients.size()) << log;
    std::set<std::string> envelopes;
    const std::string archive = read_file(d.archive());
    for (const std::string& file : queued) {
        const std::string text = read_file(file);
        const std::string prefix = "X-QLRcpt-To: ";
        ASSERT_EQ(text.rfind(prefix, 0), 0u) << text.substr(0, 200);
        const std::size_t end = text.find("\r\n");
        envelopes.insert(text.substr(prefix.size(), end - prefix.size()));
        const testing_mail::Message m = testing_mail::parse(std::string_view(text).substr(end + 2));
        EXPECT_EQ(testing_mail::field(m, "From"), mail.sender);
        EXPECT_EQ(testing_mail::field(m, "To"), joined(mail.recipients, ", "));
        EXPECT_EQ(testing_mail::field(m, "Subject"), mail.subject);
        // The attachment is the archive as it lies beside the collector.
        bool attached = false;
        for (const std::string& part : testing_mail::parts(
                 m.body, testing_mail::boundary_of(testing_mail::field(m, "Content-Type").value_or("")))) {
            const testing_mail::Message p = testing_mail::parse(part);
            if (testing_mail::field(p, "Content-Disposition").value_or("").find("filename=\"debugvh.zip\"") ==
                std::string::npos)
                continue;
            attached = true;
            EXPECT_EQ(testing_mail::decode_base64(p.body), archive);
        }
        EXPECT_TRUE(attached) << "no debugvh.zip attached in " << file;
    }
    EXPECT_EQ(envelopes, std::set<std::string>(mail.recipients.begin(), mail.recipients.end()));
}

TEST(CollectorRun, ArchiveAndMailByHostKindSettingsAndAnswers) {
    for (const RunCase& c : kRunCases) {
        SCOPED_TRACE(c.name);
        CollectorDir d;
        arrange(d, c);
        const Outcome run = d.run();
        ASSERT_TRUE(run.finished) << run.output;
        EXPECT_EQ(run.code, 0) << run.output;
        std::vector<std::string> boxes = c.boxes;
        if (c.mail) boxes.push_back(handed_over(c.mail->recipients));
        EXPECT_EQ(box_lines(d.boxes()), boxes);
        EXPECT_FALSE(fs::exists(d.path("Dorvikan.zip")));
        if (!c.vendor_key) {
            EXPECT_FALSE(fs::exists(d.path("regentries.reg"))) << "an old export stayed";
        }
        check_archive(d, c.entries);
        check_masked_members(d, c.entries);
        if (c.mail) {
            check_mail(d, *c.mail);
        } else {
            EXPECT_TRUE(d.queue_files().empty()) << "mail delivered";
            EXPECT_EQ(read_file(d.logs() + "/REPORT.LOG").find("Garnofel.exe:"), std::string::npos);
            EXPECT_FALSE(fs::exists(d.path("report.log")));
        }
    }
}

TEST(CollectorRun, ALeftArchiveKeepsGoneFilesAndItsSettingsEntryIsMaskedAgain) {
    CollectorDir d;
    d.set("VarnholtPInfo", "3.0");
    d.answer({"No", "No"});
    const std::int64_t now = ::time(nullptr);
    const std::string current_ini = read_file(d.ini());
    // An archive of an earlier, careless run: a log since deleted, the settings file with a
    // key it no longer has and its passwords in clear text (newer than the file is now), and
    // notes older than the file.
    const std::string old_ini = current_ini + "[Old]\r\nOldPassword=old-secret\r\n";
    write_file(d.ini(), old_ini);
    set_mtime(d.ini(), now + 3600);
    write_file(d.logs() + "/gone.log", "gone\r\n");
    write_file(d.logs() + "/notes.txt", "old notes\r\n");
    set_mtime(d.logs() + "/notes.txt", now - 3600);
    const Outcome zipped = run_process({"/usr/bin/zip", "-q", "-X", d.archive(), d.entry("prog/VARNHOLT.INI"),
                                        d.entry("log/gone.log"), d.entry("log/notes.txt")},
                                       "/");
    ASSERT_EQ(zipped.code, 0) << zipped.output;
    ASSERT_NE(unzip_all(d.archive()).find("old-secret"), std::string::npos);
    write_file(d.ini(), current_ini);
    set_mtime(d.ini(), now - 7200);
    fs::remove(d.logs() + "/gone.log");
    write_file(d.logs() + "/notes.txt", "new notes\r\n");

    const Outcome run = d.run();
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(box_lines(d.boxes()), (std::vector<std::string>{ask(kAskAdmin, "No"), ask(kAskSupport, "No")}));
    check_archive(d, files({kProductFiles, {"log/gone.log"}}));
    EXPECT_EQ(unzip_member(d.archive(), d.entry("log/gone.log")), "gone\r\n");
    EXPECT_EQ(unzip_member(d.archive(), d.entry("log/notes.txt")), "new notes\r\n");
    const std::string kept_ini = unzip_member(d.archive(), d.entry("prog/VARNHOLT.INI"));
    EXPECT_EQ(kept_ini, mask_text(MaskFormat::Ini, old_ini));
    EXPECT_NE(kept_ini.find("\r\nOldPassword=********\r\n"), std::string::npos) << kept_ini;
}

// An archive that could not be written, or a left one that could not be read, is never mailed:
// the error shows, no question is asked.
TEST(CollectorRun, AnArchiveThatCannotBeWrittenOrReadIsNeverMailed) {
    struct Row {
        const char* name;
        bool left_not_a_zip;
        bool left_a_link;  // a link to an archive outside, which must never be read
        std::vector<std::string> wrapper;  // a file-size limit below the new archive
        std::string box_start;             // with {archive} for the archive's path
        bool archive_after;                // a sound fresh archive, else none
    };
    const Row rows[] = {
        {"LeftArchiveNotAZip", true, false, {},
         "Cannot read {archive}: not a zip archive; a new archive replaced it\n", true},
        {"LeftArchiveALink", false, true, {},
         "Cannot read {archive}: it is a symbolic link; not followed; a new archive replaced it\n",
         true},
        {"WriteFails", false, false, {"/usr/bin/prlimit", "--fsize=65536", "--"},
         "Cannot write {archive}: File too large\n", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CollectorDir d;
        d.answer({"Yes", "Yes"});
        if (r.left_not_a_zip) write_file(d.archive(), "not a zip archive");
        const std::string victim = d.root() + "/victim.zip";
        if (r.left_a_link) {
            write_file(d.root() + "/victim.txt", "link-victim-secret\r\n");
            ASSERT_EQ(run_process({"/usr/bin/zip", "-q", "-X", victim, "victim.txt"}, d.root()).code, 0);
            fs::create_symlink(victim, d.archive());
        }
        const std::string victim_before = r.left_a_link ? read_file(victim) : "";
        std::string noise(256 * 1024, '\0');  // incompressible
        std::mt19937 random(11);
        for (char& c : noise) c = static_cast<char>(random());
        write_file(d.logs() + "/noise.log", noise);

        const Outcome run = d.run(r.wrapper);
        ASSERT_TRUE(run.finished) << run.output;
        EXPECT_EQ(run.code, 0) << run.output;
        const auto boxes = d.boxes();
        ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(box_lines(boxes));
        EXPECT_EQ(boxes[0].box.icon, platform::qt::Icon::Error);
        std::string start = r.box_start;
        start.replace(start.find("{archive}"), 9, d.archive());
        EXPECT_EQ(boxes[0].box.text.rfind(start, 0), 0u) << boxes[0].box.text;
        EXPECT_NE(boxes[0].box.text.find("not mailed"), std::string::npos) << boxes[0].box.text;
        EXPECT_TRUE(d.queue_files().empty());
        if (r.left_a_link) {
            EXPECT_EQ(read_file(victim), victim_before);
            EXPECT_FALSE(fs::is_symlink(d.archive()));
            EXPECT_EQ(unzip_all(d.archive()).find("link-victim-secret"), std::string::npos);
        }
        if (r.archive_after)
            check_archive(d, files({kProductFiles, kQuilletFiles, {"log/noise.log"}}));
        else
            EXPECT_FALSE(fs::exists(d.archive()));
        for (const auto& e : fs::directory_iterator(d.prog()))
            EXPECT_EQ(e.path().filename().string().rfind(".debugvh.zip-", 0), std::string::npos)
                << "temporary file left: " << e.path();
    }
}

// Runs that end before anything is gathered: no archive, no question, no mail.
TEST(CollectorRun, StartUpFailuresEndTheRun) {
    struct Row {
        const char* name;
        bool lock_older_archive;  // the test holds an exclusive flock: the delete is refused
        bool settings_file;
        std::string box;
    };
    const Row rows[] = {
        {"OlderArchiveCannotBeDeleted", true, true, "Unable to delete older DORVIKAN.ZIP! -> Ok"},
        {"NoSettingsFile", false, false, "Cannot find Varnholt.ini -> Ok"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CollectorDir d;
        if (!r.settings_file) fs::remove(d.ini());
        int lock = -1;
        if (r.lock_older_archive) {
            lock = ::open(d.path("Dorvikan.zip").c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        }
        const Outcome run = d.run();
        if (lock >= 0) ::close(lock);
        ASSERT_TRUE(run.finished) << run.output;
        EXPECT_EQ(run.code, 0) << run.output;
        EXPECT_EQ(box_lines(d.boxes()), std::vector<std::string>{r.box});
        EXPECT_EQ(d.boxes().front().box.icon, platform::qt::Icon::Information);
        EXPECT_EQ(fs::exists(d.path("Dorvikan.zip")), r.lock_older_archive);
        EXPECT_FALSE(fs::exists(d.archive()));
        EXPECT_TRUE(d.queue_files().empty());
    }
}


// A password planted in every kind of file the collector gathers, in each form it masks: the
// archive that went out with the mail holds none of them in the clear, and each member still
// says where a value was masked.
TEST(CollectorRun, NoGatheredFileKindMailsAPasswordInTheClear) {
    struct Planted {
        const char* file;  // root-relative
        std::string text;
        std::string secret;
        std::string mask = std::string(kMask);  // as the member spells it
    };
    auto utf16le = [](std::string_view text) {
        std::string out;
        for (char c : text) {
            out += c;
            out += '\0';
        }
        return out;
    };
    const Planted planted[] = {
        {"log/REPORT.LOG", "12/05/2024 09:41 login user=bob pass=log-pass-1 host=h\r\n", "log-pass-1"},
        {"log/notes.txt", "connect db;PWD=notes-pwd-2;timeout=5\r\n", "notes-pwd-2"},
        {"prog/readme.txt", "Mail sender Password = readme-password-3\r\n", "readme-password-3"},
        {"prog/Garnofel.ini", "[Delivery]\r\nDirectory=../queue\r\nSmtpPass=ini-pass-4\r\n", "ini-pass-4"},
        {"host/userlist.dat", "user1 1 2 pwd=userlist-pwd-5\r\n", "userlist-pwd-5"},
        {"host/domains.dat", "[example.org]\r\nPassword=domains-password-6\r\n", "domains-password-6"},
        {"host/multipop.dat",
         "# Multipop users: user,POP3 server,POP3 account\r\n"
         "ann@example.org,pop3.remote.example,ann-account-7,ann-pass-8\r\n"
         "#bob@example.org,pop3.remote.example,bob,commented-pass-9\r\n",
         "ann-account-7"},
        {"prog/utf16.ini",
         "\xff\xfe" + utf16le("[Config]\r\nFTPProxyPassword=utf16-secret-10\r\nFtpHost=h\r\n"),
         utf16le("utf16-secret-10"), utf16le(kMask)},
        {"log/cr-only.log", "[Passwords]\rsmtp=cr-only-secret-11\r[Other]\rx=y\r",
         "cr-only-secret-11"},
        {"log/pop3.log", "09:41:02 >> USER bob\r\n09:41:02 >> PASS pass-command-12\r\n",
         "pass-command-12"},
        {"log/smtp.log", "C: AUTH PLAIN YXV0aC1wbGFpbi0xMw==\r\nS: 235 ok\r\n",
         "YXV0aC1wbGFpbi0xMw=="},
        {"log/fetch.log", "get ftp://bob:url-secret-14@ftp.example.org/pub\r\n", "url-secret-14"},
        {"prog/colon.txt", "Password: colon-secret-15\r\n", "colon-secret-15"},
        {"prog/account.txt", "<Account><Password>xml-secret-16</Password></Account>\r\n",
         "xml-secret-16"},
        {"prog/account.ini", "{\"user\": \"bob\", \"password\": \"json-secret-17\"}\r\n",
         "json-secret-17"},
        {"prog/authpw.ini", "[SMTP]\r\nSMTPAuthPW=authpw-secret-18\r\n", "authpw-secret-18"},
        {"prog/secret.ini", "[OAuth]\r\nSecret=secret-value-19\r\n", "secret-value-19"},
        {"prog/kennwort.ini", "[Konto]\r\nKennwort=kennwort-secret-20\r\n", "kennwort-secret-20"},
        {"prog/login.ini", "[POP3]\r\nLogin=bob:login-secret-21@pop3.example\r\n",
         "login-secret-21"},
        {"prog/continued.ini", "[Proxy]\r\nPassword=first-part \\\r\n  continued-secret-22\r\n",
         "continued-secret-22"},
        {"prog/bom.ini", "\xef\xbb\xbf[Config]\r\nPassword=bom-secret-23\r\n", "bom-secret-23"},
        {"log/smtp-login.log",
         "S: 334 VXNlcm5hbWU6\r\nC: Ym9i\r\nS: 334 UGFzc3dvcmQ6\r\nC: bG9naW4tc2VjcmV0LTI0\r\n"
         "S: 235 ok\r\n",
         "bG9naW4tc2VjcmV0LTI0"},
        {"log/http.log", "GET / HTTP/1.1\r\nAuthorization: Basic YmFzaWMtc2VjcmV0LTI1\r\n",
         "YmFzaWMtc2VjcmV0LTI1"},
        {"log/proxy.log", "Proxy-Authorization: Basic cHJveHktc2VjcmV0LTI2\r\n",
         "cHJveHktc2VjcmV0LTI2"},
        {"prog/token.ini", "[Service]\r\nAuthToken=token-secret-27\r\n", "token-secret-27"},
        {"prog/apikey.ini", "[Service]\r\nApiKey=apikey-secret-28\r\n", "apikey-secret-28"},
        {"prog/dkim.ini", "[Signing]\r\nDKIMPrivateKey=dkim-secret-29\r\n", "dkim-secret-29"},
        {"prog/credentials.ini", "[Relay]\r\nCredentials=cred-secret-30\r\n", "cred-secret-30"},
    };
    CollectorDir d;
    for (const Planted& p : planted) write_file(d.root() + "/" + p.file, p.text);
    d.answer({"Yes", "No"});
    const Outcome run = d.run();
    ASSERT_TRUE(run.finished) << run.output;
    check_mail(d, mail_to({"admin@example.org"}));  // the attachment is the archive beside it

    const std::string members = unzip_all(d.archive());
    for (const Planted& p : planted) {
        SCOPED_TRACE(p.file);
        EXPECT_EQ(members.find(p.secret), std::string::npos) << "in the archive: " << p.secret;
        const std::string member = unzip_member(d.archive(), d.entry(p.file));
        EXPECT_NE(member.find(p.mask), std::string::npos) << member;
        EXPECT_EQ(member, mask_text(*mask_format_for(platform::file_name_part(p.file)), p.text));
    }
    EXPECT_EQ(members.find("ann-pass-8"), std::string::npos);
    EXPECT_EQ(members.find("commented-pass-9"), std::string::npos);
    for (std::string_view secret : kSecrets)
        EXPECT_EQ(members.find(secret), std::string::npos) << "in the archive: " << secret;
}

// The debugvh.zip attachment of a delivered queue file.
std::string attachment_of(const std::string& queue_file) {
    const std::string text = read_file(queue_file);
    const testing_mail::Message m = testing_mail::parse(std::string_view(text).substr(text.find("\r\n") + 2));
    for (const std::string& part : testing_mail::parts(
             m.body, testing_mail::boundary_of(testing_mail::field(m, "Content-Type").value_or("")))) {
        const testing_mail::Message p = testing_mail::parse(part);
        if (testing_mail::field(p, "Content-Disposition").value_or("").find("filename=\"debugvh.zip\"") !=
            std::string::npos)
            return testing_mail::decode_base64(p.body);
    }
    return {};
}

// Someone who can write beside the collector puts a link to another archive at debugvh.zip as
// soon as the run has put its own there, and again whenever it comes back: the mail carries
// the run's own archive all the same.
TEST(CollectorRun, ALinkPlantedAtTheArchiveWhileTheRunPacksIsNeverMailed) {
    CollectorDir d;
    d.answer({"Yes", "No"});
    const std::string victim = d.root() + "/victim.zip";
    write_file(d.root() + "/victim.txt", "planted-archive-secret\r\n");
    ASSERT_EQ(run_process({"/usr/bin/zip", "-q", "-X", victim, "victim.txt"}, d.root()).code, 0);
    const std::string victim_before = read_file(victim);
    std::atomic<bool> stop{false};
    std::atomic<int> planted{0};
    std::thread planter([&] {
        const std::string staged = d.path(".planted-link");
        while (!stop) {
            std::error_code ec;
            if (fs::is_regular_file(fs::symlink_status(d.archive(), ec))) {
                fs::remove(staged, ec);
                fs::create_symlink(victim, staged, ec);
                fs::rename(staged, d.archive(), ec);
                if (!ec) ++planted;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const Outcome run = d.run();
    ASSERT_TRUE(d.wait_for_mail_log("log/REPORT.LOG"));
    stop = true;
    planter.join();
    ASSERT_TRUE(run.finished) << run.output;
    ASSERT_GT(planted.load(), 0) << "the link was never planted";

    const std::vector<std::string> queued = d.queue_files();
    ASSERT_EQ(queued.size(), 1u);
    const std::string mailed = d.root() + "/mailed.zip";
    write_file(mailed, attachment_of(queued[0]));
    const Outcome tested = unzip_test(mailed);
    EXPECT_EQ(tested.code, 0) << tested.output;
    EXPECT_EQ(unzip_all(mailed).find("planted-archive-secret"), std::string::npos);
    std::vector<std::string> entries;
    for (const std::string& name : unzip_names(mailed)) entries.push_back(d.relative(name));
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, files({kProductFiles, kQuilletFiles}));
    EXPECT_EQ(read_file(victim), victim_before);
    // The run's own directory: no one else may write there.
    const std::string own = d.run_directory();
    ASSERT_FALSE(own.empty());
    struct stat st {};
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(read_file(own + "/debugvh.zip") == read_file(mailed)) << "not the archive mailed";
}

// A REPORT.LOG that is a link to a file elsewhere is not handed to the mail sender, which would
// append to that file: it logs to a report.log of the run's own instead.
TEST(CollectorRun, ALinkedReportLogIsNeverWrittenThrough) {
    CollectorDir d;
    d.answer({"Yes", "No"});
    const std::string outside = d.root() + "/outside.log";
    write_file(outside, "a file outside the report directory\r\n");
    fs::remove(d.logs() + "/REPORT.LOG");
    fs::create_symlink(outside, d.logs() + "/REPORT.LOG");
    const Outcome run = d.run();
    ASSERT_TRUE(run.finished) << run.output;
    const std::string own = d.run_directory();
    ASSERT_FALSE(own.empty());
    ASSERT_TRUE(d.wait_for_mail_log(fs::relative(own + "/report.log", d.root()).string()));
    EXPECT_NE(read_file(own + "/report.log").find("delivered"), std::string::npos);
    EXPECT_EQ(read_file(outside), "a file outside the report directory\r\n");
    EXPECT_TRUE(fs::is_symlink(d.logs() + "/REPORT.LOG"));
    EXPECT_EQ(d.queue_files().size(), 1u);
}

// The directories earlier runs made for the mail sender go once their mail is long out; a
// recent one, and anything that is not such a directory of ours, stays.
TEST(CollectorRun, OldRunDirectoriesAreRemovedRecentOnesStay) {
    CollectorDir d;
    d.answer({"No", "No"});
    fs::create_directories(d.tmp());
    const std::int64_t now = ::time(nullptr);
    const std::string old_dir = d.tmp() + "/Dorvikan-old001", recent = d.tmp() + "/Dorvikan-new001";
    const std::string other = d.tmp() + "/other-old";
    for (const std::string& dir : {old_dir, recent, other}) {
        fs::create_directory(dir);
        write_file(dir + "/debugvh.zip", "an earlier run's archive");
        write_file(dir + "/report.log", "mail delivered\r\n");
    }
    const std::string old_file = d.tmp() + "/Dorvikan-file";
    write_file(old_file, "not a directory");
    for (const std::string& path : {old_dir, other, old_file}) set_mtime(path, now - 2 * 3600);
    const Outcome run = d.run();
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_FALSE(fs::exists(old_dir));
    EXPECT_TRUE(fs::exists(recent + "/debugvh.zip"));
    EXPECT_TRUE(fs::exists(other + "/debugvh.zip"));
    EXPECT_TRUE(fs::exists(old_file));
}

}  // namespace
}  // namespace debugcollector::testing
