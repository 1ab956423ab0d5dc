// The body split's part files held byte for byte against an independent decoder: python3's
// email package (engine/tests/mime_parts.py, run as a process) decodes every leaf part of the
// same message. Base64 comes in the forms mailers write it (lines of 76, an unpadded last line
// with a trailing blank before the boundary, one line far longer than the line reader's limit,
// blanks behind every line, no data at all); binary parts carry NUL bytes, high bytes and lines
// longer than the limit. Quoted-printable parts are compared after the split's own
// normalisation: CR LF line ends, no blanks at a line's end, no line end at the end. Parts hide
// behind an inner multipart that is never closed, attachments come without a usable name, and a
// first part that is no text is an attachment, not the text part.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/split/body_split.h"
#include "engine/header/header_pass.h"
#include "engine/mailgen/base64.h"
#include "message_bench.h"
#include "platform/process.h"
#include "test_support.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::read_raw;
using testing::write_raw;

constexpr const char* kPython = "/usr/bin/python3";
constexpr std::string_view kCrLf = "\r\n";

enum class Compare {
    exact,
    qp_normalised,
    // A single body's file holds its lines joined by CR LF, without the message's last line end.
    without_last_line_end,
};

std::string random_bytes(std::mt19937& gen, std::size_t n) {
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(gen() % 256);
    return bytes;
}

// Bytes a raw part can carry through a line-based split: no CR or LF of their own, but CR LF
// line ends, one line longer than the line reader's limit, NUL and high bytes.
std::string binary_lines(std::mt19937& gen, std::size_t n) {
    std::string bytes;
    while (bytes.size() < n) {
        const std::size_t line = bytes.empty() ? 2500 : 1 + gen() % 120;
        for (std::size_t i = 0; i < line; ++i) {
            char c = static_cast<char>(gen() % 256);
            if (c == '\r' || c == '\n') c = '\0';
            bytes += c;
        }
        bytes += kCrLf;
    }
    bytes.resize(bytes.size() - kCrLf.size());
    return bytes;
}

enum class Base64Form { lines_of_76, unpadded_blank_at_end, one_long_line, blanks_behind_lines };

std::string base64_text(std::string_view bytes, Base64Form form) {
    std::string all(mailgen::base64_block_size(bytes.size()), '\0');
    all.resize(mailgen::base64_encode_block(bytes, all));
    if (form == Base64Form::one_long_line) return all;
    if (form == Base64Form::unpadded_blank_at_end) all.erase(all.find_last_not_of('=') + 1);
    std::string text;
    for (std::size_t at = 0; at < all.size(); at += mailgen::kBase64LineChars) {
        if (at > 0) text += kCrLf;
        text += all.substr(at, mailgen::kBase64LineChars);
        if (form == Base64Form::blanks_behind_lines) text += " \t ";
    }
    if (form == Base64Form::unpadded_blank_at_end) text += " ";
    return text;
}

// A MIME part, and how the part file of each of its leaf parts is compared, in message order.
struct Part {
    std::string header;  // its lines, each ended by CR LF
    std::string body;    // without a line end at its end
    std::vector<Compare> leaves{Compare::exact};
};

Part text_part(std::string text) {
    return {"Content-Type: text/plain; charset=us-ascii\r\n", std::move(text)};
}

Part base64_part(std::string_view name, std::string_view bytes, Base64Form form) {
    return {"Content-Type: application/octet-stream; name=\"" + std::string(name) +
                "\"\r\nContent-Transfer-Encoding: base64\r\n",
            base64_text(bytes, form)};
}

Part binary_part(std::string_view name, std::string bytes) {
    return {"Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n"
            "Content-Disposition: attachment; filename=\"" + std::string(name) + "\"\r\n",
            std::move(bytes)};
}

Part qp_part(std::string_view type, std::string text) {
    return {"Content-Type: " + std::string(type) +
                "; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n",
            std::move(text), {Compare::qp_normalised}};
}

