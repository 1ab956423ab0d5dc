// Fuzz target of the body split: the input is a claimed message (header and body) that the
// header pass reads and, when it accepts it, the split cuts into work files. Whatever the input,
// the split must end with the message closed and the depth inside the boundary table, leave no
// message given back for a reason of its own, name only existing work files of its directory,
// give uuencoded attachments as pairs, and show only display names that name no path. The
// stretches of the claimed file its segments stand for lie in the file, and where they follow
// each other in message order the rebuild round-trips: with nothing changed the body comes back byte for byte, and with one
// attachment removed the message is the rebuilt one without that attachment's stretches.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "engine/split/body_split.h"
#include "engine/header/header_pass.h"
#include "engine/base/message_context.h"
#include "engine/rebuild/rebuild.h"
#include "engine/base/run_context.h"

namespace {

namespace fs = std::filesystem;
using namespace engine;

// The rebuild alone: the scan of the new message is the pipeline's (its own tests).
const RebuiltMessageCheck kNoScan = [](RunContext&, MessageContext&, const std::string&) {
    return RebuiltScan::Clean;
};

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "property broken: %s\n", what);
        __builtin_trap();
    }
}

// A program directory with its work directory and a queue directory, made once per process;
// the console (the split reports every attachment there) goes to /dev/null.
struct Bench {
    Bench() {
        std::string dir = (fs::temp_directory_path() / "vh-fuzz-split-XXXXXX").string();
        if (!::mkdtemp(dir.data())) std::abort();
        root = dir;
        run.run_dir = root + "/";
        run.work_dir = root + "/TEMP";
        queue_dir = root + "/queue";
        fs::create_directories(run.work_dir);
        fs::create_directories(queue_dir);
        claimed = queue_dir + "/QL1.MS_";
        run.names.seed(1);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, 1);
        ::close(null);
    }
    ~Bench() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    static Bench& bench();

    std::string root;
    std::string queue_dir;
    std::string claimed;
    RunContext run;
};

Bench& Bench::bench() {
    static Bench b;
    return b;
}

bool in_work_dir(const Bench& b, std::string_view path) {
    return path.size() > b.run.work_dir.size() + 1 && path.starts_with(b.run.work_dir + "/") &&
           path.find('/', b.run.work_dir.size() + 1) == std::string_view::npos;
}

bool names_no_path(std::string_view name) {
    bool ok = !name.empty() && name != "." && name != ".." && name.size() <= bounds::kAttachmentName;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7f) ok = false;
    }
    if (!ok) std::fprintf(stderr, "display name \"%.*s\"\n", static_cast<int>(name.size()), name.data());
    return ok;
}

void check_segments(const Bench& b, const MessageContext& msg) {
    bool pair_open = false;
    for (const Segment& s : msg.segments) {
        switch (s.type) {
        case SegmentType::ClaimedFile: break;
        case SegmentType::ClosingBoundary:
            require(s.text.ends_with('\n'), "a closing line ends with LF");
            break;
        case SegmentType::PartHeader:
            if (!s.text.empty() && !s.text.ends_with('\n'))
                std::fprintf(stderr, "part header \"%s\"\n", s.text.c_str());
            require(s.text.empty() || s.text.ends_with('\n'), "part header lines end with LF");
            break;
        case SegmentType::Uuencoded:
            if (!pair_open) {
                require(in_work_dir(b, s.file) && fs::exists(s.file), "uuencoded file exists");
                require(s.is_attachment && s.display_name && names_no_path(*s.display_name),
                        "uuencoded attachment's display name");
            } else {
                require(!s.is_attachment && !s.display_name, "second of a uuencoded pair holds its name");
                require(s.text.size() <= bounds::kUuencodeName, "uuencode name held to 299");
            }
            pair_open = !pair_open;
            continue;
        default:
            require(in_work_dir(b, s.file) && fs::exists(s.file), "a work file that exists");
            if (s.type == SegmentType::PartBody && s.is_attachment)
                require(s.display_name && names_no_path(*s.display_name), "display name");
        }
        require(!pair_open, "uuencoded segments come in pairs");
    }
    require(!pair_open, "uuencoded segments come in pairs");
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every stretch lies in the file.
void check_stretches(const MessageContext& msg, std::size_t file_size) {
    for (const Segment& s : msg.segments)
        require(s.source_end <= static_cast<std::int64_t>(file_size) &&
                    s.source_end >= s.source_begin,
                "stretches lie in the file");
}

// The first attachment that stands for a stretch of its own; nullptr when there is none.
SegmentList::iterator removable(MessageContext& msg) {
    for (auto it = msg.segments.begin(); it != msg.segments.end(); ++it)
        if (it->is_attachment && it->source_begin >= 0 &&
            (it->type == SegmentType::PartBody || it->type == SegmentType::Uuencoded))
            return it;
    return msg.segments.end();
}

void check_rebuild(Bench& b, MessageContext& msg, std::string_view input) {
    // Stretches that overlap are written from the work files instead.
    const Segment* header = msg.segments.first_of(SegmentType::Header);
    if (!header || header->source_end < 0 || !stretches_in_order(msg.segments)) return;
    const std::string body(input.substr(static_cast<std::size_t>(header->source_end)));
    require(rebuild_message(b.run, msg, false, ScanMode::Queue, kNoScan) == RebuildOutcome::Rebuilt,
            "an unchanged message is rebuilt");
    const std::string rebuilt = read_file(b.claimed);
    require(rebuilt.ends_with(body), "an unchanged body comes back byte for byte");
    check_stretches(msg, rebuilt.size());
    require(stretches_in_order(msg.segments), "the rebuilt message's stretches follow each other");

    auto removed = removable(msg);
    if (removed == msg.segments.end()) return;
    // What goes: the attachment's stretch, and its part header's in front of it.
    std::string expected = rebuilt;
    std::int64_t from = removed->source_begin;
    const bool own_header = removed != msg.segments.begin() &&
                            std::prev(removed)->type == SegmentType::PartHeader;
    if (removed->type == SegmentType::PartBody && own_header && std::prev(removed)->source_begin >= 0)
        from = std::prev(removed)->source_begin;
    expected.erase(static_cast<std::size_t>(from),
                   static_cast<std::size_t>(removed->source_end - from));
    // A body that was one attachment leaves an empty line.
    if (removed->type == SegmentType::PartBody && !own_header)
        expected.insert(static_cast<std::size_t>(from), "\r\n");
    removed->status = SegmentStatus::Removed;
    require(rebuild_message(b.run, msg, true, ScanMode::Queue, kNoScan) == RebuildOutcome::Rebuilt,
            "a message without an attachment is rebuilt");
    require(read_file(b.claimed) == expected, "only the removed attachment's stretch is gone");
}

void clean_work_dir(const Bench& b) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(b.run.work_dir, ignored))
        fs::remove_all(entry.path(), ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bench& b = Bench::bench();
    {
        std::ofstream out(b.claimed, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    MessageContext msg;
    if (header_pass(b.run, msg, b.claimed, "X-QLRcpt-To").outcome ==
        HeaderOutcome::Process) {
        const bool complete = !split_body(b.run, msg).has_value();
        require(!msg.message, "the message is closed");
        require(complete, "no work file failed, so the message is not kept claimed");
        require(msg.depth >= -1 && msg.depth <= bounds::kDeepestBoundary, "depth in the table");
        check_segments(b, msg);
        check_stretches(msg, size);
        check_rebuild(b, msg, std::string_view(reinterpret_cast<const char*>(data), size));
    }
    msg.reset();
    clean_work_dir(b);
    return 0;
}
