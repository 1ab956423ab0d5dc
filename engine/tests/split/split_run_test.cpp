// The built engine started as a process over a queue that holds every golden split message: the
// pipeline's split leaves, through its test hook (VARNHOLT_TEST_SPLIT_DIR), the segment list and
// copies of the work files, whose trace must equal the segments of the message's golden trace.
// The scripted fake antivirus engine finds every message clean, so every message comes back to
// the queue byte for byte as it came.
//
// Then the forms of mail that hid a part from the split, each carrying the fake's virus marker
// where a mail reader shows an attachment: the engine must find it, so that no copy it delivers
// holds the marker, neither in its bytes nor in a part python3's email package decodes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "base64_lines.h"
#include "engine_dirs.h"
#include "message_bench.h"
#include "pipeline_fixture.h"
#include "split_traces.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::read_raw;
using testing::write_raw;

std::string unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
    return out;
}

std::vector<std::string_view> fields(std::string_view line, char separator) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        const std::size_t end = line.find(separator, start);
        out.push_back(line.substr(start, end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

// The segment list the hook recorded, its work files named by their copies in `kept`.
SegmentList recorded_segments(const std::string& kept, const std::string& work_dir) {
    SegmentList segments;
    const std::string listing = read_raw(kept + "/segments");
    for (std::string_view line : fields(listing, '\n')) {
        if (line.empty()) continue;
        const auto columns = fields(line, '\t');
        EXPECT_EQ(columns.size(), 3u) << line;
        if (columns.size() != 3) break;
        const auto numbers = fields(columns[0], ' ');
        EXPECT_EQ(numbers.size(), 7u) << line;
        if (numbers.size() != 7) break;
        const auto number = [&](std::size_t i) { return std::stoi(std::string(numbers[i])); };
        Segment s;
        s.type = static_cast<SegmentType>(number(0));
        s.kind = static_cast<SegmentKind>(number(1));
        s.is_attachment = number(2) != 0;
        s.status = static_cast<SegmentStatus>(number(3));
        s.html = number(4) != 0;
        s.tnef = number(5) != 0;
        s.uue = number(6) != 0;
        if (carries_text(s)) {
            s.text = unescaped(columns[1]);
        } else {
            s.file = unescaped(columns[1]);
            if (s.file.starts_with(work_dir + "/")) s.file = kept + s.file.substr(work_dir.size());
        }
        if (columns[2] != "-") s.display_name = unescaped(columns[2].substr(1));
        segments.append(std::move(s));
    }
    return segments;
}

class EngineSplitRun : public testing::EngineDirs {
protected:
    void SetUp() override {
        EngineDirs::SetUp();
        fs::create_directories(program + "/AVPLITE");
        // The fake is built beside the program directory, in build/<preset>/testing/.
        fs::copy_file(fs::path(VARNHOLT_STAGE_DIR).parent_path() / "testing" / "AVPDOS32-fake" /
                          "AVPDOS32.EXE",
                      program + "/AVPLITE/AVPDOS32.EXE");
        write_raw(program + "/AVPLITE/fake.ini", "[Fake]\r\nCode=0\r\n");
    }
};

TEST_F(EngineSplitRun, TheEnginesSplitOfEveryGoldenMessageGivesItsTrace) {
    const std::string kept = root / "split";
    const auto messages = testing::split_trace_messages();
    ASSERT_FALSE(messages.empty());
    std::map<std::string, std::string> queued;  // claimed file name -> message
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::string name = "QL" + std::to_string(100 + i);
        queued[name] = testing::crlf(read_raw(messages[i]));
        write_raw(local_q + "/" + name + ".MS_", queued[name]);
        write_raw(local_q + "/" + name + ".LCK", "");
    }
    const testing::Finished r = run({}, "", {{"VARNHOLT_TEST_SPLIT_DIR", kept}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::string name = "QL" + std::to_string(100 + i);
        SCOPED_TRACE(messages[i].filename().string());
        EXPECT_EQ(read_raw(local_q + "/" + name + ".MSG"), queued[name]) << "given back unchanged";
        const std::string dump = kept + "/" + name + ".MS_";
        const SegmentList segments = recorded_segments(dump, program + "/TEMP");
        std::string trace = "segments:\n" + testing::segment_trace(segments, {dump, local_q},
                                                                   true, true);
        const std::string own_name = "QUEUE/" + name + ".MS_";
        if (const std::size_t at = trace.find(own_name); at != std::string::npos)
            trace.replace(at, own_name.size(), "QUEUE/QL1.MS_");
        const std::string golden = read_raw(fs::path(messages[i]).replace_extension(".trace"));
        EXPECT_EQ(trace, testing::segments_section(golden));
    }
}

constexpr std::string_view kMarker = "FAKE-VIRUS:Split.Hidden";

// The header of a message from outside; `content` is its Content-* lines.
std::string mail_header(const std::string& content) {
    return "X-QLRcpt-To: joe@example.org\r\nFrom: Carol <carol@elsewhere.example>\r\n"
           "Subject: Files\r\nMIME-Version: 1.0\r\n" + content + "\r\n";
}

std::string infected_base64() { return testing::base64_lines("MZ " + std::string(kMarker)); }

struct HiddenPart {
    const char* what;
    std::string message;
};

std::vector<HiddenPart> hidden_parts() {
    const std::string mixed = "Content-Type: multipart/mixed; boundary=\"b\"\r\n";
    const std::string text = "--b\r\nContent-Type: text/plain\r\n\r\nSee the files.\r\n";
    const std::string base64 = "Content-Transfer-Encoding: base64\r\n\r\n";
    const auto with_boundary = [](std::string_view boundary) {
        const std::string b(boundary);
        return mail_header("Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n") +
               "--" + b + "\r\nContent-Type: text/plain\r\n\r\nhello\r\n--" + b +
               "\r\nContent-Type: application/octet-stream; name=\"x.exe\"\r\n\r\nMZ " +
               std::string(kMarker) + "\r\n--" + b + "--\r\n";
    };
    return {
        {"an attachment whose name is empty",
         mail_header(mixed) + text +
             "--b\r\nContent-Type: application/octet-stream; name=\"\"\r\n" + base64 +
             infected_base64() + "--b--\r\n"},
        {"an attachment whose name is dots only",
         mail_header(mixed) + text +
             "--b\r\nContent-Type: application/octet-stream\r\n"
             "Content-Disposition: attachment; filename=\"...\"\r\n" + base64 +
             infected_base64() + "--b--\r\n"},
        {"a first part that is no text",
         mail_header(mixed) + "--b\r\nContent-Type: application/octet-stream\r\n" + base64 +
             infected_base64() + text + "--b--\r\n"},
        {"a part behind an inner multipart that is never closed",
         mail_header(mixed) + text +
             "--b\r\nContent-Type: multipart/alternative; boundary=\"in\"\r\n\r\n"
             "--in\r\nContent-Type: text/plain\r\n\r\ninner text\r\n"
             "--b\r\nContent-Type: application/octet-stream; name=\"tool.exe\"\r\n" + base64 +
             infected_base64() + "--b--\r\n"},
        {"an inner multipart whose boundary never comes",
         mail_header(mixed) + text +
             "--b\r\nContent-Type: multipart/mixed; boundary=\"never\"\r\n\r\n"
             "Content-Type: application/octet-stream; name=\"x.exe\"\r\n\r\nMZ " +
             std::string(kMarker) + "\r\n--b--\r\n"},
        {"a boundary with a NUL", with_boundary(std::string("a\0b", 3))},
        {"a boundary with a control byte", with_boundary("a\x01b")},
        {"a boundary as mailers write it (control)", with_boundary("a-b")},
        {"a single base64 body that is an attachment without a name",
         mail_header("Content-Type: application/octet-stream\r\n"
                     "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment\r\n") +
             infected_base64()},
    };
}

class EngineSplitHiddenParts : public testing::EngineDirs {
protected:
    void SetUp() override {
        EngineDirs::SetUp();
        install_fake("[Fake]\r\nCode=0\r\nInfectedCode=4\r\n");
        fs::create_directories(quarantine);
        set("General", "QuarantineDirectory", quarantine);
    }
    std::string quarantine = root / "Q";
};

TEST_F(EngineSplitHiddenParts, NoDeliveredCopyHoldsTheMarker) {
    const auto cases = hidden_parts();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string name = "QL" + std::to_string(200 + i);
        write_raw(local_q + "/" + name + ".MS_", cases[i].message);
        write_raw(local_q + "/" + name + ".LCK", "");
    }
    const testing::Finished r = run();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string name = "QL" + std::to_string(200 + i);
        const std::string delivered = local_q + "/" + name + ".MSG";
        EXPECT_FALSE(fs::exists(local_q + "/" + name + ".MS_")) << "the message was finished";
        if (!fs::exists(delivered)) continue;  // quarantined whole
        EXPECT_EQ(read_raw(delivered).find(kMarker), std::string::npos);
        for (const std::string& part :
             testing::python_leaf_parts(delivered, root / ("parts-" + name)))
            EXPECT_EQ(part.find(kMarker), std::string::npos) << testing::visible(part);
    }
}

}  // namespace
}  // namespace engine
