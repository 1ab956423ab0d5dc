// The Messages window over a real program directory, opened from the main window's menu under
// the offscreen platform: a rich fixture saved untouched, typed and imported texts, the switches
// and what a save writes whatever they say.
#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "console/messages_window.h"
#include "console/stored_text.h"
#include "console/tests/console_dir.h"
#include "console/tests/menu_windows.h"

namespace console::testing {
namespace {

namespace fs = std::filesystem;

class MessagesTest : public MenuWindows {
protected:
    MessagesWindow& open() {
        return MenuWindows::open<MessagesWindow>("mnumessages", WindowKind::Messages);
    }
    static void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }
};

TEST_F(MessagesTest, RichFixtureSavedUntouchedChangesOnlyTheSwitches) {
    std::string warning = "Virus %V found in %A.\r\n";
    for (int c = 0x80; c <= 0x9F; ++c) warning += static_cast<char>(c);
    warning += "\nlone LF\rlone CR\r\n\xA0\xFF";
    write("virwarn.snd", warning);
    write("disclaim.txt", "");
    fs::permissions(path("disclaim.txt"), fs::perms(0600));
    const std::string rest = "DisclaimerEnabled= 1 \r\nCustomVirusMessageEnabled=yes\r\n"
                             "[VirusWarningToSender]\r\nFilename=VIRWARN.SND\r\n";
    write_settings(rest);

    MessagesWindow& w = open();
    EXPECT_FALSE(w.modified());
    EXPECT_TRUE(w.Chkdisclaimer->isChecked()) << "blanks around the 1 are read as ticked";
    EXPECT_TRUE(w.txtdisclaimer->isEnabled());
    EXPECT_FALSE(w.Chkvirusmsg->isChecked());
    EXPECT_FALSE(w.txtvirusmsg->isEnabled());
    EXPECT_FALSE(w.Cmdimportvmsg->isEnabled());

    click(w.CmdSave);
    EXPECT_EQ(shown(), std::vector<std::string>{});
    EXPECT_EQ(visible(read("virwarn.snd")), visible(warning));
    EXPECT_EQ(read("disclaim.txt"), "");
    EXPECT_EQ(fs::status(path("disclaim.txt")).permissions(), fs::perms(0600));
    EXPECT_EQ(settings_text(),
              settings_head() + replace_all(replace_all(rest, "= 1 ", "=1"), "=yes", "=0"));
    EXPECT_EQ(names(), (std::vector<std::string>{"disclaim.txt", "varnholt.ini", "virwarn.snd"}));
}

TEST_F(MessagesTest, EveryTextIsWrittenOnSaveWhateverItsSwitchSays) {
    MessagesWindow& w = open();
    EXPECT_FALSE(w.txtdisclaimer->isEnabled());
    EXPECT_FALSE(w.cmdimportdmsg->isEnabled());
    w.txtdisclaimer->setPlainText(QStringLiteral("set while disabled"));
    click(w.CmdSave);
    EXPECT_EQ(read("Disclaim.txt"), "set while disabled");
    EXPECT_EQ(read("VIRWARN.SND"), "") << "an empty text leaves a file of 0 bytes";
    EXPECT_EQ(settings_text(),
              settings_head() + "CustomVirusMessageEnabled=0\r\nDisclaimerEnabled=0\r\n");
}

TEST_F(MessagesTest, TypedLinesAreStoredWithCrLfAndReadBackAlike) {
    write_settings("DisclaimerEnabled=1\r\n");
    MessagesWindow& w = open();
    QTest::keyClicks(w.txtdisclaimer, QStringLiteral("Confidential."));
    QTest::keyClick(w.txtdisclaimer, Qt::Key_Return);
    QTest::keyClicks(w.txtdisclaimer, QStringLiteral("Not for you? Delete it."));
    EXPECT_TRUE(w.modified());
    EXPECT_EQ(main().panel_text(1), QStringLiteral("Modified"));
    click(w.CmdSave);
    EXPECT_EQ(read("Disclaim.txt"), "Confidential.\r\nNot for you? Delete it.");
    EXPECT_FALSE(w.modified());
    EXPECT_EQ(main().panel_text(1), QString());

    click(w.refresh_button);
    EXPECT_EQ(w.txtdisclaimer->toPlainText(),
              QStringLiteral("Confidential.\nNot for you? Delete it."));
    click(w.CmdSave);
    EXPECT_EQ(read("Disclaim.txt"), "Confidential.\r\nNot for you? Delete it.");
}

TEST_F(MessagesTest, AKeyPressSetsTheFlagEvenWithoutAChange) {
    write_settings("CustomVirusMessageEnabled=1\r\n");
    MessagesWindow& w = open();
    QTest::keyClick(w.txtvirusmsg, Qt::Key_Backspace);
    EXPECT_EQ(w.txtvirusmsg->toPlainText(), QString());
    EXPECT_TRUE(w.modified());
}

TEST_F(MessagesTest, EachImportFillsItsOwnBoxThroughTheFilePicker) {
    write_settings("DisclaimerEnabled=1\r\nCustomVirusMessageEnabled=1\r\n");
    write("Disclaim.txt", "old disclaimer");
    write("VIRWARN.SND", "old warning");
    write("new.txt", "new\nlines\r\x80");
    MessagesWindow& w = open();
    const struct {
        const char* what;
        QPushButton* button;
        PickerAnswer::Kind answer;
        const char* picked;  // the file a Pick answer names, in the program directory
        bool modified;
        QString disclaimer, warning;  // the boxes afterwards
    } cases[] = {
        {"cancelled", w.cmdimportdmsg, PickerAnswer::Cancel, "", false, "old disclaimer",
         "old warning"},
        {"OK without a file", w.Cmdimportvmsg, PickerAnswer::OkWithoutFile, "", false,
         "old disclaimer", "old warning"},
        {"a file into the virus warning", w.Cmdimportvmsg, PickerAnswer::Pick, "new.txt", true,
         "old disclaimer", QString::fromUtf8("new\nlines\n\xE2\x82\xAC")},
        {"a file into the disclaimer", w.cmdimportdmsg, PickerAnswer::Pick, "new.txt", true,
         QString::fromUtf8("new\nlines\n\xE2\x82\xAC"),
         QString::fromUtf8("new\nlines\n\xE2\x82\xAC")},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        answer_picker({k.answer, k.answer == PickerAnswer::Pick ? path(k.picked) : ""});
        click(k.button);
        EXPECT_EQ(w.modified(), k.modified);
        EXPECT_EQ(w.txtdisclaimer->toPlainText(), k.disclaimer);
        EXPECT_EQ(w.txtvirusmsg->toPlainText(), k.warning);
        EXPECT_EQ(picker_patterns_.back(), "*.txt");
    }
    click(w.CmdSave);
    EXPECT_EQ(visible(read("Disclaim.txt")), visible("new\nlines\r\x80"));
    EXPECT_EQ(visible(read("VIRWARN.SND")), visible("new\nlines\r\x80"));
    EXPECT_EQ(shown(), std::vector<std::string>{});
}

// A file is read as UTF-8 when its bytes are valid UTF-8, else as Windows-1252; text outside
// Windows-1252 is refused at the import, naming the field and the character, and the box keeps
// what it had.
TEST_F(MessagesTest, AnImportIsReadAsUtf8WhenItIsValidUtf8AndRefusedWhenItCannotBeStored) {
    const struct {
        const char* name;
        std::string file;
        std::optional<QString> shown;  // nothing: refused
        std::string saved;             // Disclaim.txt after Save
    } cases[] = {
        {"UTF-8 with an ellipsis", "wait\xE2\x80\xA6 and see",
         QString::fromUtf8("wait\xE2\x80\xA6 and see"), "wait\x85 and see"},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBFna\xC3\xAFve",
         QString::fromUtf8("na\xC3\xAFve"), "na\xEFve"},
        {"Windows-1252", "wait\x85 caf\xE9", QString::fromUtf8("wait\xE2\x80\xA6 caf\xC3\xA9"),
         "wait\x85 caf\xE9"},
        {"UTF-8 outside Windows-1252", "\xD1\x84ile", std::nullopt, "old disclaimer"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        write_settings("DisclaimerEnabled=1\r\n");
        write("Disclaim.txt", "old disclaimer");
        write("import.txt", k.file);
        main_.reset();
        boxes_.clear();
        MessagesWindow& w = open();
        answer_picker({PickerAnswer::Pick, path("import.txt")});
        click(w.cmdimportdmsg);
        if (k.shown) {
            EXPECT_EQ(w.txtdisclaimer->toPlainText(), *k.shown);
            EXPECT_TRUE(w.modified());
            EXPECT_EQ(shown(), std::vector<std::string>{});
        } else {
            EXPECT_EQ(w.txtdisclaimer->toPlainText(), "old disclaimer");
            EXPECT_FALSE(w.modified());
            ASSERT_EQ(boxes_.shown().size(), 1u);
            EXPECT_EQ(boxes_.shown()[0].box.text,
                      unstorable_message("Disclaimer", QString::fromUtf8("\xD1\x84"),
                                         StoreStep::Entry));
        }
        click(w.CmdSave);
        EXPECT_EQ(visible(read("Disclaim.txt")), visible(k.saved));
    }
}

}  // namespace
}  // namespace console::testing
