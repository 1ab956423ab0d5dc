// Profile (INI) functions over whole-file reads and locked, atomic rewrites.
#include "platform/profile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/names.h"
#include "platform/read_to_end.h"

namespace platform::profile {

namespace {

// Characters trimmed around section names, key names and values.
constexpr std::string_view kBlanks = " \t";
// Line end of every line a write adds.
constexpr std::string_view kLineEnd = "\r\n";

std::string_view trim(std::string_view s) {
    auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    auto last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

std::string_view trim_right(std::string_view s) {
    auto last = s.find_last_not_of(kBlanks);
    return last == std::string_view::npos ? std::string_view{} : s.substr(0, last + 1);
}

// One physical line: its text without the line end, and the line end as it stands ("\r\n", "\n"
// or "" for a last line without one).
struct Line {
    std::string_view text;
    std::string_view end;
};

std::vector<Line> split_lines(std::string_view content) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t lf = content.find('\n', start);
        std::size_t stop = lf == std::string_view::npos ? content.size() : lf + 1;
        std::string_view whole = content.substr(start, stop - start);
        std::size_t end_len = 0;
        if (!whole.empty() && whole.back() == '\n')
            end_len = (whole.size() >= 2 && whole[whole.size() - 2] == '\r') ? 2 : 1;
        lines.push_back(Line{whole.substr(0, whole.size() - end_len), whole.substr(whole.size() - end_len)});
        start = stop;
    }
    return lines;
}

enum class Kind { Blank, Comment, Section, Key, Other };

struct Parsed {
    Kind kind = Kind::Other;
    std::string_view name;   // section or key name, trimmed
    std::string_view value;  // key value, trimmed
};

Parsed classify(std::string_view text) {
    std::string_view t = trim(text);
    if (t.empty()) return {Kind::Blank, {}, {}};
    if (t.front() == ';') return {Kind::Comment, {}, {}};
    if (t.front() == '[') {
        auto close = t.find(']');
        return {Kind::Section, trim(t.substr(1, close == std::string_view::npos ? close : close - 1)), {}};
    }
    auto eq = t.find('=');
    if (eq == std::string_view::npos) return {Kind::Other, {}, {}};
    return {Kind::Key, trim(t.substr(0, eq)), trim(t.substr(eq + 1))};
}

// The settings file as parsed lines.
struct Document {
    std::string content;
    std::vector<Line> lines;
    std::vector<Parsed> parsed;

    explicit Document(std::string text) : content(std::move(text)), lines(split_lines(content)) {
        parsed.reserve(lines.size());
        for (const auto& l : lines) parsed.push_back(classify(l.text));
    }
    // The lines point into `content`.
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Lines [header, end) of the section that starts at line `header`.
    std::size_t section_end(std::size_t header) const {
        std::size_t i = header + 1;
        while (i < lines.size() && parsed[i].kind != Kind::Section) ++i;
        return i;
    }

    // Header line of the first section of that name.
    std::optional<std::size_t> find_section(std::string_view name) const {
        for (std::size_t i = 0; i < parsed.size(); ++i) {
            if (parsed[i].kind == Kind::Section && iequals(parsed[i].name, name)) return i;
        }
        return std::nullopt;
    }

    // First line of `key` in the section whose header is at `header`.
    std::optional<std::size_t> find_key(std::size_t header, std::string_view key) const {
        for (std::size_t i = header + 1, end = section_end(header); i < end; ++i) {
            if (parsed[i].kind == Kind::Key && iequals(parsed[i].name, key)) return i;
        }
        return std::nullopt;
    }
};

std::string_view strip_quotes(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

std::string cut(std::string_view v, std::size_t buffer_size) {
    if (buffer_size != kWhole && v.size() >= buffer_size) v = v.substr(0, buffer_size - 1);
    return std::string(v);
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

Status invalid(const std::string& what) { return Error{EINVAL, what}; }

// A key, section or value that would change the file's structure is refused.
Status check_write(std::string_view section, std::string_view key,
                   std::optional<std::string_view> value) {
    if (trim(section).empty() || has_line_break(section) || section.find(']') != std::string_view::npos)
        return invalid("invalid settings section name: " + std::string(section));
    std::string_view k = trim(key);
    if (k.empty() || has_line_break(k) || k.find('=') != std::string_view::npos || k.front() == '[' ||
        k.front() == ';')
        return invalid("invalid settings key name: " + std::string(key));
    if (value && has_line_break(*value))
        return invalid("settings value holds a line break: [" + std::string(section) + "] " +
                       std::string(k));
    return {};
}

// The document's lines as editable text, each with its line end.
std::vector<std::string> editable(const Document& doc) {
    std::vector<std::string> out;
    out.reserve(doc.lines.size() + 2);
    for (const auto& l : doc.lines) out.push_back(std::string(l.text) + std::string(l.end));
    return out;
}

std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l;
    return out;
}

// Gives a last line without a line end one, so that a line can follow it.
void end_line(std::vector<std::string>& lines, std::size_t index, const Document& doc) {
    if (index < doc.lines.size() && doc.lines[index].end.empty()) lines[index] += kLineEnd;
}

std::string set_key(const Document& doc, std::string_view section, std::string_view key,
                    std::string_view value) {
    std::vector<std::string> lines = editable(doc);
    auto header = doc.find_section(section);
    if (!header) {
        if (!lines.empty()) end_line(lines, lines.size() - 1, doc);
        lines.push_back("[" + std::string(section) + "]" + std::string(kLineEnd));
        lines.push_back(std::string(key) + "=" + std::string(value) + std::string(kLineEnd));
        return join(lines);
    }
    if (auto at = doc.find_key(*header, key)) {
        lines[*at] = std::string(doc.parsed[*at].name) + "=" + std::string(value) +
                     std::string(doc.lines[*at].end);
        return join(lines);
    }
    // After the section's last line that is not blank, so blank separators stay behind it.
    std::size_t last = *header;
    for (std::size_t i = *header + 1, end = doc.section_end(*header); i < end; ++i) {
        if (doc.parsed[i].kind != Kind::Blank) last = i;
    }
    end_line(lines, last, doc);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last + 1),
                 std::string(key) + "=" + std::string(value) + std::string(kLineEnd));
    return join(lines);
}

