// Copy runs of the built download.exe from a directory standing in for the network share.
#include <filesystem>
#include <gtest/gtest.h>

#include "downloader/tests/program_dir.h"

namespace downloader::testing {
namespace {

namespace fs = std::filesystem;

void use_copy(ProgramDir& p, const std::string& source) {
    p.use_mode("3");
    p.set("Config", "SourceUNCPath", source);
}

TEST(CopyRun, CopiesWhatDiffersFromTheDirectory) {
    ProgramDir p;
    const std::string share = p.path("share");
    fs::create_directory(share);
    write_file(share + "/a.dat", "new a");
    write_file(share + "/same.dat", "same");
    write_file(p.temp() + "/a.dat", "old a, longer");
    write_file(p.temp() + "/same.dat", "same");
    fs::create_directory(share + "/subdir");  // size 0 and nothing local: dropped
    use_copy(p, share);
    ASSERT_TRUE(p.run().finished);

    EXPECT_EQ(read_file(p.temp() + "/a.dat"), "new a");
    EXPECT_FALSE(file_exists(p.temp() + "/subdir"));
    const auto log = p.log_lines();
    ASSERT_EQ(log.size(), 1u) << p.log_text();  // no header lines, the start line only
    EXPECT_EQ(log[0].substr(log[0].find("  Starting")),
              "  Starting Manual Directory copy session to host ");
    EXPECT_TRUE(p.get("Config", "Lastupdate"));
    EXPECT_EQ(p.get("Config", "Lastver"), "");
    // A whole copied set is announced as a fetched one is.
    EXPECT_TRUE(file_exists(p.path("download.sem")));
    EXPECT_TRUE(p.boxes().empty());
}

TEST(CopyRun, AFailedCopyIsShownAndTheRestIsStillCopied) {
    ProgramDir p;
    const std::string share = p.path("share");
    fs::create_directory(share);
    fs::create_directory(share + "/b.dat");           // a directory cannot be copied...
    write_file(p.temp() + "/b.dat", "a local b.dat");  // ...and stays listed beside this file
    write_file(share + "/c.dat", "c");
    use_copy(p, share);
    ASSERT_TRUE(p.run({"/a"}).finished);

    EXPECT_EQ(read_file(p.temp() + "/c.dat"), "c");
    const auto boxes = p.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].box.text, "Cannot copy " + share + "/b.dat to " + p.temp() + "/b.dat");
    EXPECT_EQ(boxes[0].box.icon, platform::qt::Icon::Information);
    EXPECT_NE(p.log_text().find("  Starting Automatic Directory copy session to host "),
              std::string::npos);
    // Not a success: the update state stays as it was.
    EXPECT_FALSE(p.get("Config", "Lastupdate"));
    EXPECT_EQ(p.get("Config", "Lastver"), kFetchedVersion);
}

TEST(CopyRun, AMissingDirectoryCopiesNothing) {
    ProgramDir p;
    use_copy(p, p.path("no-such-share"));
    ASSERT_TRUE(p.run().finished);
    EXPECT_TRUE(contains_line(p.log_lines(), "Error Occured: " + std::to_string(ENOENT)))
        << p.log_text();
    EXPECT_FALSE(p.get("Config", "Lastupdate"));
}

TEST(CopyRun, AnEmptySourcePathIsLogged) {
    ProgramDir p;
    use_copy(p, "");
    ASSERT_TRUE(p.run().finished);
    EXPECT_TRUE(contains_line(p.log_lines(), "Invalid UNC Path specified")) << p.log_text();
    EXPECT_FALSE(p.get("Config", "Lastupdate"));
}

}  // namespace
}  // namespace downloader::testing
