// The open-file dialog seam: the real dialog, the recorder and its environment hook.
#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

#include "console/file_dialogs.h"
#include "console/tests/console_dir.h"

namespace console {
namespace {

using testing::write_file;

// The request holds the dialog title, the name preset in the dialog and a filter of label|pattern
// pairs, as the real-dialog test reads them back.
const OpenFileRequest kRequest{"Select QUILLET.INI", "Quillet.ini", "Quillet.ini|quillet.ini"};

// Each label|pattern pair becomes one "label (pattern)" filter. Each letter of the pattern becomes
// a class of both its cases, so matching ignores case on case-sensitive file systems, while "*"
// and "." stay as they are. An empty filter string gives no filters.
TEST(ConsoleFileDialogs, FiltersMatchEveryLetterInBothCases) {
    EXPECT_EQ(qt_name_filters("Quillet.ini|quillet.ini"),
              QStringList{"Quillet.ini ([qQ][uU][iI][lL][lL][eE][tT].[iI][nN][iI])"});
    EXPECT_EQ(qt_name_filters("Text|*.txt|All|*"),
              (QStringList{"Text (*.[tT][xX][tT])", "All (*)"}));
    EXPECT_TRUE(qt_name_filters("").isEmpty());
}

// Runs `act` on the real dialog once it is up.
std::string with_real_dialog(const std::function<void(QFileDialog&)>& act) {
    // open_file runs the dialog modally and returns only once it closes, so the action cannot run
    // after the call. Instead a zero-delay timer fires inside the dialog's event loop and retries
    // every 10 ms until the dialog is the active modal widget. act must close the dialog or
    // open_file never returns. poll refers to itself by reference, which holds because no timer is
    // left pending once the dialog is found.
    std::function<void()> poll = [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            QTimer::singleShot(10, poll);
            return;
        }
        act(*dialog);
    };
    QTimer::singleShot(0, poll);
    QtFileDialogs dialogs;
    return dialogs.open_file(kRequest);
}

// The action reads what the dialog shows before touching it, so preset is the name from the
// request. It then selects an existing file, and open_file must return that path unchanged.
TEST(ConsoleFileDialogs, TheRealDialogShowsTheRequestAndGivesTheChosenPath) {
    QTemporaryDir dir;
    const std::string chosen = dir.path().toStdString() + "/QUILLET.INI";
    write_file(chosen, "[Version]\r\n");
    QString title;
    QStringList filters;
    QStringList preset;
    const std::string answer = with_real_dialog([&](QFileDialog& d) {
        title = d.windowTitle();
        filters = d.nameFilters();
        preset = d.selectedFiles();
        d.setDirectory(dir.path());
        d.selectFile(QString::fromStdString(chosen));
        static_cast<QDialog&>(d).accept();  // QFileDialog hides it
    });
    EXPECT_EQ(answer, chosen);
    EXPECT_EQ(title, "Select QUILLET.INI");
    EXPECT_EQ(filters, qt_name_filters(kRequest.filter));
    ASSERT_EQ(preset.size(), 1);
    EXPECT_TRUE(preset.front().endsWith("/Quillet.ini")) << preset.front().toStdString();
}

// A rejected dialog answers with an empty path.
TEST(ConsoleFileDialogs, ACancelledRealDialogGivesNothing) {
    EXPECT_EQ(with_real_dialog([](QFileDialog& d) { d.reject(); }), "");
}

// Tab, LF and CR inside a field are written as "?", so those fields come back changed rather than
// splitting the record. A line with only two tab-separated fields does not parse.
TEST(ConsoleFileDialogs, RecordsRoundTrip) {
    const OpenFileRequest requests[] = {
        kRequest,
        {"", "", ""},
    };
    for (const auto& r : requests) EXPECT_EQ(parse_record(format_record(r)), r);
    EXPECT_EQ(parse_record(format_record({"a\tb", "c\nd", "e\rf"})),
              (OpenFileRequest{"a?b", "c?d", "e?f"}));
    EXPECT_FALSE(parse_record("only\ttwo"));
}

class ConsoleFileDialogHook : public ::testing::Test {
protected:
    // Both variables are cleared after every test, so a hook set by one test cannot reach a later
    // one in the same process.
    void TearDown() override {
        ::unsetenv("VARNHOLT_FILEDIALOG_ANSWERS");
        ::unsetenv("VARNHOLT_FILEDIALOG_RECORD");
    }
    QTemporaryDir dir;
    std::string file(const char* name) const { return dir.path().toStdString() + "/" + name; }
};

// With neither variable set, the factory gives the real Qt dialogs.
TEST_F(ConsoleFileDialogHook, WithoutItTheDialogIsReal) {
    auto dialogs = make_file_dialogs();
    ASSERT_TRUE(dialogs);
    EXPECT_NE(dynamic_cast<QtFileDialogs*>(dialogs.value().get()), nullptr);
}

// The answers file gives one answer per call, with LF or CR LF line ends. An empty line answers as
// a cancel, and once the answers run out every further call cancels too. Each call, answered or
// not, is appended to the record file, so four calls leave four records.
TEST_F(ConsoleFileDialogHook, ScriptedAnswersThenCancels) {
    write_file(file("answers"), "/srv/host dir/QUILLET.INI\r\n\n/second\n");
    ::setenv("VARNHOLT_FILEDIALOG_ANSWERS", file("answers").c_str(), 1);
    ::setenv("VARNHOLT_FILEDIALOG_RECORD", file("record").c_str(), 1);
    auto made = make_file_dialogs();
    ASSERT_TRUE(made) << made.error().text;
    FileDialogs& dialogs = *made.value();
    EXPECT_EQ(dialogs.open_file(kRequest), "/srv/host dir/QUILLET.INI");
    EXPECT_EQ(dialogs.open_file(kRequest), "");
    EXPECT_EQ(dialogs.open_file(kRequest), "/second");
    EXPECT_EQ(dialogs.open_file(kRequest), "");
    EXPECT_EQ(read_records(file("record")), std::vector<OpenFileRequest>(4, kRequest));

    ::setenv("VARNHOLT_FILEDIALOG_ANSWERS", file("missing").c_str(), 1);
    // An answers file that cannot be read makes the factory fail instead of falling back to the
    // real dialog.
    EXPECT_FALSE(make_file_dialogs());
}

}  // namespace
}  // namespace console
