// Table tests of the header field parsers, the address readers of the header pass and the
// local-domain test, each run on lines as the header pass hands them over.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "engine/content_parsers.h"
#include "engine/header_parsers.h"
#include "engine/header_pass.h"
#include "engine/header_reader.h"
#include "engine/strings.h"
#include "engine/subject_parser.h"
#include "engine/translat.h"
#include "message_bench.h"
#include "segment_trace.h"

namespace engine {
namespace {

using testing::escaped;
using testing::MessageBench;

// What a parser left: the line the header pass then writes, what it wrote to the header file
// itself (line ends shown as LF), and the line the header pass reads next.
struct ParserRun {
    bool accepted = true;
    std::string line;
    std::string header_file;
    std::optional<std::string> next;
};

using Parser = std::function<bool(MessageContext&, std::string&, HeaderIO&)>;

// Runs `parse` on `line`, with `following` (LF-ended lines, written with CR LF) as the rest of
// the message.
ParserRun run_parser(MessageBench& bench, MessageContext& msg, std::string_view line,
                     std::string_view following, const Parser& parse) {
    const std::string message = bench.root / "following";
    const std::string header = bench.root / "header";
    testing::write_raw(message, testing::crlf(following));
    auto in = platform::TextStream::open(message, platform::TextStream::Mode::Read);
    auto out = platform::TextStream::open(header, platform::TextStream::Mode::Write);
    EXPECT_TRUE(in.ok() && out.ok());
    HeaderReader reader(in.value());
    HeaderIO io{reader, out.value(), bench.work_dir};
    ParserRun run;
    run.line = std::string(line);
    run.accepted = parse(msg, run.line, io);
    out->close();
    std::string next;
    if (reader.next(next)) run.next = next;
    std::string written = testing::read_raw(header);
    for (std::size_t at; (at = written.find("\r\n")) != std::string::npos;) written.erase(at, 1);
    run.header_file = written;
    return run;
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
        MessageContext msg;
        for (const std::string& line : c.lines) {
            parse_own_mail_marker(msg, line);
            parse_message_id(msg, line);
        }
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
        std::string line = c.line;
        parse_subject(bench.run, msg, line);
        EXPECT_EQ(msg.subject, c.subject) << c.line;
        EXPECT_EQ(line, c.line_after) << c.line;
        EXPECT_EQ(msg.nozip, c.nozip) << c.line;
        EXPECT_EQ(msg.rebuild_requested, c.nozip) << c.line;
        EXPECT_EQ(msg.own_warning_subject, c.own_warning) << c.line;
        EXPECT_EQ(msg.archive_copy, c.archive) << c.line;
        EXPECT_EQ(bench.report(), "Subject: " + c.subject + "\r\n") << c.line;

        std::string second = "Subject: nozip later";
        parse_subject(bench.run, msg, second);
        EXPECT_EQ(msg.subject, c.subject) << "only the first Subject line counts";
        EXPECT_EQ(second, "Subject: nozip later");
    }
}

TEST(EngineHeaderParsers, ContentTransferEncodingAndContentTypeDecideTheBodyKind) {
    struct Case {
        std::vector<const char*> lines;
        BodyKind kind;
        bool uue;
    } cases[] = {
        {{"Content-Transfer-Encoding: base64"}, BodyKind::Base64, false},
        {{"Content-Transfer-Encoding:Quoted-Printable"}, BodyKind::QuotedPrintable, false},
        {{"Content-Transfer-Encoding: x-uue"}, BodyKind::QuotedPrintable, true},
        {{"Content-Transfer-Encoding: x-uue", "Content-Transfer-Encoding: 8bit"},
         BodyKind::QuotedPrintable, false},
        {{"Content-Transfer-Encoding: 7bit"}, BodyKind::Plain, false},
        {{"Content-Transfer-Encoding: base64", "Content-Type: text/plain"}, BodyKind::Plain, false},
        {{"Content-Type: text/plain", "Content-Transfer-Encoding: base64"}, BodyKind::Base64,
         false},
    };
    for (const auto& c : cases) {
        MessageBench bench;
        MessageContext msg;
        for (const char* line : c.lines) {
            run_parser(bench, msg, line, "", [&](MessageContext& m, std::string& l, HeaderIO& io) {
                return parse_header_line(bench.run, m, l, io);
            });
        }
        EXPECT_EQ(msg.body_kind, c.kind) << c.lines.back();
        EXPECT_EQ(msg.uue, c.uue) << c.lines.back();
    }
}

TEST(EngineHeaderParsers, ContentDispositionReadsTheFileNameOnItsLineOrTheNext) {
    struct Case {
        const char* line;
        const char* following;
        bool attachment;
        std::string display_name;  // "#" stands for the reserved part file's own name
        std::string header_file;
        std::string line_after;
        std::string next;
    } cases[] = {
        {"Content-Disposition: attachment; filename=\"Report.Final.DOC\"", "X-Next: 1\n", true,
         "report_final.doc", "", "Content-Disposition: attachment; filename=\"Report.Final.DOC\"",
         "X-Next: 1"},
        {"content-disposition:attachment;filename=run.exe", "X-Next: 1\n", true, "run.exe", "",
         "content-disposition:attachment;filename=run.exe", "X-Next: 1"},
        {"Content-Disposition: attachment;", "\tfilename=\"a b.txt\"\nX-Next: 1\n", true, "a b.txt",
         "Content-Disposition: attachment;\n", "\tfilename=\"a b.txt\"", "X-Next: 1"},
        {"Content-Disposition: inline", "X-Next: 1\n", false, "#", "",
         "Content-Disposition: inline", "X-Next: 1"},
        {"Content-Disposition: inline", "", false, "#", "", "Content-Disposition: inline", ""},
        {"Content-Disposition: attachment; filename=\"../../etc/passwd\"", "X-Next: 1\n", true,
         "passwd", "", "Content-Disposition: attachment; filename=\"../../etc/passwd\"",
         "X-Next: 1"},
        {"Content-Disposition: attachment; filename=\"..\"", "X-Next: 1\n", true, "#", "",
         "Content-Disposition: attachment; filename=\"..\"", "X-Next: 1"},
    };
    for (const auto& c : cases) {
        MessageBench bench;
        MessageContext msg;
        ParserRun r = run_parser(bench, msg, c.line, c.following,
                                 [&](MessageContext& m, std::string& l, HeaderIO& io) {
                                     parse_content_disposition(bench.run, m, l, io);
                                     return true;
                                 });
        EXPECT_EQ(msg.body_is_attachment, c.attachment) << c.line;
        ASSERT_FALSE(msg.body_file.empty()) << c.line;
        EXPECT_TRUE(testing::file_exists(msg.body_file)) << "the part file is reserved";
        EXPECT_TRUE(msg.body_file.ends_with(".ATT")) << msg.body_file;
        EXPECT_EQ(msg.body_display_name,
                  c.display_name == "#" ? display_name(msg.body_file) : c.display_name)
            << c.line;
        EXPECT_EQ(escaped(r.header_file), escaped(c.header_file)) << c.line;
        EXPECT_EQ(r.line, c.line_after) << c.line;
        EXPECT_EQ(r.next.value_or(""), c.next) << c.line;
    }

    MessageBench bench;
    MessageContext msg;
    run_parser(bench, msg, "Content-Disposition: form-data; filename=x", "",
               [&](MessageContext& m, std::string& l, HeaderIO& io) {
                   parse_content_disposition(bench.run, m, l, io);
                   return true;
               });
    EXPECT_FALSE(msg.body_is_attachment) << "neither attachment nor inline";
    EXPECT_TRUE(msg.body_file.empty());
}

TEST(EngineHeaderParsers, ContentTypeFindsTheBoundaryOnItsLineOrItsContinuationLines) {
    struct Case {
        const char* line;
        const char* following;
        bool accepted;
        std::string boundary;
        bool mixed, digest, scan_body;
        std::string header_file;
        std::string next;
    } cases[] = {
        {"Content-Type: multipart/mixed; boundary=\"b1\"", "X-Next: 1\n", true, "--b1", true, false,
         false, "", "X-Next: 1"},
        {"Content-Type:multipart/alternative;boundary=b2", "X-Next: 1\n", true, "--b2", true, false,
         false, "", "X-Next: 1"},
        {"Content-Type: multipart/mixed;", "\tboundary=\"b3\"\nX-Next: 1\n", true, "--b3", true,
         false, false, "Content-Type: multipart/mixed;\n", "X-Next: 1"},
        {"Content-Type: multipart/related;", " type=\"text/html\";\n boundary=b4\nX-Next: 1\n",
         true, "--b4", false, false, false,
         "Content-Type: multipart/related;\n type=\"text/html\";\n", "X-Next: 1"},
        {"Content-Type: multipart/digest; boundary=d1", "", true, "--d1", false, true, false, "",
         ""},
        {"Content-Type: multipart/signed; boundary=s1; protocol=\"x\"", "", true, "--s1", false,
         true, false, "", ""},
        {"Content-Type: multipart/mixed; boundary=\"q1\"; charset=x", "", true, "--q1", true, false,
         false, "", ""},
        {"Content-Type: multipart/mixed; boundary=t1   ", "", true, "--t1", true, false, false, "",
         ""},
        {"Content-Type: multipart/mixed;", "X-Next: 1\n", false, "", true, false, false,
         "Content-Type: multipart/mixed;\n", ""},
        {"Content-Type: multipart/mixed;", "\n", false, "", true, false, false,
         "Content-Type: multipart/mixed;\n", ""},
        {"Content-Type: multipart/mixed;", "", false, "", true, false, false,
         "Content-Type: multipart/mixed;\n", ""},
        {"Content-Type: multipart/mixed; boundary=\"\"", "", false, "", true, false, false, "", ""},
        {"Content-Type: text/HTML; charset=utf-8", "", true, "", false, false, true, "", ""},
        {"Content-Type: application/pdf; name=x.pdf", "", true, "", false, false, false, "", ""},
    };
    for (const auto& c : cases) {
        MessageBench bench;
        MessageContext msg;
        msg.body_is_attachment = true;
        ParserRun r = run_parser(bench, msg, c.line, c.following,
                                 [&](MessageContext& m, std::string& l, HeaderIO& io) {
                                     return parse_content_type(m, l, io);
                                 });
        EXPECT_EQ(r.accepted, c.accepted) << c.line;
        EXPECT_EQ(msg.boundary_table[0], c.boundary) << c.line;
        EXPECT_EQ(msg.multipart_mixed, c.mixed) << c.line;
        EXPECT_EQ(msg.digest, c.digest) << c.line;
        EXPECT_EQ(msg.scan_body, c.scan_body) << c.line;
        EXPECT_EQ(escaped(r.header_file), escaped(c.header_file)) << c.line;
        EXPECT_EQ(r.next.value_or(""), c.next) << c.line;
        if (c.accepted && !c.boundary.empty()) {
            EXPECT_EQ(msg.body_kind, BodyKind::Multipart) << c.line;
            EXPECT_FALSE(msg.body_is_attachment) << c.line;
        }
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
    std::filesystem::create_directory(bench.host_dir + "/translat.dat");
    EXPECT_FALSE(domain_in_translat(bench.run, "translated.example"));
    EXPECT_EQ(bench.report(), "Unable to open " + bench.host_dir + "/translat.dat\r\n!");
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

TEST(EngineHeaderParsers, HeaderFileKeepsLongLinesWhole) {
    MessageBench bench;
    const std::string header = "X-QLRcpt-To: joe@example.org\r\nX-Exact: " + std::string(981, 'e') +
                               "\r\nX-Longer: " + std::string(1990, 'l') +
                               "\r\nSubject: " + std::string(2000, 's') + "\r\n";
    const std::string claimed = bench.claim("QL1", header + "\r\nbody\r\n");
    MessageContext msg;
    ASSERT_EQ(header_pass(bench.run, msg, claimed, bench.work_dir, "X-QLRcpt-To"),
              HeaderOutcome::Process)
        << "a line of exactly 990 characters does not end the header";
    EXPECT_EQ(msg.subject, std::string(346, 's') + "...");
    EXPECT_EQ(testing::read_raw(msg.header_file), header);
}

}  // namespace
}  // namespace engine
