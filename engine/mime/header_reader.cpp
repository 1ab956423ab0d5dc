#include "engine/mime/header_reader.h"

#include "platform/names.h"

namespace engine {

namespace {

bool is_line_end(int c) { return c == '\n' || c == '\r'; }

// How many bytes at the front of `bytes` are plain text: neither a line end nor NUL.
std::size_t plain_run(std::string_view bytes) {
    std::size_t n = 0;
    while (n < bytes.size() && bytes[n] != '\n' && bytes[n] != '\r' && bytes[n] != '\0') ++n;
    return n;
}

}  // namespace

std::string_view skip_white(std::string_view text) {
    std::size_t i = text.find_first_not_of(" \t");
    return i == std::string_view::npos ? std::string_view{} : text.substr(i);
}

std::optional<std::string_view> header_field(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return std::nullopt;
    if (!platform::istarts_with(line, name)) return std::nullopt;
    return skip_white(line.substr(name.size() + 1));
}

bool is_header_line(std::string_view line) {
    if (is_continuation_line(line) || line.starts_with("From ")) return true;
    for (char c : line) {
        if (c == ':') return true;
        // Field names are printable characters without blanks.
        if (c < '!' || c > '~') return false;
    }
    return false;
}

bool HeaderReader::next(std::string& line) {
    line.clear();
    bool after_nul = false;
    std::size_t count = 0;
    while (count < limit_) {
        // Plain text is taken from the stream's buffer a run at a time; a line end or NUL is
        // read on its own below.
        const std::string_view ahead = in_.buffered();
        if (const std::size_t n = plain_run(ahead.substr(0, limit_ - count)); n > 0) {
            if (!after_nul) line.append(ahead.data(), n);
            in_.skip(n);
            count += n;
            continue;
        }
        int c = in_.get();
        if (c < 0) {
            if (count == 0) return false;
            break;
        }
        if (is_line_end(c)) {
            continues_ = cut_;
            cut_ = false;
            return true;
        }
        if (c == '\0' && nul_ == NulBytes::end_text) after_nul = true;
        if (!after_nul) line.push_back(static_cast<char>(c));
        ++count;
    }
    continues_ = cut_;
    cut_ = false;
    if (count < limit_) return true;  // the input ended the line
    // At the limit: a line end right here belongs to this line; anything else is its rest.
    int c = in_.get();
    if (c >= 0 && !is_line_end(c)) {
        in_.seek(in_.tell() - 1);
        cut_ = true;
    }
    return true;
}

bool HeaderReader::put_back(const Mark& at) {
    cut_ = at.after_cut;
    return in_.seek(at.offset);
}

bool write_header_line(platform::TextStream& out, std::string_view line, bool cut) {
    return out.write(line) && (cut || out.put('\n'));
}

namespace {

// Reads the pieces that go on with a field whose last piece the reader gave (cut or not) while
// the field stays within its bound; `take` gets each. The first piece that does not go on with
// it is put back.
template <class Take>
void read_continuation(HeaderReader& reader, std::size_t held, Take take) {
    std::string piece;
    for (;;) {
        const HeaderReader::Mark before = reader.mark();
        if (!reader.next(piece)) return;
        const bool goes_on = reader.continues() || is_continuation_line(piece);
        if (!goes_on || held + piece.size() > bounds::kHeaderField) {
            reader.put_back(before);
            return;
        }
        held += piece.size();
        take(piece, reader.cut());
    }
}

}  // namespace

std::vector<std::string> HeaderField::lines() const {
    std::vector<std::string> out;
    bool open = false;
    for (const Piece& piece : pieces) {
        if (open) out.back() += piece.text;
        else out.push_back(piece.text);
        open = piece.cut;
    }
    return out;
}

bool HeaderFieldReader::next_piece(Held& piece) {
    if (held_) {
        piece = std::move(*held_);
        held_.reset();
        return true;
    }
    piece.at = reader_.mark();
    if (!reader_.next(piece.text)) return false;
    piece.cut = reader_.cut();
    piece.continues = reader_.continues();
    return true;
}

bool HeaderFieldReader::next(HeaderField& field) {
    field.pieces.clear();
    field.unfolded.clear();
    Held piece;
    if (!next_piece(piece)) return false;
    field.continues = piece.continues || is_continuation_line(piece.text);
    field.body_line = !piece.continues && !piece.text.empty() && !is_header_line(piece.text);
    field.begins_at = piece.at;
    field.pieces.push_back({piece.text, piece.cut});
    field.unfolded = std::move(piece.text);
    // A line that ends the header has no continuation, and nothing behind it is read.
    if (field.ends_header()) return true;
    while (next_piece(piece)) {
        const bool goes_on = piece.continues || is_continuation_line(piece.text);
        if (!goes_on || field.unfolded.size() + piece.text.size() > bounds::kHeaderField) {
            held_ = std::move(piece);
            break;
        }
        field.pieces.push_back({piece.text, piece.cut});
        field.unfolded += piece.text;
    }
    return true;
}

bool write_header_field(platform::TextStream& out, const HeaderField& field) {
    for (const HeaderField::Piece& piece : field.pieces)
        if (!write_header_line(out, piece.text, piece.cut)) return false;
    return true;
}

std::string peek_unfolded_field(HeaderReader& reader, std::string_view first) {
    std::string unfolded(first);
    const HeaderReader::Mark back = reader.mark();
    read_continuation(reader, unfolded.size(),
                      [&](const std::string& piece, bool) { unfolded += piece; });
    reader.put_back(back);
    return unfolded;
}

}  // namespace engine
