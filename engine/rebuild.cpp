#include "engine/rebuild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <optional>

#include "engine/mailgen/file_codecs.h"
#include "engine/paths.h"
#include "engine/quarantine.h"
#include "engine/report_log.h"
#include "engine/streams.h"
#include "engine/strings.h"
#include "engine/tnef_split.h"
#include "engine/warning_journal.h"
#include "platform/files.h"
#include "platform/textstream.h"
#include "platform/unique_fd.h"

namespace engine {

namespace {

using platform::Error;
using platform::Status;

constexpr std::string_view kOutputExtension = "OUT";
// Characters of the claimed file's name that the output name replaces by "OUT".
constexpr std::size_t kExtensionLength = 3;
constexpr std::string_view kOriginalSuffix = "_ORIGINAL.MSG";

// Put in front of the unencoded text part of a signed message.
constexpr std::string_view kSignatureNotice =
    "\n******\n"
    "This E-Mail possibly is a digitally signed message with Security\n"
    "Certificate.  As this email was modified at the Gateway by Varnholt,\n"
    "your browser might give \"Invalid Signature\" warning.  Please ignore\n"
    "this warning.\n"
    "******\n\n\n";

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

// A part header in front of a removed part goes with it.
void drop_header_of_removed_part(SegmentList& segments, SegmentList::iterator it) {
    auto next = std::next(it);
    if (it->type == SegmentType::PartHeader && next != segments.end() && is_part(next->type) &&
        next->status == SegmentStatus::Removed)
        it->status = SegmentStatus::Removed;
}

std::string uuencode_name(const Segment& s) {
    return s.display_name ? *s.display_name : std::string(file_name_part(s.path));
}

// One text or MIME part, re-encoded as its kind says.
void write_part(RunContext& run, MessageContext& msg, SegmentList::iterator it, Output& out) {
    const Segment& s = *it;
    out.line_end();
    if (!platform::is_regular_file(s.path)) {
        // A part file that has vanished leaves an empty line.
        out.line_end();
        return;
    }
    // A TNEF file is written anew from its pieces first; the file as it came may hold what the
    // scan removed.
    if (s.tnef) out.keep(tnef::rebuild_tnef(run, msg.segments, it));
    if (!out.ok()) return;
    switch (s.kind) {
    case SegmentKind::Copy:
        if (s.type == SegmentType::TextPart && msg.signed_mail)
            (void)prepend_text(s.path, kSignatureNotice);
        out.file(s.path);
        break;
    case SegmentKind::QuotedPrintable:
    case SegmentKind::PartQuotedPrintable:
        out.keep(s.uue ? mailgen::uuencode_file(s.path, out.path(), uuencode_name(s))
                       : mailgen::qp_encode_file(s.path, out.path()));
        break;
    case SegmentKind::Base64: out.keep(mailgen::base64_encode_file(s.path, out.path())); break;
    case SegmentKind::Uuencode:
        out.keep(mailgen::uuencode_file(s.path, out.path(), uuencode_name(s)));
        break;
    }
}

// Every segment from the header on, in list order. The claimed file (the head) has been taken.
void write_segments(RunContext& run, MessageContext& msg, Output& out) {
    SegmentList& segments = msg.segments;
    bool line_end_owed = true;
    for (auto it = segments.begin(); it != segments.end() && out.ok(); ++it) {
        Segment& s = *it;
        switch (s.type) {
        case SegmentType::ClaimedFile: break;
        case SegmentType::Header:
            // Without its header the message would be no message: a missing one fails.
            out.file(s.path);
            break;
        case SegmentType::ClosingBoundary:
        case SegmentType::PartHeader:
            drop_header_of_removed_part(segments, it);
            if (s.status == SegmentStatus::Removed) break;
            out.line_end();
            out.text(s.path);
            line_end_owed = false;
            break;
        case SegmentType::TextPart:
        case SegmentType::PartBody:
            if (s.status == SegmentStatus::Removed) break;
            if (s.kind != SegmentKind::Copy) line_end_owed = false;
            write_part(run, msg, it, out);
            break;
        case SegmentType::Uuencoded: {
            // A pair: the decoded file, then the name its "begin" line gave.
            auto name = std::next(it);
            if (s.tnef) out.keep(tnef::rebuild_tnef(run, segments, it));
            if (s.status != SegmentStatus::Removed && out.ok()) {
                // The "begin" line starts a line of its own, whatever text came before it.
                out.at_line_start();
                const std::string begin_name =
                    name != segments.end() ? name->path : uuencode_name(s);
                if (platform::is_regular_file(s.path)) {
                    out.keep(mailgen::uuencode_file(s.path, out.path(), begin_name));
                } else {
                    out.line_end();
                }
                line_end_owed = false;
            }
            if (name != segments.end()) it = name;
            break;
        }
        case SegmentType::TnefHead:
        case SegmentType::TnefAttributes:
        case SegmentType::TnefData:
        case SegmentType::TnefChecksum:
        case SegmentType::TnefRest:
            // Written through their TNEF file.
            break;
        }
    }
    if (line_end_owed && out.ok()) out.line_end();
}

// The output's bytes on disk, with the claimed file's permission bits.
Status finish_output(const std::string& output, const struct stat* claimed) {
    platform::UniqueFd fd(::open(platform::resolve(output).c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) return Error::from_errno(output);
    if (claimed && ::fchmod(fd.get(), claimed->st_mode & 07777) != 0)
        return Error::from_errno(output);
    if (::fsync(fd.get()) != 0) return Error::from_errno(output);
    return {};
}

// The rename into place is only durable once the directory is on disk too.
void sync_directory(const std::string& path) {
    platform::UniqueFd fd(
        ::open(platform::resolve(directory_of(path)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) (void)::fsync(fd.get());
}

// A copy of the message as it came, when the administrator keeps every changed message.
// Nothing when that is not set up; false when the copy was asked for but could not be made.
bool keep_original(const RunContext& run, const std::string& claimed, bool changed) {
    if (!changed || !switch_on(read_general_key(run, "QuarantineEveryFile"))) return true;
    const auto directory = quarantine_directory(run);
    if (!directory) return true;
    auto copied = copy_into_quarantine(claimed, *directory, original_copy_name(claimed));
    if (!copied) {
        log_message(run, "Unable to save Original message in Q-Dir as %s: %s\n",
                    platform::join_path(*directory, original_copy_name(claimed)),
                    copied.error().text);
        return false;
    }
    log_message(run, "Saving Original message in Q-Dir as %s.\n", copied.value());
    return true;
}

RebuildOutcome not_written(const std::string& output) {
    (void)delete_file(output);
    return RebuildOutcome::NotWritten;
}

}  // namespace

std::string output_file_name(std::string_view claimed_path) {
    std::string name = display_name(claimed_path);
    name.resize(name.size() > kExtensionLength ? name.size() - kExtensionLength : 0);
    return directory_of(claimed_path) + name + std::string(kOutputExtension);
}

platform::Result<std::string> create_output_file(const RunContext& run,
                                                 std::string_view claimed_path) {
    std::string output = output_file_name(claimed_path);
    // A file of that name is a stale one of ours, or planted: it goes (a link goes as a link,
    // its target untouched), and the new file never follows a link.
    (void)::unlink(platform::resolve(output).c_str());
    auto stream = platform::TextStream::open(output, platform::TextStream::Mode::CreateNew, true);
    if (!stream || !stream->close()) {
        log_message(run, "\nUnable to open Output File! ");
        if (!stream) return stream.error();
        return Error::from_errno(output);
    }
    return output;
}

std::string original_copy_name(std::string_view claimed_path) {
    std::string name = quarantine_name(claimed_path);
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    return name + std::string(kOriginalSuffix);
}

RebuildOutcome rebuild_message(RunContext& run, MessageContext& msg, bool changed,
                               ScanMode mode) {
    if (msg.segments.empty()) return RebuildOutcome::Nothing;
    const Segment* head = msg.segments.first_of(SegmentType::ClaimedFile);
    if (!head) return RebuildOutcome::Nothing;
    const std::string claimed = head->path;
    struct stat before {};
    const bool times_taken = ::stat(platform::resolve(claimed).c_str(), &before) == 0;

    auto created = create_output_file(run, claimed);
    if (!created) return RebuildOutcome::NotWritten;
    Output out(std::move(created).value());
    write_segments(run, msg, out);
    if (out.ok()) out.keep(finish_output(out.path(), times_taken ? &before : nullptr));
    if (!out.ok()) {
        log_message(run, "Unable to write Output File %s: %s\n", out.path(), out.error().text);
        return not_written(out.path());
    }
    if (!keep_original(run, claimed, changed)) return not_written(out.path());
    // From here the message as it came is gone: the warnings it owes so far must outlive a stop.
    if (msg.journal) {
        if (auto committed = msg.journal->commit(); !committed) {
            log_message(run, "Unable to journal the warnings of %s: %s\n", claimed,
                        committed.error().text);
            return not_written(out.path());
        }
    }
    // One step: the claimed file is the message as it came until the whole new one replaces it.
    if (auto moved = platform::move_replace(out.path(), claimed); !moved) {
        log_message(run, "Unable to put the rebuilt message in place: %s\n", moved.error().text);
        return not_written(out.path());
    }
    sync_directory(claimed);
    if (mode == ScanMode::Queue && times_taken)
        (void)platform::set_modification_time(claimed, before.st_mtime);
    return RebuildOutcome::Rebuilt;
}

}  // namespace engine
