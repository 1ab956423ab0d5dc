// The General Administration window's values apart from its widgets: what loading puts into the
// controls (filldetails), the checks a save runs before it writes anything, and what it writes
// (savedetails), over the settings file through editini.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace console {

class Editini;

namespace general_texts {
inline constexpr std::string_view kCaption = "General Administration";
inline constexpr std::string_view kNothingToAdd = "Nothing To Add!";
inline constexpr std::string_view kTypeExists = "Type Already Exists!";
inline constexpr std::string_view kMailIdExists = "Mail Id Already Exists!";
inline constexpr std::string_view kTypeNotSelected = "Type Not Selected!";
inline constexpr std::string_view kMailIdNotSelected = "E-mail ID not selected!";
inline constexpr std::string_view kInvalidInterval = "Invalid Interval Selected!";
inline constexpr std::string_view kInvalidReportSize = "Invalid Report File Size!";
inline constexpr std::string_view kDownloaderNotFound = "FTP downloader not found!";
// The Refresh question has no trailing blank; the close question (settings_window.h) has one.
inline constexpr std::string_view kSaveQuestion = "Do You Wish To Save Changes?";
inline constexpr std::string_view kBackgroundNote =
    "Note: Pls check that the Anti-Virus installed on this Machine is enabled and it is set for "
    "auto-disinfection.";
inline constexpr std::string_view kLastUpdate = "Last Update Date: ";
inline constexpr std::string_view kLastUpdateMissing = "Last Update Date: Not Available";
// Shown when the settings file refuses a write; the platform's reason follows.
inline constexpr std::string_view kSaveFailed = "The settings could not be saved: ";
}  // namespace general_texts

// Query interval, minutes: the smallest accepted, and what a refused one becomes.
inline constexpr int kMinQueryInterval = 30;
// Largest report-log limit, kilobytes: the top of the 16-bit range the numbers were always held
// in.
inline constexpr int kMaxReportSizeKb = 32767;

// The option pair Optdisinf / Optdel.
enum class InfectedAction { None, Disinfect, Delete };

// Every value the window shows, by control. A fresh window starts from these defaults
// (Chkforeground is created ticked; neither action option is selected).
struct GeneralForm {
    bool warn_admin = false;           // Chkadmin
    bool warn_sender = false;          // Chksender
    bool warn_recipient = false;       // Chkrecipient
    bool update_notification = false;  // Chkupdatenotification
    bool strip_macros = false;         // Chkstripmacro
    InfectedAction action = InfectedAction::None;
    bool foreground = true;                     // Chkforeground
    std::string quarantine_path;                // Txtqpath
    std::vector<std::string> admin_ids;         // adminlist
    std::string input_path;                     // Txtindir (shown only, never written back)
    std::string report_path;                    // Txtreppath
    std::string max_report_size;                // Combo1's edit field
    bool quarantine_every_file = false;         // Chkquarantinefile
    std::vector<std::string> attachment_types;  // lstatttypes
    bool auto_download = false;                 // Chkautodownload
    std::string interval;                       // Cbointerval's edit field
    std::string last_update;                    // last_update_label's caption

    bool operator==(const GeneralForm&) const = default;
};

// The items of the two drop-down boxes, in order.
const std::vector<std::string>& report_size_items();  // Combo1
const std::vector<std::string>& interval_items();     // Cbointerval

// filldetails: `current` updated from the settings file. The switches and the action keep what
// `current` shows when their key holds neither "1" nor "0" (neither "0" nor "1" for Action).
GeneralForm load_general(Editini& ini, GeneralForm current = {});

// The rows of the attachment list from its stored value: cut at each comma, every piece but the
// last trimmed (an empty piece gives an empty row), the last piece as it stands.
std::vector<std::string> attachment_rows(std::string_view value);
// The addresses of the warning list from its stored value: every item, trimmed, that is
// neither blank nor the placeholder "*".
std::vector<std::string> admin_rows(std::string_view value);
// The rows of a list as saved: trimmed, blank rows left out, joined with ",".
std::string joined_rows(const std::vector<std::string>& rows);

// Chkforeground from [General] ScanType: a number ticks it when it is 0; a value that is no
// number ticks it as the engine scans, in the foreground for an empty value only.
bool foreground_from_scan_type(std::string_view value);

// The interval check, when Cbointerval is left and before a save: the text becomes the whole
// number it begins with, rounded half to even; one below kMinQueryInterval, or beyond the 16-bit
// range, is refused and the text becomes "30".
struct IntervalCheck {
    std::string text;
    bool accepted = false;
};
IntervalCheck check_interval(std::string_view text);

// The report-log limit as saved: the number the trimmed text begins with (0 for none), or
// nothing when it is below 0 or above kMaxReportSizeKb.
std::optional<std::string> report_size_value(std::string_view text);

// A failed save check: its message and the control that receives the focus.
struct GeneralCheckFailure {
    std::string_view message;
    std::string_view focus;  // objectName
};

// Every check of a save, in the order of the keys: the report-log limit, then the interval
// (whose text `form` receives as check_interval gives it, also when it is refused). An empty
// interval passes and is saved as "30".
std::optional<GeneralCheckFailure> check_general(GeneralForm& form);

// savedetails for a form that passed check_general: writes every key the window edits, in the
// window's order; the input directory is shown only and not written. Stops at the first write
// that fails.
platform::Status save_general(const GeneralForm& form, Editini& ini);

// The list editors' Add: the text trimmed; refused when empty or already a row (compared
// without case), else appended.
enum class AddOutcome { Empty, Duplicate, Added };
AddOutcome add_row(std::vector<std::string>& rows, std::string_view text);

}  // namespace console
