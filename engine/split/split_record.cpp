#include "engine/split/split_record.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/base/strings.h"

namespace engine {

#ifdef VARNHOLT_TEST_SEAMS

namespace {

constexpr const char* kSplitDirHook = "VARNHOLT_TEST_SPLIT_DIR";

std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

bool in_directory(std::string_view directory, std::string_view path) {
    return !directory.empty() && path.size() > directory.size() && path.starts_with(directory) &&
           path[directory.size()] == '/';
}

}  // namespace

void record_split(const MessageContext& msg, std::string_view work_dir) {
    const char* hook = std::getenv(kSplitDirHook);
    if (!hook) return;
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(hook) / std::string(windows_file_name_part(msg.queue_file));
    std::error_code ignored;
    fs::create_directories(dir, ignored);
    std::ofstream listing(dir / "segments", std::ios::binary | std::ios::trunc);
    for (const Segment& s : msg.segments) {
        listing << static_cast<int>(s.type) << ' ' << static_cast<int>(s.kind) << ' ' << s.is_attachment
                << ' ' << static_cast<int>(s.status) << ' ' << s.html << ' ' << s.tnef << ' '
                << s.uue << '\t' << escaped(carries_text(s) ? s.text : s.file) << '\t'
                << (s.display_name ? "=" + escaped(*s.display_name) : std::string("-")) << '\n';
        const bool names_file = !carries_text(s) && in_directory(work_dir, s.file);
        if (names_file)
            fs::copy_file(s.file, dir / std::string(windows_file_name_part(s.file)),
                          fs::copy_options::overwrite_existing, ignored);
    }
}

#else

// A build without the test hooks records nothing.
void record_split(const MessageContext&, std::string_view) {}

#endif

}  // namespace engine
