// The file-backed registry. A hive file is read whole into sections of entries; a write changes
// one entry and writes the hive anew through a temporary file and a rename, under an exclusive
// flock of the store directory so that two writers never lose each other's change. Lines we do
// not understand are kept as they stand.
#include "platform/registry.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

#include "platform/files.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace platform::registry {

namespace {

constexpr std::string_view kHeader = "REGEDIT4";
constexpr std::string_view kLineEnd = "\r\n";
// Value types, numbered as the registry numbers them (hex(n) carries n).
constexpr int kTypeString = 1;
constexpr int kTypeBinary = 3;
constexpr int kTypeDword = 4;
// The registry's own limit on the length of a key path.
constexpr std::size_t kMaxKeyLength = 255 * 8;
// Mode of the store directory and of every file we write: hives and exports may hold secrets.
constexpr mode_t kPrivateDir = 0700;
constexpr mode_t kPrivateFile = 0600;

struct Value {
    std::string name;  // empty: the key's default value ("@")
    int type = kTypeString;
    std::string data;  // a string's text, else the raw bytes
};

// One line of a section: a value we parsed, or a line kept verbatim.
using Entry = std::variant<Value, std::string>;

struct Section {
    std::string path;  // full key path with the hive, as spelled in the file
    std::vector<Entry> entries;
};

struct Hive {
    std::vector<std::string> preamble;  // lines before the first section, header left out
    std::vector<Section> sections;
};

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_text(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return upper(x) == upper(y); });
}

// True when `path` is `key` or lies below it.
bool within(std::string_view path, std::string_view key) {
    if (path.size() < key.size() || !same_text(path.substr(0, key.size()), key)) return false;
    return path.size() == key.size() || path[key.size()] == '\\';
}

std::string canonical_hive(std::string_view hive) {
    struct Alias { std::string_view shorthand, full; };
    static constexpr Alias aliases[] = {
        {"HKCU", "HKEY_CURRENT_USER"}, {"HKLM", "HKEY_LOCAL_MACHINE"}, {"HKCR", "HKEY_CLASSES_ROOT"},
        {"HKU", "HKEY_USERS"},         {"HKCC", "HKEY_CURRENT_CONFIG"},
    };
    for (const Alias& a : aliases)
        if (same_text(hive, a.shorthand)) return std::string(a.full);
    std::string out;
    for (char c : hive) out += upper(c);
    return out;
}

