// Order of growth of the engine's own work: the built engine started as a process over one
// message with N attachments and over a queue of N messages, with the test build's count of the
// directory entries the platform layer's listings read (VARNHOLT_TEST_LISTING_FILE). What one
// more attachment or one more message costs in entries read must not grow with N. The settings
// file is spelled as the set-up writes it (varnholt.ini), not as the engine names it.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "base64_lines.h"
#include "engine_dirs.h"
#include "platform/tests/test_seams.h"

namespace engine {
namespace {

using testing::read_raw;
using testing::write_raw;

// The sizes compared: what the step from the first to the second costs per item against the
// step from the second to the third. A message costs a program start of the antivirus engine,
// an attachment hardly anything.
using Sizes = int[3];
constexpr Sizes kAttachments = {10, 100, 200};
constexpr Sizes kMessages = {5, 20, 40};

std::string attachment(int n) {
    const std::string name = "part" + std::to_string(n) + ".txt";
    return "--b1\r\nContent-Type: application/octet-stream; name=\"" + name +
           "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; "
           "filename=\"" + name + "\"\r\n\r\n" +
           testing::base64_lines("attachment " + std::to_string(n) + "\r\n");
}

std::string message(int attachments) {
    std::string m = "X-QLRcpt-To: joe@example.org\r\nFrom: Carol <carol@elsewhere.example>\r\n"
                    "To: joe@example.org\r\nSubject: Parts\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                    "--b1\r\nContent-Type: text/plain\r\n\r\nThe parts are attached.\r\n";
    for (int n = 1; n <= attachments; ++n) m += attachment(n);
    return m + "--b1--\r\n";
}

// What a pass read: entries of every directory listed, and the hook's lines for the report.
struct PassListings {
    std::uint64_t entries = 0;
    std::string lines;
};

class OrderOfGrowth : public testing::EngineDirs {
protected:
    void SetUp() override {
        if (!platform::testing::kTestSeams) GTEST_SKIP() << "the listing count is a test-build hook";
        settings = program + "/varnholt.ini";
        EngineDirs::SetUp();
        // Every message is scanned once: a clean scan that costs no signature load.
        install_fake("[Fake]\r\nCode=0\r\nArgLog=\r\n");
        // The first run of an installation does its one-time work (keys, settings it adds):
        // out of the way before anything is counted.
        (void)pass();
    }

    void claim(int number, const std::string& bytes) {
        const std::string stem = local_q + "/QL" + std::to_string(number);
        write_raw(stem + ".MS_", bytes);
        write_raw(stem + ".LCK", "");
    }

    // One pass from the same state of the program and host directories as every other: the
    // semaphores an earlier pass left (which the host would have taken) are gone.
    PassListings pass() {
        const std::string counts = root / "listings";
        for (const std::string& left : {counts, program + "/VARNHOLT.SEM", host + "/PROCLOC.SEM",
                                        host + "/PROCLOC.SE_"})
            std::filesystem::remove(left);
        const testing::Finished f = run({}, "", {{"VARNHOLT_TEST_LISTING_FILE", counts}});
        EXPECT_EQ(f.exit_code, 0) << f.out << f.err;
        PassListings out;
        out.lines = read_raw(counts);
        std::istringstream in(out.lines);
        std::uint64_t listings = 0, entries = 0;
        std::string directory;
        while (in >> listings >> entries && std::getline(in, directory)) out.entries += entries;
        EXPECT_GT(out.entries, 0u) << "no listing was counted";
        return out;
    }

    void expect_given_back(int messages) {
        for (int n = 1; n <= messages; ++n)
            EXPECT_TRUE(testing::file_exists(local_q + "/QL" + std::to_string(n) + ".MSG"))
                << "QL" << n << "\n" << report();
    }

    void clear_queue() {
        for (const auto& e : std::filesystem::directory_iterator(local_q))
            std::filesystem::remove_all(e.path());
    }
};

// Entries read per item over each step between the sizes; the later step may cost no more per
// item than the earlier one, give or take a tenth and three entries: a listing of a directory
// the engine changed a moment before is taken again, once or twice a pass. A listing per item
// of a directory that grows with N makes the later step cost about twice as much.
void expect_flat(const char* what, const Sizes& sizes, const PassListings (&passes)[3]) {
    const auto per_item = [&](int from, int to) {
        return static_cast<double>(passes[to].entries - passes[from].entries) /
               (sizes[to] - sizes[from]);
    };
    std::string all;
    for (int i = 0; i < 3; ++i)
        all += std::to_string(sizes[i]) + ": " + std::to_string(passes[i].entries) + " entries\n" +
               passes[i].lines;
    EXPECT_LE(per_item(1, 2), per_item(0, 1) * 1.1 + 3)
        << what << ": " << per_item(0, 1) << " entries per item from " << sizes[0] << " to "
        << sizes[1] << ", " << per_item(1, 2) << " from " << sizes[1] << " to " << sizes[2]
        << "\n" << all;
}

TEST_F(OrderOfGrowth, EntriesReadPerAttachmentStayTheSame) {
    PassListings passes[3];
    for (int i = 0; i < 3; ++i) {
        clear_queue();
        claim(1, message(kAttachments[i]));
        passes[i] = pass();
        expect_given_back(1);
    }
    expect_flat("attachments of one message", kAttachments, passes);
}

TEST_F(OrderOfGrowth, EntriesReadPerMessageStayTheSame) {
    PassListings passes[3];
    for (int i = 0; i < 3; ++i) {
        clear_queue();
        for (int n = 1; n <= kMessages[i]; ++n) claim(n, message(1));
        passes[i] = pass();
        expect_given_back(kMessages[i]);
    }
    expect_flat("messages of one queue", kMessages, passes);
}

}  // namespace
}  // namespace engine
