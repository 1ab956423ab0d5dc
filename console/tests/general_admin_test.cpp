// The General Administration window over a real settings file, under the offscreen platform:
// what loading shows, what a save writes and what it refuses, the list editors, the prompts and
// the program start.
#include "console/general_admin.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "console/general_admin_form.h"
#include "console/tests/console_dir.h"
#include "console/tests/settings_frame.h"
#include "console/update_window.h"
#include "platform/profile.h"
#include "platform/qt/text.h"

namespace console {
namespace {

namespace fs = std::filesystem;
using platform::qt::Button;
using platform::qt::Icon;
using testing::data_file;
using testing::SettingsFrame;

std::vector<std::string> rows(const QListWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i)
        out.push_back(platform::qt::from_qstring(list->item(i)->text()));
    return out;
}

std::string text_of(const QComboBox* combo) { return combo->currentText().toStdString(); }

// Clears the box and types key by key, so the box's edit signals fire the way typing fires them,
// unlike a plain setText.
void type_into(QLineEdit* box, const char* text) {
    box->clear();
    QTest::keyClicks(box, QString::fromLatin1(text));
}

// A frame whose settings file holds `settings` and a General Administration window over it.
struct Admin {
    // The settings are written before the window is built because the window loads them while it
    // is constructed, as the checks made right after construction show. frame is declared before
    // window, so the window is destroyed first and never outlives the frame it refers to.
    explicit Admin(const std::string& settings) {
        frame.write_settings(settings);
        window = std::make_unique<GeneralAdministration>(frame);
        window->show();  // clicks reach shown widgets only
    }
    GeneralAdministration& w() { return *window; }
    SettingsFrame frame;
    std::unique_ptr<GeneralAdministration> window;
};

// rich.ini holds lists longer than 25 items and values over 600 characters. All thirty addresses
// load, an empty item becomes an empty row, and a blank after a comma stays with its item. Loading
// sets neither the modified mark nor the panel text.
TEST(ConsoleGeneralAdmin, RichSettingsSavedUntouchedChangeOnlyTheirListsForm) {
    Admin a(data_file("rich.ini"));
    const std::string stored_types = a.frame.get("General", "AttachmentsNotAllowed");
    ASSERT_GE(stored_types.size(), 600u);
    ASSERT_GT(a.frame.get("General", "InputMailDirectory").size(), 499u);

    EXPECT_EQ(a.frame.panel, "");
    EXPECT_FALSE(a.w().modified());
    const auto admins = rows(a.w().adminlist);
    ASSERT_EQ(admins.size(), 30u);
    EXPECT_EQ(admins.front(), "admin00@mail.example");
    EXPECT_EQ(admins.back(), "admin29@mail.example");
    const auto types = rows(a.w().lstatttypes);
    EXPECT_EQ(types[5], "SUPP*.EXE");
    EXPECT_EQ(types[10], "") << "the empty item shows as an empty row";
    EXPECT_EQ(types.back().front(), ' ') << "the last row keeps the blank after its comma";
    EXPECT_EQ(a.w().Txtindir->text().toStdString(), a.frame.get("General", "InputMailDirectory"));
    EXPECT_TRUE(a.w().Optdel->isChecked());
    EXPECT_TRUE(a.w().Chkforeground->isChecked());
    EXPECT_FALSE(a.w().Chksender->isChecked());
    EXPECT_EQ(text_of(a.w().Combo1), "250");
    EXPECT_EQ(text_of(a.w().Cbointerval), "1440");
    EXPECT_EQ(a.w().last_update_label->text().toStdString(),
              "Last Update Date: 12-Nov-2024  3:05 PM");

    // The engine records its multipop directories while the window is open.
    const std::string stored_dirs = a.frame.get("General", "InputMailDirectory");
    const std::string engine_dirs =
        "/srv/quillet/LocalQ,/srv/quillet/pop/anna,/srv/quillet/pop/ben";
    a.frame.set("General", "InputMailDirectory", engine_dirs);
    // Saving without edits rewrites the lists in the window's form. The expected text is the
    // expected file with only the directory value swapped for the engine's, so a save keeps the
    // directories the engine wrote, not the ones the window loaded.
    QTest::mouseClick(a.w().cmdsavemail, Qt::LeftButton);
    EXPECT_TRUE(a.frame.boxes_.shown().empty());
    EXPECT_FALSE(a.w().modified());
    const std::string expected =
        testing::replace_all(data_file("rich.general.expected"), stored_dirs, engine_dirs);
    EXPECT_EQ(a.frame.settings_text(), expected);
}

// Apart from the interval, shown as 30, and the label, the loaded form equals a default
// GeneralForm. The save adds every other key in the sections and order shown, as CR LF lines, and
// writes no Action key.
TEST(ConsoleGeneralAdmin, AFileWithOnlyScanTypeShowsTheDefaultsAndSavesEveryKeyButAction) {
    Admin a("[General]\r\nScanType=0\r\n");
    const GeneralForm shown = a.w().form();
    GeneralForm expected;
    expected.interval = "30";
    expected.last_update = "Last Update Date: Not Available";
    EXPECT_EQ(shown, expected);

    ASSERT_TRUE(a.w().save());
    EXPECT_EQ(a.frame.settings_text(),
              "[General]\r\nScanType=0\r\nStripDOCSOfMacros=0\r\nQuarantineDirectory=\r\n"
              "AdminEMailID=\r\nReportDirectory=\r\nQuarantineEveryFile=0\r\n"
              "AttachmentsNotAllowed=\r\nMaxReportSize=0\r\n"
              "[VirusWarningToAdmin]\r\nEnabled=0\r\n[VirusWarningToSender]\r\nEnabled=0\r\n"
              "[VirusWarningToRecipient]\r\nEnabled=0\r\n[UpdatedMessageToAdmin]\r\nEnabled=0\r\n"
              "[Config]\r\nAutomaticDownload=0\r\nVersionRequestTime=30\r\n");
}

// Each case loads one small file and checks one rule, and none of them may mark the window
// modified.
TEST(ConsoleGeneralAdmin, LoadingReadsEachKeyByItsRule) {
    auto addresses = [](int n) {
        std::string list;
        for (int i = 0; i < n; ++i)
            list += (i ? "," : "") + ("user" + std::to_string(i)) + "@mail.example";
        return list + "\r\n";
    };
    struct Case {
        const char* name;
        std::string settings;
        std::function<void(GeneralAdministration&)> check;
    };
    // A stored interval of "29.5" shows as 30, while "45abc" shows exactly as stored. Both address
    // cases show every address as a row, past the 24th too.
    const Case cases[] = {
        {"a switch other than 1 and 0 leaves a fresh box unticked",
         "[VirusWarningToAdmin]\r\nEnabled=yes\r\n",
         [](auto& w) { EXPECT_FALSE(w.Chkadmin->isChecked()); }},
        {"an action other than 0 and 1 selects no option", "[General]\r\nAction=5\r\n",
         [](auto& w) { EXPECT_FALSE(w.Optdisinf->isChecked() || w.Optdel->isChecked()); }},
        {"action 0 selects Disinfect", "[General]\r\nAction=0\r\n",
         [](auto& w) { EXPECT_TRUE(w.Optdisinf->isChecked()); }},
        {"a scan type of 00 is foreground", "[General]\r\nScanType=00\r\n",
         [](auto& w) { EXPECT_TRUE(w.Chkforeground->isChecked()); }},
        {"a scan type of 1 is background", "[General]\r\nScanType=1\r\n",
         [](auto& w) { EXPECT_FALSE(w.Chkforeground->isChecked()); }},
        {"a scan type that is no number is background, as the engine scans",
         "[General]\r\nScanType=B\r\n",
         [](auto& w) { EXPECT_FALSE(w.Chkforeground->isChecked()); }},
        {"a stored interval below 30 shows as 30", "[Config]\r\nVersionRequestTime=29.5\r\n",
         [](auto& w) { EXPECT_EQ(text_of(w.Cbointerval), "30"); }},
        {"a stored interval from 30 on shows as stored", "[Config]\r\nVersionRequestTime=45abc\r\n",
         [](auto& w) { EXPECT_EQ(text_of(w.Cbointerval), "45abc"); }},
        {"the size list holds its twelve items", "",
         [](auto& w) {
             ASSERT_EQ(w.Combo1->count(), 12);
             EXPECT_EQ(w.Combo1->itemText(11).toStdString(), "1000");
             EXPECT_EQ(w.Cbointerval->count(), 10);
         }},
        {"an address list of exactly 24 shows all 24", "[General]\r\nAdminEMailID=" + addresses(24),
         [](auto& w) { EXPECT_EQ(w.adminlist->count(), 24); }},
        {"a 25th address and more show too", "[General]\r\nAdminEMailID=" + addresses(26),
         [](auto& w) { EXPECT_EQ(rows(w.adminlist).back(), "user25@mail.example"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Admin a(c.settings);
        c.check(a.w());
        EXPECT_FALSE(a.w().modified());
    }
}

// A refresh leaves a box alone when its stored switch is neither 1 nor 0. An Action that selects
// no option leaves the options as they were. A freshly loaded window instead starts with such a
// box unticked.
TEST(ConsoleGeneralAdmin, RefreshKeepsABoxWhoseSwitchIsNeitherOneNorZero) {
    Admin a("[VirusWarningToAdmin]\r\nEnabled=1\r\n[General]\r\nAction=1\r\n");
    ASSERT_TRUE(a.w().Chkadmin->isChecked());
    a.frame.set("VirusWarningToAdmin", "Enabled", "maybe");
    a.frame.set("General", "Action", "7");
    a.w().refresh_click();
    EXPECT_TRUE(a.w().Chkadmin->isChecked());
    EXPECT_TRUE(a.w().Optdel->isChecked());
    // And a save leaves a stored action that selects no option alone.
    Admin fresh("[General]\r\nAction=7\r\n");
    ASSERT_TRUE(fresh.w().save());
    EXPECT_EQ(fresh.frame.get("General", "Action"), "7");
}

// The save checks: a refused value writes nothing, keeps the window modified and puts the focus
// on its box; an accepted one is written in its saved form.
TEST(ConsoleGeneralAdmin, SaveChecksTheSizeAndTheIntervalBeforeWritingAnything) {
    // Sizes: a non-number saves as 0, "12.5" is kept, " 100kb " saves as 100, and the range ends
    // at 32767. Intervals round half to even, so 29.5 and 30.5 both save as 30, "45abc" saves as
    // 45 and an empty box as 30. 29.4, 5, 32767.5 and 99999 are refused and the box is set back to
    // 30. The size is checked first, so with both refused only the size message shows and the
    // interval text stays "5".
    const struct {
        const char* size;
        const char* interval;
        const char* message;  // nullptr: the save passes
        const char* focus;
        const char* saved_size;  // as written, or the box's text after a refusal
        const char* saved_interval;
    } cases[] = {
        {"100", "1440", nullptr, "", "100", "1440"},
        {"abc", "60", nullptr, "", "0", "60"},
        {"12.5", "60", nullptr, "", "12.5", "60"},
        {" 100kb ", "60", nullptr, "", "100", "60"},
        {"32767", "32767", nullptr, "", "32767", "32767"},
        {"100", "29.5", nullptr, "", "100", "30"},
        {"100", "30.5", nullptr, "", "100", "30"},
        {"100", "45abc", nullptr, "", "100", "45"},
        {"100", "", nullptr, "", "100", "30"},
        {"-5", "60", "Invalid Report File Size!", "Combo1", "-5", "60"},
        {"40000", "60", "Invalid Report File Size!", "Combo1", "40000", "60"},
        {"100", "29.4", "Invalid Interval Selected!", "Cbointerval", "100", "30"},
        {"100", "5", "Invalid Interval Selected!", "Cbointerval", "100", "30"},
        {"100", "abc", "Invalid Interval Selected!", "Cbointerval", "100", "30"},
        {"100", "32767.5", "Invalid Interval Selected!", "Cbointerval", "100", "30"},
        {"100", "99999", "Invalid Interval Selected!", "Cbointerval", "100", "30"},
        {"-5", "5", "Invalid Report File Size!", "Combo1", "-5", "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("size \"") + c.size + "\" interval \"" + c.interval + '"');
        Admin a(data_file("rich.ini"));
        const std::string before = a.frame.settings_text();
        a.w().Combo1->setEditText(QString::fromLatin1(c.size));
        a.w().Cbointerval->setEditText(QString::fromLatin1(c.interval));
        QTest::mouseClick(a.w().Chkquarantinefile, Qt::LeftButton);  // an edit
        ASSERT_TRUE(a.w().modified());
        const bool saved = a.w().save();
        EXPECT_EQ(saved, c.message == nullptr);
        if (c.message) {
            EXPECT_EQ(a.frame.boxes_.texts(), std::vector<std::string>{c.message});
            EXPECT_EQ(a.frame.settings_text(), before);
            EXPECT_TRUE(a.w().modified());
            EXPECT_EQ(a.frame.panel, "Modified");
            // The refused box must hold the keyboard focus when the save returns; it is compared
            // by object name.
            EXPECT_EQ(a.w().focusWidget() ? a.w().focusWidget()->objectName().toStdString() : "",
                      c.focus);
            EXPECT_EQ(text_of(a.w().Combo1), c.saved_size);
            EXPECT_EQ(text_of(a.w().Cbointerval), c.saved_interval);
        } else {
            EXPECT_TRUE(a.frame.boxes_.shown().empty());
            EXPECT_EQ(a.frame.get("General", "MaxReportSize"), c.saved_size);
            EXPECT_EQ(a.frame.get("Config", "VersionRequestTime"), c.saved_interval);
            EXPECT_EQ(a.frame.get("General", "QuarantineEveryFile"), "0");
            EXPECT_EQ(a.frame.get("Config", "AutomaticDownload"), "1");
            EXPECT_FALSE(a.w().modified());
            EXPECT_EQ(a.frame.panel, "");
        }
    }
}

// Leaving the interval box rounds the same way, half to even: 29.5 to 30 and 31.5 to 32, and "60
// min" reads as 60. An empty box is refused here, though a save takes it as 30. A refused size
// keeps its text and takes the focus back.
TEST(ConsoleGeneralAdmin, LeavingTheNumberBoxesChecksThem) {
    const struct {
        const char* typed;
        const char* after;
        bool warned;
    } intervals[] = {
        {"29.5", "30", false}, {"31.5", "32", false}, {"60 min", "60", false}, {"29", "30", true},
        {"-40", "30", true},   {"40000", "30", true}, {"", "30", true},
    };
    for (const auto& c : intervals) {
        SCOPED_TRACE(std::string("interval \"") + c.typed + '"');
        Admin a("");
        a.w().Cbointerval->setEditText(QString::fromLatin1(c.typed));
        a.w().Cbointerval_LostFocus();
        EXPECT_EQ(text_of(a.w().Cbointerval), c.after);
        EXPECT_EQ(a.frame.boxes_.texts(),
                  c.warned ? std::vector<std::string>{"Invalid Interval Selected!"}
                           : std::vector<std::string>{});
    }
    Admin a("");
    a.w().Combo1->setEditText(QStringLiteral("-1"));
    a.w().Combo1_LostFocus();
    EXPECT_EQ(a.frame.boxes_.texts(), std::vector<std::string>{"Invalid Report File Size!"});
    EXPECT_EQ(text_of(a.w().Combo1), "-1") << "the text stays as typed";
    EXPECT_EQ(a.w().focusWidget(), a.w().Combo1);
}

// A real Tab sends focus-out only within an active window, so the test activates it and waits
// before typing.
TEST(ConsoleGeneralAdmin, LeavingTheIntervalByTabRunsTheCheck) {
    SettingsFrame frame;
    frame.write_settings("");
    GeneralAdministration w(frame);
    w.show();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.Cbointerval->setFocus();
    w.Cbointerval->lineEdit()->selectAll();
    QTest::keyClicks(w.Cbointerval, QStringLiteral("5"));
    EXPECT_TRUE(w.modified()) << "typing into the box is an edit";
    QTest::keyClick(w.Cbointerval, Qt::Key_Tab);
    EXPECT_EQ(frame.boxes_.texts(), std::vector<std::string>{"Invalid Interval Selected!"});
    EXPECT_EQ(text_of(w.Cbointerval), "30");
}

// Blank input to the type list is refused and marks nothing. A type already listed is refused,
// ignoring case and outer blanks, and the box is cleared. Text with a comma is added trimmed, as a
// single row.
TEST(ConsoleGeneralAdmin, ListEditors) {
    Admin a("[General]\r\nAttachmentsNotAllowed=*.VBS,*.JS\r\nAdminEMailID=root@mail.example\r\n");
    auto& w = a.w();

    w.txtatttypes->setText(QStringLiteral("   "));
    QTest::mouseClick(w.Addexcludeid, Qt::LeftButton);
    EXPECT_EQ(a.frame.boxes_.texts(), std::vector<std::string>{"Nothing To Add!"});
    EXPECT_FALSE(w.modified());

    a.frame.boxes_.clear();
    w.txtatttypes->setText(QStringLiteral(" *.vbs "));
    QTest::mouseClick(w.Addexcludeid, Qt::LeftButton);
    EXPECT_EQ(a.frame.boxes_.texts(), std::vector<std::string>{"Type Already Exists!"});
    EXPECT_EQ(w.txtatttypes->text(), "");
    EXPECT_EQ(rows(w.lstatttypes), (std::vector<std::string>{"*.VBS", "*.JS"}));

    a.frame.boxes_.clear();
    w.txtatttypes->setText(QStringLiteral(" A.EXE,B.EXE "));
    QTest::mouseClick(w.Addexcludeid, Qt::LeftButton);
    EXPECT_TRUE(a.frame.boxes_.shown().empty());
    EXPECT_EQ(rows(w.lstatttypes), (std::vector<std::string>{"*.VBS", "*.JS", "A.EXE,B.EXE"}));
    EXPECT_TRUE(w.modified());
    EXPECT_EQ(a.frame.panel, "Modified");

    // This is the address delete button, so with no address selected it shows the address message.
    // The address list's duplicate check also ignores case.
    QTest::mouseClick(w.Cmddelid, Qt::LeftButton);
    EXPECT_EQ(a.frame.boxes_.texts(), std::vector<std::string>{"E-mail ID not selected!"});
    a.frame.boxes_.clear();
    w.lstatttypes->setCurrentRow(0);
    QTest::mouseClick(w.Delexcludeid, Qt::LeftButton);
    EXPECT_EQ(rows(w.lstatttypes), (std::vector<std::string>{"*.JS", "A.EXE,B.EXE"}));

    w.Txtadminid->setText(QStringLiteral("ROOT@mail.example"));
    QTest::mouseClick(w.Cmdaddid, Qt::LeftButton);
    EXPECT_EQ(a.frame.boxes_.texts(), std::vector<std::string>{"Mail Id Already Exists!"});
    QTest::mouseClick(w.Cmdremoveall, Qt::LeftButton);
    EXPECT_EQ(w.adminlist->count(), 0);

    // The save joins the rows with commas, so after a refresh the "A.EXE,B.EXE" row comes back as
    // two.
    ASSERT_TRUE(w.save());
    EXPECT_EQ(a.frame.get("General", "AttachmentsNotAllowed"), "*.JS,A.EXE,B.EXE");
    EXPECT_EQ(a.frame.get("General", "AdminEMailID"), "");
    w.refresh_click();
    EXPECT_EQ(rows(w.lstatttypes), (std::vector<std::string>{"*.JS", "A.EXE", "B.EXE"}))
        << "a row with a comma comes back as two rows";

    a.frame.boxes_.clear();
    // Both the selection and the current row are cleared, so the delete finds no type selected.
    w.lstatttypes->clearSelection();
    w.lstatttypes->setCurrentRow(-1);
    QTest::mouseClick(w.Delexcludeid, Qt::LeftButton);
    EXPECT_EQ(a.frame.boxes_.texts(), std::vector<std::string>{"Type Not Selected!"});
}

// Typing an address into its box does not mark the window. Typing an attachment name or a size, a
// click on a box or option, and a key on the download box all do, and each sets the panel text.
TEST(ConsoleGeneralAdmin, WhichEditsMarkTheWindowModified) {
    struct Case {
        const char* name;
        std::function<void(GeneralAdministration&)> edit;
        bool marks;
    };
    const Case cases[] = {
        {"typing an attachment name", [](auto& w) { type_into(w.txtatttypes, "*.SCR"); }, true},
        {"typing an address", [](auto& w) { type_into(w.Txtadminid, "a@b"); }, false},
        {"a click on a warning box",
         [](auto& w) { QTest::mouseClick(w.Chksender, Qt::LeftButton); }, true},
        {"a click on an action option",
         [](auto& w) { QTest::mouseClick(w.Optdisinf, Qt::LeftButton); }, true},
        {"a key typed on the download box",
         [](auto& w) { QTest::keyClick(w.Chkautodownload, Qt::Key_X); }, true},
        {"typing a size", [](auto& w) { QTest::keyClicks(w.Combo1, QStringLiteral("5")); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Admin a(data_file("rich.ini"));
        c.edit(a.w());
        EXPECT_EQ(a.w().modified(), c.marks);
        EXPECT_EQ(a.frame.panel, c.marks ? "Modified" : "");
    }
}

// Only unticking shows the note, with no icon and an Ok button. Ticking again shows nothing, and
// either click marks the window.
TEST(ConsoleGeneralAdmin, UntickingForegroundScanningShowsTheNote) {
    Admin a("[General]\r\nScanType=0\r\n");
    QTest::mouseClick(a.w().Chkforeground, Qt::LeftButton);
    ASSERT_EQ(a.frame.boxes_.shown().size(), 1u);
    EXPECT_EQ(a.frame.boxes_.shown()[0].box,
              (platform::qt::Box{Icon::None, "Quadrel",
                                 "Note: Pls check that the Anti-Virus installed on this Machine is "
                                 "enabled and it is set for auto-disinfection.",
                                 Button::Ok}));
    QTest::mouseClick(a.w().Chkforeground, Qt::LeftButton);
    EXPECT_EQ(a.frame.boxes_.shown().size(), 1u) << "ticking it shows nothing";
    EXPECT_TRUE(a.w().modified());
}

// The close question on each way out, hosted as the main window hosts it.
TEST(ConsoleGeneralAdmin, ClosingAsksWhileModifiedAndAFailedSaveKeepsTheWindow) {
    // Closing by the close box or by Exit asks the same three-button question. No closes without
    // writing, and Cancel keeps the window. Yes saves and closes unless the save is refused; then
    // the window stays open and modified. The click unticks QuarantineEveryFile, so a written file
    // reads 0 and an unwritten one keeps rich.ini's 1.
    struct Case {
        const char* name;
        Button answer;
        const char* size;  // a refused size makes the Yes fail
        bool exit_button;
        bool closed;
        bool written;
    };
    const Case cases[] = {
        {"close box, Yes", Button::Yes, "100", false, true, true},
        {"close box, No", Button::No, "100", false, true, false},
        {"close box, Cancel", Button::Cancel, "100", false, false, false},
        {"close box, Yes with a refused size", Button::Yes, "-1", false, false, false},
        {"Exit, Yes", Button::Yes, "100", true, true, true},
        {"Exit, No", Button::No, "100", true, true, false},
        {"Exit, Cancel", Button::Cancel, "100", true, false, false},
        {"Exit, Yes with a refused size", Button::Yes, "-1", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFrame frame;
        frame.write_settings(data_file("rich.ini"));
        QMdiArea area;
        // The sub-window takes the window and deletes it on close. w is therefore used after the
        // close only in the branch where the window stayed.
        auto* w = new GeneralAdministration(frame);
        QMdiSubWindow* sub = area.addSubWindow(w);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        // The QPointer goes null when the sub-window is deleted. Sending the deferred-delete
        // events makes the deletion from the close happen before the check.
        QPointer<QMdiSubWindow> alive(sub);
        area.show();
        w->Combo1->setEditText(QString::fromLatin1(c.size));
        QTest::mouseClick(w->Chkquarantinefile, Qt::LeftButton);
        frame.boxes_.add_answer(c.answer);
        if (c.exit_button)
            QTest::mouseClick(w->Cmdexit, Qt::LeftButton);
        else
            sub->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_GE(frame.boxes_.shown().size(), 1u);
        EXPECT_EQ(frame.boxes_.shown()[0].box,
                  (platform::qt::Box{Icon::Question, "Quadrel", "Do You Wish To Save Changes? ",
                                     Button::Yes | Button::No | Button::Cancel}));
        EXPECT_EQ(alive.isNull(), c.closed);
        EXPECT_EQ(frame.get("General", "QuarantineEveryFile"), c.written ? "0" : "1");
        if (!c.closed) {
            EXPECT_TRUE(w->modified());
            EXPECT_EQ(frame.panel, "Modified");
        }
        if (c.closed) {
            EXPECT_EQ(frame.boxes_.shown().size(), 1u) << "asked once";
        }
    }
}

// An unmodified window closes on Exit without a question and leaves the file byte for byte as it
// was.
TEST(ConsoleGeneralAdmin, ExitWithoutEditsAsksNothing) {
    SettingsFrame frame;
    frame.write_settings(data_file("rich.ini"));
    QMdiArea area;
    QPointer<QMdiSubWindow> sub = area.addSubWindow(new GeneralAdministration(frame));
    sub->setAttribute(Qt::WA_DeleteOnClose);
    area.show();
    QTest::mouseClick(sub->findChild<QPushButton*>("Cmdexit"), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sub.isNull());
    EXPECT_TRUE(frame.boxes_.shown().empty());
    EXPECT_EQ(frame.settings_text(), data_file("rich.ini"));
}

// The refresh question has only Yes and No. No reloads and drops the edit, so the box is ticked
// again from the stored 1. Yes saves then reloads, so the box reads the saved 0. A refused size
// keeps the edits and the window modified. An unmodified refresh asks nothing.
TEST(ConsoleGeneralAdmin, RefreshAsksWhileModified) {
    const struct {
        const char* name;
        Button answer;
        const char* size;
        bool reloaded;  // the edit is gone
        bool written;
    } cases[] = {
        {"No drops the edits", Button::No, "100", true, false},
        {"Yes saves, then reloads", Button::Yes, "100", true, true},
        {"Yes with a refused size keeps the edits", Button::Yes, "-1", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Admin a(data_file("rich.ini"));
        a.w().Combo1->setEditText(QString::fromLatin1(c.size));
        QTest::mouseClick(a.w().Chkquarantinefile, Qt::LeftButton);
        a.frame.boxes_.add_answer(c.answer);
        QTest::mouseClick(a.w().refresh_button, Qt::LeftButton);
        ASSERT_GE(a.frame.boxes_.shown().size(), 1u);
        EXPECT_EQ(a.frame.boxes_.shown()[0].box,
                  (platform::qt::Box{Icon::Question, "Quadrel", "Do You Wish To Save Changes?",
                                     Button::Yes | Button::No}));
        EXPECT_EQ(a.w().Chkquarantinefile->isChecked(), c.reloaded && !c.written);
        EXPECT_EQ(a.w().modified(), !c.reloaded);
        EXPECT_EQ(a.frame.get("General", "QuarantineEveryFile"), c.written ? "0" : "1");
    }
    Admin unmodified(data_file("rich.ini"));
    unmodified.w().refresh_click();
    EXPECT_TRUE(unmodified.frame.boxes_.shown().empty());
}

// The click blocks while the update window runs modally, so the timer is queued first. It reads
// the window's name and title and rejects it so the click returns. The No to the refresh question
// drops the edit before that window opens.
TEST(ConsoleGeneralAdmin, FtpConfigAsksTheRefreshQuestionFirstThenOpensTheUpdateWindow) {
    Admin a(data_file("rich.ini"));
    QTest::mouseClick(a.w().Chkquarantinefile, Qt::LeftButton);
    a.frame.boxes_.add_answer(Button::No);
    std::string opened;
    QTimer::singleShot(0, [&] {
        if (auto* proxy = qobject_cast<UpdateWindow*>(QApplication::activeModalWidget())) {
            opened = proxy->objectName().toStdString() + " " + proxy->windowTitle().toStdString();
            proxy->reject();
        }
    });
    QTest::mouseClick(a.w().cmdproxysettings, Qt::LeftButton);
    EXPECT_EQ(a.frame.boxes_.texts(), std::vector<std::string>{"Do You Wish To Save Changes?"});
    EXPECT_EQ(opened, "proxy Anti-Virus Update ");
    EXPECT_FALSE(a.w().modified());
    EXPECT_TRUE(a.w().Chkquarantinefile->isChecked()) << "the No of the question dropped the edit";
}

// Without download.exe in the frame's directory the button shows a message and starts nothing.
// With it, the program is started with its path as the only argument and the frame's directory as
// working directory. A start failure is shown with the launcher's error text appended.
TEST(ConsoleGeneralAdmin, UpdateNowStartsTheDownloaderWhenItIsThere) {
    Admin a("");
    QTest::mouseClick(a.w().CmdUpdatenow, Qt::LeftButton);
    EXPECT_EQ(a.frame.boxes_.texts(), std::vector<std::string>{"FTP downloader not found!"});
    EXPECT_TRUE(a.frame.launcher_.started.empty());

    a.frame.boxes_.clear();
    testing::write_file(a.frame.path("download.exe"), "");
    QTest::mouseClick(a.w().CmdUpdatenow, Qt::LeftButton);
    EXPECT_TRUE(a.frame.boxes_.shown().empty());
    ASSERT_EQ(a.frame.launcher_.started.size(), 1u);
    EXPECT_EQ(a.frame.launcher_.started[0], std::vector<std::string>{a.frame.path("download.exe")});
    EXPECT_EQ(a.frame.launcher_.working_directories[0], a.frame.dir());

    a.frame.launcher_.failure = platform::Error{EACCES, "cannot start: Permission denied"};
    QTest::mouseClick(a.w().CmdUpdatenow, Qt::LeftButton);
    EXPECT_EQ(a.frame.boxes_.texts(),
              std::vector<std::string>{
                  "FTP downloader could not be started: cannot start: Permission denied"});
}

// The picker answers are used in order, one per click. Each request carries the picker's object
// name and the box's current text, even when that directory no longer exists. Cancel leaves the
// box, and choosing the directory already shown marks nothing.
TEST(ConsoleGeneralAdmin, PathPickersFillTheirBoxes) {
    Admin a("[General]\r\nQuarantineDirectory=/gone/Quarant\r\nReportDirectory=/opt/log\r\n");
    a.frame.path_answers = {std::string("/srv/quarantine"), std::nullopt, std::string("/opt/log")};
    QTest::mouseClick(a.w().quarantine_picker, Qt::LeftButton);
    EXPECT_EQ(a.w().Txtqpath->text(), "/srv/quarantine");
    EXPECT_TRUE(a.w().modified());
    // discard clears the modified mark but not the box text, so the save below still writes the
    // picked quarantine directory.
    a.w().discard();
    QTest::mouseClick(a.w().report_picker, Qt::LeftButton);  // Cancel
    QTest::mouseClick(a.w().report_picker, Qt::LeftButton);  // the same directory
    EXPECT_EQ(a.w().Txtreppath->text(), "/opt/log");
    EXPECT_FALSE(a.w().modified());
    EXPECT_EQ(a.frame.path_requests,
              (std::vector<testing::PathRequest>{{"frmselectpath", "/gone/Quarant"},
                                                 {"frmselectpath1", "/opt/log"},
                                                 {"frmselectpath1", "/opt/log"}}));
    ASSERT_TRUE(a.w().save());
    EXPECT_EQ(a.frame.get("General", "QuarantineDirectory"), "/srv/quarantine");
}

// A failed write makes save return false, shows one message beginning with the fixed text, and
// keeps the window modified.
TEST(ConsoleGeneralAdmin, AFailedWriteIsReportedAndKeepsTheWindowModified) {
    Admin a(data_file("rich.ini"));
    QTest::mouseClick(a.w().Chkquarantinefile, Qt::LeftButton);
    // A directory in the settings file's place cannot be written.
    fs::remove(a.frame.settings());
    fs::create_directory(a.frame.settings());
    EXPECT_FALSE(a.w().save());
    ASSERT_EQ(a.frame.boxes_.shown().size(), 1u);
    EXPECT_EQ(a.frame.boxes_.texts()[0].rfind("The settings could not be saved: ", 0), 0u)
        << a.frame.boxes_.texts()[0];
    EXPECT_TRUE(a.w().modified());
}

}  // namespace
}  // namespace console
