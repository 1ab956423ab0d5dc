// The directory list of the pickers: the current directory with the directories above it and
// the ones inside it, as one indented column. A double click (or Enter) on a row opens it.
#pragma once

#include <QListWidget>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace console {

struct DirectoryRow {
    std::string path;   // absolute; "/" for the root
    std::string label;  // "/" for the root, else the directory's name
    int depth = 0;      // indentation level
    bool open = false;  // the current directory
    bool operator==(const DirectoryRow&) const = default;
};

// The rows for `path` (absolute, normalised) and the names of its sub-directories in the order
// to show: the root, every directory down to `path` (open), then each child one level deeper.
std::vector<DirectoryRow> directory_rows(std::string_view path,
                                         const std::vector<std::string>& children);

// The sub-directories of `directory` as the list shows them: byte order, names beginning with
// '.' left out (hidden).
std::vector<std::string> visible_subdirectories(std::string_view directory);

// The directory list Dir1.
class DirectoryList : public QListWidget {
    Q_OBJECT
public:
    explicit DirectoryList(QWidget* parent = nullptr);

    // The current directory: absolute, spelled as on disk, "/" for the root.
    const std::string& path() const { return path_; }
    // Moves to `path` (relative paths from the working directory) and lists it. False, with
    // nothing changed, when it names no directory that can be listed.
    bool set_path(std::string_view path);
    const std::vector<DirectoryRow>& rows() const { return rows_; }
    // Opens the row at `index`, as a double click does; emits changed() when it moved.
    void open_row(int index);

signals:
    // The user opened another directory (Change).
    void changed();

private:
    std::string path_;
    std::vector<DirectoryRow> rows_;
};

// The absolute, normalised form of `path` (relative paths from the working directory), spelled
// as on disk, "/" for the root; nothing when it names no directory.
std::optional<std::string> existing_directory(std::string_view path);

}  // namespace console
