#include "engine/rebuild/rebuild.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/base/bounds.h"
#include "engine/header/header_pass.h"
#include "engine/mailgen/file_codecs.h"
#include "engine/base/paths.h"
#include "engine/base/quarantine.h"
#include "engine/rebuild/replace_claimed.h"
#include "engine/base/report_log.h"
#include "engine/rebuild/signature_notice.h"
#include "engine/base/streams.h"
#include "engine/base/strings.h"
#include "engine/tnef/tnef_split.h"
#include "platform/files.h"
#include "platform/textstream.h"

namespace engine {

namespace {

using platform::Error;
using platform::Status;

constexpr std::string_view kOriginalSuffix = "_ORIGINAL.MSG";

// The output file as the walk fills it: every append goes through here, and the first failure
// is kept, so that a message that lost a piece on its way to disk is never put in place.
class Output {
public:
    explicit Output(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }
    bool ok() const { return !error_; }
    const Error& error() const { return *error_; }

    void text(std::string_view text) { keep(append_text(path_, text, true)); }
    void line_end() { text("\n"); }
    // A line end unless the output already ends with one.
    void at_line_start() {
        auto in = platform::TextStream::open(path_, platform::TextStream::Mode::Read, true);
        if (!in) return keep(in.error());
        const std::int64_t size = in->size();
        if (size > 0 && (!in->seek(size - 1) || in->get() != '\n')) line_end();
    }
    void file(std::string_view source) { keep(append_file(path_, source, true)); }
    // `count` bytes of `from`, as they are.
    void bytes(platform::TextStream& from, std::uint64_t count) {
        auto to = platform::TextStream::open(path_, platform::TextStream::Mode::Append, true);
        if (!to) return keep(to.error());
        const bool copied = copy_stream_bytes(from, to.value(), count) == count && !from.failed();
        if (!to->close() || !copied) keep(Error::from_errno(path_));
    }
    // What has been written so far.
    std::int64_t size() const {
        return static_cast<std::int64_t>(platform::file_size(path_).value_or(0));
    }
    void keep(const Status& status) {
        if (!status && !error_) error_ = status.error();
    }

private:
    std::string path_;
    std::optional<Error> error_;
};

bool is_part(SegmentType type) {
    return type == SegmentType::TextPart || type == SegmentType::PartBody;
}

bool is_tnef_piece(SegmentType type) {
    return type >= SegmentType::TnefHead && type <= SegmentType::TnefRest;
}

// A part header in front of a removed part goes with it.
void drop_header_of_removed_part(SegmentList& segments, SegmentList::iterator it) {
    auto next = std::next(it);
    if (it->type == SegmentType::PartHeader && next != segments.end() && is_part(next->type) &&
        next->status == SegmentStatus::Removed)
        it->status = SegmentStatus::Removed;
}

std::string uuencode_name(const Segment& s) {
    return s.display_name ? *s.display_name : std::string(windows_file_name_part(s.file));
}

// The bytes of a header file in front of the multipart note it ends with; none without one.
std::optional<std::uint64_t> size_before_note(platform::TextStream& header) {
    const std::string note = std::string(kMultipartNoteLine) + "\r\n";
    const std::int64_t before = header.size() - static_cast<std::int64_t>(note.size());
    std::string tail(note.size(), '\0');
    if (before < 0 || !header.seek(before) || header.read(std::span<char>(tail)) != tail.size() ||
        tail != note)
        return std::nullopt;
    return static_cast<std::uint64_t>(before);
}

// Where a segment now stands in the new message; none for a removed one.
struct NewStretch {
    Segment* segment;
    std::int64_t begin = -1;
    std::int64_t end = -1;
};

// The walk over the segment list. A segment that stands for a stretch of the claimed file and
// is unchanged is copied from there byte for byte, as is everything between such stretches that
// the split did not model (preambles, epilogues, lines it passed over); a removed one leaves its
// stretch out; a changed one (cleaned, its work file changed since the split, a TNEF file that
// lost or changed a piece, a vanished work file) is written from its work file as its kind
// says. Segments that stand for no stretch (parts the zip stages inserted) are written from
// their work files where they stand in the list.
class Rebuild {
public:
    Rebuild(RunContext& run, MessageContext& msg, Output& out,
            std::optional<platform::TextStream> claimed)
        : run_(run), msg_(msg), out_(out), claimed_(std::move(claimed)) {
        if (claimed_) claimed_size_ = claimed_->size();
        notice_ = signature_notice_place(msg_);
    }

