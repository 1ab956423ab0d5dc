// The second view in-process: how it holds a decoded part against the split's attachment files.
// A message of base64 attachments of sizes on both sides of what the second view holds in
// memory, beside split files that hold the same bytes, differ early, in the held stretch, behind
// it or in the last byte, or are one byte shorter or longer. A .MV2 file is written exactly
// where no known file holds the part's bytes, and then it holds them whole. The views disagree
// on the parts only where the split has no part file in a part's stretch; other bytes there
// are a decoding of their own, scanned beside the split's.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base64_lines.h"
#include "engine/scan/second_view.h"
#include "message_bench.h"

namespace engine {
namespace {

using testing::read_raw;
using testing::write_raw;

// What the second view holds in memory before it compares a part as it comes.
constexpr std::size_t kHeld = 64 * 1024;

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(gen() % 256);
    return bytes;
}

// The ways a message reads apart, one a line, for a failure's message.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

std::string flipped_at(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
    return bytes;
}

// A multipart message of a text part and one base64 attachment per entry of `parts`.
std::string message_of(const std::vector<std::string>& parts) {
    std::string m =
        "From: a@elsewhere.example\r\nTo: joe@example.org\r\nSubject: Files\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
        "--b1\r\nContent-Type: text/plain\r\n\r\nSee the files.\r\n";
    for (std::size_t i = 0; i < parts.size(); ++i)
        m += "--b1\r\nContent-Type: application/octet-stream; name=\"f" + std::to_string(i) +
             ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + testing::base64_lines(parts[i]);
    return m + "--b1--\r\n";
}

struct Case {
    const char* what;
    std::vector<std::string> parts;        // the message's attachments
    std::vector<std::string> split_files;  // the split's attachment files, in this order
    std::vector<std::string> written;      // the bytes of the .MV2 files expected, in order
    // The split's files stand for a stretch of the message the parts do not lie in (the same
    // bytes elsewhere, as a copy in an enclosed message); else for the whole message.
    bool elsewhere = false;
};

std::vector<Case> cases() {
    const std::string small = random_bytes(1000, 1);
    const std::string large = random_bytes(3 * kHeld + 123, 2);
    const std::string held_exactly = random_bytes(kHeld, 3);
    const std::string one_more = random_bytes(kHeld + 1, 4);
    return {
        {"small, the same bytes", {small}, {small}, {}},
        {"small, another byte", {small}, {flipped_at(small, 500)}, {small}},
        {"small, no split file", {small}, {}, {small}},
        {"small, the same bytes in another stretch", {small}, {small}, {small}, true},
        {"large, the same bytes in another stretch", {large}, {large}, {large}, true},
        {"as much as is held, the same bytes", {held_exactly}, {held_exactly}, {}},
        {"one byte more than is held, the same bytes", {one_more}, {one_more}, {}},
        {"one byte more than is held, its last byte differs", {one_more},
         {flipped_at(one_more, kHeld)}, {one_more}},
        {"large, the same bytes", {large}, {large}, {}},
        {"large, differs in the held stretch", {large}, {flipped_at(large, 10)}, {large}},
        {"large, differs behind the held stretch", {large}, {flipped_at(large, 2 * kHeld + 7)},
         {large}},
        {"large, differs in its last byte", {large}, {flipped_at(large, large.size() - 1)},
         {large}},
        {"large, the split's file is a byte shorter", {large},
         {large.substr(0, large.size() - 1)}, {large}},
        {"large, the split's file is a byte longer", {large}, {large + "x"}, {large}},
        {"large, the second of two alike files holds it", {large},
         {flipped_at(large, 2 * kHeld), large}, {}},
        {"large, two alike files that both differ late", {large},
         {flipped_at(large, 2 * kHeld), flipped_at(large, 3 * kHeld)}, {large}},
        {"large, twice in the message, no split file", {large, large}, {}, {large}},
        {"small and large beside each other, split holds both", {small, large}, {large, small},
         {}},
    };
}

TEST(EngineSecondView, APartIsWrittenExactlyWhereNoKnownFileHoldsItsBytes) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        testing::MessageBench bench;
        MessageContext msg;
        const std::string message = message_of(c.parts);
        msg.queue_file = bench.claim("QL1", message);
        for (std::size_t i = 0; i < c.split_files.size(); ++i) {
            const std::string path = bench.work_dir + "/" + std::to_string(100 + i) + ".ATT";
            write_raw(path, c.split_files[i]);
            Segment& s = add_segment(msg, path, SegmentType::PartBody, SegmentKind::Base64, true,
                                     "f" + std::to_string(i) + ".bin", false);
            s.source_begin = 0;
            s.source_end = c.elsewhere ? 1 : static_cast<std::int64_t>(message.size()) + 100;
        }
        auto view = read_second_view(bench.run, msg);
        ASSERT_TRUE(view.ok()) << view.error().text;
        EXPECT_EQ(view.value().attachments, static_cast<int>(c.parts.size()));
        EXPECT_EQ(view.value().read_apart.empty(), !c.split_files.empty() && !c.elsewhere)
            << joined(view.value().read_apart);
        ASSERT_EQ(view.value().files.size(), c.written.size());
        for (std::size_t i = 0; i < c.written.size(); ++i) {
            const std::string& file = view.value().files[i];
            EXPECT_TRUE(file.ends_with(kSecondViewExtension)) << file;
            EXPECT_TRUE(read_raw(file) == c.written[i]) << file << " holds the part whole";
        }
        // The split's files are left as they were.
        for (std::size_t i = 0; i < c.split_files.size(); ++i)
            EXPECT_TRUE(read_raw(bench.work_dir + "/" + std::to_string(100 + i) + ".ATT") ==
                        c.split_files[i]);
    }
}

