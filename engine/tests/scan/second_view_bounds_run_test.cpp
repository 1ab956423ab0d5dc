// The second view's memory bounds, through the engine as shipped (the release stage) under a
// limit on its address space, as `ulimit -v` sets one: a message whose header blocks, longest
// line or parts are past what the second view's parser may meet is quarantined whole as it
// came, within the limit, and the clean message behind it is delivered; nothing is left in the
// work directory. A sanitized engine cannot run under such a limit (its shadow memory alone
// needs terabytes of address space), so these rows start the release stage's engine and skip,
// saying so, where it was not built.
#include <gtest/gtest.h>

#include <filesystem>

#include "pipeline_fixture.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::Attachment;
using testing::file_exists;
using testing::multipart_message;
using testing::read_raw;
using testing::write_raw;

const std::string kReleaseStage = std::string(VARNHOLT_SOURCE_DIR) + "/build/release/stage";
// The engine's address space: what it needs for a pass over small messages and some room, far
// below what the parser would take on any of the rows' messages without the bounds.
constexpr std::uint64_t kAddressSpace = 150ull * 1024 * 1024;

// A python3 wrapper in place of `program` that runs it (moved to <program>.real) under `prelude`.
void wrap(const std::string& program, const std::string& prelude) {
    const std::string real = program + ".real";
    fs::rename(program, real);
    write_raw(program, "#!/usr/bin/python3\nimport os, resource, sys\n" + prelude +
                           "\nos.execv('" + real + "', ['" + real + "'] + sys.argv[1:])\n");
    fs::permissions(program, fs::perms::owner_all);
}

class SecondViewBounds : public testing::PipelineRuns {
protected:
    void SetUp() override {
        if (!fs::exists(kReleaseStage + "/Varnholt.exe"))
            GTEST_SKIP() << "the release stage is not built (cmake --build --preset release "
                            "--target shipped): these rows run the engine as shipped under an "
                            "address-space limit, which the sanitized engine cannot meet";
        PipelineRuns::SetUp();
        fs::copy_file(kReleaseStage + "/Varnholt.exe", program + "/Varnholt.exe",
                      fs::copy_options::overwrite_existing);
        fs::copy(kReleaseStage + "/AVPLITE", program + "/AVPLITE",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        // The engine under the limit; the antivirus engine, a program of its own outside the
        // system, lifts it again for itself (the limit is a soft one).
        wrap(program + "/Varnholt.exe",
             "resource.setrlimit(resource.RLIMIT_AS, (" + std::to_string(kAddressSpace) +
                 ", resource.getrlimit(resource.RLIMIT_AS)[1]))");
        wrap(program + "/AVPLITE/AVPDOS32.EXE",
             "hard = resource.getrlimit(resource.RLIMIT_AS)[1]\n"
             "resource.setrlimit(resource.RLIMIT_AS, (hard, hard))");
    }
};

std::string header_block(std::uint64_t bytes) {
    std::string fields;
    fields.reserve(bytes + 128);
    for (int n = 0; fields.size() < bytes; ++n)
        fields += "X-Filler-" + std::to_string(n) + ": " + std::string(60, 'h') + "\r\n";
    return "From: Carol <carol@elsewhere.example>\r\nTo: joe@example.org\r\nSubject: wide\r\n" +
           fields + "\r\nThe text.\r\n";
}

std::string long_line(std::uint64_t bytes) {
    return "From: Carol <carol@elsewhere.example>\r\nTo: joe@example.org\r\nSubject: long\r\n"
           "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
           "--b1\r\nContent-Type: text/plain\r\n\r\nThe text.\r\n--b1\r\n"
           "Content-Type: text/plain\r\n\r\n" + std::string(bytes, 'l');
}

std::string many_parts(int parts) {
    std::vector<Attachment> attachments;
    for (int n = 0; n < parts; ++n) attachments.push_back({"p" + std::to_string(n) + ".txt", "x"});
    return multipart_message(attachments);
}

TEST_F(SecondViewBounds, AMessagePastABoundIsQuarantinedWholeAndTheNextOneTaken) {
    struct Case {
        const char* what;
        std::string eml;
        const char* bound;
    } cases[] = {
        {"a header block of 24 MiB", header_block(24u << 20), "header blocks of more than 4 MiB"},
        {"a text line of 64 MiB without a line end", long_line(64u << 20),
         "a line of more than 4 MiB"},
        {"30,000 attachments", many_parts(30000), "more than 4096 delimiter lines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_afresh();
        // Claimed as the host claims them, without its copies of a large message.
        const std::string m = local_q + "/QL1", behind = local_q + "/QL2";
        const std::string bytes = "X-QLRcpt-To: joe@example.org\r\n" + c.eml;
        const std::string behind_bytes =
            "X-QLRcpt-To: joe@example.org\r\n" +
            multipart_message({{"notes.txt", "meeting notes"}});
        for (const auto& [stem, text] : {std::pair{m, &bytes}, std::pair{behind, &behind_bytes}}) {
            write_raw(stem + ".MS_", *text);
            write_raw(stem + ".LCK", "");
        }
        pass();
        const std::string section = section_of(m);
        EXPECT_NE(section.find(std::string("The second view stops at its bound: the message "
                                           "holds ") + c.bound + ".\r\n"),
                  std::string::npos)
            << section.substr(0, 4000);
        expect_quarantined_whole(m, bytes);
        EXPECT_TRUE(file_exists(behind + ".MSG")) << "the message behind it is taken";
        if (file_exists(behind + ".MSG")) {
            EXPECT_EQ(read_raw(behind + ".MSG"), behind_bytes);
        }
        EXPECT_TRUE(fs::is_empty(program + "/TEMP"));
    }
}

// Without a quarantine directory such a message stays claimed; each later pass only looks at it
// (no split, no parse) until it changes or a quarantine directory is set up, and then it is
// quarantined whole.
TEST_F(SecondViewBounds, AMessageKeptClaimedForItsBoundIsOnlyLookedAtUntilThatIsLifted) {
    set("General", "QuarantineDirectory", "");
    const std::string m = local_q + "/QL1";
    const std::string bytes = "X-QLRcpt-To: joe@example.org\r\n" + header_block(24u << 20);
    write_raw(m + ".MS_", bytes);
    write_raw(m + ".LCK", "");
    const std::string kept = m + ".MS_ stays claimed for the next run: the second view holds what "
                                 "the split cannot remove and there is no quarantine directory "
                                 "to keep it in";
    for (int pass_number = 1; pass_number <= 3; ++pass_number) {
        SCOPED_TRACE("pass " + std::to_string(pass_number));
        fs::remove(program + "/REPORT.LOG");
        if (pass_number == 3) set("General", "QuarantineDirectory", quarantine);
        pass();
        const std::string section = section_of(m);
        const bool processed = section.find("The second view stops at its bound") != std::string::npos;
        EXPECT_TRUE(fs::is_empty(program + "/TEMP"));
        if (pass_number == 3) {
            EXPECT_TRUE(processed) << section.substr(0, 2000);
            expect_quarantined_whole(m, bytes);
            break;
        }
        EXPECT_EQ(read_raw(m + ".MS_"), bytes);
        EXPECT_NE(section.find(kept), std::string::npos) << section.substr(0, 2000);
        EXPECT_EQ(processed, pass_number == 1) << section.substr(0, 2000);
        if (pass_number == 2) {
            EXPECT_NE(section.find(m + ".MS_ is as it was when an earlier pass kept it claimed: "
                                       "it is only looked at.\r\n"),
                      std::string::npos)
                << section.substr(0, 2000);
        }
    }
}

}  // namespace
}  // namespace engine