    void write();
    // Once the new message stands in the claimed file's place, the segments stand for its
    // stretches, and the work files as written are the ones a later rebuild compares with.
    void anchor_in_new_message();

private:
    bool from_claimed(const Segment& s) const { return claimed_ && s.source_begin >= 0; }
    void copy_to(std::int64_t offset);
    void skip_to(std::int64_t offset) { at_ = std::max(at_, offset); }
    void stretch(Segment& s, std::int64_t begin) { moved_.push_back({&s, begin, out_.size()}); }
    void gone(Segment& s) { moved_.push_back({&s}); }
    bool changed(SegmentList::iterator it) const;

    void header(Segment& s);
    bool preamble_of_its_own();
    void notice_part_ahead(const Segment& signed_part);
    void line_segment(SegmentList::iterator it);
    void part(SegmentList::iterator it);
    void encoded_part(SegmentList::iterator it);
    SegmentList::iterator uuencoded(SegmentList::iterator it);

    RunContext& run_;
    MessageContext& msg_;
    Output& out_;
    std::optional<platform::TextStream> claimed_;
    std::int64_t claimed_size_ = 0;
    std::int64_t at_ = 0;  // the claimed file is out or left out up to here
    bool header_open_ = false;  // a part header was written from its text, its empty line owed
    NoticePlace notice_;        // where a signed message's notice goes
    std::vector<NewStretch> moved_;
};

void Rebuild::copy_to(std::int64_t offset) {
    if (!claimed_ || offset <= at_ || !out_.ok()) return;
    if (!claimed_->seek(at_)) return out_.keep(Error::from_errno(claimed_->path()));
    out_.bytes(*claimed_, static_cast<std::uint64_t>(offset - at_));
    at_ = offset;
}

bool Rebuild::changed(SegmentList::iterator it) const {
    const Segment& s = *it;
    if (s.status == SegmentStatus::Cleaned || !s.as_split || file_stamp(s.file) != s.as_split)
        return true;
    if (!s.tnef) return false;
    // A TNEF file is written anew when one of its pieces was removed or cleaned.
    auto piece = std::next(it);
    if (s.type == SegmentType::Uuencoded && piece != msg_.segments.end() &&
        piece->type == SegmentType::Uuencoded)
        ++piece;
    for (; piece != msg_.segments.end() && is_tnef_piece(piece->type); ++piece)
        if (piece->status != SegmentStatus::Present) return true;
    return false;
}

// The header file, as the header pass wrote it (a rewritten Subject, content fields the zip
// stages took out), and the empty line that ends it. The multipart note behind it is the
// preamble only of a message that has none of its own.
void Rebuild::header(Segment& s) {
    if (msg_.multipart_mixed && preamble_of_its_own()) {
        auto in = platform::TextStream::open(s.file, platform::TextStream::Mode::Read, true);
        const std::optional<std::uint64_t> before =
            in ? size_before_note(in.value()) : std::nullopt;
        if (before && in->seek(0)) {
            out_.bytes(in.value(), *before);
            return stretch(s, 0);
        }
    }
    out_.file(s.file);
    if (!msg_.multipart_mixed) out_.line_end();
    stretch(s, 0);
}

// The claimed file holds text in front of the message's first part (or its whole body, when
// no part began), which is copied as it came.
bool Rebuild::preamble_of_its_own() {
    if (!claimed_) return false;
    std::int64_t end = claimed_size_;
    for (const Segment& s : msg_.segments)
        if ((s.type == SegmentType::PartHeader || s.type == SegmentType::ClosingBoundary) &&
            s.source_begin >= 0) {
            end = s.source_begin;
            break;
        }
    if (end <= at_ || !claimed_->seek(at_)) return false;
    std::array<char, bounds::kCopyBuffer> chunk{};
    for (std::int64_t left = end - at_; left > 0;) {
        const std::size_t n = claimed_->read(std::span<char>(
            chunk.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, chunk.size()))));
        if (n == 0) return false;
        const std::string_view read(chunk.data(), n);
        if (read.find_first_not_of(" \t\r\n") != std::string_view::npos) return true;
        left -= static_cast<std::int64_t>(n);
    }
    return false;
}

