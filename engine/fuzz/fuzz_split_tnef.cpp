// Fuzz target of the TNEF splitter: the input is a TNEF attachment. Whatever it holds, its pieces
// come in the order 10, (11, 12, 13)..., 14 and make up the whole file but for the data length
// fields; the rebuild from unchanged pieces is the file with each length field written from its
// data piece (so the file itself whenever no data was cut short and none is empty, since an
// attachment without data is left out); with every attachment removed
// the rebuild is the file without them; titles are display names that name no path.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/fuzz/fuzz_scratch.h"
#include "engine/base/message_context.h"
#include "engine/base/run_context.h"
#include "engine/tnef/tnef_split.h"
#include "platform/names.h"

namespace {

namespace fs = std::filesystem;
using namespace engine;

using fuzz::require;

struct Bench {
    Bench() {
        fs::create_directories(work);
        run.work_dir = work;
        run.names.seed(1);
    }
    static Bench& bench() {
        static Bench b;
        return b;
    }
    fuzz::ScratchDir scratch{"vh-fuzz-tnef-XXXXXX"};
    std::string root = scratch.root, work = root + "/TEMP", file = root + "/winmail.dat";
    RunContext run;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string le32(std::uint64_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

bool names_no_path(const std::string& name) {
    if (name.size() > tnef::kTitleChars) return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7f) return false;
    }
    return true;
}

// The pieces in their order, and the file they rebuild to with or without the attachments.
void check_pieces(const MessageContext& msg, std::size_t size, std::string& kept,
                  std::string& without) {
    int expected = 10;
    std::uint64_t total = 0;
    std::string attachment;
    bool empty_data = false;  // the rebuild leaves out an attachment without data
    for (auto it = std::next(msg.segments.begin()); it != msg.segments.end(); ++it) {
        const int type = static_cast<int>(it->type);
        if (expected == 11 && type == 14) expected = 14;
        require(type == expected, "pieces in their order");
        const std::string bytes = read_file(it->file);
        total += bytes.size();
        if (type == 12) {
            require(it->is_attachment && it->display_name && names_no_path(*it->display_name), "title");
            attachment += le32(bytes.size()) + bytes;
            total += 4;
            empty_data = bytes.empty();
        } else {
            attachment += bytes;
        }
        if (type == 10 || type == 14) without += bytes;
        if (type == 10 || type == 13 || type == 14) {
            if (!empty_data) kept += attachment;
            attachment.clear();
            empty_data = false;
        }
        expected = type == 10 || type == 13 ? 11 : type + 1;
    }
    require(expected == 15, "the last piece is the rest");
    require(total == size, "pieces and length fields make up the file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bench& b = Bench::bench();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    write_file(b.file, input);
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(b.work, ignored)) fs::remove(entry.path(), ignored);

    MessageContext msg;
    add_segment(msg, b.file, SegmentType::PartBody, SegmentKind::Base64, true, "winmail.dat", false);
    if (!tnef::split_tnef(b.run, msg, b.file)) {
        require(msg.segments.size() == 1, "no pieces without a split");
        require(tnef::rebuild_tnef(b.run, msg.segments, msg.segments.begin()).ok(), "rebuild");
        require(read_file(b.file) == input, "a file without pieces stays as it is");
        return 0;
    }
    std::string kept, without;
    check_pieces(msg, size, kept, without);

    require(tnef::rebuild_tnef(b.run, msg.segments, msg.segments.begin()).ok(), "rebuild");
    const std::string rebuilt = read_file(b.file);
    require(rebuilt == kept, "unchanged pieces rebuild the file");

    for (Segment& s : msg.segments)
        if (s.type == SegmentType::TnefData) s.status = SegmentStatus::Removed;
    require(tnef::rebuild_tnef(b.run, msg.segments, msg.segments.begin()).ok(), "rebuild");
    require(read_file(b.file) == without, "removed attachments leave the rest");
    return 0;
}
