// The window during a run, in process under the offscreen platform: its controls, the texts it
// shows while it works, the mail sender's exact argument vector, and the screenshot for the
// README.
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "debugcollector/collector_settings.h"
#include "debugcollector/tests/collector_dir.h"
#include "debugcollector/zip_form.h"
#include "platform/names.h"

namespace debugcollector::testing {
namespace {

namespace fs = std::filesystem;

// Every text the label was painted with, in order.
class PaintedTexts : public QObject {
public:
    std::vector<std::string> texts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            const std::string text = static_cast<QLabel*>(watched)->text().toStdString();
            if (texts.empty() || texts.back() != text) texts.push_back(text);
        }
        return false;
    }
};

// The scripted boxes, which also take the window's picture when the first question comes.
class PictureBoxes : public platform::qt::RecordingMessageBoxes {
public:
    using RecordingMessageBoxes::RecordingMessageBoxes;
    std::function<void()> at_first_box;

    platform::qt::Button show(const platform::qt::Box& box) override {
        if (at_first_box) std::exchange(at_first_box, nullptr)();
        return RecordingMessageBoxes::show(box);
    }
};

// true when `wanted` appears in `texts` in this order (other texts may come between).
bool in_order(const std::vector<std::string>& texts, const std::vector<std::string>& wanted) {
    auto at = texts.begin();
    for (const std::string& w : wanted) {
        at = std::find(at, texts.end(), w);
        if (at == texts.end()) return false;
        ++at;
    }
    return true;
}

TEST(CollectorWindow, ShowsItsWorkAndStartsTheMailSenderWithSixArguments) {
    CollectorDir d;
    PictureBoxes boxes({platform::qt::Button::Yes, platform::qt::Button::Yes});
    platform::qt::RecordingLauncher launcher;
    platform::qt::EventLoop loop;
    CollectorWindow form({d.prog(), &boxes, &launcher, &loop});
    PaintedTexts painted;
    form.status_label->installEventFilter(&painted);

    EXPECT_EQ(form.objectName(), "zip");
    EXPECT_EQ(form.windowTitle(), "Varnholt Debug");
    EXPECT_EQ(form.size(), QSize(356, 101));
    EXPECT_FALSE(form.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(form.status_label->objectName(), "Label1");
    EXPECT_EQ(form.status_label->text(), "Accumulating compression details...");
    EXPECT_EQ(form.progress->objectName(), "progress");
    EXPECT_EQ(form.progress->maximum(), 100);

    // The README's picture: rewritten under docs/ when VARNHOLT_UPDATE_SCREENSHOTS is set, so
    // that ordinary runs leave the work tree alone.
    const bool update = qEnvironmentVariableIsSet("VARNHOLT_UPDATE_SCREENSHOTS");
    const QString docs = QString(VARNHOLT_SOURCE_DIR) + "/docs";
    const QString shot = update ? docs + "/collector.png" : QString::fromStdString(d.root() + "/collector.png");
    QString label_at_question;
    bool saved = false;
    boxes.at_first_box = [&] {
        label_at_question = form.status_label->text();
        if (update) QDir().mkpath(docs);
        saved = form.grab().save(shot);
    };

    // The run makes a directory of its own for the archive it hands on in TMPDIR.
    fs::create_directories(d.tmp());
    const QByteArray tmpdir_before = qgetenv("TMPDIR");
    qputenv("TMPDIR", QByteArray::fromStdString(d.tmp()));
    form.start();
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.status_label->isVisible());  // until the gathering starts
    ASSERT_TRUE(QTest::qWaitFor([&] { return loop.terminated(); }, 60000));
    if (tmpdir_before.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", tmpdir_before);
    EXPECT_TRUE(saved);
    EXPECT_TRUE(label_at_question.startsWith("Compressing file ")) << label_at_question.toStdString();

    const std::string root_lower = platform::to_lower(d.root());
    EXPECT_TRUE(in_order(painted.texts,
                         {"Adding " + d.logs() + "/*.txt to debug...",
                          "Adding " + d.logs() + "/*.log to debug...",
                          "Adding " + d.prog() + "/*.txt to debug...",
                          "Adding " + d.prog() + "/*.ini to debug...",
                          "Adding " + d.host() + "/*.dat to debug...",
                          "Adding " + d.host() + "/*.ini to debug...", "Processing 8 files",
                          "Compressing file " + root_lower + "/log/notes.txt...",
                          "Compressing file " + root_lower + "/prog/varnholt.ini...",
                          "Compressing file " + root_lower + "/host/userlist.dat...",
                          "Completed!"}))
        << ::testing::PrintToString(painted.texts);
    EXPECT_EQ(form.status_label->text(), "Completed!");
    EXPECT_GT(form.progress->maximum(), 0);
    EXPECT_EQ(form.progress->value(), form.progress->maximum());

    ASSERT_EQ(launcher.started.size(), 1u);
    const std::vector<std::string> argv = {d.path("Garnofel.exe"),
                                           "postmaster@example.org",
                                           "admin@example.org," + std::string(kDefaultQuilletSupport),
                                           "Varnholt Debug files from example.org",
                                           "",
                                           d.logs() + "/report.log",
                                           d.run_directory() + "/debugvh.zip"};
    EXPECT_EQ(launcher.started[0], argv);
    EXPECT_EQ(launcher.working_directories[0], d.prog());
    // The two questions, then what became of the mail.
    ASSERT_EQ(boxes.shown().size(), 3u);
    EXPECT_EQ(boxes.shown()[2].box.icon, platform::qt::Icon::Information);
    EXPECT_EQ(boxes.shown()[2].box.text,
              "The debug information (debugvh.zip) was handed to Garnofel.exe, which mails it to "
              "admin@example.org," + std::string(kDefaultQuilletSupport) + ".");
}

}  // namespace
}  // namespace debugcollector::testing
