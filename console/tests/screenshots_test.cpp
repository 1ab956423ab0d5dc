// The README's pictures of the main window (with the General Administration window the load
// opens), the splash, the About box and the file picker, taken with QWidget::grab under the
// offscreen platform. They are rewritten under docs/ when VARNHOLT_UPDATE_SCREENSHOTS is set, so
// that ordinary runs leave the work tree alone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QTemporaryDir>
#include <filesystem>

#include "console/about.h"
#include "console/editini.h"
#include "console/file_picker.h"
#include "console/tests/console_dir.h"
#include "console/windows.h"
#include "platform/qt/launcher.h"
#include "platform/qt/message_boxes.h"

namespace console::testing {
namespace {

namespace fs = std::filesystem;

class Screenshots : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = dir_.path().toStdString();
        prog_ = root_ + "/prog";
        host_ = root_ + "/host";
        for (const std::string& d : {prog_ + "/log", host_, root_ + "/texts/sub"})
            fs::create_directories(d);
        write_file(host_ + "/QUILLET.INI",
                   replace_all(data_file("QUILLET.INI"), "@HOSTDIR@", host_));
        write_file(prog_ + "/varnholt.ini",
                   replace_all(replace_all(data_file("VARNHOLT.INI"), "@HOSTDIR@", host_),
                               "@CONSOLEDIR@", prog_));
        write_file(prog_ + "/VERINFO.INI", "[General]\r\nVersion=4.2\r\n");
        write_file(prog_ + "/tips.txt",
                   "Flush Logs deletes every log of the report directory.#\r\n");
        for (const char* f : {"disclaimer.txt", "phrases.txt", "warning.txt", "notes.csv"})
            write_file(root_ + "/texts/" + f, "text\r\n");
        ini_.consoledir = prog_;
    }

    QString shot(const char* name) {
        const bool update = qEnvironmentVariableIsSet("VARNHOLT_UPDATE_SCREENSHOTS");
        const QString docs = QString(VARNHOLT_SOURCE_DIR) + "/docs";
        if (update) QDir().mkpath(docs);
        return (update ? docs : dir_.path()) + "/" + name;
    }

    QTemporaryDir dir_;
    std::string root_, prog_, host_;
    Editini ini_;
    platform::qt::RecordingMessageBoxes boxes_;
    platform::qt::RecordingLauncher launcher_;
};

TEST_F(Screenshots, MainWindowSplashAboutAndPicker) {
    auto main = make_main_window(ini_, boxes_, launcher_, [](int) {});
    ASSERT_TRUE(main->MDIForm_Load());
    main->show();
    QApplication::processEvents();
    main->Timer1_Timer();
    main->show_modified(true);
    QApplication::processEvents();
    EXPECT_TRUE(main->grab().save(shot("console-main.png")));

    frmSplash splash;
    EXPECT_TRUE(splash.grab().save(shot("console-splash.png")));

    frmAbout about(ini_, launcher_);
    about.show();
    EXPECT_TRUE(about.grab().save(shot("console-about.png")));

    const fs::path previous = fs::current_path();
    fs::current_path(root_ + "/texts");
    std::string selectedfile = "*.txt";
    FilePicker picker(selectedfile);
    picker.show();
    picker.findChild<QListWidget*>("Filelist")->item(1)->setSelected(true);
    EXPECT_TRUE(picker.grab().save(shot("console-picker.png")));
    fs::current_path(previous);
}

}  // namespace
}  // namespace console::testing
