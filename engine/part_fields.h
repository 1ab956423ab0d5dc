// What the body split reads out of the fields of a MIME part header: transfer encodings, the
// names of attachments, and the display names made from them. A name given in mail is only ever
// a display name: it never names a file (part files are named by their digits).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/bounds.h"

namespace engine {

// A part's transfer encoding as the split decodes it; the numbers are the segment kinds a part
// body gets (x-uue counts as quoted-printable, with the message's uue flag set).
enum class PartEncoding : int { raw = 0, base64 = 1, quoted_printable = 4 };

// The encoding of a Content-Transfer-Encoding value; `uue` is set for x-uue and cleared
// otherwise.
PartEncoding part_encoding_of(std::string_view value, bool& uue);

// The value of the first `parameter` ("name=" or "filename=", found anywhere without case) of a
// header line: a quoted value up to the quote that closes the parameter (the end of the line or
// a ';' follows it), an unquoted one up to a ';', without trailing blanks, and never past a NUL.
// Nothing when the line holds no such parameter.
std::optional<std::string> name_parameter(std::string_view line, std::string_view parameter);

// The display name of an attachment named `name` in mail whose part file is `part_file`: the
// display name of the name's file-name part (cut at '/', '\' and ':'), without control
// characters and without the blanks and dots a file system would drop from its end; a name that
// leaves nothing is replaced by the part file's own display name. A longer name is shortened in
// front of its extension to `limit` characters.
std::string attachment_display_name(std::string_view name, std::string_view part_file,
                                    std::size_t limit = bounds::kAttachmentName);

}  // namespace engine
