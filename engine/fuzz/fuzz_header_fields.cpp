// Fuzz target of the header field readers and parsers: the input is a header. It is read field by
// field as the header pass reads it and written back, which must give the input's lines again
// byte for byte; each field's unfolded text must be what the body split's read-ahead gathers for
// it; every field goes through the parameter readers (names, boundaries, encoded words), whose
// results must stay within the field's size and name no path as display names; and the header
// parsers run over all of the fields as over one header (Subject fields are left out, since their
// commands start programs): a multipart they make has a usable boundary, a body attachment its
// part file.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "engine/mime/boundaries.h"
#include "engine/mime/content_parsers.h"
#include "engine/fuzz/fuzz_scratch.h"
#include "engine/header/header_parsers.h"
#include "engine/mime/header_reader.h"
#include "engine/base/message_context.h"
#include "engine/mime/part_fields.h"
#include "engine/base/run_context.h"
#include "engine/base/strings.h"
#include "platform/textstream.h"

namespace {

using namespace engine;
using engine::fuzz::require;
using platform::TextStream;

struct Bench {
    Bench() : scratch("vh-fuzz-fields-XXXXXX") {
        run.run_dir = scratch.root + "/";
        run.work_dir = scratch.root;
        run.names.seed(1);
        input = scratch.root + "/header";
        copy = scratch.root + "/copy";
    }
    static Bench& bench() {
        static Bench b;
        return b;
    }
    engine::fuzz::ScratchDir scratch;
    RunContext run;
    std::string input;
    std::string copy;
};

// The input as the header file receives it: every line (ended by LF, CR or CR LF) ended by LF.
std::string lines_as_copied(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r') {
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
            out += '\n';
        } else {
            out += raw[i];
        }
    }
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out;
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool names_no_path(std::string_view name) {
    if (name.empty() || name.size() > bounds::kAttachmentName) return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7f) return false;
    }
    return true;
}

void check_parameters(std::string_view field) {
    for (std::string_view parameter : {"name", "filename"}) {
        if (auto name = name_parameter(field, parameter)) {
            require(name->size() <= field.size(), "a decoded name is no longer than its field");
            require(names_no_path(attachment_display_name(*name, "/w/12345.ATT")),
                    "a display name names no path");
        }
    }
    const std::string boundary = boundary_parameter(field);
    require(boundary.size() <= field.size(), "a boundary is no longer than its field");
    require(boundary.empty() || trim_right(boundary).size() == boundary.size(),
            "a boundary has no trailing blanks");
    require(decode_encoded_words(field).size() <= field.size(),
            "decoded words are no longer than their text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bench& b = Bench::bench();
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(b.input, std::ios::binary | std::ios::trunc);
        out.write(raw.data(), static_cast<std::streamsize>(raw.size()));
    }
    auto in = TextStream::open(b.input, TextStream::Mode::Read);
    auto ahead_in = TextStream::open(b.input, TextStream::Mode::Read);
    auto copy = TextStream::open(b.copy, TextStream::Mode::Write, true);
    require(in.ok() && ahead_in.ok() && copy.ok(), "scratch files open");

    HeaderReader reader(in.value());
    HeaderFieldReader fields(reader);
    HeaderReader ahead(ahead_in.value());
    MessageContext msg;
    HeaderState state;
    HeaderField field;
    std::string first;
    while (fields.next(field)) {
        require(!field.pieces.empty(), "a field has a piece");
        require(field.unfolded.size() <= bounds::kHeaderField || field.pieces.size() == 1,
                "a field is held to its bound");
        write_header_field(copy.value(), field);
        // The body split's read-ahead gathers the same field from its first piece (the empty
        // line that ends a header, or the body's first line behind it, is no field).
        require(ahead.next(first), "the second reader has the field too");
        if (!field.ends_header())
            require(peek_unfolded_field(ahead, first) == field.unfolded,
                    "read-ahead and header pass unfold alike");
        for (std::size_t i = 1; i < field.pieces.size(); ++i) require(ahead.next(first), "pieces");

        if (field.continues) continue;
        check_parameters(field.unfolded);
        if (header_field(field.unfolded, "Subject")) continue;
        std::string parsed = field.unfolded;
        parse_header_line(b.run, msg, parsed, state);
        if (msg.body_kind == BodyKind::Multipart)
            require(usable_boundary(msg.boundary_table[0].substr(2)), "a multipart has a boundary");
        if (msg.body_is_attachment)
            require(!msg.body_file.empty(), "a body attachment has its part file");
    }
    copy->close();
    // A NUL ends a header line's text, so only a header without one is copied byte for byte.
    if (raw.find('\0') == std::string_view::npos)
        require(read_all(b.copy) == lines_as_copied(raw), "the fields copy back byte for byte");
    return 0;
}
