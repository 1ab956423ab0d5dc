// The Compression window over a real settings file, opened from the main window's menu under the
// offscreen platform: a rich fixture saved untouched, the percentage and size checks, the level
// mapping, the list editors and the dependent boxes.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "console/compression_window.h"
#include "console/compression_window_form.h"
#include "console/tests/console_dir.h"
#include "console/tests/menu_windows.h"
#include "platform/profile.h"
#include "platform/qt/text.h"

namespace console::testing {
namespace {

using platform::qt::Button;

// Valid numbers, so that a save passes its checks.
const char* const kNumbers =
    "[ZipUnzip]\r\nMinCompressionPercentage=1\r\nCompressIfAttachmentsSizeTotalAbove=1\r\n";

// Copies each row's text into a std::string in row order, so list contents compare against plain
// vectors.
std::vector<std::string> entries(const QListWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i)
        out.push_back(platform::qt::from_qstring(list->item(i)->text()));
    return out;
}

// open goes through the menu entry. get reads a [ZipUnzip] key straight from the file. type clears
// a box and enters the text key by key, so the box's own input handling sees each character.
class CompressionTest : public MenuWindows {
protected:
    CompressionWindow& open() {
        return MenuWindows::open<CompressionWindow>("mnucompression", WindowKind::Compression);
    }
    std::string get(const char* key) {
        return platform::profile::read(path("varnholt.ini"), "ZipUnzip", key);
    }
    static void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }
    static void type(QLineEdit* box, const std::string& text) {
        box->clear();
        QTest::keyClicks(box, QString::fromStdString(text));
    }
};

// A lowercase section with odd values and a long domain list is loaded and saved untouched. The
// file must then differ only where the window rewrites values into its own form.
TEST_F(CompressionTest, RichFixtureSavedUntouchedChangesOnlyWhatTheWindowNormalises) {
    // A list of more than 600 characters with blanks around its items and an empty item.
    std::string domains, saved_domains;
    // Builds 40 items. The first has a leading blank, later ones are preceded by ", ", and every
    // item has a trailing blank: i=0 gives " d100.example.com ". After i == 3 an extra comma
    // leaves an empty item between d103 and d104.
    for (int i = 0; i < 40; ++i) {
        const std::string item = "d" + std::to_string(100 + i) + ".example.com";
        domains += (i ? ", " : " ") + item + " ";
        saved_domains += (i ? "," : "") + item;
        if (i == 3) domains += ",";
    }
    // The last item follows ", " and so starts with a blank. The window shows that blank but saves
    // the name without it.
    domains += ", last.example.com";
    saved_domains += ",last.example.com";
    // The first item adds 18 characters, each later one 19, plus the extra comma and 18 for the
    // last item: 778 in all.
    ASSERT_GT(domains.size(), 600u);
    const std::string rest =
        "[zipunzip]\r\n"
        "CompressOutGoingAttachments=0\r\n"
        "SelfExtracting=1\r\n"
        "UnCompressIncomingZip= 1\r\n"
        "UnCompressLocalMails=yes\r\n"
        "MinCompressionPercentage=50\r\n"
        "CompressIfAttachmentsSizeTotalAbove=100kb\r\n"
        "CompressionMethod=4\r\n"
        "CompressWhenSendingToDomains=" + domains + "\r\n"
        "DoNotCompressWhenSendingToDomains=*\r\n"
        "DoNotCompressAttachmentsOfExtensions=*.zip, *.gz ,*.jpg\r\n"
        "PredefinedExtensions=*.cab,*.arj\r\n";
    write_settings(rest);

    CompressionWindow& w = open();
    // Loading must not mark the window modified, even though several values are not in their saved
    // form.
    EXPECT_FALSE(w.modified());
    EXPECT_FALSE(w.Chkcoutboundatt->isChecked());
    EXPECT_TRUE(w.Chkcszips->isChecked());
    EXPECT_FALSE(w.Chkcszips->isEnabled()) << "disabled while packing is off, tick kept";
    EXPECT_TRUE(w.Chkuncexternal->isChecked());
    EXPECT_TRUE(w.Chkunclocal->isEnabled());
    // "yes" is not read as ticked; the box shows unticked and the save writes 0.
    EXPECT_FALSE(w.Chkunclocal->isChecked());
    // CompressionMethod=4 is none of the mapped methods. It shows as Best Speed, which the save
    // then writes as 9.
    EXPECT_EQ(w.Cbocompressionlevel->currentText(), QStringLiteral("Best Speed"));
    EXPECT_EQ(w.Txtcompresssize->text(), QStringLiteral("100kb"));
    const auto shown_domains = entries(w.domainnamelist);
    ASSERT_EQ(shown_domains.size(), 42u) << "every item, the empty one included";
    EXPECT_EQ(shown_domains[0], "d100.example.com");
    EXPECT_EQ(shown_domains[4], "");
    EXPECT_EQ(shown_domains.back(), " last.example.com") << "the last item keeps its blank";
    EXPECT_EQ(entries(w.zipexcludelist), (std::vector<std::string>{"*.zip", "*.gz", "*.jpg"}));

    click(w.CmdSave);
    EXPECT_EQ(shown(), std::vector<std::string>{});
    EXPECT_FALSE(w.modified());
    // The save rewrites the size box with its leading number, so 100kb becomes 100.
    EXPECT_EQ(w.Txtcompresssize->text(), QStringLiteral("100"));
    // The expected file is the fixture with only the normalised values replaced. Key spellings and
    // the lowercase section name must come back unchanged.
    std::string expected = settings_head() + rest;
    expected = replace_all(expected, "= 1\r\n", "=1\r\n");
    expected = replace_all(expected, "=yes\r\n", "=0\r\n");
    expected = replace_all(expected, "=100kb\r\n", "=100\r\n");
    expected = replace_all(expected, "Method=4\r\n", "Method=9\r\n");
    expected = replace_all(expected, domains, saved_domains);
    expected = replace_all(expected, "*.zip, *.gz ,*.jpg", "*.zip,*.gz,*.jpg");
    EXPECT_EQ(settings_text(), expected);
}

