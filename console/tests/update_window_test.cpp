// The update and proxy window over a real settings file and real site lists, under the
// offscreen platform: opening, the site lists and their look-up, the enabling rules, the eleven
// save checks, the emptying of the temporary directory and what a save writes.
#include "console/update_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>
#include <filesystem>

#include "console/tests/console_dir.h"
#include "console/tests/settings_frame.h"
#include "console/update_sites.h"
#include "console/update_window_form.h"
#include "platform/lock.h"

namespace console {
namespace {

namespace fs = std::filesystem;
using platform::qt::Button;
using platform::qt::Icon;
using testing::data_file;
using testing::SettingsFrame;
using testing::write_file;

std::vector<std::string> items(const QComboBox* combo) {
    std::vector<std::string> out;
    for (int i = 0; i < combo->count(); ++i) out.push_back(combo->itemText(i).toStdString());
    return out;
}

// A frame with `settings`, the given site lists ("" for none) and an update window over them.
struct Proxy {
    explicit Proxy(const std::string& settings, const std::string& ftp_list = {},
                   const std::string& http_list = {}, std::deque<Button> answers = {}) {
        frame.write_settings(settings);
        if (!ftp_list.empty()) write_file(frame.path("ftpsites.txt"), ftp_list);
        if (!http_list.empty()) write_file(frame.path("httpsite.txt"), http_list);
        for (Button b : answers) frame.boxes_.add_answer(b);
        window = std::make_unique<UpdateWindow>(frame.ini(), frame.boxes_);
        window->show();  // clicks reach shown widgets only
    }
    UpdateWindow& w() { return *window; }
    SettingsFrame frame;
    std::unique_ptr<UpdateWindow> window;
};

TEST(ConsoleUpdateSites, EntriesOfASiteList) {
    const struct {
        const char* text;
        SiteProtocol protocol;
        std::vector<std::string> entries;
    } cases[] = {
        {"ftp.a.example   /pub/a\r\nftp.b.example /b\r\n",
         SiteProtocol::Ftp,
         {"ftp.a.example   /pub/a", "ftp.b.example /b"}},
        {"ftp.a.example /a#  ftp.b.example /b # #\r\n",
         SiteProtocol::Ftp,
         {"ftp.a.example /a", "ftp.b.example /b"}},
        {"\"ftp.a.example /a,b\",,  ,x /y\n", SiteProtocol::Ftp, {"ftp.a.example /a,b", "x /y"}},
        {"http://a.example/u# http://b.example/u##",
         SiteProtocol::Http,
         {"http://a.example/u", " http://b.example/u", "", ""}},
        {"", SiteProtocol::Http, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(site_entries(c.text, c.protocol), c.entries) << '"' << c.text << '"';
}

TEST(ConsoleUpdateSites, FtpEntriesAndTheirDirectories) {
    const struct {
        const char* entry;
        std::optional<FtpSite> site;
    } sites[] = {
        {"ftp.a.example   /pub/a", FtpSite{"ftp.a.example", "/pub/a"}},
        {"ftp.a.example", std::nullopt},
        {"ftp.a.example   ", std::nullopt},
        {"ftp.a.example\t/t", FtpSite{"ftp.a.example", "/t"}},
    };
    for (const auto& c : sites) EXPECT_EQ(ftp_site(c.entry), c.site) << '"' << c.entry << '"';

    const std::vector<std::string> entries = {"mirror.example /pub/ftp.a.example", "lone",
                                              "FTP.A.example /pub/a", "ftp.b.example"};
    const struct {
        const char* host;
        const char* directory;
    } lookups[] = {
        {"ftp.a.example", ""},  // found first inside another entry's directory
        {"mirror.example", "/pub/ftp.a.example"},
        {"lone", ""},
        {"ftp.b.example", ""},
        {"", ""},
        {"missing", ""},
    };
    for (const auto& c : lookups)
        EXPECT_EQ(getdirectory(entries, c.host), c.directory) << '"' << c.host << '"';
}

TEST(ConsoleUpdateWindow, RichSettingsSavedUntouchedChangeOnlyPortUserAndPassword) {
    Proxy p(data_file("rich.ini"), "ftp.varnholt.example /pub/update\r\n",
            "http://www.varnholt.example/pub/update\r\n");
    auto& w = p.w();
    EXPECT_EQ(w.windowTitle(), "Anti-Virus Update ");
    EXPECT_EQ(w.page(), UpdatePage::General);
    EXPECT_TRUE(w.FrmGeneral->isVisibleTo(&w));
    EXPECT_FALSE(w.FrmFTP->isVisibleTo(&w));
    EXPECT_TRUE(w.OptFTP->isChecked());
    EXPECT_TRUE(w.Optsocks->isChecked());
    EXPECT_EQ(w.Cbosocksver->currentText(), "4A");
    EXPECT_EQ(w.TxtHTTPPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(w.state().loadedsite, "ftp.varnholt.example");
    EXPECT_TRUE(w.state().autodownloadon);

    // The temporary directory holds a file: an unchanged site must not touch it.
    const std::string temp = p.frame.path("FTPTemp");
    fs::create_directory(temp);
    write_file(temp + "/part.dat", "x");
    p.frame.set("Config", "TempDir", temp);
    const std::string with_temp = p.frame.settings_text();
    QTest::mouseClick(w.CmdSave, Qt::LeftButton);
    EXPECT_TRUE(p.frame.boxes_.shown().empty()) << p.frame.boxes_.texts()[0];
    EXPECT_EQ(w.result(), QDialog::Accepted);
    EXPECT_TRUE(fs::exists(temp + "/part.dat"));
    EXPECT_EQ(p.frame.settings_text(),
              testing::replace_all(data_file("rich.update.expected"),
                                   "TempDir=/opt/varnholt/FTPTemp", "TempDir=" + temp));
    (void)with_temp;
}

TEST(ConsoleUpdateWindow, TheAnonymousPasswordIsASettingOfTheConsole) {
    Proxy p("[Config]\r\nDownloadType=3\r\nAnonymousPassword=updates@mail.example\r\n");
    p.w().CmdSave_Click();
    EXPECT_EQ(p.frame.get("Config", "Password"), "updates@mail.example");
    EXPECT_EQ(p.frame.get("Config", "UserName"), "anonymous");
    EXPECT_EQ(p.frame.get("Config", "FtpPort"), "21");
}

TEST(ConsoleUpdateWindow, NeitherModeChecksNothingAndKeepsTheDownloadType) {
    Proxy p("[Config]\r\nDownloadType=3\r\nConnectViaProxy=1\r\nTempDir=" + std::string("/t") +
            "\r\n[FTP]\r\nProxyLogonType=0\r\n");
    auto& w = p.w();
    EXPECT_FALSE(w.OptFTP->isChecked() || w.OptHTTP->isChecked());
    EXPECT_TRUE(w.Optuser->isChecked());
    EXPECT_FALSE(w.FtpServerList->isEnabled());
    EXPECT_FALSE(w.HTTPServerList->isEnabled());
    EXPECT_FALSE(w.state().loadedsite.has_value());
    w.CmdSave_Click();
    EXPECT_TRUE(p.frame.boxes_.shown().empty());
    EXPECT_EQ(w.result(), QDialog::Accepted);
    EXPECT_EQ(p.frame.get("Config", "DownloadType"), "3");
    EXPECT_EQ(p.frame.get("FTP", "ProxyLogonType"), "1");
    EXPECT_EQ(p.frame.get("Config", "Password"), "kelpturn");
    EXPECT_EQ(p.frame.get("FTP", "SocksVersion"), "") << "written only for the SOCKS logon";
}

// One row per check: the form as typed, and the step that fails (0: none).
TEST(ConsoleUpdateWindow, TheElevenSaveChecksInTheirOrder) {
    struct Case {
        const char* name;
        std::function<void(UpdateWindow&)> edit;
        bool autodownload;
        int step;
        const char* message;
        UpdatePage page;
        const char* focus;
    };
    using enum UpdatePage;
    auto set = [](QLineEdit* box, const char* text) { box->setText(QString::fromLatin1(text)); };
    auto ftp = [](UpdateWindow& w) { w.OptFTP->setChecked(true); };
    auto http = [](UpdateWindow& w) { w.OptHTTP->setChecked(true); };
    const Case cases[] = {
        {"an empty FTP site",
         [&](auto& w) {
             ftp(w);
             w.FtpServerList->setEditText("  ");
         },
         false, 1, "Invalid FTP download site selected!", Ftp, "FtpServerList"},
        {"an empty HTTP site",
         [&](auto& w) {
             http(w);
             w.HTTPServerList->setEditText("");
         },
         false, 2, "Invalid HTTP download site selected!", Http, ""},
        {"an HTTP proxy that is no address",
         [&](auto& w) {
             http(w);
             set(w.Txthttphost, "proxy");
         },
         false, 3, "Invalid IP address specified!", General, "Txthttphost"},
        {"an HTTP proxy port of 0",
         [&](auto& w) {
             http(w);
             set(w.Txthttpport, "0");
         },
         false, 4, "Invalid port specified!", General, "Txthttpport"},
        {"an HTTP proxy port of 65536",
         [&](auto& w) {
             http(w);
             set(w.Txthttpport, "65536");
         },
         false, 4, "Invalid port specified!", General, "Txthttpport"},
        {"an HTTP proxy port without a number",
         [&](auto& w) {
             http(w);
             set(w.Txthttpport, "x");
         },
         false, 4, "Invalid port specified!", General, "Txthttpport"},
        {"an HTTP proxy port of 65535",
         [&](auto& w) {
             http(w);
             set(w.Txthttpport, "65535");
         },
         false, 0, nullptr, General, ""},
        {"an FTP proxy that is no address",
         [&](auto& w) {
             ftp(w);
             set(w.Txtproxyip, "10.0.0.255");
         },
         false, 5, "Invalid IP address specified!", Ftp, "Txtproxyip"},
        {"an FTP proxy port of 70000",
         [&](auto& w) {
             ftp(w);
             set(w.txtproxyport, "70000");
         },
         false, 6, "Invalid port specified!", Ftp, "txtproxyport"},
        {"an empty FTP proxy user",
         [&](auto& w) {
             ftp(w);
             set(w.Txtproxyusername, " ");
         },
         false, 7, "Invalid ftp username specified!", Ftp, "Txtproxyusername"},
        {"an empty FTP proxy password",
         [&](auto& w) {
             ftp(w);
             set(w.Txtproxypassword, "");
         },
         false, 8, "Invalid ftp password specified!", Ftp, "Txtproxypassword"},
        {"a SOCKS version with a blank",
         [&](auto& w) {
             ftp(w);
             w.Cbosocksver->setEditText(" 5");
         },
         false, 9, "Invalid Socks version selected!", Ftp, "Cbosocksver"},
        {"a SOCKS version 4a",
         [&](auto& w) {
             ftp(w);
             w.Cbosocksver->setEditText("4a");
         },
         false, 0, nullptr, General, ""},
        {"an unchecked SOCKS version under another logon",
         [&](auto& w) {
             ftp(w);
             w.Cbosocksver->setEditText("9");
             w.OptPasv->setChecked(true);
         },
         false, 0, nullptr, General, ""},
        {"FTP with automatic downloads needs an HTTP proxy",
         [&](auto& w) {
             ftp(w);
             set(w.Txthttphost, "");
         },
         true, 10, "Invalid IP address specified!", General, "Txthttphost"},
        {"the same without automatic downloads",
         [&](auto& w) {
             ftp(w);
             set(w.Txthttphost, "");
         },
         false, 0, nullptr, General, ""},
        {"FTP with automatic downloads needs an HTTP proxy port",
         [&](auto& w) {
             ftp(w);
             set(w.Txthttpport, "-80");
         },
         true, 11, "Invalid port specified!", General, "Txthttpport"},
        {"HTTP does not look at the FTP proxy",
         [&](auto& w) {
             http(w);
             set(w.Txtproxyip, "x");
         },
         true, 0, nullptr, General, ""},
        {"no proxy checks nothing",
         [&](auto& w) {
             ftp(w);
             w.Chkproxyenabled->setChecked(false);
             set(w.Txtproxyip, "x");
             set(w.Txthttphost, "x");
         },
         true, 0, nullptr, General, ""},
    };
    const std::string settings =
        "[Config]\r\nDownloadType=1\r\nFtpHost=ftp.a.example\r\nSourceURL=http://a.example/u\r\n"
        "ConnectViaProxy=1\r\nAutomaticDownload=@AUTO@\r\n"
        "[FTP]\r\nFTPProxyServer=10.0.0.7\r\nFTPProxyPort=2100\r\nFTPProxyUserName=u\r\n"
        "FTPProxyPassword=p\r\nProxyLogonType=4\r\nSocksVersion=5\r\n"
        "[HTTP]\r\nHTTPProxyServer=10.0.0.8\r\nHTTPProxyPort=8080\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Proxy p(testing::replace_all(settings, "@AUTO@", c.autodownload ? "1" : "0"));
        auto& w = p.w();
        c.edit(w);
        std::optional<UpdatePage> page_at_message;
        p.frame.boxes_.on_show = [&](const platform::qt::Box&) { page_at_message = w.page(); };
        const std::string before = p.frame.settings_text();
        w.CmdSave_Click();
        if (c.step == 0) {
            EXPECT_TRUE(p.frame.boxes_.shown().empty()) << p.frame.boxes_.texts()[0];
            EXPECT_EQ(w.result(), QDialog::Accepted);
            EXPECT_NE(p.frame.settings_text(), before);
            continue;
        }
        ASSERT_EQ(p.frame.boxes_.shown().size(), 1u);
        EXPECT_EQ(p.frame.boxes_.shown()[0].box,
                  (platform::qt::Box{Icon::Warning, "Quadrel", c.message, Button::Ok}));
        const bool page_first = c.step <= 2;
        EXPECT_EQ(page_at_message, page_first ? c.page : General) << "step " << c.step;
        EXPECT_EQ(w.page(), c.page);
        EXPECT_EQ(w.focusWidget() ? w.focusWidget()->objectName().toStdString() : "", c.focus);
        EXPECT_EQ(p.frame.settings_text(), before) << "nothing is written";
        EXPECT_NE(w.result(), QDialog::Accepted);
    }
}

TEST(ConsoleUpdateWindow, PortBoxesAreRewrittenByTheChecksThatPassed) {
    const struct {
        const char* mode;  // DownloadType
        const char* http_port;
        const char* ftp_port;
        const char* user;  // "" fails step 7 after the port checks passed
        const char* http_after;
        const char* ftp_after;
    } cases[] = {
        {"1", " 8080 ", "02100", "u", "8080", "2100"},
        {"1", "8080x", " 21 ftp", "u", "8080", "21"},
        {"1", "8080", "02100", "", "8080", "2100"},
        {"2", " 8080abc ", "02100", "u", "8080abc", "02100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("mode ") + c.mode + " ports \"" + c.http_port + "\" \"" +
                     c.ftp_port + '"');
        Proxy p(std::string("[Config]\r\nDownloadType=") + c.mode +
                "\r\nFtpHost=f.example\r\nSourceURL=http://h.example/u\r\nConnectViaProxy=1\r\n"
                "AutomaticDownload=1\r\n[FTP]\r\nFTPProxyServer=10.0.0.7\r\nFTPProxyPassword=p\r\n"
                "[HTTP]\r\nHTTPProxyServer=10.0.0.8\r\n");
        auto& w = p.w();
        w.Txthttpport->setText(QString::fromLatin1(c.http_port));
        w.txtproxyport->setText(QString::fromLatin1(c.ftp_port));
        w.Txtproxyusername->setText(QString::fromLatin1(c.user));
        w.CmdSave_Click();
        EXPECT_EQ(w.Txthttpport->text().toStdString(), c.http_after);
        EXPECT_EQ(w.txtproxyport->text().toStdString(), c.ftp_after);
        if (*c.user) {
            EXPECT_EQ(p.frame.get("HTTP", "HTTPProxyPort"), c.http_after);
            EXPECT_EQ(p.frame.get("FTP", "FTPProxyPort"), c.ftp_after);
        }
    }
}

TEST(ConsoleUpdateWindow, SiteListsFillTheBoxesAndPickingAHostShowsItsDirectory) {
    Proxy p(
        "[Config]\r\nDownloadType=1\r\nFtpHost=typed.example\r\nSourceDir=/typed\r\n"
        "SourceURL=http://h.example/u\r\n",
        "ftp.a.example    /pub/a\r\nlonely.example\r\nftp.b.example /b#ftp.c.example /c\r\n",
        "http://h1.example/u#http://h2.example/u\r\n\"http://h3.example/a,b\"\r\n");
    auto& w = p.w();
    EXPECT_EQ(items(w.FtpServerList),
              (std::vector<std::string>{"ftp.a.example", "ftp.b.example", "ftp.c.example"}));
    EXPECT_EQ(items(w.HTTPServerList),
              (std::vector<std::string>{"http://h1.example/u", "http://h2.example/u",
                                        "http://h3.example/a,b"}));
    EXPECT_EQ(w.FtpServerList->currentText(), "typed.example") << "filling keeps the loaded text";
    EXPECT_EQ(w.HTTPServerList->currentText(), "http://h.example/u");

    auto pick = [&](int index) {
        w.FtpServerList->setCurrentIndex(index);
        w.FtpServerList_Click();
    };
    pick(2);
    EXPECT_EQ(w.txtdirectory->text(), "/c");
    EXPECT_EQ(w.state().lastsite, "ftp.c.example");
    w.txtdirectory->setText(QStringLiteral("/changed"));
    pick(2);
    EXPECT_EQ(w.txtdirectory->text(), "/changed") << "picking the same host again does nothing";
    pick(0);
    EXPECT_EQ(w.txtdirectory->text(), "/pub/a");
    w.FtpServerList->setEditText(QStringLiteral("hand.example"));
    EXPECT_EQ(w.txtdirectory->text(), "/pub/a") << "a typed host looks nothing up";
    w.OptFTP->setChecked(true);
    w.CmdSave_Click();
    EXPECT_EQ(p.frame.get("Config", "FtpHost"), "hand.example");
    EXPECT_EQ(p.frame.get("Config", "SourceDir"), "/pub/a");
}

TEST(ConsoleUpdateWindow, AnUnreadableSiteListOffersTheDefaultSite) {
    const struct {
        const char* name;
        std::deque<Button> answers;  // FTP, then HTTP
        std::vector<std::string> ftp, http;
    } cases[] = {
        {"Yes to both",
         {Button::Yes, Button::Yes},
         {"ftp.mirror.example"},
         {"http://www.varnholt.example/pub/update"}},
        {"No to both", {Button::No, Button::No}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFrame frame;
        frame.write_settings(
            "[Config]\r\nSourceURL=http://stored.example/u\r\n"
            "DefaultFTPSite=ftp.mirror.example /pub/update\r\n");
        // A directory in a list's place exists and cannot be read.
        fs::create_directory(frame.path("ftpsites.txt"));
        fs::create_directory(frame.path("httpsite.txt"));
        for (Button b : c.answers) frame.boxes_.add_answer(b);
        UpdateWindow w(frame.ini(), frame.boxes_);
        EXPECT_EQ(frame.boxes_.texts(),
                  (std::vector<std::string>{"Error reading download sites from Ftpsites.txt file. "
                                            "Do you wish to use the default site?",
                                            "Error reading download sites from httpsite.txt file. "
                                            "Do you wish to use the default site?"}));
        EXPECT_EQ(frame.boxes_.shown()[0].box.icon, Icon::Question);
        EXPECT_EQ(items(w.FtpServerList), c.ftp);
        EXPECT_EQ(items(w.HTTPServerList), c.http);
        EXPECT_EQ(w.HTTPServerList->currentText(), "http://stored.example/u");
        if (!c.ftp.empty()) {
            w.FtpServerList->setCurrentIndex(0);
            w.FtpServerList_Click();
            EXPECT_EQ(w.txtdirectory->text(), "/pub/update");
        }
    }
    Proxy missing("");
    EXPECT_TRUE(missing.frame.boxes_.shown().empty()) << "a missing list is no failure";
}

TEST(ConsoleUpdateWindow, AChangedSiteEmptiesTheTemporaryDirectoryUnlessTheDownloaderHoldsAFile) {
    struct Case {
        const char* name;
        std::function<void(UpdateWindow&)> edit;
        bool lock_a_file;
        bool emptied;
        bool saved;
    };
    const Case cases[] = {
        {"the same site", [](auto&) {}, false, false, true},
        {"the same site with blanks", [](auto& w) { w.FtpServerList->setEditText(" f.example "); },
         false, false, true},
        {"another FTP site", [](auto& w) { w.FtpServerList->setEditText("g.example"); }, false,
         true, true},
        {"HTTP now, with a site other than the FTP host loaded",
         [](auto& w) { w.OptHTTP->setChecked(true); }, false, true, true},
        {"another site while the downloader writes",
         [](auto& w) { w.FtpServerList->setEditText("g.example"); }, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFrame frame;
        const std::string temp = frame.path("FTPTemp");
        fs::create_directories(temp + "/keep");
        write_file(temp + "/a.dat", "a");
        write_file(temp + "/b.dat.part", "b");
        frame.write_settings(
            "[Config]\r\nDownloadType=1\r\nFtpHost=f.example\r\n"
            "SourceURL=http://h.example/u\r\nTempDir=" +
            temp + "\r\n");
        std::optional<platform::LockFile> held;
        if (c.lock_a_file) held.emplace(platform::LockFile::acquire(temp + "/b.dat.part").value());
        UpdateWindow w(frame.ini(), frame.boxes_);
        c.edit(w);
        const std::string before = frame.settings_text();
        w.CmdSave_Click();
        EXPECT_EQ(fs::exists(temp + "/a.dat"), !c.emptied) << "a file the downloader fetched";
        EXPECT_EQ(fs::exists(temp + "/b.dat.part"), !c.emptied);
        EXPECT_TRUE(fs::is_directory(temp + "/keep"));
        EXPECT_EQ(w.result() == QDialog::Accepted, c.saved);
        if (c.saved) {
            EXPECT_TRUE(frame.boxes_.shown().empty());
        } else {
            EXPECT_EQ(frame.boxes_.shown().size(), 1u);
            EXPECT_EQ(frame.boxes_.shown()[0].box,
                      (platform::qt::Box{Icon::Error, "Quadrel",
                                         "Cannot empty temp directory! Please ensure that "
                                         "Antivirus Downloader is inactive.",
                                         Button::Ok}));
            EXPECT_EQ(frame.settings_text(), before);
        }
    }
}

TEST(ConsoleUpdateWindow, EnablingFollowsTheProxyBoxAtOnceAndThePagesWhenTheirTabComesForward) {
    Proxy p("[Config]\r\nDownloadType=1\r\nConnectViaProxy=0\r\n[FTP]\r\nProxyLogonType=2\r\n");
    auto& w = p.w();
    EXPECT_FALSE(w.Txthttphost->isEnabled());
    EXPECT_FALSE(w.Txtproxyip->isEnabled());
    EXPECT_TRUE(w.FtpServerList->isEnabled());
    EXPECT_FALSE(w.Cbosocksver->isEnabled());

    w.Chkproxyenabled->click();
    ASSERT_TRUE(w.Chkproxyenabled->isChecked());
    EXPECT_TRUE(w.Txthttphost->isEnabled());
    EXPECT_TRUE(w.TxtHTTPPassword->isEnabled());
    EXPECT_FALSE(w.Txtproxyip->isEnabled()) << "the FTP page waits for its tab";

    w.OptHTTP->setChecked(true);
    EXPECT_FALSE(w.HTTPServerList->isEnabled()) << "choosing the mode runs no rule";
    QTest::mouseClick(w.SelectionTab, Qt::LeftButton, {}, w.SelectionTab->tabRect(2).center());
    EXPECT_EQ(w.page(), UpdatePage::Http);
    EXPECT_TRUE(w.HTTPServerList->isEnabled());
    EXPECT_TRUE(w.FrmHTTP->isVisibleTo(&w));
    EXPECT_FALSE(w.FrmGeneral->isVisibleTo(&w));
    w.OptFTP->setChecked(true);
    w.select_page(UpdatePage::Ftp);
    EXPECT_TRUE(w.Txtproxyip->isEnabled());
    EXPECT_TRUE(w.logon_frame->isEnabled());
    EXPECT_FALSE(w.Cbosocksver->isEnabled());

    QTest::mouseClick(w.Optsocks, Qt::LeftButton);
    EXPECT_TRUE(w.Cbosocksver->isEnabled());
    QTest::mouseClick(w.OptPasv, Qt::LeftButton);
    EXPECT_FALSE(w.Cbosocksver->isEnabled());
}

// Exit asks about the edit (the close paths are tabled in close_paths_test.cpp); No writes
// nothing.
TEST(ConsoleUpdateWindow, ExitAnsweredNoWritesNothing) {
    Proxy p(data_file("rich.ini"));
    p.w().OptHTTP->setChecked(true);
    p.frame.boxes_.add_answer(platform::qt::Button::No);
    QTest::mouseClick(p.w().CmdExit, Qt::LeftButton);
    ASSERT_EQ(p.frame.boxes_.shown().size(), 1u);
    EXPECT_EQ(p.frame.boxes_.shown()[0].box.text, "Do You Wish To Save Changes? ");
    EXPECT_EQ(p.w().result(), QDialog::Rejected);
    EXPECT_EQ(p.frame.settings_text(), data_file("rich.ini"));
}

}  // namespace
}  // namespace console
