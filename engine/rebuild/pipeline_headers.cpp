#include "engine/rebuild/pipeline_headers.h"

#include <string>

#include "engine/mime/header_reader.h"
#include "engine/base/paths.h"
#include "engine/base/work_names.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/textstream.h"

namespace engine {

namespace {

using platform::TextStream;

// A line of a Content-Type or Content-Disposition field, however the field's name is followed:
// a blank, a TAB or nothing behind its colon (a reader names the part by either field).
bool is_content_field(std::string_view line) {
    return header_field(line, "Content-Type") || header_field(line, "Content-Disposition");
}

// Copies the header lines but the content fields; a line the reader cut comes back whole.
bool copy_without_content_fields(TextStream& in, TextStream& out) {
    HeaderReader reader(in);
    std::string piece;
    bool dropping = false;
    bool in_line = false;  // the piece continues a line the reader cut
    while (reader.next(piece)) {
        if (!in_line) dropping = is_content_field(piece) || (dropping && is_continuation_line(piece));
        const bool cut = reader.cut();
        if (!dropping && !write_header_line(out, piece, cut)) return false;
        in_line = cut;
    }
    return !in.failed();
}

}  // namespace

void remove_content_headers(RunContext& run, MessageContext& msg) {
    if (msg.header_file.empty()) return;
    auto in = TextStream::open(msg.header_file, TextStream::Mode::Read);
    if (!in) return;
    auto reserved = reserve_work_file(run.names, run.work_dir, "");
    if (!reserved) return;
    const std::string copy_path = reserved->path;
    TextStream out = TextStream::adopt(std::move(reserved->fd), platform::OwnPath(copy_path));
    const bool copied = copy_without_content_fields(in.value(), out);
    in->close();
    if (!out.close() || !copied || !platform::move_replace(copy_path, msg.header_file).ok())
        (void)delete_work_file(copy_path);
}

}  // namespace engine
