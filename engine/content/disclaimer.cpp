#include "engine/content/disclaimer.h"

#include <array>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "engine/mailgen/qp.h"
#include "engine/base/message_record.h"
#include "engine/base/paths.h"
#include "engine/rebuild/replace_claimed.h"
#include "engine/base/report_log.h"
#include "engine/base/streams.h"
#include "platform/files.h"
#include "platform/textstream.h"

namespace engine {

using platform::Error;
using platform::TextStream;

namespace {

// A disclaimer file larger than this is not read (it is held in memory for the splice).
constexpr std::uint64_t kDisclaimerLimit = 1024 * 1024;

// What the disclaimer file holds, read once: its text as text mode reads it, and its lines as
// the HTML form writes them.
struct Disclaimer {
    std::string path;
    std::string text;
    std::vector<std::string> lines;
};

platform::Result<Disclaimer> read_disclaimer(const std::string& path) {
    Disclaimer d{path, {}, {}};
    auto in = TextStream::open(path, TextStream::Mode::Read);
    if (!in) return in.error();
    std::array<char, bounds::kCopyBuffer> chunk{};
    while (std::size_t n = in->read(chunk)) {
        d.text.append(chunk.data(), n);
        if (d.text.size() > kDisclaimerLimit) return Error{EFBIG, path + ": file too large"};
    }
    if (in->failed()) return Error::from_errno(path);
    if (!in->seek(0)) return Error::from_errno(path);
    std::string line;
    while (read_text_line(in.value(), bounds::kHtmlLine, line)) d.lines.push_back(line);
    if (in->failed()) return Error::from_errno(path);
    return d;
}

// One step of an insertion, as the stream helpers append it to a file.
enum class StepKind {
    Text,      // append_text with newline first
    File,      // append_file of the disclaimer with newline first
    HtmlFile,  // append_file_as_html of the disclaimer
};
struct Step {
    StepKind kind;
    std::string_view text = {};
};

constexpr std::array<Step, 3> kFirstPlain = {
    {{StepKind::Text, "\n"}, {StepKind::File}, {StepKind::Text, "\n"}}};
constexpr std::array<Step, 3> kFirstHtml = {{{StepKind::Text, "\n<html><br>\n"},
                                             {StepKind::HtmlFile},
                                             {StepKind::Text, "<br>\n</html>\n"}}};
constexpr std::array<Step, 2> kSecondPlain = {{{StepKind::File}, {StepKind::Text, "\n"}}};
constexpr std::array<Step, 3> kPartHtml = {{{StepKind::Text, "\n<html>\n"},
                                            {StepKind::HtmlFile},
                                            {StepKind::Text, "<br>\n</html>\n"}}};

// The text an insertion adds behind bytes that end in `last_byte` (-1: nothing before), built
// with the helpers' rules: newline first adds LF only when the text so far does not end in one,
// and text mode writes every LF as CR LF.
class Insertion {
public:
    explicit Insertion(int last_byte) : last_(last_byte) {}

    void apply(std::span<const Step> steps, const Disclaimer& d) {
        for (const Step& step : steps) {
            switch (step.kind) {
            case StepKind::Text: text(step.text); break;
            case StepKind::File: file(d.text); break;
            case StepKind::HtmlFile: html_lines(d.lines); break;
            }
        }
    }

    // The bytes that go into the message: CR LF lines, or quoted-printable.
    std::string bytes(bool quoted_printable) const {
        return quoted_printable ? encode_qp(text_) : crlf(text_);
    }

private:
    bool needs_line_end() const { return last_ >= 0 && last_ != '\n'; }
    void add(std::string_view more) {
        if (more.empty()) return;
        text_ += more;
        last_ = static_cast<unsigned char>(more.back());
    }
    void text(std::string_view t) {
        const bool line_end_first = needs_line_end();
        if (line_end_first) add("\n");
        if (!(line_end_first && t == "\n")) add(t);
    }
    void file(std::string_view content) {
        if (needs_line_end()) add("\n");
        add(content);
    }
    void html_lines(const std::vector<std::string>& lines) {
        if (needs_line_end()) add("<br>\n");
        for (const std::string& line : lines) {
            add(line);
            add("<br>\n");
        }
    }

