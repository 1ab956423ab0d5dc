#include "console/compression_window_form.h"

#include <algorithm>

#include "console/editini.h"
#include "console/key_writes.h"
#include "console/number_rules.h"
#include "console/window_keys.h"
#include "platform/names.h"

namespace console {

namespace {

// The window spells the section one way for the switches and numbers, another for the lists;
// section names compare without case.
constexpr std::string_view kSection = "ZipUnzip";
constexpr std::string_view kListSection = "ZipUnZip";

constexpr std::string_view kOutgoingKey = "CompressOutgoingAttachments";
constexpr std::string_view kIncomingKey = "UnCompressIncomingZip";
constexpr std::string_view kLocalKey = "UnCompressLocalMails";
constexpr std::string_view kSelfExtractingKey = "SelfExtracting";
constexpr std::string_view kPercentageKey = "MinCompressionPercentage";
constexpr std::string_view kSizeKey = "CompressIfAttachmentsSizeTotalAbove";
constexpr std::string_view kMethodKey = "CompressionMethod";
constexpr std::string_view kDomainsKey = "CompressWhenSendingToDomains";
constexpr std::string_view kExcludedDomainsKey = "DoNotCompressWhenSendingToDomains";
constexpr std::string_view kExcludedTypesKey = "DoNotCompressAttachmentsOfExtensions";

// CompressionMethod by level caption.
struct Level {
    std::string_view caption;
    std::string_view method;
};
constexpr Level kLevels[] = {
    {kLevelDefault, "6"},
    {kLevelBestSpeed, "9"},
    {kLevelBestCompression, "1"},
};

std::string read_value(Editini& ini, std::string_view section, std::string_view key) {
    return ini.ReadIniValue(ini.consoledir, kSettingsFile, key, section);
}

// One number box: true when its value passed, the text then rewritten.
bool check_number(std::string& text) {
    const double value = Val(text);
    if (!(value > 0) || value > kMaxCompressionNumber) {
        text.clear();
        return false;
    }
    text = decimal_text(value);
    return true;
}

}  // namespace

CompressionForm load_compression(Editini& ini) {
    CompressionForm f;
    f.compress_outgoing = read_switch(ini, kSection, kOutgoingKey);
    f.uncompress_incoming = read_switch(ini, kSection, kIncomingKey);
    f.uncompress_local = read_switch(ini, kSection, kLocalKey);
    f.self_extracting = read_switch(ini, kSection, kSelfExtractingKey);
    f.percentage = read_value(ini, kSection, kPercentageKey);
    f.size = read_value(ini, kSection, kSizeKey);
    f.level = std::string(level_caption(read_value(ini, kSection, kMethodKey)));
    f.domains = list_entries(read_value(ini, kListSection, kDomainsKey));
    f.excluded_domains = list_entries(read_value(ini, kListSection, kExcludedDomainsKey));
    f.excluded_types = list_entries(read_value(ini, kListSection, kExcludedTypesKey));
    return f;
}

std::vector<std::string> list_entries(std::string_view value) {
    std::vector<std::string> entries;
    for (auto comma = value.find(','); comma != std::string_view::npos; comma = value.find(',')) {
        entries.push_back(trimmed(value.substr(0, comma)));
        value.remove_prefix(comma + 1);
    }
    if (!trimmed(value).empty()) entries.emplace_back(value);
    return entries;
}

std::string list_value(const std::vector<std::string>& entries) {
    std::string out;
    for (const std::string& entry : entries) {
        const std::string item = trimmed(entry);
        if (item.empty()) continue;
        if (!out.empty()) out += ',';
        out += item;
    }
    return out;
}

std::string_view level_caption(std::string_view method) {
    for (const Level& l : kLevels)
        if (method == l.method) return l.caption;
    return kLevelBestSpeed;
}

std::optional<std::string> compression_method(std::string_view level) {
    const std::string upper = platform::to_upper(level);
    for (const Level& l : kLevels)
        if (upper == platform::to_upper(l.caption)) return std::string(l.method);
    return std::nullopt;
}

std::optional<CompressionCheckFailure> check_compression(CompressionForm& form) {
    if (!check_number(form.percentage))
        return CompressionCheckFailure{compression_texts::kInvalidPercentage, "Txtcompresspercent"};
    if (!check_number(form.size))
        return CompressionCheckFailure{compression_texts::kInvalidSize, "Txtcompresssize"};
    return std::nullopt;
}

platform::Status save_compression(const CompressionForm& form, Editini& ini) {
    const KeyWrite writes[] = {
        {kSection, kOutgoingKey, switch_text(form.compress_outgoing)},
        {kSection, kIncomingKey, switch_text(form.uncompress_incoming)},
        {kSection, kLocalKey, switch_text(form.uncompress_local)},
        {kSection, kSelfExtractingKey, switch_text(form.self_extracting)},
        {kSection, kPercentageKey, form.percentage},
        {kSection, kSizeKey, form.size},
        {kSection, kMethodKey, compression_method(form.level)},
        {kListSection, kDomainsKey, list_value(form.domains)},
        {kListSection, kExcludedDomainsKey, list_value(form.excluded_domains)},
        {kListSection, kExcludedTypesKey, list_value(form.excluded_types)},
    };
    return write_keys(ini, writes);
}

ListAdd add_list_entry(std::vector<std::string>& entries, std::string_view text, ListKind kind) {
    if (kind == ListKind::Domains && ValidateDomainName(text) == -1) return ListAdd::InvalidDomain;
    if (kind == ListKind::AttachmentTypes && text.empty()) return ListAdd::NothingToAdd;
    const std::string folded = platform::to_lower_ansi(text);
    if (std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) {
            return platform::to_lower_ansi(entry) == folded;
        }))
        return ListAdd::Duplicate;
    entries.emplace_back(text);
    return ListAdd::Added;
}

}  // namespace console
