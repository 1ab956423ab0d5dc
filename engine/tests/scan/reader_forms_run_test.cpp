// Forms of mail whose header ends, or whose body decodes, where a mail reader and the split
// once read them apart, through the built engine with the antivirus engine of the build and the
// real mail sender. Each form is a fixture in tests/data/reader_forms/ (its content and its name
// left as placeholders, so that no file of the tree holds the test virus) built three times and
// all run in one pass: with the test virus, with a harmless script under a forbidden name, and
// clean (the control). Python's email package (default and compat32 policies) finds neither the
// virus nor a forbidden name in a delivered message; no message is lost (each is delivered, or
// in the quarantine directory as it came); the report says why; the control comes back byte for
// byte.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline_fixture.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::base64_lines;
using testing::eicar;
using testing::file_exists;
using testing::read_raw;
using testing::visible;

// The fixture's text with its placeholders filled: @BYTES@ the content, @BYTES64@ its base64
// lines (without the last line end), @NAME@ the file name.
std::string filled(std::string text, const std::string& bytes, const std::string& name) {
    std::string encoded = base64_lines(bytes);
    encoded.resize(encoded.size() - 2);
    const std::pair<std::string_view, const std::string*> fills[] = {
        {"@BYTES64@", &encoded}, {"@BYTES@", &bytes}, {"@NAME@", &name}};
    for (const auto& [mark, value] : fills)
        for (std::size_t at = text.find(mark); at != std::string::npos;
             at = text.find(mark, at + value->size()))
            text.replace(at, mark.size(), *value);
    return text;
}

std::string fixture(const std::string& name) {
    return read_raw(std::string(VARNHOLT_SOURCE_DIR) + "/engine/tests/data/reader_forms/" + name +
                    ".eml");
}

// A name the rules forbid (*.vbs), as a reader shows it: without control bytes and without the
// blanks and dots a file system drops from a name's end.
bool forbidden_name(const std::string& name) {
    std::string kept;
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            kept += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!kept.empty() && (kept.back() == ' ' || kept.back() == '.')) kept.pop_back();
    return kept.ends_with(".vbs");
}

class ReaderFormsRun : public testing::PipelineRuns {
protected:
    void SetUp() override {
        PipelineRuns::SetUp();
        warning_sections({"VirusWarningToAdmin", "AttachmentRemovedWarningToAdmin"});
        set("General", "AttachmentsNotAllowed", "*.vbs");
    }
};

constexpr const char* kRemoved = "Moving infected file ";
constexpr const char* kRawToo =
    "A body whose transfer encoding a reader may not apply is scanned raw as well";
constexpr const char* kEnclosedBody =
    "The body of an enclosed message is scanned as its header says as well";
constexpr const char* kEnclosedMessage =
    "An enclosed message with a header that ends without an empty line is scanned with one as well";
constexpr const char* kDecodedToo =
    "A multipart without a part is scanned decoded as its transfer encoding says as well";

