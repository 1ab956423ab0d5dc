// Table tests of the header field parsers, the address readers of the header pass and the
// local-domain test, each run on lines as the header pass hands them over.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>

#include "engine/mime/content_parsers.h"
#include "engine/header/header_parsers.h"
#include "engine/header/header_pass.h"
#include "engine/mime/header_reader.h"
#include "engine/base/strings.h"
#include "engine/header/subject_parser.h"
#include "engine/header/translat.h"
#include "message_bench.h"
#include "segment_trace.h"

namespace engine {
namespace {

using testing::escaped;
using testing::MessageBench;
using testing::wait_past_last_change;
using testing::write_raw;

// The fields of a header text (LF-ended lines, written with CR LF) as the header pass reads
// them, unfolded.
std::vector<std::string> unfolded_fields(MessageBench& bench, std::string_view text) {
    const std::string path = bench.root / "fields";
    testing::write_raw(path, testing::crlf(text));
    auto in = platform::TextStream::open(path, platform::TextStream::Mode::Read);
    EXPECT_TRUE(in.ok());
    HeaderReader reader(in.value());
    HeaderFieldReader fields_of(reader);
    std::vector<std::string> fields;
    HeaderField field;
    while (fields_of.next(field)) fields.push_back(field.unfolded);
    return fields;
}

// Runs the parsers on every field of `text`, with one state as in one header.
void parse_fields(MessageBench& bench, MessageContext& msg, std::string_view text) {
    HeaderState state;
    for (std::string field : unfolded_fields(bench, text))
        parse_header_line(bench.run, msg, field, state);
}

// Runs the header pass over a claimed message of `header` (LF-ended lines) and a short body.
HeaderOutcome run_header_pass(MessageBench& bench, MessageContext& msg, std::string_view header) {
    const std::string claimed = bench.claim("QL1", testing::crlf(std::string(header) + "\nbody\n"));
    return header_pass(bench.run, msg, claimed, "X-QLRcpt-To").outcome;
}

TEST(EngineHeaderParsers, FieldNamesWithoutCaseAndWithOptionalWhiteSpace) {
    struct Case {
        const char* line;
        const char* name;
        std::optional<std::string> value;
    } cases[] = {
        {"Subject: hello", "Subject", "hello"},
        {"subject:hello", "Subject", "hello"},
        {"SUBJECT:\t  hello ", "Subject", "hello "},
        {"Subject:", "Subject", ""},
        {"Subject : hello", "Subject", std::nullopt},
        {"Subjects: hello", "Subject", std::nullopt},
        {"X-Subject: hello", "Subject", std::nullopt},
        {"Subject", "Subject", std::nullopt},
        {"Content-Type:multipart/mixed", "Content-Type", "multipart/mixed"},
    };
    for (const auto& c : cases) {
        auto value = header_field(c.line, c.name);
        EXPECT_EQ(value ? std::optional<std::string>(std::string(*value)) : std::nullopt, c.value)
            << c.line << " as " << c.name;
    }
}

TEST(EngineHeaderParsers, OwnMailMarkerAndMessageId) {
    const std::string id99 = "<" + std::string(97, 'i') + ">";
    const std::string id100 = "<" + std::string(98, 'i') + ">";
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        bool own_mail;
        std::string message_id;
        std::string proof_message_id;
    } cases[] = {
        {"marker as written", {"X-Originator: Varnholt"}, true, "", ""},
        {"marker in other case, no blank", {"x-originator:VARNHOLT"}, true, "", ""},
        {"another originator", {"X-Originator: Varnholt2"}, false, "", ""},
        {"marker only as a value", {"X-Note: X-Originator: Varnholt"}, false, "", ""},
        {"first Message-ID counts", {"Message-ID: <a@x>", "Message-ID: <b@x>"}, false, "<a@x>",
         "<a@x>"},
        {"no blank after the colon", {"Message-Id:<c@x>"}, false, "<c@x>", "<c@x>"},
        {"99 characters are taken", {"Message-ID: " + id99}, false, id99, id99},
        {"100 characters are not, a later one is",
         {"Message-ID: " + id100, "Message-ID: <d@x>"}, false, "<d@x>", id100},
    };
    for (const auto& c : cases) {
        MessageBench bench;
        MessageContext msg;
        HeaderState state;
        for (std::string line : c.lines) parse_header_line(bench.run, msg, line, state);
        EXPECT_EQ(msg.own_mail, c.own_mail) << c.what;
        EXPECT_EQ(msg.message_id, c.message_id) << c.what;
        EXPECT_EQ(msg.proof_message_id, c.proof_message_id) << c.what << ": the proof's input";
    }
}

TEST(EngineHeaderParsers, SubjectAndItsCommands) {
    const std::string long_text = std::string(396, 's') + "tail";
    const std::string cut = std::string(346, 's') + "...";
    struct Case {
        std::string line;
        std::string subject;
        std::string line_after;  // the header line the header file receives
        bool nozip, own_warning, archive;
    } cases[] = {
        {"Subject: NoZip: budget", "NoZip: budget", "Subject: budget", true, false, false},
        {"Subject: nozip Project plan", "nozip Project plan", "Subject: Project plan", true, false,
         false},
        {"Subject: no zip", "no zip", "Subject: ", true, false, false},
        {"subject:NOZIP-report", "NOZIP-report", "Subject: report", true, false, false},
        {"Subject: zip it, no", "zip it, no", "Subject: zip it, no", false, false, false},
        {"Subject: Re: Varnholt warning", "Re: Varnholt warning", "Subject: Re: Varnholt warning",
         false, false, false},
        {"Subject: Warning from VARNHOLT", "Warning from VARNHOLT",
         "Subject: Warning from VARNHOLT", false, true, false},
        {"Subject: Virus found by Varnholt", "Virus found by Varnholt",
         "Subject: Virus found by Varnholt", false, false, false},
        {"Subject: (Archive Copy) minutes", "(Archive Copy) minutes",
         "Subject: (Archive Copy) minutes", false, false, true},
        {"Subject: (archive copy) minutes", "(archive copy) minutes",
         "Subject: (archive copy) minutes", false, false, true},
        {"Subject: " + long_text, cut, "Subject: " + long_text, false, false, false},
        // The rewrite is built from the whole line, not from the cut subject.
        {"Subject: nozip " + long_text, "nozip " + long_text.substr(0, 340) + "...",
         "Subject: " + long_text, true, false, false},
    };
    for (const auto& c : cases) {
        MessageBench bench;
        MessageContext msg;
        HeaderState state;
        std::string line = c.line;
        parse_header_line(bench.run, msg, line, state);
        EXPECT_EQ(msg.subject, c.subject) << c.line;
        EXPECT_EQ(line, c.line_after) << c.line;
        EXPECT_EQ(msg.nozip, c.nozip) << c.line;
        EXPECT_EQ(msg.rebuild_requested, c.nozip) << c.line;
        EXPECT_EQ(msg.own_warning_subject, c.own_warning) << c.line;
        EXPECT_EQ(msg.archive_copy, c.archive) << c.line;
        EXPECT_EQ(bench.report(), "Subject: " + c.subject + "\r\n") << c.line;

        std::string second = "Subject: nozip later";
        parse_header_line(bench.run, msg, second, state);
        EXPECT_EQ(msg.subject, c.subject) << "only the first Subject line counts";
        EXPECT_EQ(second, "Subject: nozip later");
    }
}

TEST(EngineHeaderParsers, HeaderFieldsAreUnfolded) {
    MessageBench bench;
    const std::string long_piece(990, 'x');
    EXPECT_EQ(unfolded_fields(bench, "A: 1\n\t2\n  3\nB: 4\n\nbody\n"),
              (std::vector<std::string>{"A: 1\t2  3", "B: 4", "", "body"}));
    EXPECT_EQ(unfolded_fields(bench, "Content-Type:\n multipart/mixed;\n\tboundary=b\n"),
              (std::vector<std::string>{"Content-Type: multipart/mixed;\tboundary=b"}));
    // The pieces of a line the reader cut join without anything between them.
    EXPECT_EQ(unfolded_fields(bench, "A: " + long_piece + "y\n z\n"),
              (std::vector<std::string>{"A: " + long_piece + "y z"}));
    // A header that begins with a blank line piece stays a field of its own.
    EXPECT_EQ(unfolded_fields(bench, " lead\nA: 1\n"), (std::vector<std::string>{" lead", "A: 1"}));

    // A field is held to its bound: the rest of it comes as a field of its own (which the header
    // pass copies without parsing it).
    std::string big = "X-Big: a\n";
    for (int i = 0; i < 1100; ++i) big += " " + std::string(980, 'b') + "\n";
    const std::vector<std::string> held = unfolded_fields(bench, big + "C: 1\n");
    ASSERT_EQ(held.size(), 3u);
    EXPECT_LE(held[0].size(), bounds::kHeaderField);
    EXPECT_GT(held[0].size(), bounds::kHeaderField - 981);
    EXPECT_EQ(held[0].size() + held[1].size(), 8u + 1100u * 981u);
    EXPECT_TRUE(held[1].starts_with(" b"));
    EXPECT_EQ(held[2], "C: 1");
}

TEST(EngineHeaderParsers, ContentTransferEncodingAndContentTypeDecideTheBodyKind) {
    struct Case {
        const char* fields;
        BodyKind kind;
        bool uue;
    } cases[] = {
        {"Content-Transfer-Encoding: base64\n", BodyKind::Base64, false},
        {"Content-Transfer-Encoding:Quoted-Printable\n", BodyKind::QuotedPrintable, false},
        {"Content-Transfer-Encoding: x-uue\n", BodyKind::QuotedPrintable, true},
        {"Content-Transfer-Encoding:\n base64\n", BodyKind::Base64, false},
        {"Content-Transfer-Encoding: 7bit\n", BodyKind::Plain, false},
        // The first field counts; a second one changes nothing.
        {"Content-Transfer-Encoding: x-uue\nContent-Transfer-Encoding: 8bit\n",
         BodyKind::QuotedPrintable, true},
        {"Content-Transfer-Encoding: 7bit\nContent-Transfer-Encoding: base64\n", BodyKind::Plain,
         false},
        // A text/plain body is decoded as its encoding says, whichever field comes first.
        {"Content-Transfer-Encoding: base64\nContent-Type: text/plain\n", BodyKind::Base64, false},
        {"Content-Type: text/plain\nContent-Transfer-Encoding: base64\n", BodyKind::Base64, false},
        // Only the first Content-Type counts: a later multipart type does not make it one.
        {"Content-Type: text/plain\nContent-Type: multipart/mixed; boundary=b\n", BodyKind::Plain,
         false},
        // A multipart body is never decoded as a whole, in whichever order the fields come.
        {"Content-Transfer-Encoding: base64\nContent-Type: multipart/mixed; boundary=b\n",
         BodyKind::Multipart, false},
        {"Content-Type: multipart/mixed; boundary=b\nContent-Transfer-Encoding: base64\n",
         BodyKind::Multipart, false},
        {"Content-Type: multipart/mixed; boundary=b\nContent-Transfer-Encoding: x-uue\n",
         BodyKind::Multipart, false},
        // Without a usable boundary it is one body, decoded as its encoding says.
        {"Content-Type: multipart/mixed\nContent-Transfer-Encoding: base64\n", BodyKind::Base64,
         false},
        {"Content-Transfer-Encoding: quoted-printable\nContent-Type: multipart/mixed; "
         "boundary=\"\"\n",
         BodyKind::QuotedPrintable, false},
        // A boundary with a control byte is a multipart until the split finds none of its lines.
        {"Content-Type: multipart/mixed; boundary=\"a\x01b\"\n", BodyKind::Multipart, false},
    };
    for (const auto& c : cases) {
        MessageBench bench;
        MessageContext msg;
        parse_fields(bench, msg, c.fields);
        EXPECT_EQ(msg.body_kind, c.kind) << c.fields;
        EXPECT_EQ(msg.uue, c.uue) << c.fields;
    }
}

TEST(EngineHeaderParsers, ContentDispositionReadsTheFileNameAsMailReadersDo) {
    struct Case {
        const char* fields;
        bool attachment;
        std::string display_name;  // "#" stands for the reserved part file's own name
    } cases[] = {
        {"Content-Disposition: attachment; filename=\"Report.Final.DOC\"\n", true,
         "report_final.doc"},
        {"content-disposition:attachment;filename=run.exe\n", true, "run.exe"},
        {"Content-Disposition: attachment;\n\tfilename=\"a b.txt\"\n", true, "a b.txt"},
        {"Content-Disposition:\n attachment;\n filename=\n \"folded.exe\"\n", true, "folded.exe"},
        {"Content-Disposition: attachment; filename = \"blanks.exe\"\n", true, "blanks.exe"},
        {"Content-Disposition: attachment; filename*=UTF-8''%E2%82%ACuro.exe\n", true,
         "\x80uro.exe"},
        {"Content-Disposition: attachment; filename*0=\"par\"; filename*1=\"ts.exe\"\n", true,
         "parts.exe"},
        {"Content-Disposition: attachment; filename=\"=?UTF-8?B?w6R4LmV4ZQ==?=\"\n", true,
         "\xE4x.exe"},
        {"Content-Disposition: inline\n", false, "#"},
        {"Content-Disposition: attachment; filename=\"../../etc/passwd\"\n", true, "passwd"},
        {"Content-Disposition: attachment; filename=\"..\"\n", true, "#"},
        // The first field names the body; a repeated one makes it an attachment whatever the
        // first said, since readers differ on which counts.
        {"Content-Disposition: attachment; filename=first.exe\n"
         "Content-Disposition: attachment; filename=second.txt\n",
         true, "first.exe"},
        {"Content-Disposition: inline\nContent-Disposition: attachment; filename=later.exe\n",
         true, "#"},
        // A disposition type other than inline is an attachment, and its file name counts.
        {"Content-Disposition: form-data; filename=x\n", true, "x"},
        {"Content-Disposition: x-unknown\n", true, "#"},
        {"Content-Disposition: \"inline\"\n", true, "#"},
        // An attachment disposition makes the body an attachment, named or not; the name falls
        // back to the Content-Type's, whichever field comes first.
        {"Content-Disposition: attachment\n", true, "#"},
        {"Content-Disposition: attachment\nContent-Type: application/x-msdownload; "
         "name=\"run.exe\"\n",
         true, "run.exe"},
        {"Content-Type: text/plain; name=\"run.exe\"\nContent-Disposition: attachment\n", true,
         "run.exe"},
        {"Content-Type: text/plain; name=\"a.txt\"\nContent-Disposition: attachment; "
         "filename=\"b.exe\"\n",
         true, "b.exe"},
        {"Content-Disposition: attachment; filename=\"b.exe\"\nContent-Type: text/plain; "
         "name=\"a.txt\"\n",
         true, "b.exe"},
        {"Content-Disposition: inline\nContent-Type: application/pdf; "
         "name=\"=?UTF-8?B?w6R4LmV4ZQ==?=\"\n",
         true, "\xE4x.exe"},
        // A single body of a type a reader shows as an attachment, or named in its type.
        {"Content-Type: application/octet-stream; name=\"x.exe\"\n", true, "x.exe"},
        {"Content-Type: application/x-msdownload; name*=UTF-8''%E2%82%AC.exe\n", true,
         "\x80.exe"},
        {"Content-Type: image/png\n", true, "#"},
        {"Content-Type: text/plain; name=\"notes.exe\"\n", true, "notes.exe"},
        {"Content-Type: application/pdf; name=\"\"\n", true, "#"},
        // A multipart without a usable boundary is one unstructured body.
        {"Content-Type: multipart/mixed\n", true, "#"},
        {"Content-Type: multipart/mixed; boundary=\"\"\n", true, "#"},
    };
    for (const auto& c : cases) {
        MessageBench bench;
        MessageContext msg;
        parse_fields(bench, msg, c.fields);
        EXPECT_EQ(msg.body_is_attachment, c.attachment) << c.fields;
        ASSERT_FALSE(msg.body_file.empty()) << c.fields;
        EXPECT_TRUE(testing::file_exists(msg.body_file)) << "the part file is reserved";
        EXPECT_TRUE(msg.body_file.ends_with(".ATT")) << msg.body_file;
        EXPECT_EQ(escaped(msg.body_display_name),
                  escaped(c.display_name == "#" ? display_name(msg.body_file) : c.display_name))
            << c.fields;
    }

    for (const char* fields :
         {"Content-Type: text/plain\n",
          // A boundary with a control byte is one reading; the split reads ahead whether the
          // body shows its lines.
          "Content-Type: multipart/mixed; boundary=\"a\x01b\"\n",
          "Content-Type: text/HTML\n", "Content-Type: message/rfc822\n", "Content-Type: bogus\n",
          "Content-Disposition: attachment; filename=x.exe\n"
          "Content-Type: multipart/mixed; boundary=b\n"}) {
        MessageBench bench;
        MessageContext msg;
        parse_fields(bench, msg, fields);
        EXPECT_FALSE(msg.body_is_attachment) << fields;
    }
}

TEST(EngineHeaderParsers, ContentTypeFindsTheBoundaryInTheWholeField) {
    struct Case {
        const char* fields;
        bool multipart;  // or else one unstructured body, an attachment
        std::string boundary;
        bool mixed, digest, scan_body;
    } cases[] = {
        {"Content-Type: multipart/mixed; boundary=\"b1\"\n", true, "--b1", true, false, false},
        {"Content-Type:multipart/alternative;boundary=b2\n", true, "--b2", true, false, false},
        {"Content-Type: multipart/mixed;\n\tboundary=\"b3\"\n", true, "--b3", true, false, false},
        {"Content-Type: multipart/related;\n type=\"text/html\";\n boundary=b4\n", true, "--b4",
         false, false, false},
        {"Content-Type:\n multipart/mixed; boundary=\"value-on-the-next-line\"\n", true,
         "--value-on-the-next-line", true, false, false},
        {"Content-Type: multipart/digest; boundary=d1\n", true, "--d1", false, true, false},
        {"Content-Type: multipart/signed; boundary=s1; protocol=\"x\"\n", true, "--s1", false, true,
         false},
        {"Content-Type: multipart/mixed; boundary=\"q1\"; charset=x\n", true, "--q1", true, false,
         false},
        {"Content-Type: multipart/mixed; boundary=t1   \n", true, "--t1", true, false, false},
        {"Content-Type: multipart/mixed; boundary = \"b1\"\n", true, "--b1", true, false, false},
        {"Content-Type: multipart/mixed; boundary\t=b5 ; x=1\n", true, "--b5", true, false, false},
        {"Content-Type: multipart/mixed; boundary*0=\"pa\"; boundary*1=\"rt\"\n", true, "--part",
         true, false, false},
        {"Content-Type: multipart/mixed; boundary*1=\"rt\"; boundary*0=pa\n", true, "--part", true,
         false, false},
        {"Content-Type: multipart/mixed; boundary*=''%62%36\n", true, "--b6", true, false, false},
        {"Content-Type: multipart/mixed; xboundary=no; boundary=b7\n", true, "--b7", true, false,
         false},
        {"Content-Type: multipart/mixed; x=\"boundary=no\"; boundary=b8\n", true, "--b8", true,
         false, false},
        // The first Content-Type counts.
        {"Content-Type: multipart/mixed; boundary=first\nContent-Type: multipart/mixed; "
         "boundary=second\n",
         true, "--first", true, false, false},
        {"Content-Type: multipart/mixed;\nX-Next: boundary=b\n", false, "", false, false, false},
        {"Content-Type: multipart/mixed;\n", false, "", false, false, false},
        {"Content-Type: multipart/mixed; boundary=\"\"\n", false, "", false, false, false},
        // The split reads the body ahead whether it shows lines of a boundary with a control byte.
        {"Content-Type: multipart/mixed; boundary=\"a\x01b\"\n", true, "--a\x01b", true, false,
         false},
    };
    for (const auto& c : cases) {
        MessageBench bench;
        MessageContext msg;
        parse_fields(bench, msg, c.fields);
        EXPECT_EQ(msg.boundary_table[0], c.boundary) << c.fields;
        EXPECT_EQ(msg.multipart_mixed, c.mixed) << c.fields;
        EXPECT_EQ(msg.digest, c.digest) << c.fields;
        EXPECT_EQ(msg.scan_body, c.scan_body) << c.fields;
        EXPECT_EQ(msg.body_kind == BodyKind::Multipart, c.multipart) << c.fields;
        EXPECT_EQ(msg.body_is_attachment, !c.multipart) << c.fields;
    }
    MessageBench bench;
    MessageContext msg;
    parse_fields(bench, msg, "Content-Type: text/HTML; charset=utf-8\n");
    EXPECT_TRUE(msg.scan_body);
    EXPECT_EQ(msg.body_kind, BodyKind::Plain);
}

TEST(EngineHeaderParsers, HeaderFileKeepsFoldedFieldsByteForByte) {
    MessageBench bench;
    const std::string header =
        "X-QLRcpt-To: joe@example.org\nSubject: folded\n  subject line\n"
        "Content-Type:\n\tmultipart/mixed;\n boundary=\"b1\"  \n"
        "Content-Disposition: inline;\n\tfilename=\"x.txt\"\nX-Last: 1\n";
    MessageContext msg;
    ASSERT_EQ(run_header_pass(bench, msg, header), HeaderOutcome::Process);
    EXPECT_EQ(msg.subject, "folded  subject line");
    EXPECT_EQ(msg.boundary_table[0], "--b1");
    EXPECT_EQ(escaped(testing::read_raw(msg.header_file)),
              escaped(testing::crlf(header) + testing::crlf(
                                                  "\nThis is a multi-part message in MIME format.\n")));

    // A field the nozip command rewrites goes to the header file unfolded, as rewritten.
    MessageBench other;
    MessageContext rewritten;
    ASSERT_EQ(run_header_pass(other, rewritten, "X-QLRcpt-To: joe@example.org\nSubject: nozip\n report\n"),
              HeaderOutcome::Process);
    EXPECT_TRUE(rewritten.nozip);
    EXPECT_EQ(testing::read_raw(rewritten.header_file),
              testing::crlf("X-QLRcpt-To: joe@example.org\nSubject: report\n"));
}

TEST(EngineHeaderParsers, TheFirstRecipientFieldDecides) {
    struct Case {
        const char* what;
        std::string header;
        std::string recipient;
        std::string report;
    } cases[] = {
        {"the host's field first, the sender's later",
         "X-QLRcpt-To: joe@example.org\nFrom: ann@outside.example\nX-QLRcpt-To: boss@outside.example\n",
         "joe@example.org", "X-To: joe@example.org\r\nFrom: ann@outside.example\r\n"},
        {"a To line before it is replaced",
         "To: <kim@example.org>\nX-QLRcpt-To: joe@example.org\nx-qlrcpt-to: boss@outside.example\n",
         "joe@example.org", "To: kim@example.org\r\nX-To: joe@example.org\r\n"},
        {"folded", "X-QLRcpt-To:\n joe@example.org\n", "joe@example.org",
         "X-To: joe@example.org\r\n"},
        {"a folded To field", "To: Joe Miller\n <joe@example.org>\n", "joe@example.org",
         "To: joe@example.org\r\n"},
        {"a Received line behind a field's first line",
         "Received: from a (helo <x>)\n\tby b for <kim@example.org>; Tue\n", "kim@example.org",
         "To: kim@example.org\r\n"},
    };
    for (const auto& c : cases) {
        MessageBench bench;
        MessageContext msg;
        ASSERT_EQ(run_header_pass(bench, msg, c.header), HeaderOutcome::Process) << c.what;
        EXPECT_EQ(msg.recipient, c.recipient) << c.what;
        EXPECT_FALSE(msg.goes_outside) << c.what;
        EXPECT_EQ(escaped(bench.report()), escaped(c.report)) << c.what;
    }
}

TEST(EngineHeaderParsers, SenderAndRecipientForms) {
    struct Sender {
        std::string from_value;
        std::string address;
    } senders[] = {
        {"\"Miller, Ann\" <ann@example.net>", "ann@example.net"},
        {"Ann Miller <ann@example.net>", "ann@example.net"},
        {"ann@example.net (Ann Miller)", "ann@example.net"},
        {"ann @ example.net", "ann@example.net"},
        {"\"<boss@example.org>\" <ann@example.net>", "ann@example.net"},
        {"<ann@example.net> trailing", "ann@example.net"},
        {std::string(300, 'a') + "@example.net", std::string(199, 'a')},
    };
    for (const auto& c : senders)
        EXPECT_EQ(sender_address(c.from_value), c.address) << c.from_value;

    struct Received {
        const char* line;
        std::optional<std::string> recipient;
    } received[] = {
        {"Received: from a by b for <kim@example.org>; Tue", "kim@example.org"},
        {"\tid 12 for <kim@example.org>", "kim@example.org"},
        {"Received: from a (helo <x>) for <kim@example.org>", std::nullopt},
        {"<kim@example.org>", std::nullopt},
        {"r<kim@example.org>", std::nullopt},
        {"for <kim@example.org", ""},
        {"> for <kim@example.org", ""},
    };
    for (const auto& c : received) EXPECT_EQ(recipient_after_for(c.line), c.recipient) << c.line;
}

TEST(EngineHeaderParsers, LocalDomains) {
    MessageBench bench;
    struct Case {
        const char* address;
        bool outside;
    } cases[] = {
        {"joe@example.org", false},       {"JOE@EXAMPLE.ORG", false},
        {"joe@mail.example.org", false},  {"joe@translated.example", false},
        {"joe@alias.example", true},      {"joe@sister.example", false},
        {"joe@sub.example.org", true},    {"joe@outside.example", true},
        {"postmaster", false},            {"joe@", true},
        {"joe@x@example.org", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(address_goes_outside(bench.run, c.address), c.outside) << c.address;

    std::filesystem::remove(bench.host_dir + "/translat.dat");
    EXPECT_FALSE(domain_in_translat(bench.run, "translated.example")) << "no table, no alias";
    EXPECT_EQ(bench.report(), "") << "a missing table is no error";
}

// The host's domain files changed between two addresses (replaced by rename, as the host writes
// them, or rewritten in place to another size): the next address is judged by the files as they
// are then, also when the engine's copy of them is one only a stat can find out of date.
TEST(EngineHeaderParsers, LocalDomainsFollowChangesOfTheHostsDomainFiles) {
    MessageBench bench;
    const std::string translat = bench.host_dir + "/translat.dat";
    const std::string domains = bench.host_dir + "/domains.dat";
    const auto replace = [&](const std::string& path, std::string_view bytes) {
        write_raw(bench.root / "new", bytes);
        std::filesystem::rename(bench.root / "new", path);
    };
    const std::vector<std::string> kDomains = {"translated.example", "renamed.example",
                                               "longer.example.net", "sister.example",
                                               "other.example"};
    struct Step {
        const char* what;
        const std::string& file;  // the file the step changes
        std::function<void()> change;
        std::vector<std::string> local;  // those of kDomains that are local after it
    } steps[] = {
        {"translat.dat replaced by rename", translat,
         [&] { replace(translat, "alias.example=@renamed.example\r\n"); },
         {"renamed.example", "sister.example"}},
        {"translat.dat rewritten in place, longer", translat,
         [&] { write_raw(translat, "# aliases\r\nalias.example=longer.example.net\r\n"); },
         {"longer.example.net", "sister.example"}},
        {"translat.dat rewritten in place, shorter", translat,
         [&] { write_raw(translat, "a=renamed.example\r\n"); },
         {"renamed.example", "sister.example"}},
        {"translat.dat removed", translat, [&] { std::filesystem::remove(translat); },
         {"sister.example"}},
        {"domains.dat replaced by rename", domains,
         [&] { replace(domains, "[other.example]\r\nPostmaster=postmaster\r\n"); },
         {"other.example"}},
        {"domains.dat rewritten in place, longer", domains,
         [&] {
             write_raw(domains,
                       "[other.example]\r\n[sister.example]\r\nPostmaster=postmaster\r\n");
         },
         {"sister.example", "other.example"}},
        {"domains.dat removed", domains, [&] { std::filesystem::remove(domains); }, {}},
    };
    const auto expect_local = [&](const std::vector<std::string>& local) {
        for (const std::string& domain : kDomains)
            EXPECT_EQ(is_local_domain(bench.run, domain),
                      std::find(local.begin(), local.end(), domain) != local.end())
                << domain;
    };
    std::vector<std::string> local = {"translated.example", "sister.example"};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Both files read once the clock has left the tick of the last change of the one that
        // changes next: a copy of it that only a stat can find out of date.
        wait_past_last_change(step.file);
        expect_local(local);
        step.change();
        expect_local(step.local);
        local = step.local;
    }
    EXPECT_EQ(bench.report(), "") << "a missing file is no error";
}

// A translat.dat that is there and cannot be read is reported, also where the engine holds a copy
// of the file it read before.
TEST(EngineHeaderParsers, ATranslationTableThatCannotBeReadIsReported) {
    const struct Case {
        const char* what;
        std::function<void(const std::string& path)> make;
    } cases[] = {
        {"a directory", [](const std::string& path) { std::filesystem::create_directory(path); }},
        {"a socket, which no open reads",
         [](const std::string& path) {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             ASSERT_LT(path.size(), sizeof address.sun_path) << path;
             std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
             const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             ASSERT_GE(fd, 0);
             EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         }},
        {"a link that leads nowhere",
         [](const std::string& path) {
             std::filesystem::create_symlink(path + ".gone", path);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MessageBench bench;
        const std::string translat = bench.host_dir + "/translat.dat";
        wait_past_last_change(translat);
        ASSERT_TRUE(domain_in_translat(bench.run, "translated.example"));
        std::filesystem::remove(translat);
        c.make(translat);
        EXPECT_FALSE(domain_in_translat(bench.run, "translated.example"));
        EXPECT_EQ(bench.report(), "Unable to open " + translat + "\r\n!");
    }
}

TEST(EngineHeaderParsers, HeaderReaderKnowsWhereALongLineWasCut) {
    MessageBench bench;
    const std::string exact(990, 'e');
    const std::string longer = std::string(990, 'a') + std::string(990, 'b') + "tail";
    testing::write_raw(bench.root / "lines", exact + "\r\n" + longer + "\r\nlast");
    auto in = platform::TextStream::open(bench.root / "lines", platform::TextStream::Mode::Read);
    ASSERT_TRUE(in.ok());
    HeaderReader reader(in.value());
    struct Piece {
        std::string text;
        bool cut, continues;
    } expected[] = {
        {exact, false, false},
        {std::string(990, 'a'), true, false},
        {std::string(990, 'b'), true, true},
        {"tail", false, true},
        {"last", false, false},
    };
    std::string line;
    for (const auto& p : expected) {
        ASSERT_TRUE(reader.next(line));
        EXPECT_EQ(line, p.text);
        EXPECT_EQ(reader.cut(), p.cut) << p.text.substr(0, 8);
        EXPECT_EQ(reader.continues(), p.continues) << p.text.substr(0, 8);
    }
    EXPECT_FALSE(reader.next(line));
}

// The pieces a reader that takes one character at a time gives: a piece ends at CR or LF
// (CR LF reads as one LF in text mode) or after `limit` characters, where a line end right behind
// it still belongs to it; with end_text the text stops at a NUL.
std::vector<std::string> pieces_one_by_one(platform::TextStream& in, std::size_t limit,
                                           NulBytes nul) {
    std::vector<std::string> out;
    for (;;) {
        std::string line;
        std::size_t count = 0;
        bool nul_seen = false, ended = false;
        int c = 0;
        while (count < limit && (c = in.get()) >= 0 && c != '\n' && c != '\r') {
            if (c == 0 && nul == NulBytes::end_text) nul_seen = true;
            if (!nul_seen) line += static_cast<char>(c);
            ++count;
        }
        if (c < 0 && count == 0) return out;
        if (count == limit && (c = in.get()) >= 0 && c != '\n' && c != '\r') {
            in.seek(in.tell() - 1);
            ended = true;
        }
        out.push_back(line + (ended ? "|cut" : ""));
    }
}

TEST(EngineHeaderParsers, HeaderReaderGivesThePiecesOfAReaderOfOneCharacterAtATime) {
    MessageBench bench;
    // Line ends of every kind, NULs and long lines, laid so that pieces, line ends and CR LF
    // pairs fall on both sides of the stream's 64 KiB buffer edges.
    std::mt19937 random(25);
    const std::string kinds[] = {"\r\n", "\n", "\r", std::string("a\0b", 3), "x"};
    std::string raw;
    while (raw.size() < 3 * 64 * 1024) {
        const std::size_t length = random() % 3 == 0 ? 985 + random() % 12 : random() % 200;
        raw += std::string(length, static_cast<char>('a' + random() % 26));
        raw += kinds[random() % 5];
    }
    raw.insert(64 * 1024 - 1, "\r\n");  // a CR LF across the first buffer edge
    testing::write_raw(bench.root / "lines", raw);
    for (const NulBytes nul : {NulBytes::end_text, NulBytes::kept}) {
        auto a = platform::TextStream::open(bench.root / "lines", platform::TextStream::Mode::Read);
        auto b = platform::TextStream::open(bench.root / "lines", platform::TextStream::Mode::Read);
        ASSERT_TRUE(a.ok() && b.ok());
        HeaderReader reader(a.value(), bounds::kMessageLine, nul);
        std::vector<std::string> pieces;
        for (std::string line; reader.next(line);)
            pieces.push_back(line + (reader.cut() ? "|cut" : ""));
        const std::vector<std::string> expected =
            pieces_one_by_one(b.value(), bounds::kMessageLine, nul);
        ASSERT_EQ(pieces.size(), expected.size());
        for (std::size_t i = 0; i < pieces.size(); ++i)
            ASSERT_EQ(pieces[i], expected[i]) << "piece " << i;
    }
}

TEST(EngineHeaderParsers, HeaderFileKeepsLongLinesWhole) {
    MessageBench bench;
    const std::string header = "X-QLRcpt-To: joe@example.org\r\nX-Exact: " + std::string(981, 'e') +
                               "\r\nX-Longer: " + std::string(1990, 'l') +
                               "\r\nSubject: " + std::string(2000, 's') + "\r\n";
    const std::string claimed = bench.claim("QL1", header + "\r\nbody\r\n");
    MessageContext msg;
    ASSERT_EQ(header_pass(bench.run, msg, claimed, "X-QLRcpt-To").outcome,
              HeaderOutcome::Process)
        << "a line of exactly 990 characters does not end the header";
    EXPECT_EQ(msg.subject, std::string(346, 's') + "...");
    EXPECT_EQ(testing::read_raw(msg.header_file), header);
}

}  // namespace
}  // namespace engine
