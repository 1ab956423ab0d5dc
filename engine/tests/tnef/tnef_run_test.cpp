// TNEF attachments through the built engine with the antivirus engine of the build: the TNEF file
// of a rebuilt message is written anew from its pieces, and the tnef decoder extracts from it
// exactly the attachments that were not removed, each under its own name and with its bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "pipeline_fixture.h"
#include "platform/process.h"
#include "tnef_fixture.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::eicar;
using testing::read_raw;
using testing::visible;
using testing::write_raw;

// A message from outside: a text part, the TNEF file as winmail.dat, then `more` parts.
std::string tnef_message(const std::string& winmail, const std::string& more = "") {
    return "From: Carol <carol@elsewhere.example>\r\nSubject: Minutes\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
           "--b1\r\nContent-Type: text/plain\r\n\r\nSee the attachments.\r\n"
           "--b1\r\nContent-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           testing::base64_lines(winmail) + more + "--b1--\r\n";
}

class TnefRuns : public testing::PipelineRuns {
protected:
    // The files the tnef decoder extracts from `tnef_file`, by name.
    std::map<std::string, std::string> decoded(const std::string& tnef_file) {
        const std::string out = root / ("decoded-" + std::to_string(++decoded_));
        fs::create_directories(out);
        std::string error;
        EXPECT_EQ(platform::run_and_wait({"/usr/bin/tnef", "-f", tnef_file, "-C", out}, {}, &error),
                  0)
            << error;
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(out))
            files[e.path().filename().string()] = read_raw(e.path().string());
        return files;
    }

private:
    int decoded_ = 0;
};

TEST_F(TnefRuns, RebuiltTnefFileHoldsWhatWasNotRemoved) {
    const std::string notes = "Meeting notes\r\n\x01\xff binary tail";
    const std::string figures = "Q1 12\r\nQ2 14\r\n";
    // Titles and long names differ, so that a long name handed to a neighbour shows.
    const auto notes_at = [&](testing::TnefWriter w) {
        return w.attachment("notes~1.txt", notes, "meeting notes.txt");
    };
    const auto figures_at = [&](testing::TnefWriter w) {
        return w.attachment("figure~1.txt", figures, "figures.txt");
    };
    const auto infected_at = [](testing::TnefWriter w) {
        return w.attachment("test~1.com", eicar(), "test file.com");
    };
    const auto message = [] { return testing::TnefWriter().message("Minutes"); };
    // A message attribute behind the attachments belongs to no attachment.
    const auto trailer = [](testing::TnefWriter w) {
        return w.attribute(1, testing::TnefWriter::kSubject, std::string("Late subject") + '\0');
    };
    // The same without attAttachRendData: each attachment begins with its title.
    const auto figures_bare = [&](testing::TnefWriter w) {
        return w.attachment("figure~1.txt", figures, "figures.txt", false);
    };
    const auto infected_bare = [](testing::TnefWriter w) {
        return w.attachment("test~1.com", eicar(), "test file.com", false);
    };
    const std::string clean_two = figures_at(notes_at(message())).bytes();
    // An infected part beside the TNEF file has the message rebuilt with the TNEF file untouched.
    const std::string infected_beside =
        "--b1\r\nContent-Type: application/octet-stream; name=\"eicar.com\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        testing::base64_lines(eicar());
    struct Case {
        const char* what;
        std::string eml;
        std::map<std::string, std::string> extracted;
        std::string tnef_bytes;  // the rebuilt TNEF file
    } cases[] = {
        {"second attachment infected",
         tnef_message(infected_at(notes_at(message())).bytes()),
         {{"meeting notes.txt", notes}},
         notes_at(message()).bytes()},
        {"first attachment infected",
         tnef_message(figures_at(infected_at(message())).bytes()),
         {{"figures.txt", figures}},
         figures_at(message()).bytes()},
        {"message attribute behind the infected one",
         tnef_message(trailer(infected_at(notes_at(message()))).bytes()),
         {{"meeting notes.txt", notes}},
         trailer(notes_at(message())).bytes()},
        // The tnef decoder starts an attachment only at attAttachRendData (it aborts on a file
        // without one), so this row is held against the bytes alone.
        {"no attAttachRendData, first attachment infected",
         tnef_message(figures_bare(infected_bare(message())).bytes()),
         {},
         figures_bare(message()).bytes()},
        {"infected part beside it",
         tnef_message(clean_two, infected_beside),
         {{"meeting notes.txt", notes}, {"figures.txt", figures}},
         clean_two},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string m = queue(c.eml);
        claim();
        pass();
        const auto parts = leaf_parts(m + ".MSG");
        ASSERT_EQ(parts.size(), 2u) << "the text and the TNEF file: " << section_of(m);
        const std::string rebuilt = root / "winmail.dat";
        write_raw(rebuilt, parts[1]);
        if (!c.extracted.empty()) {
            EXPECT_EQ(decoded(rebuilt), c.extracted) << section_of(m);
        }
        EXPECT_EQ(visible(parts[1]), visible(c.tnef_bytes));
        EXPECT_NE(section_of(m).find("infected: EICAR-Test-File"), std::string::npos)
            << section_of(m);
        std::filesystem::remove(m + ".MSG");
    }
}

}  // namespace
}  // namespace engine
