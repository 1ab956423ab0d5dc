// The About box and the splash, driven with QTest under the offscreen platform; the links'
// opens are recorded.
#include "console/about.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "console/editini.h"
#include "console/splash.h"
#include "console/tests/console_dir.h"
#include "platform/qt/launcher.h"

namespace console::testing {
namespace {

// Each test gets a new temporary directory as the console directory, so a VERINFO.INI written in
// one test never reaches another. The link tests compare the recording launcher's opened list.
class AboutTest : public ::testing::Test {
protected:
    void SetUp() override { ini_.consoledir = dir_.path().toStdString(); }
    QString label(frmAbout& about, const char* name) {
        return about.findChild<QLabel*>(name)->text();
    }
    void click(frmAbout& about, const char* name) {
        QTest::mouseClick(about.findChild<QWidget*>(name), Qt::LeftButton);
    }

    QTemporaryDir dir_;
    Editini ini_;
    platform::qt::RecordingLauncher launcher_;
};

// Each case deletes VERINFO.INI and builds a new box, so the label shows what the file holds at
// that construction. Section and key match in any letter case, and the blanks around the value are
// trimmed ("version = 4.3 " gives 4.3). A missing key or file leaves the text ending at the space.
TEST_F(AboutTest, TheVersionFreshlyReadAtEachOpen) {
    const struct {
        const char* name;
        std::optional<std::string> file;
        const char* label;
    } cases[] = {
        {"version", "[General]\r\nVersion=4.2\r\n", "Varnholt for Quillet Administrator 4.2"},
        {"another version", "[general]\r\nversion = 4.3 \r\n",
         "Varnholt for Quillet Administrator 4.3"},
        {"no key", "[General]\r\n", "Varnholt for Quillet Administrator "},
        {"no file", std::nullopt, "Varnholt for Quillet Administrator "},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // std::filesystem::remove returns false rather than throwing when the file is absent, so
        // the first case and the "no file" case both start without a file.
        std::filesystem::remove(ini_.consoledir + "/VERINFO.INI");
        if (k.file) write_file(ini_.consoledir + "/VERINFO.INI", *k.file);
        frmAbout about(ini_, launcher_);
        EXPECT_EQ(about.windowTitle(), QStringLiteral("About Quadrel"));
        EXPECT_EQ(label(about, "Label1").toStdString(), k.label);
    }
}

// The three targets given to the constructor become the labels' texts. The mail address is shown
// after "EMail: " and is opened with a "mailto:" prefix.
TEST_F(AboutTest, LinksOpenWhatTheyShowAndTheBoxStaysOpen) {
    frmAbout about(
        ini_, launcher_,
        {"http://www.example.com/", "https://virus.example.com/info", "sales@example.com"});
    about.show();
    EXPECT_EQ(label(about, "Label2"), QStringLiteral("http://www.example.com/"));
    EXPECT_EQ(label(about, "Label3"), QStringLiteral("https://virus.example.com/info"));
    EXPECT_EQ(label(about, "Label4"), QStringLiteral("EMail: sales@example.com"));
    for (const char* name : {"Label2", "Label3", "Label4"}) click(about, name);
    EXPECT_EQ(launcher_.opened,
              (std::vector<std::string>{"http://www.example.com/", "https://virus.example.com/info",
                                        "mailto:sales@example.com"}));
    EXPECT_TRUE(about.isVisible());
    // A failing opener gives no message and leaves the box open.
    launcher_.failure = platform::Error{ENOENT, "no browser"};
    click(about, "Label2");
    EXPECT_TRUE(about.isVisible());
    click(about, "cmdOK");
    EXPECT_FALSE(about.isVisible());
    EXPECT_EQ(about.result(), QDialog::Accepted);
}

// Only http and https in any letter case and an exact lowercase "mailto:" pass. A bare scheme, a
// blank or line break inside, other schemes, and text that looks like an option or a path all
// fail.
TEST_F(AboutTest, OnlyWebAndMailLinksAreOpened) {
    const struct {
        const char* target;
        bool opened;
    } cases[] = {
        {"http://www.example.com/", true},
        {"HTTPS://www.example.com/a?b=c", true},
        {"mailto:sales@example.com", true},
        {"Mailto: sales@example.com", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"-h", false},
        {"/usr/bin/xterm", false},
        {"http://", false},
        {"http://example.com/a b", false},
        {"http://example.com/\n--help", false},
    };
    for (const auto& k : cases) EXPECT_EQ(is_openable_link(k.target), k.opened) << k.target;

    // Clicking a label whose target is refused produces no launcher call at all.
    frmAbout about(ini_, launcher_, {"file:///etc/passwd", "-h", "a@b\" --x"});
    for (const char* name : {"Label2", "Label3", "Label4"}) click(about, name);
    EXPECT_EQ(launcher_.opened, std::vector<std::string>{});
}

// There are three separate splashes: one hidden by its tick, one by a click on its picture, and
// one with a 20 ms interval run modally, whose exec returns Accepted when the timer fires.
TEST(Splash, ClosesOnItsTimerOrOnAClick) {
    {
        frmSplash splash;
        EXPECT_EQ(splash.timer().interval(), 3000);
        EXPECT_TRUE(splash.timer().running());
        EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
        splash.show();
        // Calling the tick handler directly avoids waiting the 3000 ms. The handler both hides the
        // splash and stops its timer.
        splash.close_timer_tick();
        EXPECT_FALSE(splash.isVisible());
        EXPECT_FALSE(splash.timer().running());
    }
    {
        frmSplash splash;
        splash.show();
        QTest::mouseClick(splash.findChild<QLabel*>("Picture1"), Qt::LeftButton);
        EXPECT_FALSE(splash.isVisible());
    }
    {
        // Shown modally, it holds the caller until its timer fires.
        frmSplash splash(nullptr, 20);
        EXPECT_EQ(splash.exec(), QDialog::Accepted);
    }
}

}  // namespace
}  // namespace console::testing