// Many parts of one size, each split file standing for the stretch of its own part: a part is
// held only by a file whose stretch it lies in, wherever in the list that file stands.
TEST(EngineSecondView, APartIsHeldOnlyByTheSplitFileOfItsOwnStretch) {
    std::vector<std::string> parts;
    for (unsigned i = 0; i < 40; ++i) parts.push_back(random_bytes(300, 10 + i));
    const std::string message = message_of(parts);
    // Where each part's encoded lines lie in the message.
    std::vector<std::pair<std::int64_t, std::int64_t>> stretches;
    for (const std::string& p : parts) {
        const std::string encoded = testing::base64_lines(p);
        const auto at = static_cast<std::int64_t>(message.find(encoded));
        ASSERT_GE(at, 0);
        stretches.push_back({at, at + static_cast<std::int64_t>(encoded.size())});
    }
    struct Row {
        const char* what;
        std::size_t shift;  // split file i holds part i + shift (of the list, round)
        std::size_t written;
    } rows[] = {
        {"each file holds its own part", 0, 0},
        {"each file holds its neighbour's part", 1, parts.size()},
        {"each file holds a far part", parts.size() / 2, parts.size()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        testing::MessageBench bench;
        MessageContext msg;
        msg.queue_file = bench.claim("QL1", message);
        // Added last part first: the index does not rest on the order of the segments.
        for (std::size_t n = parts.size(); n-- > 0;) {
            const std::string path = bench.work_dir + "/" + std::to_string(100 + n) + ".ATT";
            write_raw(path, parts[(n + row.shift) % parts.size()]);
            Segment& s = add_segment(msg, path, SegmentType::PartBody, SegmentKind::Base64, true,
                                     "f" + std::to_string(n) + ".bin", false);
            s.source_begin = stretches[n].first;
            s.source_end = stretches[n].second;
        }
        auto view = read_second_view(bench.run, msg);
        ASSERT_TRUE(view.ok()) << view.error().text;
        EXPECT_EQ(view.value().files.size(), row.written);
        // Every part lies where the split has a part file: the views agree on the parts.
        EXPECT_TRUE(view.value().read_apart.empty()) << joined(view.value().read_apart);
    }
}

// A Content-* field that reads otherwise with its encoded words decoded makes the message read
// more than one way; encoded words where readers decode them alike (names) do not.
TEST(EngineSecondView, AFieldThatReadsOtherwiseDecodedReadsApart) {
    const struct Row {
        const char* fields;
        bool apart;
    } rows[] = {
        {"Content-Type: =?us-ascii?Q?multipart/mixed;_boundary=3D\"b1\"?=\r\n", true},
        {"Content-Type: =?us-ascii?Q?application/octet-stream?=\r\n", true},
        {"Content-Type: application/octet-stream; name=\"=?UTF-8?B?w6l0w6kuZGF0?=\"\r\n", false},
        {"Content-Type: application/octet-stream;\r\n name==?UTF-8?Q?a.dat?=\r\n", false},
        {"Content-Type: text/plain\r\nContent-Transfer-Encoding: =?us-ascii?Q?base64?=\r\n", true},
        {"Content-Type: application/octet-stream\r\n"
         "Content-Disposition: =?us-ascii?Q?attachment;_filename=3Drun.vbs?=\r\n", true},
        {"Content-Type: application/octet-stream\r\n"
         "Content-Disposition: attachment; filename=\"=?UTF-8?B?w6l0w6kuZGF0?=\"\r\n", false},
        {"Content-Type: text/plain; charset=\"=?x\"\r\n", false},
        {"Content-Type: application/octet-stream;=?UTF-8?B?bmFtZT0icnVuLnZicyI=?=\r\n", true},
        {"Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\""
         "=?iso-8859-1?Q?=3D=3FUTF=2D8=3FQ=3Fnotes=3F=3D?=\"\r\n", false},
        {"Subject: =?us-ascii?Q?Content-Type:_multipart/mixed?=\r\nContent-Type: text/plain\r\n",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fields);
        testing::MessageBench bench;
        MessageContext msg;
        msg.queue_file = bench.claim(
            "QL1", std::string("From: a@elsewhere.example\r\nTo: joe@example.org\r\n"
                               "MIME-Version: 1.0\r\n") +
                       row.fields + "\r\n--b1\r\nContent-Type: text/plain\r\n\r\nHi\r\n--b1--\r\n");
        auto view = read_second_view(bench.run, msg);
        ASSERT_TRUE(view.ok()) << view.error().text;
        // No split ran: the attachments lie where it has no part, which is a reason of its own.
        const auto& apart = view.value().read_apart;
        EXPECT_EQ(std::any_of(apart.begin(), apart.end(),
                              [](const std::string& why) {
                                  return why.find("encoded words") != std::string::npos;
                              }),
                  row.apart)
            << joined(apart);
    }
}

}  // namespace
}  // namespace engine
