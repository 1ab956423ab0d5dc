// A character outside Windows-1252 typed into any box or list whose text a save writes: the
// save (or the list's Add) refuses it with a message naming the field, and no file changes.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <functional>

#include "console/stored_text.h"
#include "console/tests/menu_windows.h"
#include "console/update_window.h"

namespace console::testing {
namespace {

// файл.exe, a name the pattern lists would otherwise store as ??.exe (Cyrillic "ф" first).
const QString kForeign = QString::fromUtf8("\u0444\u0430\u0439\u043b.exe");
const QString kFirst = QString::fromUtf8("\u0444");

class StoredTextTest : public MenuWindows {
protected:
    void SetUp() override {
        MenuWindows::SetUp();
        // The content and message boxes switched on, so that each field can be typed into.
        write_settings(
            "ContentControlEnabled=1\r\nCustomcontentMessageEnabled=1\r\n"
            "CustomVirusMessageEnabled=1\r\nDisclaimerEnabled=1\r\n"
            "[ZipUnzip]\r\nMinCompressionPercentage=30\r\nCompressIfAttachmentsSizeTotalAbove=10\r\n"
            "[Config]\r\nDownloadType=2\r\nSourceURL=http://update.example/pub/update\r\n");
        write("disclaim.txt", "kept\r\n");
        write("virwarn.snd", "kept\r\n");
        write("conwarn.snd", "kept\r\n");
    }
};

// How a case puts the character into its field.
enum class Entry {
    LineEdit,   // typed into a one-line box
    Combo,      // typed into the edit field of a drop-down box
    TextBox,    // typed into a multi-line box
    ListRow,    // a row of the list (as stored rows are shown)
};

struct Case {
    const char* window;  // menu entry, or "proxy" for the update and proxy window
    WindowKind kind;
    const char* field_control;
    Entry entry;
    const char* press;  // the button that saves (or adds)
    const char* field;  // as the message names it
};

const Case kCases[] = {
    {"mnuscanner", WindowKind::GeneralAdministration, "txtatttypes", Entry::LineEdit,
     "Addexcludeid", "Attachment Types To Delete"},
    {"mnuscanner", WindowKind::GeneralAdministration, "lstatttypes", Entry::ListRow,
     "cmdsavemail", "Attachment Types To Delete"},
    {"mnuscanner", WindowKind::GeneralAdministration, "Txtadminid", Entry::LineEdit, "Cmdaddid",
     "Administrator Mail-ID"},
    {"mnuscanner", WindowKind::GeneralAdministration, "adminlist", Entry::ListRow, "cmdsavemail",
     "Administrator Mail-ID"},
    {"mnuscanner", WindowKind::GeneralAdministration, "Txtqpath", Entry::LineEdit, "cmdsavemail",
     "Quarantine Path"},
    {"mnuscanner", WindowKind::GeneralAdministration, "Txtreppath", Entry::LineEdit,
     "cmdsavemail", "Report File Path"},
    {"mnucompression", WindowKind::Compression, "Txtexclude", Entry::LineEdit,
     "Cmdziptoexcludelist", "Attachment types never compressed"},
    {"mnucompression", WindowKind::Compression, "txtDomainname", Entry::LineEdit,
     "cmdAdddtoclist", "Domains to compress for"},
    {"mnucompression", WindowKind::Compression, "txtexcludedomain", Entry::LineEdit,
     "cmdadddtoxlist", "Domains never compressed for"},
    {"mnucompression", WindowKind::Compression, "zipexcludelist", Entry::ListRow, "CmdSave",
     "Attachment types never compressed"},
    {"mnucompression", WindowKind::Compression, "domainnamelist", Entry::ListRow, "CmdSave",
     "Domains to compress for"},
    {"mnucompression", WindowKind::Compression, "excludedomainlist", Entry::ListRow, "CmdSave",
     "Domains never compressed for"},
    {"mnucctrl", WindowKind::ContentControl, "Txtphrase", Entry::LineEdit, "cmdaddphrase",
     "Phrase"},
    {"mnucctrl", WindowKind::ContentControl, "txtcontentmsg", Entry::TextBox, "CmdSave",
     "Customized Content Warning"},
    {"mnumessages", WindowKind::Messages, "txtdisclaimer", Entry::TextBox, "CmdSave",
     "Disclaimer"},
    {"mnumessages", WindowKind::Messages, "txtvirusmsg", Entry::TextBox, "CmdSave",
     "Customised Virus Message"},
    {"proxy", WindowKind::GeneralAdministration, "HTTPServerList", Entry::Combo, "CmdSave",
     "HTTP Download Site"},
    {"proxy", WindowKind::GeneralAdministration, "FtpServerList", Entry::Combo, "CmdSave",
     "FTP Download Site"},
    {"proxy", WindowKind::GeneralAdministration, "TxtHTTPPassword", Entry::LineEdit, "CmdSave",
     "HTTP proxy password"},
    {"proxy", WindowKind::GeneralAdministration, "TxtHTTPUser", Entry::LineEdit, "CmdSave",
     "HTTP proxy login name"},
    {"proxy", WindowKind::GeneralAdministration, "Txthttphost", Entry::LineEdit, "CmdSave",
     "HTTP Proxy Server IP"},
    {"proxy", WindowKind::GeneralAdministration, "Txthttpport", Entry::LineEdit, "CmdSave",
     "HTTP proxy port"},
    {"proxy", WindowKind::GeneralAdministration, "Txtproxypassword", Entry::LineEdit, "CmdSave",
     "FTP proxy password"},
    {"proxy", WindowKind::GeneralAdministration, "Txtproxyusername", Entry::LineEdit, "CmdSave",
     "FTP proxy login name"},
    {"proxy", WindowKind::GeneralAdministration, "Txtproxyip", Entry::LineEdit, "CmdSave",
     "FTP Proxy Server IP"},
    {"proxy", WindowKind::GeneralAdministration, "txtproxyport", Entry::LineEdit, "CmdSave",
     "FTP proxy port"},
    {"proxy", WindowKind::GeneralAdministration, "txtdirectory", Entry::LineEdit, "CmdSave",
     "Download Directory"},
    {"proxy", WindowKind::GeneralAdministration, "Cbosocksver", Entry::Combo, "CmdSave",
     "Socks version"},
};

void enter(QWidget* window, const Case& k) {
    QWidget* control = window->findChild<QWidget*>(k.field_control);
    ASSERT_NE(control, nullptr) << k.field_control;
    switch (k.entry) {
        case Entry::LineEdit: qobject_cast<QLineEdit*>(control)->setText(kForeign); break;
        case Entry::Combo: qobject_cast<QComboBox*>(control)->setEditText(kForeign); break;
        case Entry::TextBox:  // the line break before it is stored as it is
            qobject_cast<QPlainTextEdit*>(control)->setPlainText(QStringLiteral("kept\n") + kForeign);
            break;
        case Entry::ListRow: qobject_cast<QListWidget*>(control)->addItem(kForeign); break;
    }
}

TEST_F(StoredTextTest, ACharacterOutsideWindows1252IsRefusedNamingTheFieldAndNothingIsWritten) {
    for (const Case& k : kCases) {
        SCOPED_TRACE(std::string(k.window) + " " + k.field_control);
        const std::string settings = settings_text();
        const std::vector<std::string> files = names();
        std::vector<std::string> texts;
        for (const char* f : {"disclaim.txt", "virwarn.snd", "conwarn.snd"}) texts.push_back(read(f));
        boxes_.clear();
        std::unique_ptr<UpdateWindow> proxy;
        QWidget* window = nullptr;
        if (std::string(k.window) == "proxy") {
            proxy = std::make_unique<UpdateWindow>(ini_, boxes_, &main());
            proxy->show();
            window = proxy.get();
        } else {
            trigger(k.window);
            window = main().window_of(k.kind);
        }
        ASSERT_NE(window, nullptr);
        enter(window, k);
        window->findChild<QPushButton*>(k.press)->click();
        QApplication::processEvents();

        ASSERT_FALSE(boxes_.shown().empty());
        const auto& box = boxes_.shown().back().box;
        EXPECT_EQ(box.title, "Quadrel");
        // Add refuses the entry and says nothing of saving; a save says nothing was saved.
        const bool at_save =
            std::string(k.press) == "CmdSave" || std::string(k.press) == "cmdsavemail";
        EXPECT_EQ(box.text, unstorable_message(k.field, kFirst,
                                               at_save ? StoreStep::Save : StoreStep::Entry));
        EXPECT_TRUE(box.utf8);
        EXPECT_NE(box.text.find("U+0444"), std::string::npos) << box.text;
        EXPECT_NE(box.text.find("\"" + kFirst.toStdString() + "\""), std::string::npos)
            << box.text;
        EXPECT_EQ(box.text.find("Nothing was saved") != std::string::npos, at_save) << box.text;
        EXPECT_EQ(settings_text(), settings);
        EXPECT_EQ(names(), files);
        std::size_t i = 0;
        for (const char* f : {"disclaim.txt", "virwarn.snd", "conwarn.snd"})
            EXPECT_EQ(read(f), texts[i++]) << f;
        // Nothing of the text reached the window's lists either.
        if (k.entry == Entry::LineEdit) {
            for (QListWidget* list : window->findChildren<QListWidget*>())
                for (int r = 0; r < list->count(); ++r)
                    EXPECT_FALSE(list->item(r)->text().contains(QLatin1Char('?')));
        }
        if (proxy) proxy->close();
        else if (auto* settings_window = dynamic_cast<SettingsWindow*>(window)) {
            settings_window->discard();
            window->parentWidget()->close();
        }
        QApplication::processEvents();
    }
}

}  // namespace
}  // namespace console::testing
