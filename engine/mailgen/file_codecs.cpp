// File drivers: read a block, run the codec's step until the block is used up, write the output
// whenever it is full, flush at the end. Nothing here decides the encoding.
#include "engine/mailgen/file_codecs.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/mailgen/qp.h"
#include "engine/mailgen/uuencode.h"

namespace mailgen {
namespace {

using platform::Error;
using platform::Status;
using platform::TextStream;

// Permission bits for a "begin" line when the input's cannot be read.
constexpr unsigned kDefaultUuMode = 0666;

struct Streams {
    TextStream in;
    TextStream out;
};

// Opens the input for reading (binary) and the output for appending; `in_message` and
// `out_message` are the texts of the two failures.
platform::Result<Streams> open_pair(std::string_view input, std::string_view output,
                                    bool output_binary, const char* in_message,
                                    const char* out_message) {
    auto in = TextStream::open(input, TextStream::Mode::Read, true);
    if (!in) return Error{in.error().code, in_message};
    auto out = TextStream::open(output, TextStream::Mode::Append, output_binary);
    if (!out) return Error{out.error().code, out_message};
    return Streams{std::move(in.value()), std::move(out.value())};
}

Status write_error(const TextStream& s) { return Error::from_errno("write " + s.path()); }

// Runs an encoder (step and flush) over the whole input through the driver's two buffers; the
// output buffer holds at least one encoded line.
template <class Encoder, class Step, class Flush>
Status encode_stream(Streams& s, std::size_t in_size, std::size_t out_size, Step step, Flush flush) {
    Encoder encoder;
    std::vector<char> in_buffer(in_size), out_buffer(out_size);
    std::size_t used = 0;
    const auto write_out = [&] {
        const bool ok = s.out.write({out_buffer.data(), used});
        used = 0;
        return ok;
    };
    for (bool more = true; more;) {
        const std::size_t n = s.in.read(in_buffer);
        if (s.in.failed()) return Error::from_errno("read " + s.in.path());
        more = n == in_buffer.size();
        std::span<const char> pending(in_buffer.data(), n);
        while (!pending.empty()) {
            const StepResult r = step(encoder, pending, std::span(out_buffer).subspan(used));
            used += r.produced;
            pending = pending.subspan(r.consumed);
            if (!pending.empty() && !write_out()) return write_error(s.out);
        }
    }
    for (;;) {
        const FlushResult f = flush(encoder, std::span(out_buffer).subspan(used));
        used += f.produced;
        if (f.done) break;
        if (!write_out()) return write_error(s.out);
    }
    if (!write_out() || !s.out.close()) return write_error(s.out);
    return Status::success();
}

unsigned permission_bits(const TextStream& in) {
    struct stat st{};
    if (::fstat(in.fd(), &st) != 0 || (st.st_mode & 0777) == 0) return kDefaultUuMode;
    return st.st_mode & 0777;
}

// The lines of decode_file's input, read in binary blocks and ended as a text-mode read and
// the engine's line reader end them: at LF, CR or CR LF (one line end), or cut at the limit.
class LineReader {
public:
    explicit LineReader(TextStream& in) : in_(in), buffer_(kDecodeFileBuffer + kMessageLineLimit + 1) {}

    // False at the end of input; `cut` says the limit ended the line. The line lies in the
    // reader's buffer: it holds until the next call of next().
    bool next(std::string_view& line, bool& cut) {
        // Room for a whole line and the character behind it, so that CR LF is seen whole.
        if (end_ - pos_ <= kMessageLineLimit && !fill()) return false;
        const char* start = buffer_.data() + pos_;
        const std::size_t n = std::min(end_ - pos_, kMessageLineLimit);
        const char* stop = static_cast<const char*>(std::memchr(start, '\n', n));
        if (const void* cr = std::memchr(start, '\r', (stop ? stop : start + n) - start))
            stop = static_cast<const char*>(cr);
        if (!stop) {
            line = std::string_view(start, n);
            cut = n == kMessageLineLimit;
            pos_ += n;
            return true;
        }
        line = std::string_view(start, static_cast<std::size_t>(stop - start));
        cut = false;
        pos_ += line.size() + (stop[0] == '\r' && pos_ + line.size() + 1 < end_ && stop[1] == '\n' ? 2 : 1);
        return true;
    }

