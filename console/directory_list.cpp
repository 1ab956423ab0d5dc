/*
 * Builds the Dir1 list. existing_directory normalises and checks a path. directory_rows lays out
 * the chain from the root down to that path, then its visible children. DirectoryList::set_path
 * fills the widget from those rows. Activating a row goes through open_row, which calls set_path
 * with the row's path and emits changed() only when the current directory moved. path_ and rows_
 * are replaced together, and only after the target passes both the directory check and the access
 * check, so a failed move leaves the list as it was.
 */
#include "console/directory_list.h"

#include <unistd.h>

#include <QApplication>
#include <QStyle>

#include "console/editini.h"
#include "platform/files.h"
#include "platform/qt/text.h"

namespace console {

namespace {

constexpr std::string_view kRoot = "/";
// Blanks in front of a row per level of depth.
constexpr int kIndentPerLevel = 3;

// With no slash, or with the only slash at the first byte, the parent is the root: "/usr" gives
// "/", and "/usr/lib" gives "/usr".
std::string parent_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == 0 || slash == std::string_view::npos ? std::string(kRoot)
                                                         : std::string(path.substr(0, slash));
}

// Joining to the root must not double the slash: ("/", "etc") gives "/etc", and ("/etc", "x")
// gives "/etc/x".
std::string child_of(std::string_view directory, std::string_view name) {
    return directory == kRoot ? "/" + std::string(name)
                              : std::string(directory) + "/" + std::string(name);
}

}  // namespace

std::optional<std::string> existing_directory(std::string_view path) {
    if (path.empty()) return std::nullopt;
    const std::string absolute = absolute_path(path);
    // absolute_path turns the root into "", so the root is probed as "/".
    const std::string probe = absolute.empty() ? std::string(kRoot) : absolute;
    if (!platform::is_directory(probe)) return std::nullopt;
    // resolve gives the spelling on disk; absolute_path strips it again and maps the root to "",
    // which is turned back into "/".
    const std::string spelled = absolute_path(platform::resolve(probe));
    return spelled.empty() ? std::string(kRoot) : spelled;
}

std::vector<DirectoryRow> directory_rows(std::string_view path,
                                         const std::vector<std::string>& children) {
    std::vector<std::string> chain;
    // Collects each level from the path up to the root, deepest first: "/a/b" gives "/a/b" and
    // "/a", then "/" is appended.
    for (std::string p(path); p != kRoot; p = parent_of(p)) chain.push_back(p);
    chain.emplace_back(kRoot);

    std::vector<DirectoryRow> rows;
    int depth = 0;
    // Reversed, so the root gets depth 0 and the last element, the path itself, is the open row.
    // For "/a/b" the rows are "/" at 0, "a" at 1 and "b" at 2, and the children get depth 3
    // because depth has moved one past the last level.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it, ++depth) {
        const std::string& p = *it;
        rows.push_back({p, p == kRoot ? p : std::string(platform::file_name_part(p)), depth,
                        it + 1 == chain.rend()});
    }
    for (const std::string& name : children)
        rows.push_back({child_of(path, name), name, depth, false});
    return rows;
}

std::vector<std::string> visible_subdirectories(std::string_view directory) {
    std::vector<std::string> names;
    // Every entry is listed; the ones kept are those not starting with '.' that are directories,
    // in the order find_files returns them.
    for (const platform::DirEntry& e : platform::find_files(directory, "*"))
        if (!e.name.starts_with('.') && platform::is_directory(child_of(directory, e.name)))
            names.push_back(e.name);
    return names;
}

DirectoryList::DirectoryList(QWidget* parent) : QListWidget(parent) {
    setObjectName(QStringLiteral("Dir1"));
    connect(this, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { open_row(row(item)); });
}

bool DirectoryList::set_path(std::string_view path) {
    const auto target = existing_directory(path);
    // Requires both reading (listing) and searching (entering). The check runs before anything is
    // assigned, so a failure changes nothing.
    if (!target || ::access(target->c_str(), R_OK | X_OK) != 0) return false;
    path_ = *target;
    rows_ = directory_rows(path_, visible_subdirectories(path_));
    clear();
    const QStyle* style = QApplication::style();
    for (const DirectoryRow& r : rows_) {
        auto* item = new QListWidgetItem(
            style->standardIcon(r.open ? QStyle::SP_DirOpenIcon : QStyle::SP_DirClosedIcon),
            QString(r.depth * kIndentPerLevel, QLatin1Char(' ')) +
                platform::qt::to_qstring(r.label),
            this);
        // Selects the open row, so the current directory shows as the current item.
        if (r.open) setCurrentItem(item);
    }
    return true;
}

void DirectoryList::open_row(int index) {
    // row() gives -1 for an item that is not in the list; such an index, or one beyond rows_, is
    // ignored.
    if (index < 0 || static_cast<std::size_t>(index) >= rows_.size()) return;
    const std::string before = path_;
    // Opening the open row re-lists the same directory but emits nothing.
    if (set_path(rows_[index].path) && path_ != before) emit changed();
}

}  // namespace console
