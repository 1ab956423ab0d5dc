// The console's own texts, quoted exactly as the system shows them.
#pragma once

#include <string_view>

namespace console::texts {

// Title of every console message box that names no title of its own.
inline constexpr std::string_view kConsoleTitle = "Quadrel";
inline constexpr std::string_view kAlreadyRunning = "Quadrel Already Running!";
inline constexpr std::string_view kInvalidAddress = "Invalid IP address specified!";

// The set-up's failure messages: error number 1 (no host settings file chosen) keeps its
// trailing blank, every other failure has none.
inline constexpr std::string_view kSetupTitle = "Varnholt Setup";
inline constexpr std::string_view kSetupNoHostFile = "Setup Cannot Find QUILLET.INI! ";
inline constexpr std::string_view kSetupFailed = "Setup Cannot Find QUILLET.INI!";

// A settings file that exists but cannot be read stops every start that would read it; the
// reason stands between the two parts.
inline constexpr std::string_view kSettingsUnreadable = "The settings file cannot be read (";
inline constexpr std::string_view kSettingsUnreadableEnd =
    "). Nothing was changed: make the file readable and start the console again.";

// The open-file dialog of the interactive set-up: title, preset file name and filter
// (description and pattern).
inline constexpr std::string_view kSelectHostTitle = "Select QUILLET.INI";
inline constexpr std::string_view kSelectHostFileName = "Quillet.ini";
inline constexpr std::string_view kSelectHostFilter = "Quillet.ini|quillet.ini";

// The question every way of closing a window with unsaved edits asks (Yes, No, Cancel); it
// keeps its trailing blank.
inline constexpr std::string_view kSaveOnClose = "Do You Wish To Save Changes? ";

// Design caption of the main window.
inline constexpr std::string_view kMainCaption = "Varnholt Administrator ";

}  // namespace console::texts
