// Fuzz target of unzip_to_dir: the input is a zip attachment. Whatever it holds, the unpacking is
// all or nothing (a refused zip leaves its directory empty), writes only regular files under
// names that pass the member-name rule and differ without case, never writes more bytes than the
// budget allows, and takes from the budget what it wrote.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "engine/fuzz/fuzz_scratch.h"
#include "engine/base/run_context.h"
#include "engine/attachments/zip_members.h"
#include "platform/names.h"

namespace {

namespace fs = std::filesystem;
using namespace engine;

// Small enough that a bomb is met quickly, large enough for the seeds.
constexpr std::uint64_t kFuzzBytes = 4 << 20;
constexpr int kFuzzMembers = 64;

using fuzz::require;

// A directory for the zip and its unpack directory, made once per process.
struct Bench {
    static Bench& bench() {
        static Bench b;
        return b;
    }
    fuzz::ScratchDir scratch{"vh-fuzz-unzip-XXXXXX"};
    std::string root = scratch.root, zip = root + "/in.zip", unpack = root + "/unpack";
    RunContext run;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bench& b = Bench::bench();
    {
        std::ofstream out(b.zip, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::error_code ignored;
    fs::remove_all(b.unpack, ignored);
    fs::create_directory(b.unpack);

    UnzipBudget budget{kFuzzBytes, kFuzzMembers};
    const int result = unzip_to_dir(b.run, b.zip, b.unpack, budget);
    require(budget.bytes_left <= kFuzzBytes && budget.members_left <= kFuzzMembers &&
                budget.members_left >= 0,
            "the budget only shrinks");

    std::uint64_t written = 0;
    int files = 0;
    std::set<std::string> lowered;
    for (const auto& entry : fs::directory_iterator(b.unpack)) {
        require(entry.is_regular_file() && !entry.is_symlink(), "only regular files");
        const std::string name = entry.path().filename();
        require(is_member_name_allowed(name), "names pass the member-name rule");
        require(lowered.insert(platform::to_lower(name)).second, "names differ without case");
        require(entry.file_size() > 0, "no empty member is written");
        written += entry.file_size();
        ++files;
    }
    if (result != kZipOk) {
        require(files == 0, "a refused zip leaves nothing");
        return 0;
    }
    require(files == kFuzzMembers - budget.members_left, "members taken from the budget");
    require(written <= kFuzzBytes - budget.bytes_left, "bytes taken from the budget");
    return 0;
}
