/*
 * Converts between the settings file and the General Administration form. load_general reads each
 * key into a GeneralForm, and check_general validates and normalises the report size and the
 * interval. save_general turns the form into an ordered KeyWrite list for write_keys, and the row
 * helpers split, join and extend the two list editors. The switch table serves loading only;
 * saving names its keys itself, in a different order, so a new switch needs an entry in both
 * places.
 */
#include "console/general_admin_form.h"

#include <algorithm>

#include "console/editini.h"
#include "console/key_writes.h"
#include "console/number_rules.h"
#include "platform/names.h"

namespace console {

namespace {

using namespace general_texts;

// The slot SplitCommaList leaves for a missing item.
constexpr std::string_view kNoItem = "*";

// One switch key read or written by its box.
struct SwitchKey {
    std::string_view section;
    std::string_view key;
    // The GeneralForm member this key fills, so that one loop in load_general serves all five
    // switches.
    bool GeneralForm::*box;
};

// The four warning flags and the macro switch, in the order loading reads them; "1" ticks, "0"
// unticks, anything else leaves the box as it was.
constexpr SwitchKey kTriStateSwitches[] = {
    {"VirusWarningToAdmin", "Enabled", &GeneralForm::warn_admin},
    {"VirusWarningToSender", "Enabled", &GeneralForm::warn_sender},
    {"UpdatedMessageToAdmin", "Enabled", &GeneralForm::update_notification},
    {"VirusWarningToRecipient", "Enabled", &GeneralForm::warn_recipient},
    {"General", "StripDOCSOfMacros", &GeneralForm::strip_macros},
};

}  // namespace

const std::vector<std::string>& report_size_items() {
    static const std::vector<std::string> items = {"0",   "10",  "20",  "30",  "40",  "50",
                                                   "100", "150", "200", "300", "500", "1000"};
    return items;
}

const std::vector<std::string>& interval_items() {
    static const std::vector<std::string> items = {"30",  "45",  "60",  "75",  "90",
                                                   "120", "240", "480", "720", "1440"};
    return items;
}

// Example: "exe, com ,,bat " gives "exe", "com", "" and "bat ", because the last piece skips the
// trim. A trailing comma adds no empty row, since the loop ends once the rest is empty.
std::vector<std::string> attachment_rows(std::string_view value) {
    std::vector<std::string> rows;
    while (!value.empty()) {
        const auto comma = value.find(',');
        if (comma == std::string_view::npos) {
            rows.emplace_back(value);
            break;
        }
        rows.push_back(trimmed(value.substr(0, comma)));
        value.remove_prefix(comma + 1);
    }
    return rows;
}

std::vector<std::string> admin_rows(std::string_view value) {
    std::vector<std::string> rows;
    for (const std::string& slot : SplitCommaList(value)) {
        std::string item = trimmed(slot);
        // The placeholder test looks at the untrimmed slot, so a slot " * " trims to "*" and is
        // kept as a row.
        if (slot != kNoItem && !item.empty()) rows.push_back(std::move(item));
    }
    return rows;
}

// Rows are trimmed again here, so an attachment row loaded with trailing blanks is saved trimmed:
// {" a", "", "b "} gives "a,b".
std::string joined_rows(const std::vector<std::string>& rows) {
    std::string out;
    for (const std::string& row : rows) {
        const std::string item = trimmed(row);
        if (item.empty()) continue;
        if (!out.empty()) out += ',';
        out += item;
    }
    return out;
}

bool foreground_from_scan_type(std::string_view value) {
    // A leading number alone decides: "0" ticks the box and "1" unticks it. Only a value without a
    // number falls through to the emptiness test.
    if (const auto number = leading_number(value)) return *number == 0;
    return value.empty();
}

GeneralForm load_general(Editini& ini, GeneralForm form) {
    auto read = [&](std::string_view section, std::string_view key) -> std::string {
        return ini.ReadIniValue(ini.consoledir, kSettingsFile, key, section);
    };
    for (const SwitchKey& s : kTriStateSwitches) {
        const std::string value = read(s.section, s.key);
        if (value == "1") form.*s.box = true;
        if (value == "0") form.*s.box = false;
    }
    const std::string action = read("General", "Action");
    if (action == "0") form.action = InfectedAction::Disinfect;
    if (action == "1") form.action = InfectedAction::Delete;
    // Unlike the switches above, this key and every later one replace the form's value even when
    // the stored key is empty.
    form.foreground = foreground_from_scan_type(read("General", "ScanType"));
    form.quarantine_path = read("General", "QuarantineDirectory");
    form.admin_ids = admin_rows(read("General", "AdminEMailID"));
    form.input_path = read("General", "InputMailDirectory");
    form.report_path = read("General", "ReportDirectory");
    form.max_report_size = read("General", "MaxReportSize");
    form.quarantine_every_file = read("General", "QuarantineEveryFile") == "1";
    form.attachment_types = attachment_rows(read("General", "AttachmentsNotAllowed"));
    form.auto_download = read("Config", "AutomaticDownload") == "1";
    const std::string interval = read("Config", "VersionRequestTime");
    // A stored value below kMinQueryInterval is shown as "30". Any other keeps its stored text, so
    // rounding happens only later, in check_interval.
    form.interval =
        Val(interval) >= kMinQueryInterval ? interval : std::to_string(kMinQueryInterval);
    const std::string last_update = read("Config", "LastUpdate");
    form.last_update = last_update.empty() ? std::string(kLastUpdateMissing)
                                           : std::string(kLastUpdate) + last_update;
    return form;
}

IntervalCheck check_interval(std::string_view text) {
    // CInt gives nothing beyond the 16-bit range. With half-to-even rounding, "29.5" becomes 30
    // and passes, while "28" is refused and the text becomes "30".
    const auto minutes = CInt(Val(text));
    if (!minutes || *minutes < kMinQueryInterval) return {std::to_string(kMinQueryInterval), false};
    return {std::to_string(*minutes), true};
}

std::optional<std::string> report_size_value(std::string_view text) {
    const double kilobytes = Val(trimmed(text));
    // The bounds apply to the parsed number, so "-1" and "40000" fail, while text with no leading
    // number counts as 0 and passes.
    if (kilobytes < 0 || kilobytes > kMaxReportSizeKb) return std::nullopt;
    return decimal_text(kilobytes);
}

std::optional<GeneralCheckFailure> check_general(GeneralForm& form) {
    // The report size is checked first. When both values are bad, only its message appears and the
    // interval text is left untouched.
    if (!report_size_value(form.max_report_size))
        return GeneralCheckFailure{kInvalidReportSize, "Combo1"};
    if (trimmed(form.interval).empty()) {
        form.interval = std::to_string(kMinQueryInterval);
        return std::nullopt;
    }
    const IntervalCheck interval = check_interval(form.interval);
    form.interval = interval.text;
    if (!interval.accepted) return GeneralCheckFailure{kInvalidInterval, "Cbointerval"};
    return std::nullopt;
}

platform::Status save_general(const GeneralForm& form, Editini& ini) {
    // The "0" fallback matters only for a form that skipped check_general; a checked form always
    // has a value here.
    const std::string size = report_size_value(form.max_report_size).value_or("0");
    const std::string interval =
        trimmed(form.interval).empty() ? std::to_string(kMinQueryInterval) : form.interval;
    std::optional<std::string> action;  // neither option selected: the key stays as it is
    if (form.action == InfectedAction::Disinfect) action = "0";
    if (form.action == InfectedAction::Delete) action = "1";
    const KeyWrite writes[] = {
        {"VirusWarningToAdmin", "Enabled", switch_text(form.warn_admin)},
        {"VirusWarningToSender", "Enabled", switch_text(form.warn_sender)},
        {"VirusWarningToRecipient", "Enabled", switch_text(form.warn_recipient)},
        {"UpdatedMessageToAdmin", "Enabled", switch_text(form.update_notification)},
        {"General", "ScanType", form.foreground ? "0" : "1"},
        {"General", "StripDOCSOfMacros", switch_text(form.strip_macros)},
        {"General", "Action", action},
        {"General", "QuarantineDirectory", form.quarantine_path},
        {"General", "AdminEMailID", joined_rows(form.admin_ids)},
        {"General", "ReportDirectory", form.report_path},
        {"General", "QuarantineEveryFile", switch_text(form.quarantine_every_file)},
        {"General", "AttachmentsNotAllowed", joined_rows(form.attachment_types)},
        {"General", "MaxReportSize", size},
        {"Config", "AutomaticDownload", switch_text(form.auto_download)},
        {"Config", "VersionRequestTime", interval},
    };
    return write_keys(ini, writes);
}

AddOutcome add_row(std::vector<std::string>& rows, std::string_view text) {
    std::string item = trimmed(text);
    if (item.empty()) return AddOutcome::Empty;
    // Both sides are folded with to_lower_ansi, so "EXE" is refused when "exe" is already a row.
    // An accepted row keeps its typed case.
    const std::string folded = platform::to_lower_ansi(item);
    if (std::any_of(rows.begin(), rows.end(),
                    [&](const std::string& row) { return platform::to_lower_ansi(row) == folded; }))
        return AddOutcome::Duplicate;
    rows.push_back(std::move(item));
    return AddOutcome::Added;
}

}  // namespace console