std::string remove_key(const Document& doc, std::string_view section, std::string_view key) {
    auto header = doc.find_section(section);
    if (!header) return doc.content;
    std::string out;
    std::size_t end = doc.section_end(*header);
    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        bool in_section = i > *header && i < end;
        if (in_section && doc.parsed[i].kind == Kind::Key && iequals(doc.parsed[i].name, key)) continue;
        out += doc.lines[i].text;
        out += doc.lines[i].end;
    }
    return out;
}

std::string remove_section(const Document& doc, std::string_view section) {
    std::string out;
    bool dropping = false;
    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        if (doc.parsed[i].kind == Kind::Section) dropping = iequals(doc.parsed[i].name, section);
        if (dropping) continue;
        out += doc.lines[i].text;
        out += doc.lines[i].end;
    }
    return out;
}

// Rewrites the file under its lock with what `edit` makes of the current content.
template <class Edit>
Status rewrite(std::string_view file, unsigned new_mode, bool create, Edit edit) {
    if (!create && !exists(file)) return {};
    auto lock = RewriteLock::acquire(file, new_mode);
    if (!lock) return lock.error();
    auto content = lock->read_content();
    if (!content) {
        lock->discard_if_created();
        return Error::from_errno("cannot read " + lock->path());
    }
    const Document doc(*content);
    std::string updated = edit(doc);
    if (updated == *content) {
        lock->discard_if_created();
        return {};
    }
    Status s = write_file_atomic(lock->path(), updated, new_mode);
    if (!s) lock->discard_if_created();
    return s;
}

}  // namespace

namespace {

// The value of the key in `doc` (none: the file could not be read), else the fallback.
std::string value_in(const Document* doc, std::string_view section, std::string_view key,
                     std::string_view fallback, std::size_t buffer_size) {
    // As on the original platform, trailing blanks of the default are dropped.
    std::string fallback_value = cut(trim_right(fallback), buffer_size);
    if (!doc) return fallback_value;
    auto header = doc->find_section(trim(section));
    if (!header) return fallback_value;
    auto at = doc->find_key(*header, trim(key));
    if (!at) return fallback_value;
    return cut(strip_quotes(doc->parsed[*at].value), buffer_size);
}

}  // namespace

std::string read(std::string_view file, std::string_view section, std::string_view key,
                 std::string_view fallback, std::size_t buffer_size) {
    auto content = read_whole_file(file);
    if (!content) return value_in(nullptr, section, key, fallback, buffer_size);
    const Document doc(std::move(*content));
    return value_in(&doc, section, key, fallback, buffer_size);
}

struct Snapshot::Held {
    explicit Held(std::string text) : doc(std::move(text)) {}
    Document doc;
};

Snapshot::Snapshot(std::string_view file) {
    if (auto content = read_whole_file(file)) held_ = std::make_shared<const Held>(std::move(*content));
}

std::string Snapshot::read(std::string_view section, std::string_view key,
                           std::string_view fallback, std::size_t buffer_size) const {
    return value_in(held_ ? &held_->doc : nullptr, section, key, fallback, buffer_size);
}