// The table shows the rules. Blanks anywhere in the percentage are dropped (" 1 5 " gives 15), and
// a leading sign is accepted. The size keeps its leading number: 100kb gives 100, 1e3 gives 1, and
// 12.5 stays as typed. A percentage of zero, below zero or non-numeric fails. A size of 0, &H10 or
// 2147483648 fails, while 2147483647 passes.
TEST_F(CompressionTest, PercentageAndSizeChecks) {
    write_settings(kNumbers);
    CompressionWindow& w = open();
    const struct {
        std::string percentage, size;
        std::string message;  // "" when the save passes
        std::string percentage_after, size_after;
    } cases[] = {
        {"50", "100", "", "50", "100"},
        {"150", "2048", "", "150", "2048"},
        {" 1 5 ", " 20 ", "", "15", "20"},
        {"+7", "12.5", "", "7", "12.5"},
        {"50", "100kb", "", "50", "100"},
        {"50", "1e3", "", "50", "1"},
        {"0", "100", "Invalid percentage specified!", "", "100"},
        {"-5", "100", "Invalid percentage specified!", "", "100"},
        {"abc", "100", "Invalid percentage specified!", "", "100"},
        {"", "", "Invalid percentage specified!", "", ""},
        {"50abc", "0", "Invalid size specified!", "50", ""},
        {"50", "&H10", "Invalid size specified!", "50", ""},
        {"50", "2147483648", "Invalid size specified!", "50", ""},
        {"50", "2147483647", "", "50", "2147483647"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE("'" + k.percentage + "' / '" + k.size + "'");
        boxes_.clear();
        const std::string before = settings_text();
        // Both boxes are retyped in every case, which marks the window modified again after a
        // passing case cleared it.
        type(w.Txtcompresspercent, k.percentage);
        type(w.Txtcompresssize, k.size);
        // savedetails returns whether both checks passed. The percentage is checked first, so the
        // empty/empty case reports only the percentage.
        const bool passed = w.savedetails();
        EXPECT_EQ(passed, k.message.empty());
        EXPECT_EQ(shown(), k.message.empty() ? std::vector<std::string>{}
                                             : std::vector<std::string>{"!" + k.message});
        // A failure clears only the box whose check failed; the other box keeps what was typed.
        EXPECT_EQ(w.Txtcompresspercent->text().toStdString(), k.percentage_after);
        EXPECT_EQ(w.Txtcompresssize->text().toStdString(), k.size_after);
        EXPECT_EQ(w.modified(), !passed);
        if (passed) {
            EXPECT_EQ(get("MinCompressionPercentage"), k.percentage_after);
            EXPECT_EQ(get("CompressIfAttachmentsSizeTotalAbove"), k.size_after);
        } else {
            EXPECT_EQ(settings_text(), before) << "a failed check writes nothing";
            // On a failure the focus goes to the box whose check failed.
            const char* focus = k.message == "Invalid size specified!" ? "Txtcompresssize"
                                                                       : "Txtcompresspercent";
            EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), focus);
        }
    }
}

