#include "engine/header_reader.h"

namespace engine {

namespace {

bool is_line_end(int c) { return c == '\n' || c == '\r'; }

}  // namespace

bool HeaderReader::next(std::string& line) {
    line.clear();
    bool after_nul = false;
    std::size_t count = 0;
    while (count < limit_) {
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

}  // namespace engine