Reader::Reader(std::string file, Spelling spelling)
    : file_(std::move(file)), spelling_(spelling) {
    const auto slash = file_.rfind('/');
    const std::string_view name =
        slash == std::string::npos ? std::string_view(file_) : std::string_view(file_).substr(slash + 1);
    if (!is_plain_name(name)) return;
    name_ = std::string(name);
    directory_.emplace(slash == std::string::npos ? std::string(".")
                       : slash == 0                ? std::string("/")
                                                   : file_.substr(0, slash));
}

std::string Reader::spelling() {
    return directory_ ? directory_->path(name_) : resolve(file_);
}

std::shared_ptr<const Snapshot::Held> Reader::current() {
    // Spelled as asked, the file wins over every other spelling while it is there; another
    // spelling holds only while the directory still resolves the name to it (looked at again
    // only when the file is read anew, for a reader that asks so).
    if (stamp_.valid() &&
        (path_ == file_ || spelling_ == Spelling::AtReadAnew || spelling() == path_)) {
        struct stat st {};
        if (::stat(path_.c_str(), &st) == 0 && stamp_.shows_unchanged(st)) return held_;
    }
    return load();
}

std::shared_ptr<const Snapshot::Held> Reader::load() {
    // Taken before the file is looked at: a change after this moment gets a time at least this.
    const std::int64_t now = ReadStamp::clock_now_ns();
    stamp_.clear();
    held_.reset();
    UniqueFd fd;
    std::string path;
    // A file of exactly the asked-for name is what resolve() gives whenever it exists. When the
    // last read found it under another spelling, the directory is asked first, which costs no
    // failed open while the name stays as it was.
    const bool other_spelling_before = !path_.empty() && path_ != file_ && directory_;
    if (other_spelling_before) {
        path = spelling();
        fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.valid() && path != file_) {
            path = file_;
            fd.reset(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
        }
    } else {
        path = file_;
        fd.reset(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.valid()) {
            path = spelling();
            if (path != file_) fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        }
    }
    if (!fd.valid()) {
        fd_.reset();
        path_.clear();
        return nullptr;
    }
    struct stat st {};
    const bool stamped = ::fstat(fd.get(), &st) == 0;
    const bool sized = stamped && st.st_size > 0;
    auto content = read_to_end(fd.get(), sized ? static_cast<std::uint64_t>(st.st_size) : 0);
    // Held open for as long as its stamp is compared, so that no other file can take its inode
    // number meanwhile.
    fd_ = std::move(fd);
    path_ = std::move(path);
    if (!content) return nullptr;
    held_ = std::make_shared<const Snapshot::Held>(std::move(*content));
    if (stamped) stamp_.set(st, now);
    return held_;
}

std::string Reader::read(std::string_view section, std::string_view key, std::string_view fallback,
                         std::size_t buffer_size) {
    const auto held = current();
    return value_in(held ? &held->doc : nullptr, section, key, fallback, buffer_size);
}

Snapshot Reader::snapshot() { return Snapshot(current()); }

Status write(std::string_view file, std::string_view section, std::string_view key,
             std::optional<std::string_view> value, unsigned new_mode) {
    if (Status s = check_write(section, key, value); !s) return s;
    std::string_view sec = trim(section), k = trim(key);
    if (!value) {
        return rewrite(file, new_mode, false,
                       [&](const Document& doc) { return remove_key(doc, sec, k); });
    }
    return rewrite(file, new_mode, true,
                   [&](const Document& doc) { return set_key(doc, sec, k, *value); });
}

Status delete_section(std::string_view file, std::string_view section) {
    std::string_view sec = trim(section);
    return rewrite(file, 0600, false, [&](const Document& doc) { return remove_section(doc, sec); });
}

std::vector<std::string> section_names(std::string_view file) {
    return Snapshot(file).section_names();
}

std::vector<std::string> Snapshot::section_names() const {
    std::vector<std::string> out;
    if (!held_) return out;
    for (const auto& p : held_->doc.parsed) {
        if (p.kind != Kind::Section) continue;
        bool seen = false;
        for (const auto& s : out) seen = seen || iequals(s, p.name);
        if (!seen) out.emplace_back(p.name);
    }
    return out;
}

std::vector<std::string> key_names(std::string_view file, std::string_view section) {
    std::vector<std::string> out;
    auto content = read_whole_file(file);
    if (!content) return out;
    const Document doc(std::move(*content));
    auto header = doc.find_section(trim(section));
    if (!header) return out;
    for (std::size_t i = *header + 1, end = doc.section_end(*header); i < end; ++i) {
        const auto& p = doc.parsed[i];
        if (p.kind != Kind::Key) continue;
        bool seen = false;
        for (const auto& k : out) seen = seen || iequals(k, p.name);
        if (!seen) out.emplace_back(p.name);
    }
    return out;
}

}  // namespace platform::profile