// level_caption maps only the exact strings "6", "9" and "1"; "06", "0" and "" all show as Best
// Speed. compression_method matches captions in any letter case, but not with a trailing blank,
// and returns nothing for other text.
TEST(CompressionLevel, StoredMethodsShowTheirCaptionsAndCaptionsSaveTheirMethods) {
    const struct {
        std::string method;
        std::string caption;
    } shown[] = {
        {"6", "Default"}, {"9", "Best Speed"}, {"1", "Best Compression"},
        {"0", "Best Speed"}, {"", "Best Speed"}, {"06", "Best Speed"},
    };
    for (const auto& k : shown) EXPECT_EQ(level_caption(k.method), k.caption) << k.method;

    const struct {
        std::string level;
        std::optional<std::string> method;
    } saved[] = {
        {"Default", "6"}, {"best compression", "1"}, {"BEST SPEED", "9"},
        {"Best Speed ", std::nullopt}, {"Fastest", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& k : saved) EXPECT_EQ(compression_method(k.level), k.method) << k.level;
}

TEST_F(CompressionTest, ALevelOfNoneOfTheCaptionsLeavesTheStoredMethod) {
    write_settings(std::string(kNumbers) + "CompressionMethod=1\r\n");
    CompressionWindow& w = open();
    EXPECT_EQ(w.Cbocompressionlevel->currentText(), QStringLiteral("Best Compression"));
    // Index 0 is Default, which saves as 6.
    w.Cbocompressionlevel->setCurrentIndex(0);
    EXPECT_TRUE(w.modified());
    click(w.CmdSave);
    EXPECT_EQ(get("CompressionMethod"), "6");
    w.Cbocompressionlevel->lineEdit()->clear();
    QTest::keyClicks(w.Cbocompressionlevel->lineEdit(), QStringLiteral("Fastest"));
    click(w.CmdSave);
    // "Fastest" maps to no method, so the save leaves 6 in place but still clears modified.
    EXPECT_EQ(get("CompressionMethod"), "6");
    EXPECT_FALSE(w.modified());
}

// One window runs through every step in order, so each step's expected lists include what earlier
// steps left. discard is called before the refused steps so that modified() afterwards reflects
// only that step.
TEST_F(CompressionTest, ListEditorsAddDeleteAndRemoveAll) {
    write_settings(kNumbers);
    CompressionWindow& w = open();
    const auto select = [](QListWidget* list, int row) {
        list->setCurrentRow(row);
        list->item(row)->setSelected(true);
    };
    const struct {
        const char* what;
        std::function<void(CompressionWindow&)> act;
        std::vector<std::string> boxes;
        std::vector<std::string> domains, excluded, types;
        bool modified;
        std::string entry;  // the box of the list the step used, afterwards
        // Points at the entry box the step used, which is read after the step.
        QLineEdit* CompressionWindow::*box;
    } steps[] = {
        {"the wildcard alone", [](auto& w) { type(w.txtDomainname, "*"); click(w.cmdAdddtoclist); },
         {}, {"*"}, {}, {}, true, "", &CompressionWindow::txtDomainname},
        {"a name is trimmed", [](auto& w) {
             type(w.txtDomainname, "  Example.COM  ");
             click(w.cmdAdddtoclist);
         },
         {}, {"*", "Example.COM"}, {}, {}, true, "", &CompressionWindow::txtDomainname},
        {"a blank inside is refused", [](auto& w) {
             w.discard();
             // The refused text stays in the box trimmed to "a b", while a successful add empties
             // the box.
             type(w.txtDomainname, " a b ");
             click(w.cmdAdddtoclist);
         },
         {"!Invalid Domain name specified!"}, {"*", "Example.COM"}, {}, {}, false, "a b",
         &CompressionWindow::txtDomainname},
        {"an empty name is refused", [](auto& w) {
             type(w.txtDomainname, "");
             click(w.cmdAdddtoclist);
         },
         {"!Invalid Domain name specified!"}, {"*", "Example.COM"}, {}, {}, false, "",
         &CompressionWindow::txtDomainname},
        {"a duplicate in other letter case", [](auto& w) {
             // The duplicate check ignores letter case: "example.com" matches "Example.COM".
             type(w.txtDomainname, "example.com");
             click(w.cmdAdddtoclist);
         },
         {"!Domain name already exists!"}, {"*", "Example.COM"}, {}, {}, false, "",
         &CompressionWindow::txtDomainname},
        {"the same domain in the other list", [](auto& w) {
             // Duplicates are checked within one list only, so the same domain is accepted in the
             // exclusion list.
             type(w.txtexcludedomain, "example.com");
             click(w.cmdadddtoxlist);
         },
         {}, {"*", "Example.COM"}, {"example.com"}, {}, true, "",
         &CompressionWindow::txtexcludedomain},
        {"an empty attachment type", [](auto& w) {
             w.discard();
             // A blank-only attachment type is reported as "Nothing to add!" rather than as
             // invalid.
             type(w.Txtexclude, "  ");
             click(w.Cmdziptoexcludelist);
         },
         {"!Nothing to add!"}, {"*", "Example.COM"}, {"example.com"}, {}, false, "",
         &CompressionWindow::Txtexclude},
        {"attachment types in any form", [](auto& w) {
             type(w.Txtexclude, "*.ZIP");
             click(w.Cmdziptoexcludelist);
             // Unlike domain names, attachment types accept blanks inside and keep their letter
             // case.
             type(w.Txtexclude, "my file.zip");
             click(w.Cmdziptoexcludelist);
         },
         {}, {"*", "Example.COM"}, {"example.com"}, {"*.ZIP", "my file.zip"}, true, "",
         &CompressionWindow::Txtexclude},
        {"an attachment type twice", [](auto& w) {
             w.discard();
             // "*.zip" matches "*.ZIP" regardless of case and is refused.
             type(w.Txtexclude, "*.zip");
             click(w.Cmdziptoexcludelist);
         },
         {"!Attachment type already exists!"}, {"*", "Example.COM"}, {"example.com"},
         {"*.ZIP", "my file.zip"}, false, "", &CompressionWindow::Txtexclude},
        {"delete without a selection", [](auto& w) {
             // Each delete button without a selection shows its own warning and changes nothing.
             click(w.cmdDeldfromclist);
             click(w.Cmddelziptoexcludelist);
         },
         {"!Domain name not selected!", "!File type not selected!"}, {"*", "Example.COM"},
         {"example.com"}, {"*.ZIP", "my file.zip"}, false, "", &CompressionWindow::Txtexclude},
        {"delete the selected entry", [&select](auto& w) {
             // Both the current row and the item's selection are set before the delete.
             select(w.domainnamelist, 0);
             click(w.cmdDeldfromclist);
         },
         {}, {"Example.COM"}, {"example.com"}, {"*.ZIP", "my file.zip"}, true, "",
         &CompressionWindow::txtDomainname},
        {"nothing is selected after a delete", [](auto& w) {
             w.discard();
             // No entry is left selected after a delete, so a second delete is refused.
             click(w.cmdDeldfromclist);
         },
         {"!Domain name not selected!"}, {"Example.COM"}, {"example.com"},
         {"*.ZIP", "my file.zip"}, false, "", &CompressionWindow::txtDomainname},
        {"remove all", [](auto& w) { click(w.Cmdcleardxlist); }, {}, {"Example.COM"}, {},
         {"*.ZIP", "my file.zip"}, true, "", &CompressionWindow::txtexcludedomain},
        {"remove all of an empty list still counts as a change", [](auto& w) {
             // Remove all on an already empty list still marks the window modified.
             w.discard();
             click(w.Cmdcleardxlist);
         },
         {}, {"Example.COM"}, {}, {"*.ZIP", "my file.zip"}, true, "",
         &CompressionWindow::txtexcludedomain},
    };
    for (const auto& k : steps) {
        SCOPED_TRACE(k.what);
        boxes_.clear();
        k.act(w);
        EXPECT_EQ(shown(), k.boxes);
        EXPECT_EQ(entries(w.domainnamelist), k.domains);
        EXPECT_EQ(entries(w.excludedomainlist), k.excluded);
        EXPECT_EQ(entries(w.zipexcludelist), k.types);
        EXPECT_EQ(w.modified(), k.modified);
        EXPECT_EQ(platform::qt::from_qstring((w.*k.box)->text()), k.entry);
    }
    // The final save joins each list with commas and writes an empty list as an empty value.
    click(w.CmdSave);
    EXPECT_EQ(get("CompressWhenSendingToDomains"), "Example.COM");
    EXPECT_EQ(get("DoNotCompressWhenSendingToDomains"), "");
    EXPECT_EQ(get("DoNotCompressAttachmentsOfExtensions"), "*.ZIP,my file.zip");
}

TEST_F(CompressionTest, DependentBoxesKeepTheirTicksWhileDisabled) {
    write_settings("[ZipUnzip]\r\nCompressOutgoingAttachments=1\r\nSelfExtracting=1\r\n"
                   "UnCompressIncomingZip=1\r\nUnCompressLocalMails=1\r\n"
                   "MinCompressionPercentage=1\r\nCompressIfAttachmentsSizeTotalAbove=1\r\n");
    // The parent boxes start ticked, so their dependent boxes start enabled.
    CompressionWindow& w = open();
    EXPECT_TRUE(w.Chkcszips->isEnabled());
    click_check_box(w.Chkcoutboundatt);
    click_check_box(w.Chkuncexternal);
    // Unticking a parent disables its dependent box but keeps the dependent's tick.
    EXPECT_FALSE(w.Chkcszips->isEnabled());
    EXPECT_FALSE(w.Chkunclocal->isEnabled());
    EXPECT_TRUE(w.Chkcszips->isChecked());
    EXPECT_TRUE(w.modified());
    click(w.CmdSave);
    // The save writes the parents as 0 and the disabled dependents with their kept ticks as 1.
    EXPECT_EQ(get("CompressOutgoingAttachments"), "0");
    EXPECT_EQ(get("SelfExtracting"), "1");
    EXPECT_EQ(get("UnCompressIncomingZip"), "0");
    EXPECT_EQ(get("UnCompressLocalMails"), "1");
    // Ticking uncompress again re-enables the local box.
    click_check_box(w.Chkuncexternal);
    EXPECT_TRUE(w.Chkunclocal->isEnabled());
}

TEST_F(CompressionTest, AFailedCheckOnCloseOrRefreshKeepsTheWindowAndItsEdits) {
    write_settings("[ZipUnzip]\r\nMinCompressionPercentage=10\r\n"
                   "CompressIfAttachmentsSizeTotalAbove=5\r\n");
    CompressionWindow& w = open();
    type(w.Txtcompresssize, "0");
    type(w.txtDomainname, "kept.example");
    click(w.cmdAdddtoclist);
    const std::string before = settings_text();

    // Yes on Exit runs the save. Its failed size check keeps the window open and still modified.
    answer({Button::Yes});
    click(w.CmdExit);
    // The Exit question ends with a blank and the Refresh question does not; both are compared
    // exactly.
    EXPECT_EQ(shown(), (std::vector<std::string>{"?Do you wish to save changes? ",
                                                 "!Invalid size specified!"}));
    EXPECT_TRUE(is_open(WindowKind::Compression));
    EXPECT_TRUE(w.modified());

    boxes_.clear();
    type(w.Txtcompresssize, "0");
    answer({Button::Yes});
    // Refresh with a Yes answer and a failed check leaves the added domain on screen and the file
    // unchanged.
    click(w.CmdRefresh);
    EXPECT_EQ(shown(), (std::vector<std::string>{"?Do you wish to save changes?",
                                                 "!Invalid size specified!"}));
    EXPECT_EQ(entries(w.domainnamelist), std::vector<std::string>{"kept.example"})
        << "nothing is read back after a failed save";
    EXPECT_EQ(settings_text(), before);

    boxes_.clear();
    answer({Button::No});
    // No on Refresh reads the file back: the added domain is gone, the size returns to 5, and
    // panel 1 is emptied.
    click(w.CmdRefresh);
    EXPECT_EQ(entries(w.domainnamelist), std::vector<std::string>{});
    EXPECT_EQ(w.Txtcompresssize->text(), QStringLiteral("5"));
    EXPECT_FALSE(w.modified());
    EXPECT_EQ(main().panel_text(1), QString());
}

}  // namespace
}  // namespace console::testing
