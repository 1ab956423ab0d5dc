// The message context: the per-message state that every stage of the queue pass and the message
// pipeline reads and sets. It is reset for every claimed message before its header is read, and
// every field is 0 or empty after the reset.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/claim_record.h"
#include "engine/base/bounds.h"
#include "engine/base/segments.h"
#include "platform/textstream.h"
#include "platform/unique_fd.h"

namespace engine {

class MessageRecord;
class WarningJournal;

// What the header parsers found the body to be.
enum class BodyKind : std::int32_t {
    Plain = 0,
    Multipart = 1,
    Base64 = 2,
    QuotedPrintable = 4,  // also x-uue, with `uue` set
};

// What the inventory found the attachments to be.
enum class Inventory : std::int32_t {
    Others = 0,       // an attachment that is no generic part
    None = 1,         // no attachment
    GenericOnly = 2,  // only generic ".ATT" parts
};

// What the scan found in the message, once its answers were checked and the infected files
// looked for: the antivirus engine's codes, the worst of them where two scans ran.
enum class ScanFinding : std::int32_t {
    Clean = 0,
    Infected = 4,  // infected files remain, or were taken out of the message
    Cleaned = 5,   // infected files were cleaned in place
    Deleted = 6,   // an infected file was deleted
};

// Content mark of the content rules.
enum class ContentMark : std::int32_t {
    None = 0,
    Quarantine = 1,
    Delete = 2,
    ForwardToAdmin = 3,
};

struct MessageContext {
    // Queue pass.
    std::string queue_file;    // path of the claimed message file
    std::string header_file;   // path of the header file
    std::string header_media_type;  // its Content-Type's media type: noted by the header pass
                                    // as it writes the header file, else read by the body split
    bool header_wide_charset = false;  // that Content-Type names a charset of 16 or 32 bits
    std::string recipient;     // envelope recipient, at most 199 characters
    std::string sender;        // sender address, at most 199 characters
    bool goes_outside = false;     // the recipient's domain is not a local domain
    bool from_outside = false;     // the sender's domain is not a local domain
    bool sender_is_admin = false;  // the sender matches the administrator list

    // Header parsers.
    std::string subject;           // as logged; cut to 346 characters and "..."
    std::string message_id;        // the first Message-ID of fewer than 100 characters
    bool own_mail = false;         // the own-mail marker was seen (honoured only with its proof)
    bool own_warning_subject = false;  // the subject names the product outside a reply
    bool archive_copy = false;     // the subject begins "(Archive Copy)"
    bool nozip = false;            // the subject command nozip
    bool rebuild_requested = false;    // rebuild although nothing was infected
    BodyKind body_kind = BodyKind::Plain;
    bool uue = false;              // Content-Transfer-Encoding x-uue
    // The value of the header's Content-Transfer-Encoding field, whatever the media type: a
    // multipart that shows no part is one body, which readers decode as it says.
    std::string transfer_encoding;
    std::string body_file;         // part file of a single body that is an attachment
    // The descriptor of its reservation, open for writing until the body split adopts it.
    platform::UniqueFd body_file_descriptor;
    std::string body_display_name;
    std::vector<std::string> body_name_forms;  // every form of the body's name (name_forms)
    bool body_is_attachment = false;   // the whole body is one attachment
    bool scan_body = false;        // the single body is encoded or HTML
    bool multipart_mixed = false;  // multipart/mixed or multipart/alternative
    bool digest = false;           // multipart/digest or multipart/signed
    // "--" and the boundary of each multipart depth; entry 0 is the top-level one.
    std::array<std::string, bounds::kBoundaryTable> boundary_table;
    int depth = 0;                 // innermost multipart being read; -1 once the outermost closed
    // Every reading of the top-level boundary (boundary_readings), for the split to choose from.
    std::vector<std::string> boundary_readings;
    // A multipart's boundary shows parts under more than one reading: no one split holds every
    // part a reader shows, and the message is quarantined whole.
    bool boundary_ambiguous = false;

    // What the own-mail proof is checked against: the first Message-ID, Date and proof fields,
    // their whole texts after the colon.
    std::string proof_message_id;
    std::string proof_date;
    std::string proof_value;

    // Body split (the split fills these in).
    std::int64_t line_position = 0;  // claimed-file offset where the line being read began
    bool tnef = false;               // the stretch being written is a TNEF file
    bool enclosed_parts = false;     // the parts being read belong to an enclosed message
    // Work files of the readings that no segment follows: a body a reader may show undecoded,
    // kept raw beside its decoding, and a multipart without a part, decoded beside its raw
    // lines. Scanned with the rest; an infection in one is one no part carries.
    std::vector<std::string> other_readings;
    // The names (each with its every form) the headers of enclosed messages give, which no
    // attachment of the split carries: they join the second view's.
    std::vector<std::vector<std::string>> enclosed_names;

    // Inventory, scan and rules.
    bool zip_present = false;
    bool signed_mail = false;        // smime.p7s seen: never zipped
    int attachment_count = 0;
    Inventory inventory = Inventory::Others;
    ScanFinding finding = ScanFinding::Clean;
    bool reserved_removed = false;   // forbidden attachments were deleted
    ContentMark content_mark = ContentMark::None;
    // Owed warnings of this message go here, sent after its end state.
    WarningJournal* journal = nullptr;
    // A committed journal of an earlier run owes this message's warnings.
    bool warnings_owed_already = false;
    // What earlier passes did to the claimed file, and what this one does before it is done
    // (queue mode; none in mailbox mode).
    MessageRecord* record = nullptr;
    bool disclaimer_added = false;  // this pass put the disclaimer in
    bool foreground_scan = false;
    // The attachments passed through VHTEMP: the on-access scanner, not a start, judged them.
    bool background_scan = false;
    bool delete_mode = false;
    // Why the scan did not run to its end, for the line of a message that stays claimed.
    std::string unscanned_reason;
    // An infected file that is no removable attachment (a text part, the header, a file the
    // search could not pin): the message is quarantined whole and nothing of it is delivered.
    bool infected_beyond_attachments = false;
    // A file of it that the antivirus engine cannot scan whole (with infected_beyond_attachments).
    bool unscannable_file = false;
    // It stays claimed for what it holds, until this is lifted (or it changes): later passes
    // only look at it.
    std::optional<KeptUntil> kept_until;
    std::int64_t report_mark = 0;    // report log size before the scan, -1 when none

    // The claimed file, open with deny sharing from the header pass until the pipeline has
    // read it.
    std::optional<platform::TextStream> message;

    SegmentList segments;

    // Back to the state of a fresh message: every field 0 or empty, the segment list freed and
    // the claimed file closed.
    void reset() { *this = MessageContext{}; }
};

}  // namespace engine