// A boundary line or part header.
void Rebuild::line_segment(SegmentList::iterator it) {
    Segment& s = *it;
    drop_header_of_removed_part(msg_.segments, it);
    const bool removed = s.status == SegmentStatus::Removed;
    if (&s == notice_.ahead_of && !removed) notice_part_ahead(s);
    if (from_claimed(s)) {
        copy_to(s.source_begin);
        const std::int64_t begin = out_.size();
        if (removed) {
            skip_to(s.source_end);
            return gone(s);
        }
        copy_to(s.source_end);
        return stretch(s, begin);
    }
    if (removed) return;
    // An inserted part header follows the line end that belongs in front of its boundary line;
    // a part header that opened a multipart is ended by an empty line first.
    if (std::exchange(header_open_, false)) out_.line_end();
    const std::int64_t begin = out_.size();
    out_.text(s.text);
    header_open_ = s.type == SegmentType::PartHeader;
    stretch(s, begin);
}

// The signature notice as a part of its own, in front of the delimiter line of the signed part.
void Rebuild::notice_part_ahead(const Segment& signed_part) {
    if (from_claimed(signed_part)) copy_to(signed_part.source_begin);
    else if (std::exchange(header_open_, false)) out_.line_end();
    out_.text(signature_notice_part(signed_part.text));
}

// A text or MIME part.
void Rebuild::part(SegmentList::iterator it) {
    Segment& s = *it;
    const bool sourced = from_claimed(s);
    if (sourced) copy_to(s.source_begin);
    if (s.status == SegmentStatus::Removed) {
        if (!sourced) return gone(s);
        skip_to(s.source_end);
        // A body that was one attachment, without a part header of its own, leaves an empty line.
        if (it == msg_.segments.begin() || std::prev(it)->type != SegmentType::PartHeader)
            out_.line_end();
        return gone(s);
    }
    const bool rewritten = !sourced || changed(it);
    // The empty line behind a part header written from its text.
    if (std::exchange(header_open_, false)) out_.line_end();
    const std::int64_t begin = out_.size();
    if (&s == notice_.text_part) out_.text(kSignatureNotice);
    if (rewritten) {
        encoded_part(it);
        if (sourced) skip_to(s.source_end);
    } else {
        copy_to(s.source_end);
    }
    stretch(s, begin);
}

// A part written from its work file, encoded as its kind says, up to the line end that belongs
// in front of the boundary line behind it.
void Rebuild::encoded_part(SegmentList::iterator it) {
    const Segment& s = *it;
    if (!platform::is_regular_file(s.file)) {
        // A part file that has vanished leaves an empty line.
        out_.line_end();
        out_.line_end();
        return;
    }
    // A TNEF file is written anew from its pieces first; the file as it came may hold what the
    // scan removed.
    if (s.tnef) out_.keep(tnef::rebuild_tnef(run_, msg_.segments, it));
    if (!out_.ok()) return;
    switch (s.kind) {
    case SegmentKind::Copy:
        out_.file(s.file);
        out_.line_end();
        break;
    case SegmentKind::QuotedPrintable:
    case SegmentKind::PartQuotedPrintable:
        if (s.uue) {
            out_.keep(mailgen::uuencode_file(s.file, out_.path(), uuencode_name(s)));
        } else {
            // The encoded text ends with a line end only where the part's text did.
            out_.keep(mailgen::qp_encode_file(s.file, out_.path()));
            out_.line_end();
        }
        break;
    case SegmentKind::Base64: out_.keep(mailgen::base64_encode_file(s.file, out_.path())); break;
    case SegmentKind::Uuencode:
        out_.keep(mailgen::uuencode_file(s.file, out_.path(), uuencode_name(s)));
        break;
    }
}