    static std::string crlf(std::string_view text) {
        std::string out;
        out.reserve(text.size() + text.size() / 32);
        for (char c : text) {
            if (c == '\n') out += '\r';
            out += c;
        }
        return out;
    }

    static std::string encode_qp(std::string_view text) {
        mailgen::QpEncoder encoder;
        std::string out(mailgen::qp_encoded_size(text.size()), '\0');
        std::size_t used = 0;
        std::span<const char> in(text.data(), text.size());
        while (!in.empty()) {
            auto step = mailgen::qp_encode(encoder, in, std::span<char>(out).subspan(used));
            in = in.subspan(step.consumed);
            used += step.produced;
        }
        for (;;) {
            auto flushed = mailgen::qp_flush(encoder, std::span<char>(out).subspan(used));
            used += flushed.produced;
            if (flushed.done) break;
        }
        out.resize(used);
        return out;
    }

    int last_;
    std::string text_;
};

void report_failure(const RunContext& run, std::string_view claimed, const Error& error) {
    log_message(run, "Unable to add the disclaimer to %s: %s\n", claimed, error.text);
}

// The spliced copy of the claimed file, written as its replacement and put in its place.
class Splice {
public:
    Splice(RunContext& run, const std::string& claimed, const SpliceOffsets& at, ScanMode mode,
           MessageRecord* record)
        : run_(run), claimed_(claimed), at_(at), mode_(mode), record_(record) {}