bool valid_hive(std::string_view hive) {
    if (hive.empty()) return false;
    return std::all_of(hive.begin(), hive.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// The section path of a key: hive and key joined by one backslash, outer backslashes dropped.
Result<std::string> key_path(std::string_view hive, std::string_view key) {
    if (!valid_hive(hive)) return Error{EINVAL, "invalid registry hive \"" + std::string(hive) + "\""};
    while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
    while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
    if (key.size() > kMaxKeyLength || has_line_break(key) || key.find(']') != std::string_view::npos ||
        key.find("\\\\") != std::string_view::npos || key.find('\0') != std::string_view::npos)
        return Error{EINVAL, "invalid registry key \"" + std::string(key) + "\""};
    std::string path = canonical_hive(hive);
    if (!key.empty()) path += "\\" + std::string(key);
    return path;
}

std::string hive_file(std::string_view hive) {
    return resolve(join_path(store_directory(), canonical_hive(hive) + ".reg"));
}

// ---- reading ----

// A quoted text from `pos` (at the opening quote) with \\ and \" escapes; `pos` moves past it.
std::optional<std::string> parse_quoted(std::string_view line, std::size_t& pos) {
    if (pos >= line.size() || line[pos] != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = pos + 1; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            out += line[++i];
        } else if (c == '"') {
            pos = i + 1;
            return out;
        } else {
            out += c;
        }
    }
    return std::nullopt;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = upper(c);
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "01,02,ff": comma-separated bytes, blanks allowed around them.
std::optional<std::string> parse_hex_bytes(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    auto skip_blanks = [&] { while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i; };
    skip_blanks();
    if (i == text.size()) return out;  // no data at all
    while (true) {
        skip_blanks();
        if (i + 2 > text.size()) return std::nullopt;
        int hi = hex_digit(text[i]);
        int lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        skip_blanks();
        if (i == text.size()) return out;
        if (text[i] != ',') return std::nullopt;
        ++i;
    }
}

std::optional<Value> parse_value_data(std::string name, std::string_view data) {
    Value v{std::move(name), kTypeString, {}};
    if (!data.empty() && data.front() == '"') {
        std::size_t pos = 0;
        auto text = parse_quoted(data, pos);
        if (!text || pos != data.size()) return std::nullopt;
        v.data = std::move(*text);
        return v;
    }
    if (data.starts_with("dword:")) {
        std::string_view digits = data.substr(6);
        std::uint32_t n = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n, 16);
        if (digits.empty() || digits.size() > 8 || ec != std::errc() || end != digits.data() + digits.size())
            return std::nullopt;
        v.type = kTypeDword;
        for (int i = 0; i < 4; ++i) v.data += static_cast<char>((n >> (8 * i)) & 0xff);
        return v;
    }
    std::size_t colon = data.find(':');
    if (colon == std::string_view::npos || !data.starts_with("hex")) return std::nullopt;
    std::string_view kind = data.substr(3, colon - 3);
    v.type = kTypeBinary;
    if (!kind.empty()) {
        if (kind.size() < 3 || kind.front() != '(' || kind.back() != ')') return std::nullopt;
        std::string_view n = kind.substr(1, kind.size() - 2);
        auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), v.type, 16);
        if (ec != std::errc() || end != n.data() + n.size()) return std::nullopt;
    }
    auto bytes = parse_hex_bytes(data.substr(colon + 1));
    if (!bytes) return std::nullopt;
    v.data = std::move(*bytes);
    if (v.type == kTypeString) {
        // A string stored as hex(1) (it holds a line break): bytes up to the terminating NUL.
        if (!v.data.empty() && v.data.back() == '\0') v.data.pop_back();
    }
    return v;
}

std::optional<Value> parse_value_line(std::string_view line) {
    std::string name;
    std::size_t pos = 0;
    if (line.starts_with("@")) {
        pos = 1;
    } else {
        auto quoted = parse_quoted(line, pos);
        if (!quoted) return std::nullopt;
        name = std::move(*quoted);
    }
    if (pos >= line.size() || line[pos] != '=') return std::nullopt;
    return parse_value_data(std::move(name), line.substr(pos + 1));
}

// The file's lines with continuation lines (a trailing backslash) joined and CR dropped.
std::vector<std::string> logical_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::string current;
    bool continued = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = end + 1;
        if (continued) {
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        }
        current += line;
        continued = !current.empty() && current.back() == '\\' && current.find("=hex") != std::string::npos;
        if (continued) {
            current.pop_back();
            continue;
        }
        lines.push_back(std::move(current));
        current.clear();
    }
    if (!current.empty()) lines.push_back(std::move(current));
    return lines;
}

Hive parse_hive(std::string_view text) {
    Hive hive;
    bool header_seen = false;
    for (std::string& line : logical_lines(text)) {
        if (!header_seen && line == kHeader) {
            header_seen = true;
            continue;
        }
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            hive.sections.push_back({line.substr(1, line.size() - 2), {}});
            continue;
        }
        if (hive.sections.empty()) {
            if (!line.empty()) hive.preamble.push_back(std::move(line));
            continue;
        }
        auto& entries = hive.sections.back().entries;
        if (line.empty()) continue;  // blank lines between sections are written anew
        if (auto v = parse_value_line(line)) {
            entries.emplace_back(std::move(*v));
        } else {
            entries.emplace_back(std::move(line));
        }
    }
    return hive;
}

Hive load(std::string_view hive) {
    auto text = read_whole_file(hive_file(hive));
    return text ? parse_hive(*text) : Hive{};
}