// A uuencoded attachment: a pair, the decoded file, then the name its "begin" line gave. Returns
// the pair's second segment.
SegmentList::iterator Rebuild::uuencoded(SegmentList::iterator it) {
    Segment& s = *it;
    auto name = std::next(it);
    if (name == msg_.segments.end() || name->type != SegmentType::Uuencoded) name = it;
    const bool sourced = from_claimed(s);
    if (sourced) copy_to(s.source_begin);
    if (s.status == SegmentStatus::Removed) {
        if (sourced) skip_to(s.source_end);
        gone(s);
        return name;
    }
    if (sourced && !changed(it)) {
        const std::int64_t begin = out_.size();
        copy_to(s.source_end);
        stretch(s, begin);
        return name;
    }
    if (s.tnef) out_.keep(tnef::rebuild_tnef(run_, msg_.segments, it));
    if (!out_.ok()) return name;
    // The "begin" line starts a line of its own, whatever text came before it.
    out_.at_line_start();
    const std::int64_t begin = out_.size();
    const std::string begin_name = name != it ? name->text : uuencode_name(s);
    if (platform::is_regular_file(s.file))
        out_.keep(mailgen::uuencode_file(s.file, out_.path(), begin_name));
    else
        out_.line_end();
    if (sourced) skip_to(s.source_end);
    stretch(s, begin);
    return name;
}

void Rebuild::write() {
    // The body as it came begins behind the header's stretch; without one, every segment is
    // written from its work file.
    // A claimed file that changed since its segments were taken (the disclaimer spliced into it)
    // is no longer the one they stand for; stretches that overlap cannot be left out one by one.
    const Segment* head = msg_.segments.first_of(SegmentType::Header);
    const Segment* file = msg_.segments.first_of(SegmentType::ClaimedFile);
    if (head && head->source_end >= 0 && file && file->as_split &&
        file_stamp(file->file) == file->as_split && stretches_in_order(msg_.segments))
        at_ = head->source_end;
    else
        claimed_.reset();
    for (auto it = msg_.segments.begin(); it != msg_.segments.end() && out_.ok(); ++it) {
        switch (it->type) {
        case SegmentType::ClaimedFile: break;
        case SegmentType::Header: header(*it); break;
        case SegmentType::ClosingBoundary:
        case SegmentType::PartHeader: line_segment(it); break;
        case SegmentType::TextPart:
        case SegmentType::PartBody: part(it); break;
        case SegmentType::Uuencoded: it = uuencoded(it); break;
        case SegmentType::TnefHead:
        case SegmentType::TnefAttributes:
        case SegmentType::TnefData:
        case SegmentType::TnefChecksum:
        case SegmentType::TnefRest:
            // Written through their TNEF file.
            break;
        }
    }
    // The rest of the message as it came: the epilogue, and what lies behind the last stretch.
    copy_to(claimed_size_);
}

void Rebuild::anchor_in_new_message() {
    for (const NewStretch& m : moved_) {
        m.segment->source_begin = m.begin;
        m.segment->source_end = m.end;
    }
    for (Segment& s : msg_.segments)
        if (is_part(s.type) || s.type == SegmentType::ClaimedFile ||
            (s.type == SegmentType::Uuencoded && s.is_attachment))
            s.as_split = file_stamp(s.file);
}

