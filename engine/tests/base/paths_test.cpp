#include <gtest/gtest.h>

#include <filesystem>

#include "engine/base/paths.h"
#include "platform/files.h"
#include "test_support.h"

namespace engine {
namespace {

using testing::read_raw;
using testing::TempDir;
using testing::write_raw;

TEST(EnginePaths, DirectoryExistsOnlyForDirectories) {
    TempDir dir;
    write_raw(dir / "file", "x");
    EXPECT_TRUE(directory_exists(dir.path()));
    EXPECT_FALSE(directory_exists(dir / "file"));
    EXPECT_FALSE(directory_exists(dir / "missing"));
    EXPECT_FALSE(directory_exists(""));
}

TEST(EnginePaths, FileExistsSizeWithWildcards) {
    TempDir dir;
    write_raw(dir / "QL1.MS_", "12345");
    EXPECT_EQ(file_exists_size(dir / "QL1.MS_"), 5u);
    EXPECT_EQ(file_exists_size(dir / "ql1.ms_"), 5u) << "names compare without case";
    EXPECT_EQ(file_exists_size(dir / "*.MS_"), 5u);
    EXPECT_FALSE(file_exists_size(dir / "*.AVC"));
    EXPECT_FALSE(file_exists_size(""));
}

TEST(EnginePaths, MoveReplacesOnlyWithASource) {
    TempDir dir;
    write_raw(dir / "dst", "old");
    EXPECT_FALSE(move_file(dir / "missing", dir / "dst").ok());
    EXPECT_EQ(read_raw(dir / "dst"), "old") << "a failed move keeps the destination";
    write_raw(dir / "src", "new");
    EXPECT_TRUE(move_file(dir / "src", dir / "dst").ok());
    EXPECT_EQ(read_raw(dir / "dst"), "new");
    EXPECT_FALSE(testing::file_exists(dir / "src"));
}

TEST(EnginePaths, SweepFilesThenEmptyDirectories) {
    TempDir dir;
    write_raw(dir / "1.ATT", "");
    write_raw(dir / "2.HDR", "");
    write_raw(dir / "keep.txt", "");
    std::filesystem::create_directory(dir / "empty");
    std::filesystem::create_directory(dir / "full");
    write_raw(dir / "full/x.ATT", "");
    EXPECT_EQ(delete_matching_files(dir.path(), "*.ATT"), 1);
    EXPECT_EQ(delete_matching_files(dir.path(), "*.HDR"), 1);
    remove_subdirectories(dir.path());
    EXPECT_TRUE(testing::file_exists(dir / "keep.txt"));
    EXPECT_FALSE(testing::file_exists(dir / "1.ATT"));
    EXPECT_FALSE(testing::file_exists(dir / "empty"));
    EXPECT_TRUE(testing::file_exists(dir / "full/x.ATT")) << "a directory with files stays";
}

}  // namespace
}  // namespace engine
