// The message pipeline: split and second view, inventory, incoming zips, forbidden attachments,
// scan, rebuild and disclaimer, outgoing zip, virus warnings, content control, and the sender
// and forwarding rules, in this order and each under its condition. A message that cannot be finished safely
// (no antivirus engine to scan it, or a changed message that cannot be rebuilt) stops here and
// stays claimed; in mailbox mode an unscanned message goes back to the user as it was.
#include "engine/queue/pipeline.h"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "engine/header/address_rules.h"
#include "engine/attachments/outgoing_zip.h"
#include "engine/split/body_split.h"
#include "engine/content/content_control.h"
#include "engine/content/disclaimer.h"
#include "engine/base/keep_claimed.h"
#include "engine/base/message_record.h"
#include "engine/mime/media_types.h"
#include "engine/base/paths.h"
#include "engine/rebuild/pipeline_headers.h"
#include "engine/base/quarantine.h"
#include "engine/rebuild/rebuild.h"
#include "engine/base/report_log.h"
#include "engine/base/strings.h"
#include "engine/attachments/reserved_attachments.h"
#include "engine/scan/scan.h"
#include "engine/scan/second_view.h"
#include "engine/split/split_record.h"
#include "engine/scan/third_view.h"
#include "engine/mail/warning_journal.h"
#include "engine/mail/warnings.h"
#include "engine/attachments/zip_inventory.h"
#include "engine/attachments/zip_members_incoming.h"
#include "platform/files.h"

namespace engine {

namespace {

constexpr std::string_view kPartFileExtension = ".ATT";

// The segment names a work file of its own: the text part, a part body, the decoded file of a
// uuencoded pair (its second segment holds the name), a TNEF piece.
bool names_work_file(const Segment& s) {
    switch (s.type) {
    case SegmentType::TextPart:
    case SegmentType::PartBody:
    case SegmentType::TnefHead:
    case SegmentType::TnefAttributes:
    case SegmentType::TnefData:
    case SegmentType::TnefChecksum:
    case SegmentType::TnefRest: return true;
    case SegmentType::Uuencoded: return s.is_attachment;
    default: return false;
    }
}

class Pipeline {
public:
    Pipeline(RunContext& run, MessageContext& msg, WarningJournal& journal, ScanMode mode,
             VhtempFiles& vhtemp)
        : run_(run), msg_(msg), journal_(journal), mode_(mode), vhtemp_(vhtemp) {}

    // What becomes of the message.
    MessageFate run() {
        stages();
        return std::move(fate_);
    }
    // The second view's files go with the message, whatever its end.
    ~Pipeline() {
        for (const std::string& file : second_.files) (void)delete_work_file(file);
    }

private:
    void stages();
    void finish_clean_message();
    RebuildOutcome rebuild(bool changed);
    platform::Status note_rebuilt_message(const std::vector<std::string>& owners);
    bool read_second_view();
    bool hand_message_to_scanner();
    bool second_view_needs_scan() const;
    bool views_wrote_files() const;
    bool second_view_quarantines() const;
    bool attachments_to_scan() const;
    bool parts_written() const;
    bool part_file_left() const;
    bool scan_planned() const;
    ScanOutcome scan_stage();
    void stop_unscanned(ScanOutcome outcome);
    void quarantine_whole_message();
    void quarantine_rebuilt_message();
    bool keep_in_quarantine(std::string_view why);
    void remove_body_attachment_headers();
    bool rebuild_or_splice();
    enum class ZipStep { NotPacked, Packed, Ends };
    ZipStep zip_attachments();
    void add_disclaimer(DisclaimerMode disclaimer_mode);
    void content_control();
    void sender_and_forwarding_rules();

