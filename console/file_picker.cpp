/*
 * Builds the console's two modal pickers, each over one drive list and one directory list. The
 * file picker keeps a FileListState (directory, pattern, selected name) that each handler rewrites
 * and that show_files turns into the file list. Text typed in the name box goes through
 * apply_typed_name, and OK hands chosen_path back through the caller's string. The path picker
 * only keeps its drive list in step with its directory list, and stores the directory in chosen_
 * on OK. Both open on an existing directory and call fit_columns once their lists are filled, so
 * the sizing sees the real rows.
 */
#include "console/file_picker.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>

#include "console/directory_list.h"
#include "console/drive_list.h"
#include "console/editini.h"
#include "platform/files.h"
#include "platform/qt/text.h"

namespace console {

namespace {

// Splits a pattern such as "*.c; *.h" into the pieces "*.c" and "*.h".
constexpr char kPatternSeparator = ';';
// Fixed sizes of the two pickers, in pixels.
constexpr int kFilePickerWidth = 520;
constexpr int kFilePickerHeight = 300;
constexpr int kPathPickerWidth = 360;
constexpr int kPathPickerHeight = 300;
// What a picker needs beside its lists: the button column, the margins and the frame.
constexpr int kPickerButtonsRoom = 160;
// Room left around a picker for the desktop's title bar and borders, so that the whole window
// lies on a small (or highly scaled) screen.
constexpr int kDesktopFrameRoom = 40;

// Adds exactly one '/' between the parts unless the directory already ends in one: ("/home", "a")
// gives "/home/a", ("/", "a") gives "/a", and an empty directory also gives "/a". An empty name
// gives the directory with a trailing '/'.
std::string join(std::string_view directory, std::string_view name) {
    std::string out(directory);
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

bool has_wildcard(std::string_view name) { return name.find_first_of("*?") != name.npos; }

bool matches_pattern(std::string_view pattern, std::string_view name) {
    // Each piece runs from start to the next ';' or the end. Letting start equal the size still
    // checks a final piece after the last ';', and end + 1 steps past the separator. Empty pieces
    // are skipped, so an empty pattern or ";;" matches nothing and the list shows no files.
    for (std::size_t start = 0; start <= pattern.size();) {
        const std::size_t end = std::min(pattern.find(kPatternSeparator, start), pattern.size());
        const std::string one = trimmed(pattern.substr(start, end - start));
        if (!one.empty() && platform::wildcard_match(one, name)) return true;
        start = end + 1;
    }
    return false;
}

// The regular files of `directory` whose names match `pattern`.
std::vector<std::string> matching_files(std::string_view directory, std::string_view pattern) {
    std::vector<std::string> names;
    // Lists every entry and filters here because the pattern may hold several pieces. The
    // regular-file test drops directories and other entries even when their names match.
    for (const platform::DirEntry& e : platform::find_files(directory, "*"))
        if (matches_pattern(pattern, e.name) && platform::is_regular_file(join(directory, e.name)))
            names.push_back(e.name);
    return names;
}

// The starting directory of a list: `wanted` when it is a directory, else the working
// directory, else the root.
std::string start_directory(std::string_view wanted) {
    if (auto d = existing_directory(wanted)) return *d;
    if (auto d = existing_directory(".")) return *d;
    return "/";
}

QPushButton* plain_button(const char* name, const char* caption, QWidget* parent) {
    auto* b = new QPushButton(QString::fromLatin1(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    // Neither button answers Enter by itself.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

QLabel* label(const char* name, const char* caption, QWidget* parent) {
    auto* l = new QLabel(QString::fromLatin1(caption), parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

// Widens each list to show its longest row whole (beside its vertical scroll bar), and the
// dialog with them, as far as the screen leaves room beside the buttons: no row is cut at the
// start size.
void fit_columns(QDialog* dialog, std::initializer_list<QListWidget*> lists) {
    const QScreen* screen = dialog->screen() ? dialog->screen() : QGuiApplication::primaryScreen();
    const QSize free = screen ? screen->availableGeometry().size() -
                                    QSize(kDesktopFrameRoom, kDesktopFrameRoom)
                              : QSize(kFilePickerWidth, kFilePickerHeight);
    // Adding kDesktopFrameRoom back makes room the whole available width less the buttons.
    // Example: an available 1920x1040 gives free 1880x1000, room 1760, and at most 880 for each of
    // two lists. With no screen, free is 520x300, room 400, and each list gets at most 200.
    const int room = free.width() + kDesktopFrameRoom - kPickerButtonsRoom;
    const int widest = room / static_cast<int>(lists.size());
    for (QListWidget* list : lists) {
        // The longest row of column 0 plus both frame sides and the scroll bar. A list with
        // shorter rows keeps this smaller minimum.
        const int needed = list->sizeHintForColumn(0) + 2 * list->frameWidth() +
                           list->verticalScrollBar()->sizeHint().width();
        list->setMinimumWidth(std::min(needed, widest));
    }
    // The minimum size hint now includes the list minimums. Bounding by free keeps the window on
    // screen, so on a small screen the rows can still be cut.
    dialog->resize(dialog->size().expandedTo(dialog->minimumSizeHint()).boundedTo(free));
}

}  // namespace

FileListState apply_typed_name(const FileListState& state, std::string_view typed) {
    const std::string text = trimmed(typed);
    if (text.empty()) return state;
    // Relative text is joined to the current directory. Either way full contains a '/', so the
    // rfind below always finds one.
    const std::string full = text.front() == '/' ? text : join(state.path, text);
    if (auto directory = existing_directory(full)) return {*directory, state.pattern, {}};

    const std::size_t slash = full.rfind('/');
    const std::string name = full.substr(slash + 1);
    const auto directory = existing_directory(slash == 0 ? "/" : full.substr(0, slash));
    // A trailing '/' leaves name empty, as in "nowhere/" when nowhere is not a directory.
    if (!directory || name.empty()) return state;
    if (has_wildcard(name)) return {*directory, name, {}};

    const std::string file = join(*directory, name);
    if (!platform::is_regular_file(file)) return state;
    // The selection uses the name as resolved on disk, not as typed. That name replaces the
    // pattern only when the current pattern would hide it, so the selected file is always listed.
    const std::string spelled(platform::file_name_part(platform::resolve(file)));
    return {*directory, matches_pattern(state.pattern, spelled) ? state.pattern : spelled, spelled};
}

std::string chosen_path(const FileListState& state) { return join(state.path, state.selected); }

FilePicker::FilePicker(std::string& selectedfile, QWidget* parent)
    : QDialog(parent), selectedfile_(selectedfile) {
    setObjectName(QStringLiteral("frmselectfile"));
    setWindowTitle(QStringLiteral("Open"));
    setModal(true);
    resize(kFilePickerWidth, kFilePickerHeight);

    filename_ = new QLineEdit(this);
    filename_->setObjectName(QStringLiteral("filename"));
    Filelist_ = new QListWidget(this);
    Filelist_->setObjectName(QStringLiteral("Filelist"));
    Dir1_ = new DirectoryList(this);
    Drive1_ = new DriveList(this);
    cmdsavepath_ = plain_button("cmdsavepath", "OK", this);
    cmdcancelpath_ = plain_button("cmdcancelpath", "Cancel", this);

    auto* grid = new QGridLayout(this);
    grid->addWidget(label("Label1", "File Name:", this), 0, 0);
    grid->addWidget(filename_, 1, 0);
    grid->addWidget(Filelist_, 2, 0, 3, 1);
    grid->addWidget(label("Label2", "Select Directory:", this), 0, 1);
    grid->addWidget(Dir1_, 1, 1, 2, 1);
    grid->addWidget(label("Label3", "Select Drive:", this), 3, 1);
    grid->addWidget(Drive1_, 4, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(cmdsavepath_);
    buttons->addWidget(cmdcancelpath_);
    buttons->addStretch();
    grid->addLayout(buttons, 1, 2, 4, 1);
    grid->setRowStretch(2, 1);

    // Load: the pattern from selectedfile, the lists at the working directory.
    state_.pattern = selectedfile_;
    filename_->setText(platform::qt::to_qstring(selectedfile_));
    // The drives are filled before the directory is set, so show_drive_of can mark the drive of
    // the start directory.
    Drive1_->set_drives(ready_drives());
    Dir1_->set_path(start_directory("."));
    Drive1_->show_drive_of(Dir1_->path());
    // The path is read back from the list after set_path, so the state holds the list's own
    // spelling of the directory.
    state_.path = Dir1_->path();
    show_files();
    fit_columns(this, {Filelist_, Dir1_});

    connect(Drive1_, &DriveList::changed, this, &FilePicker::Drive1_Change);
    connect(Dir1_, &DirectoryList::changed, this, &FilePicker::Dir1_Change);
    connect(filename_, &QLineEdit::returnPressed, this, &FilePicker::filename_Enter);
    // Selecting a row by hand is the only way this lambda changes the selection; show_files blocks
    // this signal while it rebuilds the list.
    connect(Filelist_, &QListWidget::itemSelectionChanged, this, [this] {
        const auto items = Filelist_->selectedItems();
        state_.selected =
            items.isEmpty() ? std::string() : platform::qt::from_qstring(items.front()->text());
    });
    connect(cmdsavepath_, &QPushButton::clicked, this, &FilePicker::cmdsavepath_Click);
    connect(cmdcancelpath_, &QPushButton::clicked, this, &FilePicker::cmdcancelpath_Click);
}

void FilePicker::show_files() {
    // Without the blocker, clearing and refilling would fire itemSelectionChanged and empty
    // state_.selected before the loop could reselect that name.
    const QSignalBlocker quiet(Filelist_);
    Filelist_->clear();
    for (const std::string& name : matching_files(state_.path, state_.pattern)) {
        auto* item = new QListWidgetItem(platform::qt::to_qstring(name), Filelist_);
        if (name == state_.selected) item->setSelected(true);
    }
    // A name that is no longer listed (another directory or pattern) is dropped, so chosen_path
    // never names a file the list does not show.
    if (Filelist_->selectedItems().isEmpty()) state_.selected.clear();
}

void FilePicker::Drive1_Change() {
    // A drive that cannot be listed leaves both lists where they were.
    if (!Dir1_->set_path(Drive1_->drive())) {
        Drive1_->show_drive_of(Dir1_->path());
        return;
    }
    // Dir1_Change takes the new path from the directory list itself.
    Dir1_Change();
}

void FilePicker::Dir1_Change() {
    state_.path = Dir1_->path();
    // Any change of directory drops the selection before the list is refilled.
    state_.selected.clear();
    show_files();
}

void FilePicker::filename_Enter() {
    // When apply_typed_name rejects the text, the state comes back unchanged and the lists are
    // just refreshed.
    state_ = apply_typed_name(state_, platform::qt::from_qstring(filename_->text()));
    show_files();
    // The directory and drive lists follow the state afterwards, because typed text can move the
    // state to another directory.
    Dir1_->set_path(state_.path);
    Drive1_->show_drive_of(Dir1_->path());
}

void FilePicker::cmdsavepath_Click() {
    // With nothing selected this is the directory with a trailing '/'.
    selectedfile_ = chosen_path(state_);
    accept();
}

void FilePicker::cmdcancelpath_Click() { reject(); }

void pick_file(std::string& selectedfile, QWidget* parent) {
    // The picker lives only for this call, and exec blocks until it closes. The result comes back
    // only through selectedfile.
    FilePicker picker(selectedfile, parent);
    picker.exec();
}

PathPicker::PathPicker(std::string_view object_name, std::string_view start,
                       std::string_view fallback, QWidget* parent)
    : QDialog(parent) {
    setObjectName(platform::qt::to_qstring(object_name));
    setWindowTitle(QStringLiteral("Select Path"));
    setModal(true);
    resize(kPathPickerWidth, kPathPickerHeight);

    Dir1_ = new DirectoryList(this);
    Drive1_ = new DriveList(this);
    auto* ok = plain_button("cmdsavepath", "OK", this);
    auto* cancel = plain_button("cmdcancelpath", "Cancel", this);

    auto* grid = new QGridLayout(this);
    grid->addWidget(Dir1_, 0, 0);
    grid->addWidget(Drive1_, 1, 0);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addStretch();
    grid->addLayout(buttons, 0, 1, 2, 1);

    Drive1_->set_drives(ready_drives());
    // An existing start is used as given. Otherwise start_directory tries fallback, then the
    // working directory, then the root.
    Dir1_->set_path(existing_directory(start) ? std::string(start) : start_directory(fallback));
    Drive1_->show_drive_of(Dir1_->path());
    fit_columns(this, {Dir1_});

    connect(Drive1_, &DriveList::changed, this, &PathPicker::Drive1_Change);
    // Browsing only moves the drive display; chosen_ stays untouched until OK.
    connect(Dir1_, &DirectoryList::changed, this,
            [this] { Drive1_->show_drive_of(Dir1_->path()); });
    connect(ok, &QPushButton::clicked, this, &PathPicker::cmdsavepath_Click);
    connect(cancel, &QPushButton::clicked, this, &PathPicker::cmdcancelpath_Click);
}

std::string PathPicker::current_directory() const { return Dir1_->path(); }

void PathPicker::Drive1_Change() {
    // A drive that cannot be listed puts the drive list back on the drive of the current
    // directory.
    if (!Dir1_->set_path(Drive1_->drive())) Drive1_->show_drive_of(Dir1_->path());
}

void PathPicker::cmdsavepath_Click() {
    // chosen_ is set only here, so Cancel, Esc or any other close leaves it empty.
    chosen_ = Dir1_->path();
    accept();
}

void PathPicker::cmdcancelpath_Click() { reject(); }

std::optional<std::string> pick_path(std::string_view object_name, std::string_view start,
                                     std::string_view fallback, QWidget* parent) {
    PathPicker picker(object_name, start, fallback, parent);
    picker.exec();
    return picker.chosen();
}

}  // namespace console