    DisclaimerOutcome run(const Disclaimer& d) {
        struct stat st {};
        if (::stat(claimed_.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return DisclaimerOutcome::NotWanted;
        const auto size = static_cast<std::uint64_t>(st.st_size);
        const auto first = static_cast<std::uint64_t>(at_.first);
        const bool second = at_.second > at_.first;
        if (first > size || (second && static_cast<std::uint64_t>(at_.second) > size))
            return fail(Error{EINVAL, claimed_ + ": splice offset behind the end of the file"});

        auto in = TextStream::open(claimed_, TextStream::Mode::Read, true);
        if (!in) return fail(in.error());
        auto reserved = create_replacement_file(claimed_);
        if (!reserved) return fail(reserved.error());
        copy_ = std::move(reserved).value();
        auto out = TextStream::open(copy_, TextStream::Mode::Write, true);
        if (!out) return fail(out.error());

        std::uint64_t inserted = 0;
        std::uint64_t done = 0;
        int last = -1;
        auto copy_to = [&](std::uint64_t end) {
            const std::uint64_t count = end - done;
            if (count == 0) return true;
            if (copy_stream_bytes(in.value(), out.value(), count) != count || out->failed())
                return false;
            done = end;
            last = last_byte_before(end);
            return true;
        };
        auto insert = [&](std::span<const Step> steps, bool qp) {
            Insertion insertion(last);
            insertion.apply(steps, d);
            const std::string bytes = insertion.bytes(qp);
            inserted += bytes.size();
            if (!out->write(bytes)) return false;
            if (!bytes.empty()) last = static_cast<unsigned char>(bytes.back());
            return true;
        };

        bool ok = copy_to(first) && insert(at_.first_html ? std::span<const Step>(kFirstHtml)
                                                          : std::span<const Step>(kFirstPlain),
                                           at_.first_qp);
        if (ok && second)
            ok = copy_to(static_cast<std::uint64_t>(at_.second)) &&
                 insert(at_.second_html ? std::span<const Step>(kPartHtml)
                                        : std::span<const Step>(kSecondPlain),
                        at_.second_qp);
        ok = ok && copy_to(size) && in->get() < 0 && !in->failed();
        if (!ok) return fail(Error::from_errno(copy_));
        if (!out->sync() || !out->close()) return fail(Error::from_errno(copy_));
        in->close();

        const auto written = platform::file_size(copy_);
        if (!written || *written != size + inserted)
            return fail(Error{EIO, copy_ + ": the spliced copy is not whole"});
        // A pass stopped from here on leaves the claimed file with the disclaimer in it: the
        // next one must know, and not splice it in again.
        if (record_) {
            if (auto noted = record_->note_replacement(copy_, true); !noted)
                return fail(noted.error());
        }
        if (auto replaced = replace_claimed_file(copy_, claimed_, mode_); !replaced) {
            copy_.clear();  // gone with the failure
            return fail(replaced.error());
        }
        return DisclaimerOutcome::Added;
    }

private:
    // The raw byte of the claimed file before `end`, from a reading of its own.
    int last_byte_before(std::uint64_t end) const {
        if (end == 0) return -1;
        auto probe = TextStream::open(claimed_, TextStream::Mode::Read, true);
        if (!probe || !probe->seek(static_cast<std::int64_t>(end - 1))) return -1;
        return probe->get();
    }

    DisclaimerOutcome fail(const Error& error) {
        if (!copy_.empty()) (void)platform::remove_file(copy_);
        report_failure(run_, claimed_, error);
        return DisclaimerOutcome::Failed;
    }

    RunContext& run_;
    const std::string& claimed_;
    const SpliceOffsets& at_;
    ScanMode mode_;
    MessageRecord* record_;
    std::string copy_;
};

// Appends the steps to a part file through the stream helpers.
platform::Status append_steps(const std::string& part, std::span<const Step> steps,
                              const Disclaimer& d) {
    for (const Step& step : steps) {
        platform::Status status;
        switch (step.kind) {
        case StepKind::Text: status = append_text(part, step.text, true); break;
        case StepKind::File: status = append_file(part, d.path, true); break;
        case StepKind::HtmlFile: status = append_file_as_html(part, d.path); break;
        }
        if (!status) return status;
    }
    return {};
}

bool written_back_as_text(const Segment& s) {
    return s.kind == SegmentKind::Copy || s.kind == SegmentKind::QuotedPrintable ||
           s.kind == SegmentKind::PartQuotedPrintable;
}

constexpr std::array<Step, 1> kPartPlain = {{{StepKind::File}}};

DisclaimerOutcome add_to_segments(const RunContext& run, MessageContext& msg,
                                  const Disclaimer& d) {
    DisclaimerOutcome outcome = DisclaimerOutcome::NotWanted;
    for (Segment& s : msg.segments) {
        if (!written_back_as_text(s) || !takes_disclaimer(s)) continue;
        std::span<const Step> steps;
        if (is_html_text(s)) steps = kPartHtml;
        else if (s.type == SegmentType::TextPart && platform::file_size(s.file).value_or(0) > 0)
            steps = kPartPlain;
        else continue;
        if (auto status = append_steps(s.file, steps, d); !status) {
            report_failure(run, s.file, status.error());
            return DisclaimerOutcome::Failed;
        }
        outcome = DisclaimerOutcome::Added;
    }
    return outcome;
}

}  // namespace

DisclaimerOutcome add_disclaimer(RunContext& run, MessageContext& msg, DisclaimerMode mode,
                                 bool goes_outside, ScanMode scan_mode) {
    if (scan_mode != ScanMode::Queue || !goes_outside || msg.signed_mail)
        return DisclaimerOutcome::NotWanted;
    // An earlier pass that stopped before the message's end put it in already.
    if (msg.record && msg.record->carries_disclaimer()) return DisclaimerOutcome::NotWanted;
    if (!switch_on(read_general_key(run, "DisclaimerEnabled"))) return DisclaimerOutcome::NotWanted;
    const std::string path = platform::resolve(run.run_dir + std::string(kDisclaimerFile));
    if (!file_exists_size(path)) return DisclaimerOutcome::NotWanted;
    const Segment* claimed = msg.segments.first_of(SegmentType::ClaimedFile);
    if (!claimed) return DisclaimerOutcome::NotWanted;
    if (mode == DisclaimerMode::Splice && msg.segments.splice().first == 0 &&
        msg.segments.splice().second == 0)
        return DisclaimerOutcome::NotWanted;

    auto disclaimer = read_disclaimer(path);
    if (!disclaimer) {
        report_failure(run, claimed->file, disclaimer.error());
        return DisclaimerOutcome::Failed;
    }
    const DisclaimerOutcome outcome =
        mode == DisclaimerMode::Segments
            ? add_to_segments(run, msg, disclaimer.value())
            : Splice(run, claimed->file, msg.segments.splice(), scan_mode, msg.record)
                  .run(disclaimer.value());
    if (outcome == DisclaimerOutcome::Added) msg.disclaimer_added = true;
    return outcome;
}

}  // namespace engine