    bool failed() const { return in_.failed(); }

private:
    // Moves what is left to the front and reads behind it; false when nothing is left at all.
    bool fill() {
        std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
        if (!at_end_) {
            const std::size_t n = in_.read(std::span(buffer_).subspan(end_));
            at_end_ = n < buffer_.size() - end_;
            end_ += n;
        }
        return end_ > 0;
    }

    TextStream& in_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0, end_ = 0;
    bool at_end_ = false;
};

}  // namespace

Status qp_encode_file(std::string_view input, std::string_view output) {
    auto s = open_pair(input, output, true, "Can't open input file\n", "Can't open output file\n");
    if (!s) return s.error();
    return encode_stream<QpEncoder>(s.value(), kQpFileBuffer, kQpFileBuffer, qp_encode, qp_flush);
}

Status base64_encode_file(std::string_view input, std::string_view output) {
    auto s = open_pair(input, output, true, "Can't open input file:eb64 module\n",
                       "Can't open output file:eb64 module\n");
    if (!s) return s.error();
    return encode_stream<Base64Encoder>(s.value(), kBase64FileBlock,
                                        base64_encoded_size(kBase64FileBlock), base64_encode,
                                        base64_encode_flush);
}

Status uuencode_file(std::string_view input, std::string_view output, std::string_view name) {
    auto s = open_pair(input, output, false, "uuencode: cannot open the input file",
                       "uuencode: cannot open the output file");
    if (!s) return s.error();
    if (!s->out.write(uuencode_begin_line(permission_bits(s->in), name))) return write_error(s->out);
    return encode_stream<UuEncoder>(s.value(), kUuFileBlock, uuencoded_size(kUuFileBlock),
                                    uuencode, uuencode_flush);
}

bool uudecode_block(TextStream& message, TextStream& out) {
    UuDecoder decoder;
    std::array<char, kUuMaxCount> bytes;
    // One character at a time, so that the decoder stops right behind the closing line.
    while (!decoder.complete) {
        const int c = message.get();
        if (c < 0) {
            const FlushResult f = uudecode_flush(decoder, bytes);
            out.write({bytes.data(), f.produced});
            break;
        }
        const char ch = static_cast<char>(c);
        const StepResult r = uudecode(decoder, {&ch, 1}, bytes);
        out.write({bytes.data(), r.produced});
    }
    return decoder.complete;
}

Status decode_file(std::string_view input, std::string_view output, LineEncoding encoding) {
    auto in = TextStream::open(input, TextStream::Mode::Read, true);
    if (!in) return in.error();
    auto out = TextStream::open(output, TextStream::Mode::Write, true);
    if (!out) return out.error();

    LineReader reader(in.value());
    Base64LineDecoder base64;
    QpLineDecoder qp;
    std::string work;
    std::string_view line;
    bool cut = false;
    while (reader.next(line, cut)) {
        std::string_view bytes;
        switch (encoding) {
        case LineEncoding::base64: bytes = base64_decode_line(line, base64); break;
        case LineEncoding::quoted_printable: bytes = qp_decode_line(line, cut, qp); break;
        case LineEncoding::uuencode: bytes = uudecode_line(line, work); break;
        }
        if (!out->write(bytes)) return write_error(out.value());
    }
    if (reader.failed()) return Error::from_errno("read " + in->path());
    if (encoding == LineEncoding::base64 && !out->write(base64_decode_line_finish(base64)))
        return write_error(out.value());
    if (!out->close()) return write_error(out.value());
    return Status::success();
}

}  // namespace mailgen
