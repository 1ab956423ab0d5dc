// The window during a run, in process under the offscreen platform: captions and labels, the
// Exit button, and the screenshot for the README.
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "downloader/download_window.h"
#include "downloader/tests/program_dir.h"
#include "platform/net/tests/scripted_ftp_server.h"
#include "platform/net/tests/scripted_http_server.h"
#include "platform/net/tests/wait.h"

namespace downloader::testing {
namespace {

using net::testing::ScriptedFtpServer;
using net::testing::ScriptedHttpServer;
using net::testing::wait_until;

const QByteArray kB(3000, 'b');

// The window of one in-process run over a program directory.
struct Window {
    ProgramDir p;
    platform::qt::RecordingMessageBoxes boxes;
    platform::qt::EventLoop loop;
    std::unique_ptr<DownloadWindow> form;

    void create() {
        ProgramContext context;
        context.program_dir = p.dir();
        context.boxes = &boxes;
        context.loop = &loop;
        context.intervals = {kTestWatchdogMs, kTestTimeoutMs, 10};
        form = std::make_unique<DownloadWindow>(std::move(context));
        form->FormCreate();
    }
    QString text(QLabel* label) const { return label->text(); }
};

void use_stalling_ftp(Window& w, ScriptedFtpServer& ftp) {
    ftp.setLogin("u", "p");
    ftp.setDirectory("/pub");
    ftp.addFile("B.DAT", kB);
    ftp.script("RETR", "150 Opening BINARY mode data connection", -1);  // and nothing more
    w.p.use_ftp(ftp.port(), "u", "p");
}

TEST(Window, FtpRunShowsItsCaptionsAndExitAbortsIt) {
    ScriptedFtpServer ftp;
    ASSERT_TRUE(ftp.listen());
    Window w;
    use_stalling_ftp(w, ftp);
    w.p.set("Config", "Currentver", kFetchedVersion);  // resumes
    w.p.set("Config", "LastUpdate", "05-Dec-2024  9:41 AM");
    w.create();
    DownloadWindow& f = *w.form;

    EXPECT_EQ(f.objectName(), "Form1");
    EXPECT_EQ(f.windowTitle(), "Varnholt FTP Update  Resuming Download...");
    EXPECT_EQ(f.exit_button->text(), "Exit");
    EXPECT_EQ(f.lastupdated->text(), "Last Update: 05-Dec-2024  9:41 AM");
    EXPECT_FALSE(f.Source->isVisible());
    EXPECT_TRUE(f.isVisible());
    EXPECT_FALSE(f.isMinimized());
    EXPECT_EQ(f.QWidget::size(), QSize(328, 98));

    ASSERT_TRUE(wait_until([&] { return f.status_label->text() == "Copying From:"; }))
        << w.p.log_text();
    EXPECT_EQ(f.Source->text(), "127.0.0.1/pub");
    EXPECT_TRUE(f.to_caption->isVisible());
    EXPECT_EQ(f.to_caption->text(), "To: ");
    EXPECT_TRUE(f.size_caption->isVisible());
    EXPECT_EQ(f.size_caption->text(), "Size: ");
    EXPECT_EQ(f.Destination->text(), "b.dat");
    EXPECT_EQ(f.size->text(), "3 KB");
    EXPECT_EQ(f.gauge->maximum(), 3000);

    // The README's picture: rewritten under docs/ when VARNHOLT_UPDATE_SCREENSHOTS is set, so
    // that ordinary runs leave the work tree alone.
    const bool update = qEnvironmentVariableIsSet("VARNHOLT_UPDATE_SCREENSHOTS");
    const QString docs = QString(VARNHOLT_SOURCE_DIR) + "/docs";
    const QString shot = update ? docs + "/downloader.png"
                                : QString::fromStdString(w.p.path("downloader.png"));
    if (update) QDir().mkpath(docs);
    EXPECT_TRUE(f.grab().save(shot));

    QTest::mouseClick(f.exit_button, Qt::LeftButton);
    EXPECT_TRUE(w.loop.terminated());
    const auto log = w.p.log_lines();
    EXPECT_TRUE(contains_line(log, "Error : User Aborted")) << w.p.log_text();
    EXPECT_EQ(w.p.get("Config", "Currentver"), kFetchedVersion);
    EXPECT_EQ(w.p.get("Config", "Lastver"), "");
    EXPECT_EQ(w.p.get("Config", "Lastupdate"), "05-Dec-2024  9:41 AM");
    EXPECT_FALSE(file_exists(w.p.path("download.sem")));
}

TEST(Window, HttpRunShowsItsCaptionsAndExitLeavesCurrentver) {
    ScriptedHttpServer web;
    ASSERT_TRUE(web.listen());
    web.route("/dirlist.txt", {200, "OK", "B.DAT 3000\n", {}, -1, false});
    web.route("/B.DAT", {200, "OK", kB, {}, 1200, true});
    Window w;
    const std::string base = "http://127.0.0.1:" + std::to_string(web.port());
    w.p.use_http(base, base);
    w.create();
    DownloadWindow& f = *w.form;

    EXPECT_EQ(f.windowTitle(), "Varnholt HTTP Update");
    EXPECT_EQ(f.lastupdated->text(), "Last Update: Not Available");
    ASSERT_TRUE(wait_until([&] { return f.Source->text() == "http://.../B.DAT"; }))
        << w.p.log_text();
    EXPECT_EQ(f.status_label->text(), "Copying From: ");
    EXPECT_EQ(f.Destination->text(), "b.dat");
    EXPECT_EQ(f.size->text(), "3 KB");

    QTest::mouseClick(f.exit_button, Qt::LeftButton);
    EXPECT_TRUE(w.loop.terminated());
    EXPECT_EQ(w.p.get("Config", "Currentver"), kOlderVersion);
    EXPECT_EQ(w.p.get("Config", "Lastver"), "");
    EXPECT_FALSE(file_exists(w.p.temp() + "/B.DAT"));
    EXPECT_FALSE(file_exists(w.p.temp() + "/B.DAT.part"));
}

// The close box and Alt+F4 (a close request) do what Exit does, and, as Exit, nothing while a
// file is copied; the window carries the program's icon and a close box.
TEST(Window, TheCloseBoxDoesWhatExitDoesAndNothingDuringACopy) {
    Window w;
    w.p.use_mode("9");
    w.create();
    DownloadWindow& f = *w.form;
    EXPECT_FALSE(f.windowIcon().isNull());
    EXPECT_TRUE(f.windowFlags() & Qt::WindowCloseButtonHint);

    f.state.copying = true;
    f.close();
    EXPECT_TRUE(f.isVisible());
    f.exit_click();
    EXPECT_FALSE(f.state.aborted);
    EXPECT_FALSE(w.loop.terminated());

    f.state.copying = false;
    f.close();
    EXPECT_TRUE(f.state.aborted);
    EXPECT_TRUE(w.loop.terminated());
    // No mode reads no LogFilePath: the log lies in the program directory.
    EXPECT_NE(read_file(w.p.path("Download.log")).find("Error : User Aborted\r\n"),
              std::string::npos);
    // The administrator ended it: no failure box follows.
    f.report_failure();
    EXPECT_TRUE(w.boxes.shown().empty());
}

}  // namespace
}  // namespace downloader::testing