    RunContext& run_;
    MessageContext& msg_;
    WarningJournal& journal_;  // the warnings the message owes, sent after its end state
    ScanMode mode_;
    VhtempFiles& vhtemp_;
    MessageFate fate_;  // what the stages decided so far
    TextAsItCame text_;  // the text part before any disclaimer, for the content rules
    SecondView second_;
    ScanChoice scan_choice_;  // chosen once the message's files are known, before anything acts
    std::optional<ThirdView> third_view_;  // the message itself, for the whole-directory start
    std::vector<std::string> forbidden_in_second_view_;
    // The message went through the rebuild stage, which gave its segments the disclaimer.
    bool rebuilt_ = false;
};

void Pipeline::stages() {
    msg_.report_mark = -1;
    if (auto failed = split_body(run_, msg_)) return fate_.keep_claimed(std::move(*failed));
    record_split(msg_, run_.work_dir);
    text_ = text_as_it_came(msg_);

    inventory_attachments(msg_);
    note_signed_mail(run_, msg_);
    if (!read_second_view()) return;
    const bool scan_the_body =
        msg_.scan_body && switch_on(read_general_key(run_, "ScanBodyIfHTML"));
    // A message without named attachments passes over the zip stages and the name rules, but
    // not the scanner: every reader decodes a generic part (or the text) as well as a named one.
    const bool only_generic =
        msg_.inventory != Inventory::Others && !scan_the_body && !second_view_needs_scan();
    if (only_generic) {
        log_message(run_, msg_.inventory == Inventory::GenericOnly
                              ? "Only .ATT (non-specific) attachments. Ignoring.\n"
                              : "No attachments in this EMail.\n");
        if (!parts_written()) {
            add_disclaimer(DisclaimerMode::Splice);
            return finish_clean_message();
        }
    } else {
        unzip_incoming(run_, msg_);
        if (!part_file_left() && !second_view_needs_scan()) {
            log_message(run_, "No attachments in this EMail.\n");
            return finish_clean_message();
        }
    }

    scan_choice_ = choose_scan(run_, msg_, mode_, views_wrote_files());
    // Without a scanner nothing may act on the message yet: every mode has a whole-directory
    // start.
    if (scan_planned()) {
        if (auto problem = antivirus_start_problem(run_)) {
            report_antivirus_not_started(run_, *problem);
            msg_.unscanned_reason =
                av_failure_text(run_, AvRun{kAvNotStarted, *problem, std::nullopt});
            return stop_unscanned(ScanOutcome::ScannerUnavailable);
        }
    }
    if (!only_generic) {
        RuleOutcome reserved = remove_reserved_attachments(run_, msg_, mode_);
        msg_.reserved_removed = reserved.applied;
        fate_.add(reserved.fate);
    }
    if (!hand_message_to_scanner()) return;
    if (const ScanOutcome outcome = scan_stage(); outcome != ScanOutcome::Scanned)
        return stop_unscanned(outcome);
    if (msg_.infected_beyond_attachments || second_view_quarantines())
        return quarantine_whole_message();
    // The virus warnings are owed before the rebuild takes the infected parts out of the claimed
    // file for good: a stop between the two must not lose them. They are sent after the end state.
    fate_.add(send_virus_warnings(run_, msg_, mode_));
    remove_body_attachment_headers();
    if (!rebuild_or_splice()) return;

    ZipStep zipped = ZipStep::NotPacked;
    if (!only_generic && msg_.finding == ScanFinding::Clean && !msg_.reserved_removed &&
        !msg_.signed_mail)
        zipped = zip_attachments();
    if (zipped == ZipStep::Ends) return;
    // An unchanged message gets its disclaimer spliced in only now: the outgoing zip packs its
    // attachments from the claimed file as it came and rebuilds it with the disclaimer itself.
    if (zipped == ZipStep::NotPacked && !rebuilt_) add_disclaimer(DisclaimerMode::Splice);
    finish_clean_message();
}

// The rules that look at what the message says and who sent it, last.
void Pipeline::finish_clean_message() {
    content_control();
    sender_and_forwarding_rules();
}

bool Pipeline::attachments_to_scan() const {
    for (const Segment& s : msg_.segments)
        if (s.is_attachment && s.status != SegmentStatus::Removed) return true;
    return false;
}

// The split wrote a part file that holds something: the text part, a generic part, any part.
bool Pipeline::parts_written() const {
    for (const Segment& s : msg_.segments) {
        const bool work_file = s.type == SegmentType::TextPart ||
                               s.type == SegmentType::PartBody || s.type == SegmentType::TnefData ||
                               (s.type == SegmentType::Uuencoded && s.is_attachment);
        if (!work_file) continue;
        if (auto size = file_exists_size(s.file); size && *size > 0) return true;
    }
    return false;
}

// A part file of the message is still in the work directory: a work file of its segments (its
// text, a part body, a uuencoded file, a TNEF piece) or the body's part file the header pass
// reserved, named <digits>.ATT (an HTML part's <digits>.HTM is none).
bool Pipeline::part_file_left() const {
    auto left = [](const std::string& path) {
        return has_extension(path, kPartFileExtension) && platform::exists(path);
    };
    if (left(msg_.body_file)) return true;
    for (const Segment& s : msg_.segments)
        if (names_work_file(s) && left(s.file)) return true;
    return false;
}

// The scanner examines every file any view wrote.
bool Pipeline::scan_planned() const {
    return attachments_to_scan() || msg_.scan_body || views_wrote_files() || parts_written();
}

// Files of the second view, or of readings of the split that no segment follows.
bool Pipeline::views_wrote_files() const {
    return !second_.files.empty() || !msg_.other_readings.empty();
}

// The second view beside the split: its files join the work directory, its names the name
// rules. False when the message stays claimed (the claimed file could not be read again, or a
// file could not be written).
bool Pipeline::read_second_view() {
    auto view = engine::read_second_view(run_, msg_);
    if (!view) {
        const int code = view.error().code;
        fate_.keep_claimed("its second view could not be made: " + view.error().text,
                           code == ENOSPC || code == EDQUOT);
        return false;
    }
    second_ = std::move(view).value();
    if (second_.unreadable) {
        log_message(run_, "The second view cannot read %s again: it is no file.\n", msg_.queue_file);
        return true;
    }
    if (second_.attachments != msg_.attachment_count)
        log_message(run_, "The second view shows %d attachments, the split %d.\n",
                    second_.attachments, msg_.attachment_count);
    if (!second_.files.empty())
        log_message(run_, "The second view holds %d attachments the split does not.\n",
                    static_cast<int>(second_.files.size()));
    if (second_.beyond_bounds) {
        log_message(run_, "The second view does not reach every part of the message.\n");
        log_message(run_, "The second view stops at its bound: the message holds %s.\n",
                    second_.bound);
    }
    for (const std::string& why : second_.read_apart)
        log_message(run_, "%s reads more than one way: %s.\n", msg_.queue_file, why);
    // The names the split read in enclosed headers, where the second view shows none of them.
    for (const std::vector<std::string>& forms : msg_.enclosed_names)
        if (std::none_of(second_.names.begin(), second_.names.end(), [&](const auto& shown) {
                return std::find_first_of(shown.begin(), shown.end(), forms.begin(),
                                          forms.end()) != shown.end();
            }))
            second_.names.push_back(forms);
    forbidden_in_second_view_ =
        names_forbidden_only_in_second_view(run_, msg_, second_.names, second_.name_fields, mode_);
    return true;
}

// The claimed file itself joins the files of the whole-directory start, as the third view. A
// claimed file that is no regular file could be read only once and is left out (the second view
// said so). False when it cannot be put there: the message stays claimed.
bool Pipeline::hand_message_to_scanner() {
    if (!scan_planned() || second_.unreadable) return true;
    auto view = ThirdView::make(run_, msg_.queue_file);
    if (!view) {
        fate_.keep_claimed(stays_claimed_for_work_file(view.error()));
        return false;
    }
    third_view_.emplace(std::move(view).value());
    return true;
}

// The scanner runs, even where the split found no attachment, when the second view decoded
// anything of its own or holds the message whole.
bool Pipeline::second_view_needs_scan() const {
    return views_wrote_files() || second_view_quarantines();
}

// A name the rules forbid that only the second view decoded cannot be cut out of the message,
// nor can parts the second view did not reach, nor parts of a boundary the split read one way
// of several, nor the parts of a message whose views read it apart: the message is quarantined
// whole.
bool Pipeline::second_view_quarantines() const {
    return !forbidden_in_second_view_.empty() || second_.beyond_bounds ||
           msg_.boundary_ambiguous || !second_.read_apart.empty();
}

ScanOutcome Pipeline::scan_stage() {
    if (!scan_planned()) return ScanOutcome::Scanned;
    return scan_attachments(run_, msg_, mode_, scan_choice_, vhtemp_);
}

// An unscanned message is never given back as if clean: it stays claimed (in mailbox mode it
// goes back as it was). When the antivirus engine failed in itself the pass ends, so that the
// other messages wait for a working scanner too.
void Pipeline::stop_unscanned(ScanOutcome outcome) {
    std::string reason = std::move(msg_.unscanned_reason);
    fate_.keep_claimed(std::move(reason), outcome == ScanOutcome::ScannerUnavailable);
}

// An infection the message cannot lose without losing its text: the message goes whole into
// the quarantine directory as it came, the administrator is warned, and nothing of it is
// delivered. Without a quarantine directory it stays claimed.
// The same for names forbidden only in the second view and for parts it could not reach: the
// administrator gets the removed-attachment warning for those names (an archive copy is
// deleted instead, as the removal does).
void Pipeline::quarantine_whole_message() {
    const bool infected = msg_.infected_beyond_attachments;
    if (!infected && !forbidden_in_second_view_.empty() && msg_.archive_copy) {
        fate_.delete_whole();
        return;
    }
    const char* why = msg_.unscannable_file
                          ? "it holds a file the antivirus engine cannot scan whole"
                      : infected                ? "it is infected beyond its attachments"
                      : msg_.boundary_ambiguous ? "its boundary reads more than one way"
                      : !second_.read_apart.empty() ? "it reads more than one way"
                                                : "the second view holds what the split cannot remove";
    if (!keep_in_quarantine(why)) return;
    if (infected) fate_.add(send_admin_virus_warning(run_, msg_, mode_));
    if (!forbidden_in_second_view_.empty() && !msg_.archive_copy)
        fate_.add(warn_admin_of_forbidden_names(run_, msg_, forbidden_in_second_view_));
}

// The scan of the rebuilt message found what the search for the infected parts left in it: the
// message goes whole into the quarantine directory as it came, as for an infected text part. The
// warnings owed for the parts it was to lose give way to the administrator's.
void Pipeline::quarantine_rebuilt_message() {
    journal_.discard();
    msg_.infected_beyond_attachments = true;
    quarantine_whole_message();
}

// Marks the message for the quarantine directory, or keeps it claimed without one. Nothing of
// it may be delivered: its fate says so, which also keeps it claimed should the directory be
// gone by the end state.
bool Pipeline::keep_in_quarantine(std::string_view why) {
    if (!quarantine_directory(run_)) {
        msg_.kept_until = KeptUntil::QuarantineDirectory;
        fate_.keep_claimed(std::string(why) +
                           " and there is no quarantine directory to keep it in");
        return false;
    }
    fate_.quarantine_whole(true);
    msg_.infected_beyond_attachments = true;
    return true;
}

// The whole body was one attachment and the scan removed it.
void Pipeline::remove_body_attachment_headers() {
    if (!msg_.body_is_attachment) return;
    bool any = false;
    for (const Segment& s : msg_.segments) {
        if (!s.is_attachment) continue;
        if (s.status != SegmentStatus::Removed) return;
        any = true;
    }
    if (any) remove_content_headers(run_, msg_);
}

// False when the message must stay claimed: it was changed and could not be rebuilt, so neither
// the new message nor the infected original may be given back.
bool Pipeline::rebuild_or_splice() {
    const bool changed = msg_.finding != ScanFinding::Clean || msg_.reserved_removed;
    if (!changed && !msg_.rebuild_requested) return true;
    rebuilt_ = true;
    add_disclaimer(DisclaimerMode::Segments);
    switch (rebuild(changed)) {
    case RebuildOutcome::Rebuilt:
    case RebuildOutcome::Nothing: return true;
    case RebuildOutcome::Infected: quarantine_rebuilt_message(); return false;
    case RebuildOutcome::NotScanned: return false;
    case RebuildOutcome::NotWritten: break;
    }
    if (!changed) {
        log_message(run_, "%s is given back as it came.\n", msg_.queue_file);
        return true;
    }
    fate_.keep_claimed("its removed parts are still in it");
    return false;
}

// The outgoing zip; a packed message gets its disclaimer and is rebuilt around the archive. It
// was clean, so one that cannot be rebuilt goes as it came; one whose packed form the scanner
// finds infected goes into the quarantine directory. False when the message ends there or stays
// claimed.
Pipeline::ZipStep Pipeline::zip_attachments() {
    if (!zip_outgoing(run_, msg_)) return ZipStep::NotPacked;
    add_disclaimer(DisclaimerMode::Segments);
    switch (rebuild(false)) {
    case RebuildOutcome::Rebuilt:
    case RebuildOutcome::Nothing: return ZipStep::Packed;
    case RebuildOutcome::Infected: quarantine_rebuilt_message(); return ZipStep::Ends;
    case RebuildOutcome::NotScanned: return ZipStep::Ends;
    case RebuildOutcome::NotWritten: break;
    }
    log_message(run_, "%s is given back as it came.\n", msg_.queue_file);
    return ZipStep::NotPacked;
}

// The message written anew; the warnings it owes so far are committed before the new message
// replaces the one they were made for.
RebuildOutcome Pipeline::rebuild(bool changed) {
    const RebuiltMessageCheck check = [this](RunContext& run, MessageContext& msg,
                                             const std::string& output) {
        RebuiltScanResult scanned = scan_rebuilt_message(run, msg, output);
        if (scanned.scan == RebuiltScan::NotScanned)
            fate_.keep_claimed(std::move(scanned.stays_claimed));
        return scanned.scan;
    };
    return rebuild_message(run_, msg_, changed, mode_, check,
                           [this](const std::vector<std::string>& owners) {
                               return note_rebuilt_message(owners);
                           });
}

// The new message about to replace the claimed file, in the record (whether it carries the
// disclaimer) and as an owner of the warnings owed so far.
// `owners`: the claimed file and the new message.
platform::Status Pipeline::note_rebuilt_message(const std::vector<std::string>& owners) {
    if (msg_.record) {
        const bool disclaimer = msg_.record->carries_disclaimer() || msg_.disclaimer_added;
        if (auto noted = msg_.record->note_replacement(owners.back(), disclaimer); !noted)
            return noted;
    }
    return journal_.commit(owners);
}

void Pipeline::add_disclaimer(DisclaimerMode disclaimer_mode) {
    (void)engine::add_disclaimer(run_, msg_, disclaimer_mode, msg_.goes_outside, mode_);
}

// Runs only for a clean message in queue mode that is no warning of ours, with the content rules
// switched on; the stage checks that itself.
void Pipeline::content_control() {
    fate_.add(engine::content_control(run_, msg_, mode_, text_).fate);
}

void Pipeline::sender_and_forwarding_rules() {
    if (fate_.deleted() || fate_.quarantined()) return;
    if (delete_mail_from_users(run_, msg_)) return fate_.delete_whole();
    if (msg_.sender_is_admin) {
        log_message(run_, "Not doing Reserved Attachments check as Mail is from Administrator.\n");
        return;
    }
    if (!msg_.from_outside) {
        log_message(run_, "Not doing Reserved Attachments check as Mail is not from Internet.\n");
        return;
    }
    if (mode_ != ScanMode::Queue) return;
    msg_.content_mark = ContentMark::ForwardToAdmin;
    fate_.add(forward_reserved_attachments(run_, msg_, mode_));
}

}  // namespace

MessageFate process_message(RunContext& run, MessageContext& msg, WarningJournal& journal,
                            ScanMode mode) {
    return process_message(run, msg, journal, mode, platform_vhtemp_files());
}

MessageFate process_message(RunContext& run, MessageContext& msg, WarningJournal& journal,
                            ScanMode mode, VhtempFiles& vhtemp) {
    return Pipeline(run, msg, journal, mode, vhtemp).run();
}

}  // namespace engine
