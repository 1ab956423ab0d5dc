// Zips through the built engine over queues the host stand-in lays out, with the antivirus engine
// of the build: incoming zips replaced by their members (the infected one removed, nested zips
// unpacked in turn), the zips the engine refuses to unpack left whole, and outgoing attachments
// packed into a zip that unzip accepts or into a self-extracting archive that the built stub
// extracts, with every reason not to pack.
#include <gtest/gtest.h>

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/attachments/zip_members.h"
#include "pipeline_fixture.h"
#include "tnef_fixture.h"
#include "platform/process.h"
#include "zip_fixture.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::Attachment;
using testing::eicar;
using testing::multipart_message;
using testing::read_raw;
using testing::visible;
using testing::write_raw;
using testing::ZipMember;

// Text that deflates well: numbered lines.
std::string text_of(std::size_t bytes, const std::string& word) {
    std::string out;
    for (int n = 0; out.size() < bytes; ++n) out += word + " line " + std::to_string(n) + "\r\n";
    out.resize(bytes);
    return out;
}

// Bytes that do not deflate.
std::string noise(std::size_t bytes, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(bytes, '\0');
    for (char& c : out) c = static_cast<char>(gen() & 0xFF);
    return out;
}

std::string zip_bytes(const testing::TempDir& dir, const std::vector<ZipMember>& members) {
    const std::string path = dir / "made.zip";
    testing::write_zip(path, members);
    const std::string bytes = read_raw(path);
    fs::remove(path);
    return bytes;
}

// A zip of one member of `bytes` zeros, written a mebibyte at a time.
std::string zero_bomb(const testing::TempDir& dir, std::uint64_t bytes) {
    const std::string path = dir / "bomb.zip";
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    zip_fileinfo info{};
    EXPECT_EQ(zipOpenNewFileInZip64(zip, "zeros.bin", &info, nullptr, 0, nullptr, 0, nullptr,
                                    Z_DEFLATED, Z_BEST_COMPRESSION, 1),
              ZIP_OK);
    const std::string block(1 << 20, '\0');
    for (std::uint64_t done = 0; done < bytes; done += block.size())
        EXPECT_EQ(zipWriteInFileInZip(zip, block.data(), static_cast<unsigned>(block.size())),
                  ZIP_OK);
    EXPECT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    EXPECT_EQ(zipClose(zip, nullptr), ZIP_OK);
    const std::string out = read_raw(path);
    fs::remove(path);
    return out;
}

std::string little_endian(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// The report log ends its lines with CR LF.
std::string with_crlf(std::string text) {
    if (text.ends_with('\n')) text.insert(text.size() - 1, "\r");
    return text;
}

class ZipRuns : public testing::PipelineRuns {
protected:
    // Queues the message to `to` in LocalQ, claims it, runs one pass; the message's path without
    // its extension.
    std::string process(const std::string& eml, const std::string& to = "joe@example.org",
                        bool given_back = true) {
        const std::string input = root / ("in-" + std::to_string(++made_) + ".eml");
        write_raw(input, eml);
        const std::string stand_in = std::string(VARNHOLT_STAGE_DIR) + "/quillet-host";
        std::vector<std::string> before = names_in(local_q);
        EXPECT_EQ(
            platform::run_and_wait({stand_in, "queue", host, "LocalQ", "--to", to, "--eml", input}),
            0);
        std::string message;
        for (const std::string& name : names_in(local_q))
            if (std::find(before.begin(), before.end(), name) == before.end())
                message = local_q + "/" + name.substr(0, name.size() - 4);
        EXPECT_FALSE(message.empty()) << "nothing queued";
        claim();
        fs::remove(program + "/REPORT.LOG");  // the report of this message alone
        pass();
        EXPECT_EQ(testing::file_exists(message + ".MSG"), given_back) << section_of(message);
        return message;
    }

    // The decoded leaf parts of the given-back message, the text part first.
    std::vector<std::string> parts_of(const std::string& message) {
        return leaf_parts(message + ".MSG");
    }

    static std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }

    // Runs a program in `dir` through the shell; its exit code, its output in *out.
    static int shell(const std::string& dir, const std::string& line, std::string* out = nullptr) {
        const std::string captured = dir + "/.shell-out";
        const int code = platform::run_and_wait(
            {"/bin/sh", "-c", "cd '" + dir + "' && " + line + " > '" + captured + "' 2>&1"});
        if (out) *out = read_raw(captured);
        fs::remove(captured);
        return code;
    }

private:
    int made_ = 0;
};

