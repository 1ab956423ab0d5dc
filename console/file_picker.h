// The console's own small pickers over one drive list and one directory list
// (drive_list.h, directory_list.h):
//   frmselectfile  "Open": a file of a pattern; the hand-over string selectedfile is the pattern
//                  in and the chosen path out
//   frmselectpath, frmselectpath1  "Select Path": a directory
// Both are modal. Neither changes the process's working directory.
#pragma once

#include <QDialog>
#include <optional>
#include <string>
#include <string_view>

class QLineEdit;
class QListWidget;
class QPushButton;

namespace console {

class DriveList;
class DirectoryList;

// What the file list shows: the files of `path` that match `pattern`, one of them selected.
struct FileListState {
    std::string path;      // absolute, without a trailing '/' but "/" for the root
    std::string pattern;   // wildcards '*' and '?', matched without case; ';' separates several
    std::string selected;  // a name in `path`, or "" for none
    bool operator==(const FileListState&) const = default;
};

// The typed-name rule: the text typed into the name box and confirmed with Enter, taken
// relative to state.path unless it begins with '/'. A directory becomes the path (the pattern
// stays, the selection goes); a name with '*' or '?' becomes the pattern, in the directory its
// path part names; the name of an existing regular file is selected in its directory (and is
// the pattern when the pattern would not show it). Anything else (an empty text, a directory
// part naming no directory, a name naming nothing) leaves the state as it was.
FileListState apply_typed_name(const FileListState& state, std::string_view typed);

// The path OK hands back: the directory and the selected name joined with one '/' (none added
// when the directory ends in '/'); with no file selected, the directory and a trailing '/'.
std::string chosen_path(const FileListState& state);

// The file picker frmselectfile "Open".
class FilePicker : public QDialog {
    Q_OBJECT
public:
    // `selectedfile` is the pattern in; after OK it holds the chosen path, after Cancel, Esc (or
    // any other close) it is left as it was. The lists start in the process's working directory.
    FilePicker(std::string& selectedfile, QWidget* parent = nullptr);

    const FileListState& state() const { return state_; }

    // The handlers of the window, also called by the tests.
    void Drive1_Change();
    void Dir1_Change();
    void filename_Enter();
    void cmdsavepath_Click();
    void cmdcancelpath_Click();

private:
    void show_files();

    std::string& selectedfile_;
    FileListState state_;
    QLineEdit* filename_;
    QListWidget* Filelist_;
    DirectoryList* Dir1_;
    DriveList* Drive1_;
    QPushButton* cmdsavepath_;
    QPushButton* cmdcancelpath_;
};

// Shows the file picker modally over `parent`.
void pick_file(std::string& selectedfile, QWidget* parent);

// The path picker "Select Path" (frmselectpath, frmselectpath1).
class PathPicker : public QDialog {
    Q_OBJECT
public:
    // Opens on `start` when it names an existing directory, else on `fallback`.
    PathPicker(std::string_view object_name, std::string_view start, std::string_view fallback,
               QWidget* parent = nullptr);

    // The directory OK took: spelled as on disk, "/" for the root; nothing before OK.
    const std::optional<std::string>& chosen() const { return chosen_; }
    std::string current_directory() const;

    void Drive1_Change();
    void cmdsavepath_Click();
    void cmdcancelpath_Click();

private:
    DirectoryList* Dir1_;
    DriveList* Drive1_;
    std::optional<std::string> chosen_;
};

// Shows a path picker modally over `parent`; the directory chosen, or nothing after Cancel.
std::optional<std::string> pick_path(std::string_view object_name, std::string_view start,
                                     std::string_view fallback, QWidget* parent);

}  // namespace console
