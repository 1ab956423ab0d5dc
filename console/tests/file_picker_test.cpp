// The pickers: the typed-name rule and the OK path over a small fixture tree, the directory and
// drive lists as pure functions, and the two dialogs driven with QTest.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <unistd.h>

#include "console/directory_list.h"
#include "console/drive_list.h"
#include "console/file_picker.h"
#include "console/tests/console_dir.h"

namespace console::testing {
namespace {

namespace fs = std::filesystem;

// Formats a state as {path, pattern, selected} for failure messages.
std::string printed(const FileListState& s) {
    return "{" + s.path + ", " + s.pattern + ", " + s.selected + "}";
}

// The fixture tree:  notes.txt  Readme.TXT  data.csv  sub/inner.txt  Sub Dir/  .hidden/
class Tree : public ::testing::Test {
protected:
    // The root is made canonical so it compares equal with the paths the pickers resolve, even
    // where the temporary directory sits behind a symbolic link. The working directory moves into
    // the tree because the pickers start there and relative names resolve from it; TearDown moves
    // it back.
    void SetUp() override {
        root_ = fs::canonical(dir_.path().toStdString()).string();
        for (const char* d : {"sub", "Sub Dir", ".hidden"}) fs::create_directory(root_ + "/" + d);
        for (const char* f : {"notes.txt", "Readme.TXT", "data.csv", "sub/inner.txt"})
            write_file(root_ + "/" + f, "text\r\n");
        previous_ = fs::current_path();
        fs::current_path(root_);
    }
    void TearDown() override { fs::current_path(previous_); }

    // An empty name gives the root itself.
    std::string at(const std::string& name) const {
        return name.empty() ? root_ : root_ + "/" + name;
    }

