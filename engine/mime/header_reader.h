// Header lines of a claimed message, read with the engine's 990-character line rule, but knowing
// where a longer physical line was cut: its pieces are written back joined without a line end,
// and a line of exactly 990 characters is not followed by a phantom empty line (which would end
// the header early and turn the rest of it into body).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/bounds.h"
#include "platform/result.h"
#include "platform/textstream.h"

namespace engine {

// `text` behind its leading blanks and TABs.
std::string_view skip_white(std::string_view text);

// The value of a header field: the text after "<name>:" and the blanks and TABs behind it, when
// `line` is a line of that field; nothing otherwise.
std::optional<std::string_view> header_field(std::string_view line, std::string_view name);

// What the header pass and the parsers keep across the fields of one header: which of the fields
// that count only once were met, and what the content fields said that a later one of them still
// needs.
struct HeaderState {
    bool recipient_field_seen = false;
    bool content_type_seen = false;
    bool transfer_encoding_seen = false;
    bool disposition_seen = false;
    // The Content-Type is a multipart type with a usable boundary: its body is never decoded
    // as a whole, whatever a Content-Transfer-Encoding says.
    bool multipart = false;
    // The decoded names of the body: the disposition's "filename" wins over the type's "name",
    // as mail readers take them.
    std::optional<std::string> disposition_name{};
    std::optional<std::string> type_name{};
    // The body's part file could not be reserved (reported): the message stays claimed.
    std::optional<platform::Error> body_file_failure{};
};

// What a NUL byte does to a piece: header lines end their text there (the bytes behind it are
// still consumed); body lines keep it, so that no part loses the bytes behind one.
enum class NulBytes { end_text, kept };

class HeaderReader {
public:
    explicit HeaderReader(platform::TextStream& in, std::size_t limit = bounds::kMessageLine,
                          NulBytes nul = NulBytes::end_text)
        : in_(in), limit_(limit), nul_(nul) {}

    // The next piece of at most `limit` characters, without its line end; false at the end of
    // input. A NUL byte is handled as `nul` says.
    bool next(std::string& line);

    // The last piece was cut at the limit: the physical line goes on in the next piece.
    bool cut() const { return cut_; }
    // The last piece began in the middle of a physical line.
    bool continues() const { return continues_; }

    // Where the next piece begins, and a way back there (with the state it had then).
    struct Mark {
        std::int64_t offset = 0;
        bool after_cut = false;
    };
    Mark mark() const { return {in_.tell(), cut_}; }
    bool put_back(const Mark& at);

    platform::TextStream& stream() { return in_; }

private:
    platform::TextStream& in_;
    std::size_t limit_;
    NulBytes nul_;
    bool cut_ = false;
    bool continues_ = false;
};

// A header line that begins with a blank or TAB continues the field in front of it (folding).
inline bool is_continuation_line(std::string_view line) {
    return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

// A line a header may hold, as RFC 5322 readers (python's email among them) take it: a field
// (a name of printable characters other than ':' up to its ':'), a continuation line (a blank or
// TAB first, a line of blanks only among them) or a "From " line. Any other line ends the header
// where it stands and is the body's first line; the empty line ends it and belongs to neither.
bool is_header_line(std::string_view line);

// Writes a header line; a line end follows unless the line was cut (its rest follows unseparated).
bool write_header_line(platform::TextStream& out, std::string_view line, bool cut);

// A header field (RFC 5322): a line, the rest of it when the reader cut it, and the lines behind
// it that begin with a blank or TAB. Unfolded, the line ends between them are dropped (the
// blanks stay). A field is held to bounds::kHeaderField characters; what follows beyond that
// comes as a field of its own that continues this one.
struct HeaderField {
    struct Piece {
        std::string text;
        bool cut = false;  // the reader cut it: the next piece goes on in the same line
    };
    std::vector<Piece> pieces;  // as read: copied back byte for byte
    std::string unfolded;
    // It begins inside a line or inside a field that was too long: it is copied, not parsed.
    bool continues = false;

    // The line is no header line (is_header_line): the header ended in front of it, and it is
    // the body's first line. It stands alone, without the lines behind it.
    bool body_line = false;
    // Where the field's first piece begins: a body line is read again from there.
    HeaderReader::Mark begins_at{};

    // The empty line that ends a header.
    bool is_empty_line() const { return !continues && unfolded.empty(); }
    // The header ended: at its empty line, or in front of a line that is none of its own.
    bool ends_header() const { return is_empty_line() || body_line; }
    // Every physical line of the field, its cut pieces joined.
    std::vector<std::string> lines() const;
};

// Header fields, read one after the other from a reader. The piece behind a field is read to
// see whether it goes on with it, and is held for the next field: the message is only ever read
// forward (a claimed file may be a stream that cannot seek).
class HeaderFieldReader {
public:
    explicit HeaderFieldReader(HeaderReader& reader) : reader_(reader) {}

    // The next field; false at the end of input.
    bool next(HeaderField& field);

private:
    struct Held {
        std::string text;
        bool cut = false;
        bool continues = false;  // it goes on with a line the reader cut
        HeaderReader::Mark at{};  // where it begins
    };
    bool next_piece(Held& piece);

    HeaderReader& reader_;
    std::optional<Held> held_;
};

// Writes the field's pieces as they were read.
bool write_header_field(platform::TextStream& out, const HeaderField& field);

// The unfolded field that begins with `first`, the piece the reader gave last: the rest of its
// line (when it was cut) and the continuation lines behind it are read ahead and put back, so
// the reader's next piece is still the one behind `first`.
std::string peek_unfolded_field(HeaderReader& reader, std::string_view first);

}  // namespace engine
