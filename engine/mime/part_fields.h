// What the body split reads out of the fields of a MIME part header: transfer encodings, the
// names of attachments, and the display names made from them. A name given in mail is only ever
// a display name: it never names a file (part files are named by their digits).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/bounds.h"

namespace engine {

// The text a decoded name is held as: Windows-1252 (the display names), or UTF-8.
enum class NameText { windows_1252, utf8 };

// A part's transfer encoding as the split decodes it; the numbers are the segment kinds a part
// body gets (x-uue counts as quoted-printable, with the message's uue flag set).
enum class PartEncoding : int { raw = 0, base64 = 1, quoted_printable = 4 };

// The encoding of a Content-Transfer-Encoding value; `uue` is set for the uuencode names
// (x-uue, x-uuencode, uue, uuencode) and cleared otherwise.
PartEncoding part_encoding_of(std::string_view value, bool& uue);

// A Content-Transfer-Encoding value that the split decodes but a reader may show undecoded:
// python's email decodes a body only under a value that is exactly one of the encodings' names
// ("base64 (comment)", "base64x" or a value with a blank behind it it shows raw), and a
// uuencoded body without its "begin" line, or cut short, it shows raw as well. Such a body is
// scanned raw beside its decoding.
bool may_be_shown_raw(std::string_view value);

// The value of the MIME parameter `name` (compared without case) of an unfolded field, as mail
// readers read it: the parameters follow the media type or disposition, each behind a ';' (a
// parameter behind the type with only blanks between is read too), blanks may stand around
// '='; a quoted value ends at the quote that closes it (one followed by the end or a ';'; a
// backslash escapes a quote or a backslash), an unquoted one at the next ';', without the
// blanks around it; nothing is read past a NUL. The first plain `name=` counts; without one, the
// RFC 2231 pieces `name*=`, `name*0=`, `name*1*=`, ... are joined in the order of their numbers
// (numbers of more than three digits are ignored), those marked with '*' percent-decoded; the
// charset named in front of an extended value ("UTF-8''") is given in `charset`. Nothing when
// the field has no such parameter.
// With `past_nul` the field is read whole, NUL bytes and all (as some readers keep them).
std::optional<std::string> mime_parameter(std::string_view field, std::string_view name,
                                          std::string* charset = nullptr, bool past_nul = false);

// The file name a field gives in its parameter `parameter` ("name" of a Content-Type,
// "filename" of a Content-Disposition), decoded as mail readers decode it: RFC 2231 values in
// their charset, RFC 2047 encoded words (=?charset?B?...?= and ?Q?) in the value, and 8-bit
// text that is UTF-8, all turned into Windows-1252 text; a character that Windows-1252 does not
// hold becomes '?'. Nothing when the field has no such parameter.
// With NameText::utf8 the name is UTF-8 text instead (8-bit text that is no UTF-8 read as
// Windows-1252, an unknown charset's bytes alike), every character as sent.
std::optional<std::string> name_parameter(std::string_view field, std::string_view parameter,
                                          NameText to = NameText::windows_1252);

// A Content-Disposition value that shows its part inline: its type is the bare word "inline"
// (without case). Every other type, an empty, quoted or commented one included, is an attachment,
// as RFC 2183 treats a type it does not know.
bool inline_disposition(std::string_view value);

// Every form in which mail readers may read the file name of `parameter`, decoded as
// name_parameter decodes it: the first and the last of a repeated plain parameter, the RFC 2231
// value (also beside a plain one), each read up to a NUL and past it. A name that any of them
// makes forbidden is forbidden.
std::vector<std::string> name_forms(std::string_view field, std::string_view parameter);

// The display names of `names` (attachment_display_name with `part_file`) other than `shown`,
// each once.
std::vector<std::string> other_display_names(const std::vector<std::string>& names,
                                             std::string_view part_file, std::string_view shown);

// The parameters of a field's value name a file in some form (name=, filename=, name*=,
// filename*0*= ...), whether it could be read or not.
bool mentions_a_name(std::string_view value);

// Text in `charset` as Windows-1252 (through iconv; an unknown charset leaves the bytes as they
// are, a byte sequence that is not of the charset becomes '?').
std::string charset_to_windows_1252(std::string_view bytes, std::string_view charset);

// The text with its RFC 2047 encoded words decoded (blanks between two adjacent words dropped),
// as Windows-1252 text.
std::string decode_encoded_words(std::string_view text, NameText to = NameText::windows_1252);

// The display name of an attachment named `name` in mail whose part file is `part_file`: the
// display name of the name's file-name part (cut at '/', '\' and ':'), without control
// characters and without the blanks and dots a file system would drop from its end; a name that
// leaves nothing is replaced by the part file's own display name. A longer name is shortened in
// front of its extension to `limit` characters.
std::string attachment_display_name(std::string_view name, std::string_view part_file,
                                    std::size_t limit = bounds::kAttachmentName);

}  // namespace engine