const Section* find_section(const Hive& hive, std::string_view path) {
    for (const Section& s : hive.sections)
        if (same_text(s.path, path)) return &s;
    return nullptr;
}

const Value* find_value(const Section& section, std::string_view name) {
    const Value* found = nullptr;
    for (const Entry& e : section.entries)
        if (const Value* v = std::get_if<Value>(&e); v && same_text(v->name, name)) found = v;
    return found;  // the last one wins, as an import would leave it
}

const Value* lookup(std::string_view hive, std::string_view key, std::string_view name, Hive& store) {
    auto path = key_path(hive, key);
    if (!path) return nullptr;
    store = load(hive);
    const Section* section = find_section(store, path.value());
    return section ? find_value(*section, name) : nullptr;
}

// ---- writing ----

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string hex_bytes(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (i) out += ',';
        out += digits[b >> 4];
        out += digits[b & 0xf];
    }
    return out;
}

std::string format_value(const Value& v) {
    std::string out = v.name.empty() ? "@=" : quoted(v.name) + "=";
    if (v.type == kTypeString) {
        // The text format has no escape for a line break or a NUL: such a string goes as hex(1).
        if (v.data.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos) return out + quoted(v.data);
        return out + "hex(1):" + hex_bytes(v.data + '\0');
    }
    if (v.type == kTypeDword && v.data.size() == 4) {
        std::uint32_t n = 0;
        for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v.data[i]);
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", n);
        return out + buf;
    }
    if (v.type == kTypeBinary) return out + "hex:" + hex_bytes(v.data);
    char kind[16];
    std::snprintf(kind, sizeof kind, "hex(%x):", static_cast<unsigned>(v.type));
    return out + kind + hex_bytes(v.data);
}

void append_section(std::string& out, const Section& s) {
    out += "[" + s.path + "]";
    out += kLineEnd;
    for (const Entry& e : s.entries) {
        out += std::holds_alternative<Value>(e) ? format_value(std::get<Value>(e)) : std::get<std::string>(e);
        out += kLineEnd;
    }
    out += kLineEnd;
}

std::string format_hive(const Hive& hive, const std::vector<const Section*>& sections) {
    std::string out(kHeader);
    out += kLineEnd;
    for (const std::string& line : hive.preamble) {
        out += line;
        out += kLineEnd;
    }
    out += kLineEnd;
    for (const Section* s : sections) append_section(out, *s);
    return out;
}

// Writes through a private temporary file beside `path`, fsynced, then renamed over it.
Status write_private_file(const std::string& path, const std::string& bytes) {
    std::string dir(path.substr(0, path.rfind('/') + 1));
    std::string tmpl = dir + ".reg-XXXXXX";
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return Error::from_errno("cannot create a temporary file in " + dir);
    int err = write_all(fd, bytes) ? 0 : errno;
    if (err == 0 && ::fchmod(fd, kPrivateFile) != 0) err = errno;
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(tmpl.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(tmpl.c_str());
        return Error::from_errno("cannot write " + path, err);
    }
    return {};
}

Status make_private_directories(const std::string& dir) {
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        partial = dir.substr(0, pos);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), kPrivateDir) != 0 && errno != EEXIST)
            return Error::from_errno("cannot create " + partial);
    }
    return {};
}

// Exclusive flock of the store directory for one read-modify-write of a hive.
class StoreLock {
public:
    explicit StoreLock(const std::string& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_.valid()) {
            while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {}
        }
    }
    bool ok() const { return fd_.valid(); }

private:
    UniqueFd fd_;
};