// `closed`: the multipart ends with its closing line; otherwise it just stops, and the boundary
// line of one around it ends it.
Part multipart_part(std::string_view subtype, std::string_view boundary,
                    const std::vector<Part>& parts, bool closed = true) {
    Part multipart{"Content-Type: multipart/" + std::string(subtype) + "; boundary=\"" +
                       std::string(boundary) + "\"\r\n",
                   {}, {}};
    for (const Part& p : parts) {
        multipart.body += "--" + std::string(boundary) + "\r\n" + p.header + "\r\n" + p.body + "\r\n";
        multipart.leaves.insert(multipart.leaves.end(), p.leaves.begin(), p.leaves.end());
    }
    if (closed) multipart.body += "--" + std::string(boundary) + "--";
    else multipart.body.resize(multipart.body.size() - kCrLf.size());
    return multipart;
}

constexpr std::string_view kEnvelope =
    "X-QLRcpt-To: joe@example.org\r\nFrom: ann@outside.example\r\nSubject: parts\r\n"
    "MIME-Version: 1.0\r\n";

// The whole message of a top-level part.
std::string message_of(const Part& top) {
    return std::string(kEnvelope) + top.header + "\r\n" + top.body + "\r\n";
}

std::string qp_text() {
    return "Gr=C3=BC=C3=9Fe aus K=C3=B6ln,=20\r\n"
           "a line the sender broke with a soft line break at the end, so that it =\r\n"
           "goes on here =3D one line.\r\n"
           "trailing blanks are dropped   \r\n"
           "<p style=3D\"x\">tab\tinside</p>";
}

// The part files the split made, in list order: the text part (unless it is no leaf) and every
// part body.
std::vector<std::string> part_files(const MessageContext& msg, bool with_text_part) {
    std::vector<std::string> files;
    for (const Segment& s : msg.segments)
        if ((with_text_part && s.type == SegmentType::TextPart) || s.type == SegmentType::PartBody)
            files.push_back(s.file);
    return files;
}