TEST_F(ReaderFormsRun, WhatAReaderShowsIsScannedWhereverItsHeaderEndsAndHoweverItDecodes) {
    const struct Case {
        const char* fixture;
        // A line of the infected message's report section that says why it was not delivered
        // as it came; nothing where the form carries no content.
        const char* why;
        // The form names its attachment: the forbidden name is in the report too.
        bool named = true;
        // The readers disagree on the message (the second view reads the enclosed header past
        // the line where python ends it, a second Content-Type in it): even the clean message
        // is quarantined whole as one that reads more than one way.
        bool read_apart = false;
    } cases[] = {
        // The header ends at the first line that is neither a field nor a continuation line.
        {"part-header-without-empty-line", kRemoved},
        {"part-without-header", kRemoved, false},
        {"part-header-ends-at-space-line", kRemoved},
        {"part-header-ends-at-tab-line", kRemoved},
        {"single-body-without-empty-line", kRemoved},
        {"single-raw-body-without-empty-line", kRemoved},
        {"single-body-header-ends-at-space-line", kRemoved},
        {"nested-part-header-without-empty-line", kRemoved},
        {"single-7bit-body-without-empty-line", kRemoved},
        // A message cut inside its header: the piece of a field name left is the body.
        {"header-cut-inside-a-field-name", nullptr},
        // A message that ends inside its header: the body is empty, the name still counts.
        {"header-cut-inside-a-quoted-name", nullptr},
        // The same inside an enclosed message/rfc822 part.
        {"enclosed-header-without-empty-line", kEnclosedBody},
        {"enclosed-header-ends-at-space-line", kEnclosedBody},
        {"enclosed-part-header-without-empty-line", kRemoved},
        {"header-ends-at-blank-line-before-enclosed-attachment", kEnclosedBody},
        // Every message type is an enclosed message (external-body, global, partial too).
        {"enclosed-external-body-header-without-empty-line", kEnclosedBody},
        {"enclosed-global-in-enclosed-header-without-empty-line", kEnclosedBody},
        // An enclosed message whose header is its empty line alone: its body is the rest.
        {"enclosed-message-without-fields", kEnclosedBody, false},
        // A message that is one enclosed message: the antivirus engine reads it with the empty
        // lines put in; its names are read by the same rule.
        {"top-enclosed-header-without-empty-line", kEnclosedMessage, true, true},
        {"top-enclosed-part-header-without-empty-line", kEnclosedMessage},
        {"top-enclosed-in-enclosed-header-without-empty-line", kEnclosedMessage, true, true},
        {"top-partial-text-part-header-without-empty-line", kEnclosedBody, true, true},
        // Every decoding a reader may apply: a transfer encoding it may not apply, raw as well.
        {"x-uuencode-without-begin", kRawToo},
        {"single-x-uuencode-without-begin", kRawToo},
        {"base64-with-comment-over-raw", kRawToo},
        {"single-base64-with-comment-over-raw", kRawToo},
        {"text-part-base64-with-comment-over-raw", kRawToo},
        {"unknown-encoding", kRemoved},
        {"unknown-encoding-base64-prefix", kRawToo},
        {"top-partial-part-base64-over-raw", kRawToo},
        // The first of two transfer encodings of a part in a body that is a message, decoded.
        {"top-external-body-repeated-transfer-encoding", kEnclosedBody},
        // A multipart without a delimiter line is one body, decoded as its header says.
        {"multipart-without-delimiter-base64", kDecodedToo, false},
        {"multipart-without-delimiter-base64-mime-version", kDecodedToo, false},
        // The same where the multipart's Content-Transfer-Encoding follows its Content-Type.
        {"enclosed-multipart-without-delimiter-base64", kDecodedToo, false},
    };
    struct Queued {
        const Case* c;
        std::string variant;
        std::string m;
    };
    std::vector<Queued> queued;
    for (const Case& c : cases) {
        const std::string text = fixture(c.fixture);
        ASSERT_FALSE(text.empty()) << c.fixture;
        queued.push_back({&c, "infected", queue(filled(text, eicar(), "notes.dat"))});
        queued.push_back({&c, "forbidden", queue(filled(text, "WScript.Echo 1", "run.vbs"))});
        queued.push_back({&c, "control", queue(filled(text, "Nothing to see here.", "notes.dat"))});
    }
    claim();
    std::vector<std::string> claimed;
    for (const Queued& q : queued) claimed.push_back(read_raw(q.m + ".MS_"));
    pass(std::chrono::seconds(30) * queued.size());

    for (std::size_t i = 0; i < queued.size(); ++i) {
        const Queued& q = queued[i];
        SCOPED_TRACE(std::string(q.c->fixture) + ", " + q.variant);
        const std::string section = section_of(q.m);
        const std::string name = fs::path(q.m).filename().string() + ".MSG";
        EXPECT_FALSE(file_exists(q.m + ".MS_")) << section;
        if (q.variant == "control" && q.c->read_apart) {
            EXPECT_FALSE(file_exists(q.m + ".MSG")) << section;
            EXPECT_EQ(read_raw(quarantine + "/" + name), claimed[i]) << "as it came\n" << section;
            EXPECT_NE(section.find("reads more than one way"), std::string::npos) << section;
            continue;
        }
        if (q.variant == "control") {
            EXPECT_EQ(read_raw(q.m + ".MSG"), claimed[i]) << section;
            continue;
        }
        if (q.variant == "infected" && q.c->why) {
            EXPECT_NE(section.find(q.c->why), std::string::npos) << section;
        }
        if (q.variant == "forbidden" && q.c->named) {
            // The name as the reader that saw it shows it (a quote left open stays in it).
            const std::size_t reserved = section.find("Reserved Attachment <");
            EXPECT_NE(reserved, std::string::npos) << section;
            EXPECT_NE(section.find("run.vbs>", reserved), std::string::npos) << section;
        }
        if (!file_exists(q.m + ".MSG")) {
            EXPECT_EQ(read_raw(quarantine + "/" + name), claimed[i]) << "as it came\n" << section;
            continue;
        }
        const std::string delivered = read_raw(q.m + ".MSG");
        for (const char* policy : {"default", "compat32"}) {
            for (const auto& leaf : testing::python_leaves(
                     q.m + ".MSG", root / ("leaves-" + std::to_string(i) + policy), policy)) {
                EXPECT_EQ(leaf.payload.find(eicar()), std::string::npos)
                    << policy << "\n" << visible(delivered) << section;
                EXPECT_FALSE(forbidden_name(leaf.name))
                    << policy << " shows " << visible(leaf.name) << "\n" << visible(delivered)
                    << section;
            }
        }
    }
}

}  // namespace
}  // namespace engine