Status write_value(std::string_view hive_name, std::string_view key, Value value) {
    auto path = key_path(hive_name, key);
    if (!path) return path.error();
    if (has_line_break(value.name) || value.name.find('\0') != std::string::npos)
        return Error{EINVAL, "invalid registry value name \"" + value.name + "\""};
    const std::string dir = resolve(store_directory());
    if (Status st = make_private_directories(dir); !st) return st;
    StoreLock lock(dir);
    if (!lock.ok()) return Error::from_errno("cannot lock " + dir);

    Hive hive = load(hive_name);
    auto section = std::find_if(hive.sections.begin(), hive.sections.end(),
                                [&](const Section& s) { return same_text(s.path, path.value()); });
    if (section == hive.sections.end()) {
        hive.sections.push_back({path.value(), {}});
        section = std::prev(hive.sections.end());
    }
    auto existing = std::find_if(section->entries.begin(), section->entries.end(), [&](const Entry& e) {
        const Value* v = std::get_if<Value>(&e);
        return v && same_text(v->name, value.name);
    });
    if (existing != section->entries.end()) {
        value.name = std::get<Value>(*existing).name;  // keep the spelling on disk
        *existing = std::move(value);
    } else {
        section->entries.emplace_back(std::move(value));
    }

    std::vector<const Section*> all;
    for (const Section& s : hive.sections) all.push_back(&s);
    return write_private_file(hive_file(hive_name), format_hive(hive, all));
}

}  // namespace

std::string store_directory() {
#ifdef VARNHOLT_TEST_SEAMS
    // Tests point the store at a fixture.
    if (const char* dir = std::getenv("VARNHOLT_REGISTRY_DIR"); dir && *dir) return dir;
#endif
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return join_path(config, "varnholt/registry");
    const char* home = std::getenv("HOME");
    return join_path(home && *home ? home : "/", ".config/varnholt/registry");
}

bool key_exists(std::string_view hive, std::string_view key) {
    auto path = key_path(hive, key);
    if (!path) return false;
    Hive store = load(hive);
    // A key that only has subkeys listed exists too.
    return std::any_of(store.sections.begin(), store.sections.end(),
                       [&](const Section& s) { return within(s.path, path.value()); });
}

std::optional<std::string> read_string(std::string_view hive, std::string_view key,
                                       std::string_view name) {
    Hive store;
    const Value* v = lookup(hive, key, name, store);
    if (!v) return std::nullopt;
    if (v->type == kTypeString) return v->data;
    constexpr int kTypeExpandString = 2;
    if (v->type == kTypeExpandString) return v->data.substr(0, v->data.find('\0'));
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> read_bytes(std::string_view hive, std::string_view key,
                                                    std::string_view name) {
    Hive store;
    const Value* v = lookup(hive, key, name, store);
    if (!v) return std::nullopt;
    return std::vector<std::uint8_t>(v->data.begin(), v->data.end());
}

Status write_string(std::string_view hive, std::string_view key, std::string_view name,
                    std::string_view value) {
    return write_value(hive, key, Value{std::string(name), kTypeString, std::string(value)});
}

Status write_dword(std::string_view hive, std::string_view key, std::string_view name,
                   std::uint32_t value) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
    return write_value(hive, key, Value{std::string(name), kTypeDword, bytes});
}

Status export_branch(std::string_view hive_name, std::string_view key, std::string_view out_file) {
    auto path = key_path(hive_name, key);
    if (!path) return path.error();
    Hive hive = load(hive_name);
    std::vector<const Section*> branch;
    for (const Section& s : hive.sections)
        if (within(s.path, path.value())) branch.push_back(&s);
    if (branch.empty()) return Error{ENOENT, "no registry key " + path.value()};

    // Parents before their subkeys, siblings in name order, as the registry editor lists them.
    auto key_less = [](const Section* a, const Section* b) {
        return std::lexicographical_compare(a->path.begin(), a->path.end(), b->path.begin(), b->path.end(),
                                            [](char x, char y) {
                                                auto rank = [](char c) { return c == '\\' ? '\0' : upper(c); };
                                                return static_cast<unsigned char>(rank(x)) <
                                                       static_cast<unsigned char>(rank(y));
                                            });
    };
    std::stable_sort(branch.begin(), branch.end(), key_less);
    Section top{path.value(), {}};
    if (!same_text(branch.front()->path, path.value())) branch.insert(branch.begin(), &top);
    Hive header_only;
    return write_private_file(resolve(out_file), format_hive(header_only, branch));
}

}  // namespace platform::registry