    QTemporaryDir dir_;
    std::string root_;
    fs::path previous_;
};

std::vector<std::string> texts(const QListWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
}

// apply_typed_name turns the text of the name box into a new state, and blank text keeps the
// state. An existing directory becomes the path with the pattern kept and nothing selected: given
// relative or absolute, with outer blanks, a trailing slash or another case, or as ".." or "/".
// "SUB" picks "sub", not "Sub Dir". A name with wildcards becomes the pattern, and its directory
// part the path. An existing file is selected in its on-disk spelling. One the pattern does not
// match ("data.csv" under "*.txt") becomes the pattern too. A missing file or directory changes
// nothing.
TEST_F(Tree, TypedNameIsADirectoryAPatternOrAFile) {
    const FileListState start{root_, "*.txt", ""};
    const std::string parent = fs::path(root_).parent_path().string();
    const struct {
        std::string typed;
        FileListState want;
    } cases[] = {
        {"", start},
        {"   ", start},
        {"sub", {at("sub"), "*.txt", ""}},
        {" sub/ ", {at("sub"), "*.txt", ""}},
        {at("Sub Dir"), {at("Sub Dir"), "*.txt", ""}},
        {"SUB", {at("sub"), "*.txt", ""}},
        {"..", {parent, "*.txt", ""}},
        {"/", {"/", "*.txt", ""}},
        {"*.csv", {root_, "*.csv", ""}},
        {"sub/*.t?t", {at("sub"), "*.t?t", ""}},
        {"notes.txt", {root_, "*.txt", "notes.txt"}},
        {"NOTES.TXT", {root_, "*.txt", "notes.txt"}},
        {"data.csv", {root_, "data.csv", "data.csv"}},
        {"sub/inner.txt", {at("sub"), "*.txt", "inner.txt"}},
        {"missing.txt", start},
        {"nowhere/inner.txt", start},
        {"nowhere/*.txt", start},
    };
    for (const auto& k : cases) {
        const FileListState got = apply_typed_name(start, k.typed);
        EXPECT_EQ(got, k.want) << "typed \"" << k.typed << "\": expected " << printed(k.want)
                               << ", got " << printed(got);
    }
}

// chosen_path puts exactly one slash between directory and name. With nothing selected it gives
// the directory with a trailing slash, except that the root stays "/".
TEST(FilePickerPath, OneSlashBetweenDirectoryAndName) {
    const struct {
        FileListState state;
        std::string path;
    } cases[] = {
        {{"/", "*.txt", "a.txt"}, "/a.txt"},
        {{"/home/x", "*.txt", "a.txt"}, "/home/x/a.txt"},
        {{"/home/x", "*.txt", ""}, "/home/x/"},
        {{"/", "*.txt", ""}, "/"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(chosen_path(k.state), k.path) << printed(k.state);
}

// directory_rows gives one row per ancestor from "/" down to the path, then one per child, each
// with its full path, label and depth. The row of the path itself is flagged. For "/home/ann" the
// depths run 0, 1, 2 and the child "docs" gets 3. For "/" the root row is both the first ancestor
// and the flagged one.
TEST(DirectoryRows, AncestorsThenChildren) {
    const struct {
        std::string path;
        std::vector<std::string> children;
        std::vector<DirectoryRow> rows;
    } cases[] = {
        {"/", {"bin", "home"}, {{"/", "/", 0, true}, {"/bin", "bin", 1}, {"/home", "home", 1}}},
        {"/home/ann",
         {"docs"},
         {{"/", "/", 0}, {"/home", "home", 1}, {"/home/ann", "ann", 2, true},
          {"/home/ann/docs", "docs", 3}}},
        {"/tmp", {}, {{"/", "/", 0}, {"/tmp", "tmp", 1, true}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        EXPECT_EQ(directory_rows(k.path, k.children), k.rows);
    }
}

// ".hidden" is left out, and "Sub Dir" comes before "sub", the order bytes give since "S" sorts
// before "s". set_path resolves a relative path from the working directory and refuses a file or a
// missing path. A refusal leaves the current path as it was.
TEST_F(Tree, TheDirectoryListShowsVisibleChildrenInOrder) {
    EXPECT_EQ(visible_subdirectories(root_), (std::vector<std::string>{"Sub Dir", "sub"}));
    DirectoryList list;
    ASSERT_TRUE(list.set_path("sub"));
    EXPECT_EQ(list.path(), at("sub"));
    EXPECT_FALSE(list.set_path(at("notes.txt")));
    EXPECT_FALSE(list.set_path(at("gone")));
    EXPECT_EQ(list.path(), at("sub"));
}

TEST(DriveList, RealReadyVolumesOfTheMountTable) {
    // The table follows the mountinfo layout, with the mount point as the fifth field and the
    // filesystem type after " - ". proc, sysfs, tmpfs and squashfs entries are dropped, as is the
    // ext4 entry mounted from a subpath onto /etc/hosts. "\040" becomes a space, a repeated mount
    // point is listed once, and the nfs4 share is kept. A line without " - " is skipped, and a
    // last line without a newline is still read.
    const std::string mountinfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "23 22 0:5 / /proc rw - proc proc rw\n"
        "24 22 0:21 / /sys rw - sysfs sysfs rw\n"
        "25 22 0:22 / /run rw - tmpfs tmpfs rw\n"
        "26 22 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
        "27 22 8:17 / /mnt/data\\040disk rw - ext4 /dev/sdb1 rw\n"
        "28 22 8:1 /var/lib/x/hosts /etc/hosts rw - ext4 /dev/sda1 rw\n"
        "29 22 0:40 / /mnt/share rw - nfs4 server:/export rw\n"
        "30 22 8:17 / /mnt/data\\040disk rw - ext4 /dev/sdb1 rw\n"
        "31 22 0:50 / /home rw,nosuid shared:5 master:1 - btrfs /dev/nvme0n1p2 rw\n"
        "a line without its separator\n"
        "32 22 0:51 / /boot rw - vfat /dev/sda2 rw";
    const std::vector<std::string> drives = drives_from_mountinfo(mountinfo);
    EXPECT_EQ(drives, (std::vector<std::string>{"/", "/mnt/data disk", "/mnt/share", "/home",
                                                "/boot"}));
    // A table with no usable lines still gives the root.
    EXPECT_EQ(drives_from_mountinfo(""), std::vector<std::string>{"/"});

    // drive_of picks the longest listed mount point that contains the path on a whole name
    // boundary. "/mnt/data diskette" only shares characters with "/mnt/data disk", so it falls to
    // "/". "/etc" does too, since its entry was dropped.
    const struct {
        const char* path;
        const char* drive;
    } cases[] = {
        {"/mnt/data disk/x", "/mnt/data disk"}, {"/mnt/data diskette", "/"},
        {"/home", "/home"}, {"/etc", "/"}, {"/", "/"},
    };
    for (const auto& k : cases) EXPECT_EQ(drive_of(k.path, drives), k.drive) << k.path;

    // ready_drives takes no table, so the test can only pin that the root comes first.
    const std::vector<std::string> ready = ready_drives();
    ASSERT_FALSE(ready.empty());
    EXPECT_EQ(ready.front(), "/");
}

// The helpers find the dialog's widgets by object name, so they depend on the names the dialog
// gives its children. select asserts that exactly one row has the name. type clears the name box,
// types and presses Return, since a typed name takes effect only on Return.
class FilePickerWindow : public Tree {
public:
    QListWidget* files(FilePicker& p) { return p.findChild<QListWidget*>("Filelist"); }
    void select(FilePicker& p, const char* name) {
        const auto items = files(p)->findItems(QString::fromLatin1(name), Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        items.front()->setSelected(true);
    }
    void type(FilePicker& p, const char* text) {
        auto* box = p.findChild<QLineEdit*>("filename");
        box->clear();
        QTest::keyClicks(box, QString::fromLatin1(text));
        QTest::keyClick(box, Qt::Key_Return);
    }
    void click(QDialog& p, const char* button) {
        QTest::mouseClick(p.findChild<QPushButton*>(button), Qt::LeftButton);
    }

protected:
    // The picker writes its result into this string. It starts as the pattern the picker opens
    // with and keeps it if the dialog is cancelled.
    std::string selectedfile_ = "*.txt";
};

// The list shows only the files the pattern matches, matched without regard to case ("Readme.TXT"
// under "*.txt"), in byte order, and nothing from subdirectories.
TEST_F(FilePickerWindow, OpensAtTheWorkingDirectoryWithThePattern) {
    FilePicker p(selectedfile_);
    EXPECT_EQ(p.windowTitle(), QStringLiteral("Open"));
    EXPECT_EQ(p.findChild<QLineEdit*>("filename")->text(), QStringLiteral("*.txt"));
    EXPECT_EQ(texts(files(p)), (std::vector<std::string>{"Readme.TXT", "notes.txt"}));
    EXPECT_EQ(p.state().path, root_);
}

// selectedfile_ is reset before each case because the previous picker wrote its result into it.
// Accepting with nothing selected gives the directory with a trailing slash, and a name typed
// without Return is ignored. After every case the working directory must still be the root, so
// moving around inside the picker does not move the process.
TEST_F(FilePickerWindow, OkCancelAndTheTypedName) {
    const struct {
        const char* name;
        std::function<void(FilePickerWindow&, FilePicker&)> act;
        std::string selectedfile;
        bool accepted;
    } cases[] = {
        {"a file chosen", [](auto& t, FilePicker& p) {
             t.select(p, "notes.txt");
             t.click(p, "cmdsavepath");
         },
         root_ + "/notes.txt", true},
        {"no file chosen", [](auto& t, FilePicker& p) { t.click(p, "cmdsavepath"); },
         root_ + "/", true},
        {"cancelled", [](auto& t, FilePicker& p) {
             t.select(p, "notes.txt");
             t.click(p, "cmdcancelpath");
         },
         "*.txt", false},
        {"a typed directory, then a file", [](auto& t, FilePicker& p) {
             t.type(p, "sub");
             EXPECT_EQ(texts(t.files(p)), std::vector<std::string>{"inner.txt"});
             t.select(p, "inner.txt");
             t.click(p, "cmdsavepath");
         }, root_ + "/sub/inner.txt", true},
        {"a typed file name is selected", [](auto& t, FilePicker& p) {
             t.type(p, "readme.txt");
             t.click(p, "cmdsavepath");
         }, root_ + "/Readme.TXT", true},
        {"a name typed without Enter is not taken", [](auto& t, FilePicker& p) {
             QTest::keyClicks(p.findChild<QLineEdit*>("filename"), QStringLiteral("notes.txt"));
             t.click(p, "cmdsavepath");
         }, root_ + "/", true},
        {"a typed pattern", [](auto& t, FilePicker& p) {
             t.type(p, "*.csv");
             EXPECT_EQ(texts(t.files(p)), std::vector<std::string>{"data.csv"});
             t.select(p, "data.csv");
             t.click(p, "cmdsavepath");
         }, root_ + "/data.csv", true},
        {"a directory opened in the list", [](auto& t, FilePicker& p) {
             // The row labelled "sub" is found by label and opened by its index; the file list
             // follows the new directory.
             auto* dirs = p.findChild<DirectoryList*>("Dir1");
             const auto& rows = dirs->rows();
             const auto sub = std::find_if(rows.begin(), rows.end(),
                                           [](const DirectoryRow& r) { return r.label == "sub"; });
             dirs->open_row(static_cast<int>(sub - rows.begin()));
             EXPECT_EQ(texts(t.files(p)), std::vector<std::string>{"inner.txt"});
             t.select(p, "inner.txt");
             t.click(p, "cmdsavepath");
         }, root_ + "/sub/inner.txt", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        selectedfile_ = "*.txt";
        FilePicker p(selectedfile_);
        p.show();
        k.act(*this, p);
        EXPECT_EQ(selectedfile_, k.selectedfile);
        EXPECT_EQ(p.result(), k.accepted ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(fs::current_path().string(), root_);
    }
}

// Return in the name box moves into the directory and leaves the dialog open. Escape rejects it
// and leaves selectedfile_ as the pattern. The path picker answers Escape with no choice.
TEST_F(FilePickerWindow, EnterClosesNothingAndEscCancels) {
    FilePicker p(selectedfile_);
    p.show();
    type(p, "sub");
    EXPECT_TRUE(p.isVisible());
    QTest::keyClick(&p, Qt::Key_Escape);
    EXPECT_FALSE(p.isVisible());
    EXPECT_EQ(p.result(), QDialog::Rejected);
    EXPECT_EQ(selectedfile_, "*.txt");

    // The arguments are the object name, the directory to start on and the one to fall back to, as
    // the path picker test below shows.
    PathPicker path("frmselectpath", root_ + "/sub", root_);
    path.show();
    QTest::keyClick(&path, Qt::Key_Escape);
    EXPECT_FALSE(path.isVisible());
    EXPECT_EQ(path.chosen(), std::nullopt);
}

// The second drive names a directory that does not exist. Choosing it leaves the path and file
// list as they were and sets the drive list back to "/", the drive of the current path. Choosing
// "/" afterwards does move there.
TEST_F(FilePickerWindow, ADriveThatIsNotReadyLeavesTheLists) {
    FilePicker p(selectedfile_);
    auto* drives = p.findChild<DriveList*>("Drive1");
    drives->set_drives({"/", root_ + "/gone"});
    drives->setCurrentIndex(1);
    p.Drive1_Change();
    EXPECT_EQ(p.state().path, root_);
    EXPECT_EQ(drives->drive(), "/");
    EXPECT_EQ(texts(files(p)), (std::vector<std::string>{"Readme.TXT", "notes.txt"}));
    drives->setCurrentIndex(0);
    p.Drive1_Change();
    EXPECT_EQ(p.state().path, "/");
}

// Clicking OK at once returns the starting directory. That is the target in its on-disk case when
// it exists, otherwise the fallback given as third argument. Cancel returns no choice.
TEST_F(Tree, PathPickerStartsOnItsTargetOrTheConsoleDirectory) {
    const struct {
        const char* name;
        std::string start;
        const char* button;
        std::optional<std::string> chosen;
    } cases[] = {
        {"an existing target", at("sub"), "cmdsavepath", at("sub")},
        {"a target spelled in another case", at("SUB"), "cmdsavepath", at("sub")},
        {"a target that has gone", at("gone"), "cmdsavepath", at("Sub Dir")},
        {"an empty target", "", "cmdsavepath", at("Sub Dir")},
        {"cancelled", at("sub"), "cmdcancelpath", std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        PathPicker p("frmselectpath", k.start, at("Sub Dir"));
        EXPECT_EQ(p.objectName(), QStringLiteral("frmselectpath"));
        EXPECT_EQ(p.windowTitle(), QStringLiteral("Select Path"));
        QTest::mouseClick(p.findChild<QPushButton*>(k.button), Qt::LeftButton);
        EXPECT_EQ(p.chosen(), k.chosen);
    }
}

}  // namespace
}  // namespace console::testing
