// What the look after a start tells of each noted work file: the held descriptor of the first
// files of a note and the path of the rest must give the same answers for the same changes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "engine/scan/start_checks.h"
#include "test_support.h"

namespace engine {
namespace {

using testing::TempDir;
using testing::write_raw;

const std::string kBytes = "payload of the attachment";

TEST(StartChecks, EveryNotedFileAnswersAsItsChangeWhetherHeldOrNot) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> change;
        FileChange expected;
    } cases[] = {
        {"left alone", [](const std::string&) {}, FileChange::Same},
        {"rewritten in place, same size",
         [](const std::string& p) {
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(0);
             f << "P";
         },
         FileChange::Changed},
        {"grown in place",
         [](const std::string& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "!"; },
         FileChange::Changed},
        {"emptied in place", [](const std::string& p) { write_raw(p, ""); }, FileChange::Emptied},
        {"deleted", [](const std::string& p) { std::filesystem::remove(p); }, FileChange::Gone},
        {"replaced by another file of the same bytes",
         [](const std::string& p) {
             write_raw(p + ".new", kBytes);
             std::filesystem::rename(p + ".new", p);
         },
         FileChange::Same},
        {"replaced by another file of other bytes",
         [](const std::string& p) {
             write_raw(p + ".new", "cleaned");
             std::filesystem::rename(p + ".new", p);
         },
         FileChange::Changed},
        {"replaced by a link to a copy",
         [](const std::string& p) {
             write_raw(p + ".copy", kBytes);
             std::filesystem::remove(p);
             std::filesystem::create_symlink(p + ".copy", p);
         },
         FileChange::Gone},
        {"replaced by a directory",
         [](const std::string& p) {
             std::filesystem::remove(p);
             std::filesystem::create_directory(p);
         },
         FileChange::Gone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // One file more than a note holds open: the first is held, the last is looked at anew.
        for (std::size_t i = 0; i <= kHeldWorkFiles; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "%05zu.ATT", i);
            write_raw(dir / name, kBytes);
        }
        auto noted = note_work_files(dir.path());
        ASSERT_TRUE(noted);
        const std::vector<WorkFile>& files = noted.value();
        ASSERT_EQ(files.size(), kHeldWorkFiles + 1);
        const WorkFile& held = files.front();
        const WorkFile& unheld = files.back();
        ASSERT_TRUE(held.held.valid());
        ASSERT_FALSE(unheld.held.valid());
        c.change(held.path);
        c.change(unheld.path);
        EXPECT_EQ(change_since(held), c.expected) << "held";
        EXPECT_EQ(change_since(unheld), c.expected) << "looked at anew";
        EXPECT_EQ(change_since(files[1]), FileChange::Same);
    }
}

}  // namespace
}  // namespace engine
