#include "engine/content/content_control.h"

#include <array>

#include <optional>

#include "engine/base/paths.h"
#include "engine/content/phrases.h"
#include "engine/base/quarantine.h"
#include "engine/base/report_log.h"
#include "engine/mail/warnings.h"
#include "engine/base/streams.h"
#include "platform/files.h"
#include "platform/textstream.h"

namespace engine {

namespace {

bool found(const SearchSource& source, const std::string& phrase) {
    int count = 0;
    (void)count_phrase(source, phrase, count);
    return count > 0;
}

// The subject first; the text part only when the subject holds nothing.
bool message_holds(const MessageContext& msg, const TextAsItCame& text, const std::string& phrase) {
    if (found(SearchSource::of_text(msg.subject), phrase)) return true;
    return !text.file.empty() && found(SearchSource::of_file(text.file, text.size), phrase);
}

// The first phrase of the list with an action that the message holds.
std::optional<PhraseLine> first_hit(platform::TextStream& list, const MessageContext& msg,
                                    const TextAsItCame& text) {
    std::string line;
    while (read_text_line(list, kPhraseLine, line)) {
        auto phrase = parse_phrase_line(line);
        if (phrase && message_holds(msg, text, phrase->phrase)) return phrase;
    }
    return std::nullopt;
}

// Whether a text part holds anything but blanks and line ends.
bool holds_text(const std::string& path) {
    auto in = platform::TextStream::open(path, platform::TextStream::Mode::Read, true);
    if (!in) return false;
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        const std::size_t n = in->read(buffer);
        for (std::size_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return true;
        }
        if (n < buffer.size()) return false;
    }
}

// A mail whose only content is an attachment: no text part holds any text. Such mail is never
// acted on, whatever its subject says.
bool attachment_only(const MessageContext& msg) {
    for (const Segment& s : msg.segments)
        if (s.type == SegmentType::TextPart && !s.file.empty() && holds_text(s.file)) return false;
    return true;
}

}  // namespace

TextAsItCame text_as_it_came(MessageContext& msg) {
    const Segment* text = msg.segments.first_of(SegmentType::TextPart);
    if (!text || text->file.empty()) return {};
    return {text->file, platform::file_size(text->file).value_or(0)};
}

ContentResult content_control(RunContext& run, MessageContext& msg,
                              ScanMode mode, const TextAsItCame& text) {
    if (msg.finding != ScanFinding::Clean || msg.own_warning_subject || mode != ScanMode::Queue ||
        !switch_on(read_general_key(run, "ContentControlEnabled")))
        return {ContentOutcome::NotRun};
    msg.content_mark = ContentMark::None;
    // Without a text part that holds text nothing is searched, the subject included.
    if (attachment_only(msg)) return {ContentOutcome::NotFound};

    const std::string list_path = platform::resolve(run.run_dir + std::string(kPhraseListFile));
    if (!platform::exists(list_path)) return {ContentOutcome::NoList};
    auto list = platform::TextStream::open(list_path, platform::TextStream::Mode::Read);
    if (!list) {
        log_message(run, "Unable to open %s\n!", list_path);
        return {ContentOutcome::NoList};
    }
    const std::optional<PhraseLine> hit = first_hit(list.value(), msg, text);
    list->close();
    if (!hit) return {ContentOutcome::NotFound};

    msg.content_mark = hit->action;
    if (hit->action == ContentMark::Quarantine && !quarantine_directory(run))
        log_message(run, "No usable QuarantineDirectory: %s cannot be quarantined and is "
                         "delivered.\n",
                    msg.queue_file);
    ContentResult acted{ContentOutcome::Acted};
    acted.fate = send_content_warnings(run, msg, action_text(hit->action), hit->phrase);
    if (hit->action == ContentMark::Delete) acted.fate.delete_whole();
    if (hit->action == ContentMark::Quarantine) acted.fate.quarantine_whole();
    return acted;
}

}  // namespace engine