// A copy of the message as it came, when the administrator keeps every changed message.
// Nothing when that is not set up; false when the copy was asked for but could not be made.
// A copy an earlier pass over the message made already is not made again.
bool keep_original(const RunContext& run, const MessageContext& msg, const std::string& claimed,
                   bool changed) {
    if (!changed || !switch_on(read_general_key(run, "QuarantineEveryFile"))) return true;
    const auto directory = quarantine_directory(run);
    if (!directory) return true;
    auto copied =
        copy_once_into_quarantine(msg.record, claimed, *directory, original_copy_name(claimed));
    if (!copied) {
        log_message(run, "Unable to save Original message in Q-Dir as %s: %s\n",
                    platform::join_path(*directory, original_copy_name(claimed)),
                    copied.error().text);
        return false;
    }
    log_message(run,
                copied->earlier ? "Original message is in Q-Dir already as %s.\n"
                                : "Saving Original message in Q-Dir as %s.\n",
                copied->path);
    return true;
}

RebuildOutcome not_written(const std::string& output) {
    (void)delete_file(output);
    return RebuildOutcome::NotWritten;
}

}  // namespace

std::string output_file_name(std::string_view claimed_path) {
    return replacement_file_name(claimed_path);
}

platform::Result<std::string> create_output_file(const RunContext& run,
                                                 std::string_view claimed_path) {
    auto created = create_replacement_file(claimed_path);
    if (!created) log_message(run, "\nUnable to open Output File! ");
    return created;
}

std::string original_copy_name(std::string_view claimed_path) {
    std::string name = quarantine_name(claimed_path);
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    return name + std::string(kOriginalSuffix);
}

RebuildOutcome rebuild_message(RunContext& run, MessageContext& msg, bool changed,
                               ScanMode mode, RebuiltMessageCheck check,
                               const CommitOwedWarnings& commit_owed) {
    if (msg.segments.empty()) return RebuildOutcome::Nothing;
    const Segment* head = msg.segments.first_of(SegmentType::ClaimedFile);
    if (!head) return RebuildOutcome::Nothing;
    const std::string claimed = head->file;
    auto created = create_output_file(run, claimed);
    if (!created) return RebuildOutcome::NotWritten;
    Output out(std::move(created).value());
    // The message as it came, which every unchanged stretch is copied from.
    auto claimed_stream = platform::TextStream::open(claimed, platform::TextStream::Mode::Read, true);
    if (!claimed_stream) out.keep(claimed_stream.error());
    Rebuild rebuild(run, msg, out,
                    claimed_stream ? std::optional(std::move(claimed_stream).value()) : std::nullopt);
    if (out.ok()) rebuild.write();
    if (!out.ok()) {
        log_message(run, "Unable to write Output File %s: %s\n", out.path(), out.error().text);
        return not_written(out.path());
    }
    // What replaces the claimed file is what the scanner saw.
    switch (check(run, msg, out.path())) {
    case RebuiltScan::Clean: break;
    case RebuiltScan::Infected: (void)not_written(out.path()); return RebuildOutcome::Infected;
    case RebuiltScan::NotScanned: (void)not_written(out.path()); return RebuildOutcome::NotScanned;
    }
    if (!keep_original(run, msg, claimed, changed)) return not_written(out.path());
    // From here the message as it came is gone: the warnings it owes so far must outlive a stop.
    if (commit_owed) {
        if (auto committed = commit_owed({claimed, out.path()}); !committed) {
            log_message(run, "Unable to journal the warnings of %s: %s\n", claimed,
                        committed.error().text);
            return not_written(out.path());
        }
    }
    // One step: the claimed file is the message as it came until the whole new one replaces it.
    if (auto replaced = replace_claimed_file(out.path(), claimed, mode); !replaced) {
        log_message(run, "Unable to put the rebuilt message in place: %s\n",
                    replaced.error().text);
        return not_written(out.path());
    }
    rebuild.anchor_in_new_message();
    return RebuildOutcome::Rebuilt;
}

}  // namespace engine