std::string qp_normalised(std::string_view bytes) {
    std::string out;
    std::size_t start = 0;
    while (start <= bytes.size()) {
        std::size_t lf = bytes.find('\n', start);
        if (lf == std::string_view::npos) lf = bytes.size();
        std::string_view line = bytes.substr(start, lf - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::size_t end = line.find_last_not_of(" \t");
        if (!out.empty() || start > 0) out += kCrLf;
        out += line.substr(0, end == std::string_view::npos ? 0 : end + 1);
        start = lf + 1;
    }
    while (out.ends_with(kCrLf)) out.resize(out.size() - kCrLf.size());
    return out;
}

struct Case {
    const char* what;
    Part message;
    // The first stretch is an attachment (the single body, or a first part that is no text):
    // the text part stays empty and is no leaf.
    bool text_part_empty = false;
};

std::vector<Case> cases() {
    std::mt19937 gen(7);
    std::vector<Case> all;
    all.push_back(
        {"multipart/mixed with every form of part",
         multipart_part(
             "mixed", "mix",
             {text_part("Hello,\r\nthe files are attached.\r\n"),
              base64_part("lines.bin", random_bytes(gen, 5000), Base64Form::lines_of_76),
              base64_part("unpadded.bin", random_bytes(gen, 1001), Base64Form::unpadded_blank_at_end),
              base64_part("long.bin", random_bytes(gen, 3000), Base64Form::one_long_line),
              base64_part("blanks.bin", random_bytes(gen, 700), Base64Form::blanks_behind_lines),
              base64_part("empty.bin", "", Base64Form::lines_of_76),
              binary_part("raw.bin", binary_lines(gen, 4000)), qp_part("text/html", qp_text())})});

    std::vector<Part> nested{multipart_part(
        "alternative", "alt", {text_part("plain text"), qp_part("text/html", qp_text())})};
    for (std::size_t n : {1, 2, 3, 57, 58}) {
        nested.push_back(base64_part("n" + std::to_string(n) + ".bin", random_bytes(gen, n),
                                     Base64Form::lines_of_76));
        nested.push_back(base64_part("u" + std::to_string(n) + ".bin", random_bytes(gen, n),
                                     Base64Form::unpadded_blank_at_end));
    }
    all.push_back({"nested multipart with short base64 parts", multipart_part("mixed", "outer", nested)});

    all.push_back({"single base64 body with a file name",
                   {"Content-Type: application/pdf; name=\"scan.pdf\"\r\n"
                    "Content-Transfer-Encoding: base64\r\n"
                    "Content-Disposition: attachment; filename=\"scan.pdf\"\r\n",
                    base64_text(random_bytes(gen, 20000), Base64Form::lines_of_76)},
                   true});
    Part blob = binary_part("blob.bin", binary_lines(gen, 6000));
    blob.leaves = {Compare::without_last_line_end};
    all.push_back({"single binary body with a file name", blob, true});

    // The delimiter of the outer multipart ends the inner one, whose closing line never comes.
    const Part unclosed = multipart_part(
        "mixed", "inner",
        {text_part("inner text"),
         base64_part("inner.bin", random_bytes(gen, 900), Base64Form::lines_of_76)},
        false);
    all.push_back({"inner multipart that is never closed",
                   multipart_part("mixed", "outer",
                                  {text_part("see the files"), unclosed,
                                   base64_part("behind.exe", random_bytes(gen, 1500),
                                               Base64Form::lines_of_76),
                                   multipart_part("alternative", "alt",
                                                  {text_part("last, never closed either")},
                                                  false)})});

    Part no_name = base64_part("", random_bytes(gen, 400), Base64Form::lines_of_76);
    Part dots = binary_part("...", binary_lines(gen, 300));
    all.push_back({"attachments without a usable name",
                   multipart_part("mixed", "n", {text_part("nameless"), no_name, dots})});

    Part first = base64_part("", random_bytes(gen, 700), Base64Form::lines_of_76);
    first.header =
        "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n";
    all.push_back({"first part that is no text",
                   multipart_part("mixed", "f", {first, text_part("the text comes second")}),
                   true});
    return all;
}

// The decoded payloads of the message's leaf parts, as python3's email package gives them.
std::vector<std::string> python_leaves(const std::string& message, const std::string& out_dir) {
    fs::create_directories(out_dir);
    const std::string script = std::string(VARNHOLT_SOURCE_DIR) + "/engine/tests/mime_parts.py";
    std::string error;
    EXPECT_EQ(platform::run_and_wait({kPython, script, message, out_dir}, {}, &error), 0) << error;
    std::vector<std::string> leaves;
    for (int n = 0; fs::exists(out_dir + "/" + std::to_string(n) + ".bin"); ++n)
        leaves.push_back(read_raw(out_dir + "/" + std::to_string(n) + ".bin"));
    return leaves;
}

TEST(EngineSplitPython, PartFilesEqualWhatPythonsEmailPackageDecodes) {
    ASSERT_TRUE(fs::exists(kPython));
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        testing::MessageBench bench;
        const std::string text = message_of(c.message);
        const std::string claimed = bench.claim("QL1", text);
        const std::string copy = bench.root / "message.eml";
        write_raw(copy, text);
        MessageContext msg;
        ASSERT_EQ(header_pass(bench.run, msg, claimed,
                              recipient_header_name(bench.run)).outcome,
                  HeaderOutcome::Process);
        ASSERT_FALSE(split_body(bench.run, msg).has_value());

        const std::vector<std::string> files = part_files(msg, !c.text_part_empty);
        const std::vector<std::string> expected = python_leaves(copy, bench.root / "python");
        ASSERT_EQ(files.size(), expected.size());
        ASSERT_EQ(expected.size(), c.message.leaves.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string actual = read_raw(files[i]);
            std::string python = expected[i];
            if (c.message.leaves[i] == Compare::without_last_line_end && python.ends_with(kCrLf))
                python.resize(python.size() - kCrLf.size());
            if (c.message.leaves[i] != Compare::qp_normalised) {
                EXPECT_TRUE(actual == python) << "leaf " << i << ": " << actual.size()
                                              << " bytes split, " << python.size()
                                              << " bytes from python";
            } else {
                EXPECT_EQ(qp_normalised(actual), qp_normalised(python)) << "leaf " << i;
            }
        }
    }
}

}  // namespace
}  // namespace engine
