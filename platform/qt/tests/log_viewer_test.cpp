#include "platform/qt/log_viewer.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "platform/tests/temp_dir.h"

#include "platform/qt/launcher.h"

namespace platform::qt {
namespace {

namespace fs = std::filesystem;

// A directory of the test's own; write() makes or extends a file in it and gives its path.
struct TempDir : platform::testing::TempDir {
    TempDir() : platform::testing::TempDir("vh-logview") {}
    std::string write(const char* name, const std::string& bytes, bool append = false) const {
        const std::string file = *this / name;
        std::ofstream(file, std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << bytes;
        return file;
    }
};

QPlainTextEdit* text_of(LogViewer& viewer) {
    return viewer.findChild<QPlainTextEdit*>(QStringLiteral("LogText"));
}

TEST(LogViewer, ShowsTheBytesAsWindows1252ReadOnlyMonospacedAndScrolledToTheEnd) {
    TempDir dir;
    std::string bytes;
    for (int i = 0; i < 500; ++i) bytes += "line " + std::to_string(i) + "\r\n";
    bytes += "caf\xe9 \x80 5\r\nlast line";
    const std::string file = dir.write("REPORT.LOG", bytes);

    LogViewer viewer(file);
    viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    QPlainTextEdit* view = text_of(viewer);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isReadOnly());
    EXPECT_TRUE(QFontInfo(view->font()).fixedPitch());
    EXPECT_TRUE(viewer.text().endsWith(QString::fromUtf8("caf\u00e9 \u20ac 5\nlast line")))
        << viewer.text().right(40).toStdString();
    QScrollBar* bar = view->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()) << "not scrolled to the end";
    EXPECT_TRUE(viewer.windowTitle().contains(QString::fromStdString(file)));

    // Refresh reads what was written since.
    dir.write("REPORT.LOG", "\r\nnewest line\r\n", true);
    auto* refresh = viewer.findChild<QPushButton*>(QStringLiteral("CmdRefresh"));
    ASSERT_NE(refresh, nullptr);
    EXPECT_EQ(refresh->text(), QStringLiteral("&Refresh"));
    refresh->click();
    EXPECT_TRUE(viewer.text().endsWith(QStringLiteral("last line\nnewest line\n")));
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(LogViewer, ALongLogShowsItsEndFromAWholeLine) {
    EXPECT_EQ(log_viewer_text("all of it\n", 10), QStringLiteral("all of it\n"));
    EXPECT_EQ(log_viewer_text("tial line\nrest\n", 100),
              QStringLiteral("(the first 95 of 100 bytes are not shown)\nrest\n"));
}

TEST(LogWindows, OpenThroughTheOpenerOrInAWindowOfTheirOwn) {
    TempDir dir;
    const std::string report = dir.write("REPORT.LOG", "first\r\nlast\r\n");
    const std::string download = dir.write("Download.log", "only line");
    LogWindows windows;

    RecordingLauncher launcher;
    windows.open(launcher, report);
    EXPECT_EQ(launcher.opened, std::vector<std::string>{report});
    EXPECT_EQ(windows.window(report), nullptr) << "a window while the opener works";
    EXPECT_FALSE(windows.opener_failed(download)) << "a file not handed to the opener";
    // The opener started and then failed.
    EXPECT_TRUE(windows.opener_failed(report));
    ASSERT_NE(windows.window(report), nullptr);
    EXPECT_TRUE(windows.window(report)->isVisible());
    EXPECT_TRUE(windows.window(report)->text().endsWith(QStringLiteral("last\n")));

    // The opener cannot be started at all.
    launcher.failure = Error{ENOENT, "/usr/bin/xdg-open: No such file or directory"};
    windows.open(launcher, download);
    ASSERT_NE(windows.window(download), nullptr);
    EXPECT_EQ(windows.window(download)->text(), QStringLiteral("only line"));

    // One window per file, read again when it is asked for again.
    LogViewer* first = windows.window(report);
    dir.write("REPORT.LOG", "again\r\n", true);
    windows.open(launcher, report);
    EXPECT_EQ(windows.window(report), first);
    EXPECT_TRUE(first->text().endsWith(QStringLiteral("again\n")));

    // A closed window goes; the next open makes a new one.
    first->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(windows.window(report), nullptr);
}

// An opener that ends before open() returns is reported from within it (the launcher reaps on
// every start).
class AtOnceFailingLauncher : public RecordingLauncher {
public:
    Status open(std::string_view target, const StartOptions& options = {}) override {
        RecordingLauncher::open(target, options);
        on_open_failed(std::string(target), opener_failure(3));
        return {};
    }
};

TEST(LogWindows, AnOpenerThatFailsWithinTheOpenStillGivesTheWindow) {
    TempDir dir;
    const std::string report = dir.write("REPORT.LOG", "last\r\n");
    LogWindows windows;
    AtOnceFailingLauncher launcher;
    bool boxed = false;
    launcher.on_open_failed = [&](const std::string& target, const Error&) {
        if (!windows.opener_failed(target)) boxed = true;
    };
    windows.open(launcher, report);
    EXPECT_FALSE(boxed);
    ASSERT_NE(windows.window(report), nullptr);
}

}  // namespace
}  // namespace platform::qt