// ----- incoming zips -----

class IncomingZipRuns : public ZipRuns {
protected:
    void SetUp() override {
        ZipRuns::SetUp();
        set("ZipUnzip", "UncompressIncomingZIP", "1");
    }
};

TEST_F(IncomingZipRuns, MembersComeBackUnpackedAndTheInfectedOneRemoved) {
    const std::string minutes = "Minutes.\r\nSecond line\x01\xff\r\n";
    const std::string figures = noise(3000, 1);
    const std::string zip = zip_bytes(
        root, {{"minutes.doc", minutes}, {"figures.bin", figures}, {"eicar.com", eicar()}});
    const std::string m = process(multipart_message({{"files.zip", zip}}));
    const std::string rebuilt = read_raw(m + ".MSG");
    const std::string section = section_of(m);

    EXPECT_EQ(sorted(parts_of(m)), sorted({"The files are attached.", minutes, figures}))
        << visible(rebuilt) << section;
    for (const char* name : {"minutes.doc", "figures.bin"})
        EXPECT_NE(rebuilt.find(std::string("filename=\"") + name + "\""), std::string::npos)
            << name << ": " << visible(rebuilt);
    EXPECT_EQ(rebuilt.find("eicar.com"), std::string::npos) << visible(rebuilt);
    EXPECT_EQ(rebuilt.find("files.zip"), std::string::npos) << "the zip's own part is gone";
    EXPECT_NE(rebuilt.find("\r\n--b1--\r\n"), std::string::npos) << visible(rebuilt);
    EXPECT_NE(section.find("infected: EICAR-Test-File"), std::string::npos) << section;
    EXPECT_TRUE(fs::is_empty(program + "/TEMP"));
}

// Inside a nested multipart the members' part headers repeat the inner boundary line.
TEST_F(IncomingZipRuns, MembersOfAZipInANestedMultipart) {
    const std::string zip = zip_bytes(root, {{"a.txt", "first\r\n"}, {"b.txt", "second\r\n"}});
    const std::string eml =
        "From: carol@elsewhere.example\r\nSubject: nested\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
        "--outer\r\nContent-Type: text/plain\r\n\r\nOuter text.\r\n"
        "--outer\r\nContent-Type: multipart/mixed; boundary=\"inner\"\r\n\r\n"
        "--inner\r\nContent-Type: application/zip; name=\"files.zip\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        testing::base64_lines(zip) +
        "--inner\r\nContent-Type: text/plain; name=\"after.txt\"\r\n\r\nAfter the zip.\r\n"
        "--inner--\r\n"
        "--outer--\r\n";
    const std::string m = process(eml);
    const std::string rebuilt = read_raw(m + ".MSG");
    EXPECT_EQ(sorted(parts_of(m)),
              sorted({"Outer text.", "first\r\n", "second\r\n", "After the zip."}))
        << visible(rebuilt) << section_of(m);
    EXPECT_NE(
        rebuilt.find("--inner\r\nContent-Type: application/octet-stream;\r\n\tname=\"a.txt\""),
        std::string::npos)
        << visible(rebuilt);
    EXPECT_NE(rebuilt.find("\r\n--inner--\r\n"), std::string::npos) << visible(rebuilt);
    EXPECT_NE(rebuilt.find("\r\n--outer--\r\n"), std::string::npos) << visible(rebuilt);
}

