// A work file that the body split writes: the body text file, a part file, or the file of a
// single body that is an attachment. Lines go in decoded as their part declared them; raw lines
// are joined by CR LF (the first line has none before it, the last none after it), and the
// pieces of a line that the line reader cut are joined with nothing between them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/base/segments.h"
#include "engine/mailgen/base64.h"
#include "engine/mailgen/qp.h"
#include "platform/result.h"
#include "platform/textstream.h"
#include "platform/unique_fd.h"

namespace engine {

// How the lines written to a work file are decoded.
enum class LineDecoding { raw, base64, quoted_printable, uuencode };

class SplitOutput {
public:
    // Every file it closes leaves its stamp in `stamps`.
    explicit SplitOutput(WrittenStamps& stamps) : stamps_(stamps) {}

    // Writes `path`, a reserved work file, in binary mode through `fd`, the descriptor of its
    // reservation. Without one (a reservation whose descriptor went to an earlier writer) the
    // path is opened by name for writing and emptied.
    platform::Status open(std::string path, platform::UniqueFd fd);
    bool is_open() const { return stream_.has_value(); }
    // The file's path; it stays known after the file is closed.
    const std::string& path() const { return path_; }
    // Nothing has been written to it.
    bool empty() const { return written_ == 0; }

    // Writes one line (without its line end) decoded as `how`. `cut` says the line reader cut it
    // at its limit: the rest of the physical line follows as the next line. A base64 group that
    // a line leaves incomplete goes on in the next line. False when the write failed.
    bool write_line(std::string_view line, bool cut, LineDecoding how);

    // Writes the last base64 group still held, then closes the file (nothing when it is not
    // open); an error when anything written was lost. The file's stamp, taken from its
    // descriptor once nothing more is written and just before the close, goes into the stamps
    // under its path; a file that failed leaves none there.
    platform::Status close();

private:
    bool write(std::string_view bytes);

    WrittenStamps& stamps_;
    std::string path_;
    std::optional<platform::TextStream> stream_;
    bool first_line_ = false;  // raw: a line went out already
    bool joined_ = false;      // raw: the last line was cut, its rest follows unseparated
    bool failed_ = false;      // a write failed
    int error_ = 0;            // errno of the first failure
    mailgen::QpLineDecoder qp_;
    mailgen::Base64LineDecoder base64_;
    std::string work_;         // decoded bytes of the last uuencoded line
    std::uint64_t written_ = 0;
};

}  // namespace engine
