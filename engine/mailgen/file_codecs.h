// File drivers of the codecs: thin loops that run a codec between platform text streams. The
// rebuild encodes part files into the output message with the *_encode_file drivers; the body
// split decodes message lines with the line decoders and, for uuencoded blocks, uudecode_block.
#pragma once

#include <string_view>

#include "engine/mailgen/base64.h"
#include "platform/result.h"
#include "platform/textstream.h"

namespace mailgen {

// Each encoder appends the whole input file, encoded, to the output file. A file that cannot be
// opened gives an error whose text is the message the caller reports ("Can't open input
// file\n" and so on); a failed read or write gives an error naming the file.

// Quoted-printable, lines of at most 74 characters with CR LF.
platform::Status qp_encode_file(std::string_view input, std::string_view output);
// Base64, lines of 76 characters with CR LF.
platform::Status base64_encode_file(std::string_view input, std::string_view output);
// Uuencode under the given name: the "begin" line with the input's permission bits, the data
// lines, the zero-count line and "end", written in text mode (CR LF line ends).
platform::Status uuencode_file(std::string_view input, std::string_view output,
                               std::string_view name);

// Decodes the lines of a uuencoded block that follow its "begin" line from the message into
// out. True when the block's closing line was read (the message then stands right behind it,
// at the "end" line); false when the message ended first. A failed write shows in out.failed().
bool uudecode_block(platform::TextStream& message, platform::TextStream& out);

// Decodes a whole file of encoded lines into output (created or emptied), line by line as the
// body split decodes a part: lines end at LF, CR or CR LF, as a text-mode read gives them to the
// engine's line reader, and are cut at kMessageLineLimit.
enum class LineEncoding { base64, quoted_printable, uuencode };
platform::Status decode_file(std::string_view input, std::string_view output,
                             LineEncoding encoding);

}  // namespace mailgen