// Members that are zips are unpacked in turn; one that only bears the name stays a member.
TEST_F(IncomingZipRuns, NestedZipIsUnpackedInTurn) {
    const std::string inner =
        zip_bytes(root, {{"a.txt", "first file\r\n"}, {"b.txt", "second\r\n"}});
    const struct {
        const char* what;
        std::vector<ZipMember> members;
        std::vector<std::string> parts;  // besides the text part
        std::vector<std::string> names;  // of the parts in the rebuilt message
    } cases[] = {
        {"zip in a zip",
         {{"inner.zip", inner}, {"c.txt", "third\r\n"}},
         {"first file\r\n", "second\r\n", "third\r\n"},
         {"a.txt", "b.txt", "c.txt"}},
        {"no zip under a zip's name",
         {{"fake.zip", "no zip at all"}, {"Caf\xC3\xA9.txt", "third\r\n"}},
         {"no zip at all", "third\r\n"},
         {"fake.zip", "Caf\xC3\xA9.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string m = process(multipart_message({{"outer.zip", zip_bytes(root, c.members)}}));
        const std::string rebuilt = read_raw(m + ".MSG");
        std::vector<std::string> expected = c.parts;
        expected.push_back("The files are attached.");
        EXPECT_EQ(sorted(parts_of(m)), sorted(expected)) << visible(rebuilt) << section_of(m);
        for (const std::string& name : c.names)
            EXPECT_NE(rebuilt.find("\tfilename=\"" + name + "\""), std::string::npos)
                << name << ": " << visible(rebuilt);
        EXPECT_EQ(rebuilt.find("outer.zip"), std::string::npos) << visible(rebuilt);
        fs::remove(m + ".MSG");
    }
}

// Zips inside zips are unpacked down to the depth cap; the zip lying there stays packed.
TEST_F(IncomingZipRuns, NestingStopsAtTheDepthCap) {
    std::string zip = zip_bytes(root, {{"deepest.txt", "at the bottom\r\n"}});
    const std::string deepest_zip = zip;
    for (int depth = kMaxZipDepth - 1; depth >= 0; --depth)
        zip = zip_bytes(root, {{"level" + std::to_string(depth + 1) + ".zip", zip},
                               {"note" + std::to_string(depth) + ".txt", "note\r\n"}});
    const std::string m = process(multipart_message({{"level0.zip", zip}}));
    std::vector<std::string> expected{"The files are attached.", deepest_zip};
    for (int depth = 0; depth < kMaxZipDepth; ++depth) expected.push_back("note\r\n");
    EXPECT_EQ(sorted(parts_of(m)), sorted(expected)) << section_of(m);
    const std::string stays = "UNZIP: level" + std::to_string(kMaxZipDepth) + ".zip lies " +
                              std::to_string(kMaxZipDepth) + " zips deep and stays packed.";
    EXPECT_NE(section_of(m).find(stays), std::string::npos) << section_of(m);
}

// The members one message may unpack are counted over all its zips: the zip past the cap stays.
TEST_F(IncomingZipRuns, MemberCapSpansTheZipsOfAMessage) {
    const int half = kMaxUnpackedMembers / 2 + 1;
    std::vector<ZipMember> first, second;
    for (int n = 0; n < half; ++n) {
        first.push_back({"a" + std::to_string(n) + ".txt", "a"});
        second.push_back({"b" + std::to_string(n) + ".txt", "b"});
    }
    const std::string second_zip = zip_bytes(root, second);
    const std::string m = process(
        multipart_message({{"first.zip", zip_bytes(root, first)}, {"second.zip", second_zip}}));
    const std::vector<std::string> parts = parts_of(m);
    ASSERT_EQ(parts.size(), static_cast<std::size_t>(half) + 2) << section_of(m);
    EXPECT_EQ(std::count(parts.begin(), parts.end(), "a"), half);
    EXPECT_EQ(parts.back(), second_zip);
    EXPECT_NE(section_of(m).find("UNZIP: more files inside zip than one mail may unpack (1000)!"),
              std::string::npos);
}

// Zips the rules leave packed: the message comes back as it came.
TEST_F(IncomingZipRuns, RulesLeaveZipsPacked) {
    const std::string zip = zip_bytes(root, {{"a.txt", "first\r\n"}, {"b.txt", "second\r\n"}});
    const std::string from_outside = multipart_message({{"files.zip", zip}});
    std::string from_local = from_outside;
    const std::string carol = "Carol <carol@elsewhere.example>";
    from_local.replace(from_local.find(carol), carol.size(), "ann@example.org");
    // Rebuilt around its members, a zip that is no MIME part would corrupt the message.
    const std::string single_body =
        "From: carol@elsewhere.example\r\nSubject: zip\r\nMIME-Version: 1.0\r\n"
        "Content-Type: application/zip; name=\"files.zip\"\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename=\"files.zip\"\r\n\r\n" +
        testing::base64_lines(zip);
    const std::string winmail =
        testing::TnefWriter().message("Files").attachment("files.zip", zip, "files.zip").bytes();
    std::string in_tnef = multipart_message({{"winmail.dat", winmail}});
    const std::string octets = "application/octet-stream; name=\"winmail.dat\"";
    in_tnef.replace(in_tnef.find(octets), octets.size(),
                    "application/ms-tnef; name=\"winmail.dat\"");
    const std::vector<std::string> as_queued{"The files are attached.", zip};
    struct Case {
        const char* what;
        std::string eml;
        std::string to;
        const char* key;
        const char* value;
        std::vector<std::string> parts;
    } cases[] = {
        {"to outside", from_outside, "joe@outside.example", "UncompressLocalMails", "1", as_queued},
        {"local mail not to unpack", from_local, "joe@example.org", "UncompressLocalMails", "0",
         as_queued},
        {"unpacking off", from_outside, "joe@example.org", "UncompressIncomingZIP", "0", as_queued},
        {"single body", single_body, "joe@example.org", "UncompressLocalMails", "1", {zip}},
        {"inside a TNEF file",
         in_tnef,
         "joe@example.org",
         "UncompressLocalMails",
         "1",
         {"The files are attached.", winmail}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set("ZipUnzip", c.key, c.value);
        const std::string m = process(c.eml, c.to);
        EXPECT_EQ(parts_of(m), c.parts) << section_of(m);
        EXPECT_EQ(section_of(m).find("UNZIP: extracting"), std::string::npos) << section_of(m);
        set("ZipUnzip", "UncompressIncomingZIP", "1");
        set("ZipUnzip", "UncompressLocalMails", "1");
        fs::remove(m + ".MSG");
    }
}

// A zip left whole is scanned as it is: the test file behind a refused member still counts.
TEST_F(IncomingZipRuns, RefusedZipIsScannedWhole) {
    const std::string zip = zip_bytes(root, {{"../evil.txt", "evil"}, {"eicar.com", eicar()}});
    const std::string m = process(multipart_message({{"packed.zip", zip}}));
    const std::string section = section_of(m);
    EXPECT_NE(section.find("Path found in file ../evil.txt inside zip!"), std::string::npos)
        << section;
    EXPECT_NE(section.find("infected: EICAR-Test-File"), std::string::npos) << section;
    EXPECT_EQ(parts_of(m), std::vector<std::string>{"The files are attached."});
    EXPECT_EQ(read_raw(m + ".MSG").find("packed.zip"), std::string::npos);
}

// Each zip stays whole: the message comes back as it came, the zip scanned as it is.
TEST_F(IncomingZipRuns, RefusedZipsStayWhole) {
    const std::string plain = zip_bytes(root, {{"secret.txt", "secret\r\n"}});
    std::string encrypted = plain;
    encrypted[testing::local_header(plain, 0) + 6] |= 1;
    encrypted[testing::central_record(plain, 0) + 8] |= 1;
    std::vector<ZipMember> many;
    for (int n = 0; n <= kMaxUnpackedMembers; ++n)
        many.push_back({"m" + std::to_string(n) + ".txt", "x"});
    struct Case {
        const char* what;
        std::string zip;
        std::string reported;
        bool quarantined = false;
    } cases[] = {
        {"parent directory", zip_bytes(root, {{"ok.txt", "ok"}, {"../evil.txt", "evil"}}),
         "Path found in file ../evil.txt inside zip!"},
        {"folder", zip_bytes(root, {{"dir/a.txt", "a"}}),
         "Path found in file dir/a.txt inside zip!"},
        {"backslash", zip_bytes(root, {{"dir\\a.txt", "a"}}),
         "Path found in file dir\\a.txt inside zip!"},
        {"header line in the name", zip_bytes(root, {{"a.txt\r\nX-Evil: 1", "a"}}),
         "Path found in file a.txt??X-Evil: 1 inside zip!"},
        {"double quote", zip_bytes(root, {{"a\".txt", "a"}}),
         "Path found in file a\".txt inside zip!"},
        {"dot dot", zip_bytes(root, {{"..", "a"}}), "Path found in file .. inside zip!"},
        {"trailing dot", zip_bytes(root, {{"run.exe.", "MZ"}}),
         "Path found in file run.exe. inside zip!"},
        {"name too long", zip_bytes(root, {{testing::long_name(256), "a"}}),
         "UNZIP: name of file "},
        {"empty member", zip_bytes(root, {{"empty.txt", ""}}), "Zero byte file inside zip!"},
        // The antivirus engine cannot open it whole either: the message goes into the quarantine
        // directory whole.
        {"encrypted member", encrypted, "UNZIP: encrypted file secret.txt inside zip!", true},
        {"names equal without case",
         zip_bytes(root, {{"Report.txt", "one"}, {"REPORT.TXT", "two"}}),
         "UNZIP: two files named REPORT.TXT inside zip!"},
        {"bomb past the byte cap", zero_bomb(root, kMaxUnpackedBytes + (1 << 20)),
         "UNZIP: more bytes inside zip than one mail may unpack (268435456)!"},
        // No more than the declared size is inflated; the checksum then tells the lie.
        {"bomb that declares a small size",
         testing::with_declared_size(zero_bomb(root, 3 << 20), 0, 100),
         "UNZIP: error -105 with zipfile in unzCloseCurrentFile"},
        {"more members than the cap", zip_bytes(root, many),
         "UNZIP: more files inside zip than one mail may unpack (1000)!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string eml = multipart_message({{"packed.zip", c.zip}});
        const std::string m = process(eml, "joe@example.org", !c.quarantined);
        const std::string section = section_of(m);
        EXPECT_NE(section.find(c.reported), std::string::npos)
            << "expected: " << c.reported << "\nactual: " << section;
        if (c.quarantined) {
            EXPECT_NE(section.find("Return Code from AV is 22"), std::string::npos) << section;
            EXPECT_EQ(names_in(quarantine),
                      std::vector<std::string>{fs::path(m).filename().string() + ".MSG"});
            fs::remove(quarantine + "/" + fs::path(m).filename().string() + ".MSG");
            continue;
        }
        EXPECT_NE(section.find("Return Code from AV is 0"), std::string::npos) << section;
        EXPECT_EQ(parts_of(m), (std::vector<std::string>{"The files are attached.", c.zip}));
        EXPECT_TRUE(fs::is_empty(program + "/TEMP"));
        fs::remove(m + ".MSG");
    }
}

// ----- outgoing zips -----

const std::string kLocalSender = "Ann <ann@example.org>";
const std::string kOutside = "joe@outside.example";

// A message from the local sender: a text part, then each attachment base64-encoded.
std::string outgoing_message(const std::vector<Attachment>& attachments,
                             const std::string& subject = "Figures") {
    std::string eml = multipart_message(attachments, subject);
    const std::string from = "From: Carol <carol@elsewhere.example>";
    return eml.replace(eml.find(from), from.size(), "From: " + kLocalSender);
}

class OutgoingZipRuns : public ZipRuns {
protected:
    void SetUp() override {
        ZipRuns::SetUp();
        set("ZipUnzip", "CompressOutGoingAttachments", "1");
    }

    // The one attachment of the given-back message that is named `name`, decoded, as a file.
    std::string archive_of(const std::string& message, const std::string& name) {
        const std::string rebuilt = read_raw(message + ".MSG");
        EXPECT_NE(rebuilt.find("\tfilename=\"" + name + "\""), std::string::npos)
            << visible(rebuilt) << section_of(message);
        const std::vector<std::string> parts = parts_of(message);
        EXPECT_EQ(parts.size(), 2u) << "the text and the archive";
        const std::string path = root / name;
        write_raw(path, parts.empty() ? "" : parts.back());
        return path;
    }

    const std::string report_doc = text_of(20000, "report");
    const std::string budget_xls = text_of(12000, "budget");
};

TEST_F(OutgoingZipRuns, AttachmentsGoOutAsOneZip) {
    // 32,000 bytes are 31 kilobytes: just enough (32 refuses, in the table below).
    set("ZipUnzip", "CompressIfAttachmentsSizeTotalAbove", "31");
    const std::string m = process(
        outgoing_message({{"report.doc", report_doc}, {"budget.xls", budget_xls}}), kOutside);
    const std::string zip = archive_of(m, "report.doc.ZIP");
    const fs::path dir = fs::path(zip).parent_path();
    std::string out;
    EXPECT_EQ(shell(dir, "/usr/bin/unzip -t '" + zip + "'", &out), 0) << out;
    EXPECT_EQ(shell(dir, "/usr/bin/unzip -Z1 '" + zip + "'", &out), 0);
    EXPECT_EQ(out, "report.doc\nbudget.xls\n");
    for (const auto& [name, bytes] :
         {std::pair{"report.doc", &report_doc}, {"budget.xls", &budget_xls}}) {
        EXPECT_EQ(shell(dir, "/usr/bin/unzip -p '" + zip + "' " + name, &out), 0);
        EXPECT_TRUE(out == *bytes) << name;
    }
    EXPECT_NE(section_of(m).find("Adding budget.xls to ZIP..."), std::string::npos);
}

TEST_F(OutgoingZipRuns, SelfExtractingArchiveIsExtractedByTheStub) {
    set("ZipUnzip", "SelfExtracting", "1");
    fs::copy_file(fs::path(VARNHOLT_STAGE_DIR) / "Jov.exe", program + "/Jov.exe");
    const std::string m = process(
        outgoing_message({{"report.doc", report_doc}, {"budget.xls", budget_xls}}), kOutside);
    const std::string sfx = archive_of(m, "report.doc.EXE");
    const std::string stub = read_raw(std::string(VARNHOLT_STAGE_DIR) + "/Jov.exe");
    const std::string archive = read_raw(sfx);
    EXPECT_EQ(archive.substr(0, stub.size()), stub) << "the stub in front";
    // Behind the zip the footer: the name entries, member count, names length, zip size, stub
    // size and the signature.
    const auto u32 = [](std::uint64_t v) { return little_endian(v, 4); };
    const std::string entries =
        little_endian(10, 2) + "report.doc" + little_endian(10, 2) + "budget.xls";
    const std::size_t footer_size = entries.size() + 4 * 4 + 2;
    ASSERT_GT(archive.size(), stub.size() + footer_size);
    const std::size_t zip_size = archive.size() - stub.size() - footer_size;
    EXPECT_EQ(visible(archive.substr(archive.size() - footer_size)),
              visible(entries + u32(2) + u32(entries.size() + 4) + u32(zip_size) +
                      u32(stub.size()) + "\x55\xAA"));
    fs::permissions(sfx, fs::perms::owner_exec, fs::perm_options::add);
    const std::string there = root / "recipient";
    fs::create_directories(there);
    std::string out;
    ASSERT_EQ(shell(there, "'" + sfx + "'", &out), 0) << out;
    EXPECT_EQ(out, "report.doc\nbudget.xls\n");
    EXPECT_TRUE(read_raw(there + "/report.doc") == report_doc);
    EXPECT_TRUE(read_raw(there + "/budget.xls") == budget_xls);
}

// The compression setting as the zip records it: unzip -v shows the deflate option of each level.
TEST_F(OutgoingZipRuns, CompressionSettingGivesTheZlibLevel) {
    const struct {
        const char* setting;
        const char* method;
    } cases[] = {
        {"0", "Defl:N"}, {"6", "Defl:N"}, {"9", "Defl:S"}, {"1", "Defl:X"}, {"2", "Defl:F"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        set("ZipUnzip", "CompressionMethod", c.setting);
        const std::string m = process(outgoing_message({{"report.doc", report_doc}}), kOutside);
        const std::string zip = archive_of(m, "report.doc.ZIP");
        std::string out;
        EXPECT_EQ(shell(root.path(), "/usr/bin/unzip -v '" + zip + "'", &out), 0) << out;
        EXPECT_NE(out.find(c.method), std::string::npos)
            << "expected " << c.method << " in " << out;
        fs::remove(m + ".MSG");
    }
}

// A TNEF file and the attachments inside it are never packed; the TNEF file goes out as it came.
TEST_F(OutgoingZipRuns, TnefFileStaysBesideTheArchive) {
    const std::string winmail = testing::TnefWriter()
                                    .message("Figures")
                                    .attachment("notes~1.txt", text_of(5000, "notes"), "notes.txt")
                                    .bytes();
    std::string eml = outgoing_message({{"winmail.dat", winmail}, {"report.doc", report_doc}});
    const std::string octets = "application/octet-stream; name=\"winmail.dat\"";
    eml.replace(eml.find(octets), octets.size(), "application/ms-tnef; name=\"winmail.dat\"");
    const std::string m = process(eml, kOutside);
    const std::string rebuilt = read_raw(m + ".MSG");
    const std::vector<std::string> parts = parts_of(m);
    ASSERT_EQ(parts.size(), 3u) << visible(rebuilt) << section_of(m);
    EXPECT_EQ(visible(parts[1]), visible(winmail));
    const std::string zip = root / "packed.zip";
    write_raw(zip, parts[2]);
    std::string out;
    EXPECT_EQ(shell(root.path(), "/usr/bin/unzip -Z1 '" + zip + "'", &out), 0) << out;
    EXPECT_EQ(out, "report.doc\n");
    EXPECT_NE(rebuilt.find("\tfilename=\"report.doc.ZIP\""), std::string::npos) << visible(rebuilt);
}

// A part without a name of its own in front of the first packed one stays beside the archive.
TEST_F(OutgoingZipRuns, UnnamedPartBeforeThePackedOnesStays) {
    std::string eml = outgoing_message({{"report.doc", report_doc}, {"budget.xls", budget_xls}});
    eml.insert(eml.find("--b1\r\nContent-Type: application/octet-stream"),
               "--b1\r\nContent-Type: text/plain\r\n\r\nA second text.\r\n");
    const std::string m = process(eml, kOutside);
    const std::string rebuilt = read_raw(m + ".MSG");
    const std::vector<std::string> parts = parts_of(m);
    ASSERT_EQ(parts.size(), 3u) << visible(rebuilt) << section_of(m);
    EXPECT_EQ(parts[1], "A second text.");
    const std::string zip = root / "packed.zip";
    write_raw(zip, parts[2]);
    std::string out;
    EXPECT_EQ(shell(root.path(), "/usr/bin/unzip -Z1 '" + zip + "'", &out), 0) << out;
    EXPECT_EQ(out, "report.doc\nbudget.xls\n");
    EXPECT_NE(rebuilt.find("\tfilename=\"report.doc.ZIP\""), std::string::npos) << visible(rebuilt);
}

TEST_F(OutgoingZipRuns, SelfExtractingWithoutTheStubSendsAPlainZip) {
    set("ZipUnzip", "SelfExtracting", "1");
    const std::string m = process(outgoing_message({{"report.doc", report_doc}}), kOutside);
    const std::string zip = archive_of(m, "report.doc.ZIP");
    std::string out;
    EXPECT_EQ(shell(fs::path(zip).parent_path(), "/usr/bin/unzip -t '" + zip + "'", &out), 0)
        << out;
    EXPECT_NE(section_of(m).find("Unable to find JOV.EXE. Cannot make Self-extracting Archive!"),
              std::string::npos)
        << section_of(m);
}

// A message the scan changed goes out rebuilt without its infected part, and unpacked.
TEST_F(OutgoingZipRuns, InfectedMessageIsNotZipped) {
    const std::string m =
        process(outgoing_message({{"report.doc", report_doc}, {"eicar.com", eicar()}}), kOutside);
    EXPECT_EQ(parts_of(m), (std::vector<std::string>{"The files are attached.", report_doc}))
        << section_of(m);
    EXPECT_EQ(section_of(m).find("to ZIP..."), std::string::npos) << section_of(m);
}

// The disclaimer goes into the text part once, however many stages add it to mail that goes out.
TEST_F(OutgoingZipRuns, ZippedMessageGetsTheDisclaimerOnce) {
    set("General", "DisclaimerEnabled", "1");
    write_raw(program + "/Disclaim.txt", "Keep this private.\r\n");
    const std::string m = process(outgoing_message({{"report.doc", report_doc}}), kOutside);
    const std::string rebuilt = read_raw(m + ".MSG");
    const std::vector<std::string> parts = parts_of(m);
    ASSERT_EQ(parts.size(), 2u) << visible(rebuilt);
    EXPECT_EQ(parts[0], "The files are attached.\r\nKeep this private.\r\n") << visible(rebuilt);
    EXPECT_NE(rebuilt.find("filename=\"report.doc.ZIP\""), std::string::npos) << visible(rebuilt);
}

// Every reason not to pack: the attachments go out as they came, the report says why.
TEST_F(OutgoingZipRuns, EveryRefusalLeavesTheAttachmentsAsTheyCame) {
    const std::vector<Attachment> two{{"report.doc", text_of(20000, "report")},
                                      {"budget.xls", text_of(12000, "budget")}};
    // A name without quotes may hold a double quote.
    std::string with_quote = outgoing_message({{"quote.doc", two[0].bytes}});
    for (std::size_t at; (at = with_quote.find("\"quote.doc\"")) != std::string::npos;)
        with_quote.replace(at, 11, "a\"b.doc");
    const std::string half_noise = noise(10000, 2) + std::string(10000, 'z');
    // A further text part has no name of its own: its part file's.
    const std::string unnamed_part = "--b1\r\nContent-Type: text/plain\r\n\r\nA second text.\r\n";
    std::string with_unnamed = outgoing_message(two);
    with_unnamed.insert(with_unnamed.rfind("--b1--"), unnamed_part);
    const std::string single_body =
        "From: " + kLocalSender +
        "\r\nSubject: scan\r\nMIME-Version: 1.0\r\n"
        "Content-Type: application/octet-stream; name=\"scan.doc\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename=\"scan.doc\"\r\n\r\n" +
        testing::base64_lines(text_of(20000, "scan"));
    struct Case {
        const char* what;
        std::string eml;
        std::string to;
        std::vector<std::pair<const char*, const char*>> settings;
        std::string reported;
        bool zip_made = false;  // refused only once the zip was made
    } cases[] = {
        {"packing off",
         outgoing_message(two),
         kOutside,
         {{"CompressOutGoingAttachments", "0"}},
         ""},
        {"signed",
         outgoing_message({two[0], two[1], {"smime.p7s", "signature bytes"}}),
         kOutside,
         {},
         ""},
        {"NO ZIP in the subject",
         outgoing_message(two, "NO ZIP figures"),
         kOutside,
         {},
         "Not ZIPPING as subject has NO ZIP command.\n"},
        {"from outside",
         multipart_message(two),
         kOutside,
         {},
         "Not ZIPPING as Mail is from outside.\n"},
        {"local recipient",
         outgoing_message(two),
         "joe@example.org",
         {},
         "Not ZIPPING as Mail is not to outside.\n"},
        {"a zip attached",
         outgoing_message({two[0], {"old.zip", zip_bytes(root, {{"a", "a"}})}}),
         kOutside,
         {},
         "Not ZIPPING as pre-compressed files are present!\n"},
        {"domain not to pack",
         outgoing_message(two),
         kOutside,
         {{"DoNotCompressWhenSendingToDomains", "other.example,*side.example"}},
         "Not ZIPPING as mails is being sent to outside.example.\n"},
        {"domain not among those to pack",
         outgoing_message(two),
         kOutside,
         {{"CompressWhenSendingToDomains", "other.example"}},
         "Mails to outside.example are not to be zipped. So not Zipping.\n"},
        {"total below the size",
         outgoing_message(two),
         kOutside,
         {{"CompressIfAttachmentsSizeTotalAbove", "32"}},
         "Not ZIPPING as size of attachments lower than 32 kb.\n"},
        {"excluded extension",
         outgoing_message(two),
         kOutside,
         {{"DoNotCompressAttachmentsOfExtensions", "*.pdf"}, {"PreDefinedExtensions", "*.xls"}},
         "Not ZIPPING as attachments in exclude_from_zip list!\n"},
        {"unnamed part behind a packed one",
         with_unnamed,
         kOutside,
         {},
         "Not compressing as blank or forwarded message found!\n"},
        {"single body",
         single_body,
         kOutside,
         {},
         "Not ZIPPING as attachment scan.doc came as no MIME part.\n"},
        {"name that cannot stand in a zip",
         with_quote,
         kOutside,
         {},
         "Not ZIPPING as attachment name a\"b.doc cannot stand in a zip.\n"},
        {"names equal without case",
         outgoing_message({two[0], {"REPORT.DOC", two[1].bytes}}),
         kOutside,
         {},
         "Not ZIPPING as two attachments are named report.doc.\n"},
        {"zip no smaller",
         outgoing_message({{"noise.bin", noise(20000, 3)}}),
         kOutside,
         {},
         "Not ZIPPING as zip file size is greater than original file size.\n",
         true},
        {"saving too small",
         outgoing_message({{"half.bin", half_noise}}),
         kOutside,
         {{"MinCompressionPercentage", "60"}},
         "Not ZIPPING as compression percentage lower than 60.\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [key, value] : c.settings) set("ZipUnzip", key, value);
        const std::string input = root / "original.eml";
        write_raw(input, c.eml);
        const std::vector<std::string> original = leaf_parts(input);
        const std::string m = process(c.eml, c.to);
        const std::string section = section_of(m);
        if (!c.reported.empty()) {
            EXPECT_NE(section.find(with_crlf(c.reported)), std::string::npos)
                << "expected: " << c.reported << "actual: " << section;
        }
        EXPECT_EQ(section.find("Not ZIPPING", section.find("Not ZIPPING") + 1), std::string::npos)
            << "one reason only: " << section;
        EXPECT_EQ(section.find(" to ZIP...\r\n") != std::string::npos, c.zip_made) << section;
        EXPECT_EQ(parts_of(m), original) << visible(read_raw(m + ".MSG"));
        for (const auto& [key, value] : c.settings) set("ZipUnzip", key, "");
        set("ZipUnzip", "CompressOutGoingAttachments", "1");
        fs::remove(m + ".MSG");
    }
}

}  // namespace
}  // namespace engine
