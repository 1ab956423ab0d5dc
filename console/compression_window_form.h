// The Compression window's values apart from its widgets: what readdetails reads from the
// [ZipUnzip] keys, the checks of a save and what savedetails writes, over the settings file
// through editini, and the rule of its three list editors.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace console {

class Editini;

namespace compression_texts {
inline constexpr std::string_view kCaption = "Compression Control";
inline constexpr std::string_view kInvalidPercentage = "Invalid percentage specified!";
inline constexpr std::string_view kInvalidSize = "Invalid size specified!";
inline constexpr std::string_view kInvalidDomain = "Invalid Domain name specified!";
inline constexpr std::string_view kDomainExists = "Domain name already exists!";
inline constexpr std::string_view kDomainNotSelected = "Domain name not selected!";
inline constexpr std::string_view kNothingToAdd = "Nothing to add!";
inline constexpr std::string_view kTypeExists = "Attachment type already exists!";
inline constexpr std::string_view kTypeNotSelected = "File type not selected!";
}  // namespace compression_texts

// The captions of the level box, in the order of its list.
inline constexpr std::string_view kLevelDefault = "Default";
inline constexpr std::string_view kLevelBestCompression = "Best Compression";
inline constexpr std::string_view kLevelBestSpeed = "Best Speed";

// Largest value of the two number boxes: the engine reads them as 32-bit whole numbers.
inline constexpr double kMaxCompressionNumber = 2147483647.0;

// Every value the window loads and saves, by control.
struct CompressionForm {
    bool compress_outgoing = false;    // Chkcoutboundatt: CompressOutgoingAttachments
    bool uncompress_incoming = false;  // Chkuncexternal: UnCompressIncomingZip
    bool uncompress_local = false;     // Chkunclocal: UnCompressLocalMails
    bool self_extracting = false;      // Chkcszips: SelfExtracting
    std::string percentage;            // Txtcompresspercent: MinCompressionPercentage
    std::string size;                  // Txtcompresssize: CompressIfAttachmentsSizeTotalAbove
    std::string level;                 // Cbocompressionlevel's text: CompressionMethod
    // domainnamelist: CompressWhenSendingToDomains
    std::vector<std::string> domains;
    // excludedomainlist: DoNotCompressWhenSendingToDomains
    std::vector<std::string> excluded_domains;
    // zipexcludelist: DoNotCompressAttachmentsOfExtensions
    std::vector<std::string> excluded_types;
    bool operator==(const CompressionForm&) const = default;
};

// readdetails: every key as the window shows it.
CompressionForm load_compression(Editini& ini);

// The entries a list value shows: the text before each comma, trimmed (an empty one too); the
// text after the last comma unchanged, or nothing when it is blank.
std::vector<std::string> list_entries(std::string_view value);
// A list as saved: each entry trimmed, empty ones left out, joined by ",".
std::string list_value(const std::vector<std::string>& entries);

// The level box's text for a stored CompressionMethod: "6" Default, "9" Best Speed, "1" Best
// Compression, Best Speed for anything else.
std::string_view level_caption(std::string_view method);
// The CompressionMethod for the level box's text in any case, or nothing for another text.
std::optional<std::string> compression_method(std::string_view level);

// A failed save check: its message and the box that is emptied and receives the focus.
struct CompressionCheckFailure {
    std::string_view message;
    std::string_view focus;  // objectName
};

// The checks of a save: the percentage, then the size. The value of a box is the decimal number
// its text begins with (blanks ignored, 0 for none); a value above 0 (and at most
// kMaxCompressionNumber) replaces the text, written as a decimal number; a refused one empties
// the box and ends the checks.
std::optional<CompressionCheckFailure> check_compression(CompressionForm& form);

// savedetails for a form that passed check_compression: every key in the window's order; a level
// that is none of the three captions leaves CompressionMethod as it is. Stops at the first write
// that fails.
platform::Status save_compression(const CompressionForm& form, Editini& ini);

// The two kinds of list the editors keep.
enum class ListKind { Domains, AttachmentTypes };

enum class ListAdd {
    InvalidDomain,  // a domain list and a name ValidateDomainName refuses (an empty one too)
    NothingToAdd,   // the attachment-type list and an empty text
    Duplicate,      // an entry equal without case
    Added,
};

// The Add of a list editor for a text already trimmed; appends it when Added.
ListAdd add_list_entry(std::vector<std::string>& entries, std::string_view text, ListKind kind);

}  // namespace console
