// The Content Control window over a real program directory, opened from the main window's menu
// under the offscreen platform: a rich fixture saved untouched, the phrase list's lines as the
// grid reads and writes them, the grid's commands with the modified flag after each step, the
// switches, the import through the file picker, Refresh, and writes and reads that fail.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/resource.h>

#include "console/content_control.h"
#include "console/phrase_grid.h"
#include "console/tests/console_dir.h"
#include "console/tests/menu_windows.h"
#include "platform/qt/text.h"

namespace console::testing {
namespace {

namespace fs = std::filesystem;
using platform::qt::Button;

// Every byte from 0x80 to 0x9F, the five that Windows-1252 leaves undefined among them.
std::string high_bytes() {
    std::string out;
    for (int c = 0x80; c <= 0x9F; ++c) out += static_cast<char>(c);
    return out;
}

// The grid's data rows, each as its five cells joined by '|'.
std::vector<std::string> grid_rows(const PhraseGrid& grid) {
    std::vector<std::string> out;
    for (int row = 1; row < grid.rows(); ++row) {
        std::string line;
        for (int col = 0; col < kPhraseColumns; ++col)
            line += (col ? "|" : "") + grid.TextMatrix(row, col);
        out.push_back(line);
    }
    return out;
}

class ContentControlTest : public MenuWindows {
protected:
    ContentControl& open() {
        return MenuWindows::open<ContentControl>("mnucctrl", WindowKind::ContentControl);
    }

    static void type(QLineEdit* box, const std::string& text) {
        box->clear();
        QTest::keyClicks(box, QString::fromStdString(text));
    }
    static void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

    static QPoint row_point(ContentControl& w, int row) {
        return w.phrasegrid->visualRect(w.grid().index(row - 1, kPhraseColumn)).center();
    }
    static void select_row(ContentControl& w, int row) {
        QTest::mouseClick(w.phrasegrid->viewport(), Qt::LeftButton, {}, row_point(w, row));
    }
    static void double_click_row(ContentControl& w, int row) {
        select_row(w, row);
        QTest::mouseDClick(w.phrasegrid->viewport(), Qt::LeftButton, {}, row_point(w, row));
    }
    // Types the phrase, selects the option (when one is given) and clicks "Add ".
    static void add(ContentControl& w, const std::string& phrase, QRadioButton* option) {
        type(w.Txtphrase, phrase);
        if (option) click(option);
        click(w.cmdaddphrase);
    }
};

TEST_F(ContentControlTest, RichFixtureSavedUntouchedChangesOnlyThePhraseLinesAndTheSwitches) {
    // The set-up and the engine spell the files in lower case; the window finds them so.
    const std::string warning =
        "Dear %S,\r\n" + high_bytes() + "\r\nlone LF\nlone CR\rno-break\xA0space\r\n\r\nend";
    write("conwarn.snd", warning);
    fs::permissions(path("conwarn.snd"), fs::perms(0640));
    write("phrases.txt",
          "  free money ,0,0,1\r\n"
          "cash,1,0,0\n"
          "no comma here\r\n"
          "nothing after,\r\n"
          ",1,0,0\r\n"
          "\r\n"
          "several,1,1,0\r"
          "odd fields, 1 ,x\r\n"
          "\tTabbed\t,0,0,1\r\n"
          "Caf\xE9 \x80uro,0,1,0\r\n"
          "last line without end,0,1,0");
    const std::string rest = "ContentControlEnabled= 1 \r\nCustomcontentMessageEnabled=yes\r\n"
                             "Other=kept as it is\r\n[ContentWarningToSender]\r\nEnabled=1\r\n";
    write_settings(rest);

    ContentControl& w = open();
    EXPECT_FALSE(w.modified());
    EXPECT_EQ(main().panel_text(1), QString());
    EXPECT_TRUE(w.Chkcctrl->isChecked());
    EXPECT_TRUE(w.Txtphrase->isEnabled());
    EXPECT_FALSE(w.Chkcontentmsg->isChecked()) << "only \"1\" ticks";
    EXPECT_FALSE(w.txtcontentmsg->isEnabled());
    EXPECT_EQ(grid_rows(w.grid()), (std::vector<std::string>{
                                       "1| free money |||    x",
                                       "2| cash|     x||",
                                       "3| several|     x|   x|",
                                       "4| odd fields|     x||",
                                       "5| Tabbed\t|||    x",
                                       "6| Caf\xE9 \x80uro||   x|",
                                       "7| last line without end||   x|",
                                   }));

    click(w.CmdSave);
    EXPECT_EQ(shown(), std::vector<std::string>{});
    EXPECT_FALSE(w.modified());
    EXPECT_EQ(visible(read("conwarn.snd")), visible(warning));
    EXPECT_EQ(fs::status(path("conwarn.snd")).permissions(), fs::perms(0640));
    EXPECT_EQ(visible(read("phrases.txt")),
              visible("free money,0,0,1\r\ncash,1,0,0\r\nseveral,1,1,0\r\nodd fields,1,0,0\r\n"
                      "Tabbed,0,0,1\r\nCaf\xE9 \x80uro,0,1,0\r\nlast line without end,0,1,0\r\n"));
    EXPECT_EQ(settings_text(),
              settings_head() + replace_all(replace_all(rest, "= 1 ", "=1"), "=yes", "=0"));
    EXPECT_EQ(names(), (std::vector<std::string>{"conwarn.snd", "phrases.txt", "varnholt.ini"}))
        << "written in place of the old files, no temporary file left";
}

TEST_F(ContentControlTest, MissingFilesAreSavedAsAnEmptyWarningAndAnEmptyList) {
    ContentControl& w = open();
    EXPECT_EQ(grid_rows(w.grid()), std::vector<std::string>{"||||"});
    EXPECT_FALSE(w.Txtphrase->isEnabled()) << "a missing switch is off";
    click(w.CmdSave);
    EXPECT_EQ(names(), (std::vector<std::string>{"CONWARN.SND", "phrases.txt", "varnholt.ini"}));
    EXPECT_EQ(read("CONWARN.SND"), "");
    EXPECT_EQ(read("phrases.txt"), "");
    EXPECT_EQ(settings_text(),
              settings_head() + "ContentControlEnabled=0\r\nCustomcontentMessageEnabled=0\r\n");
}

TEST(PhraseGrid, EachLineIsReadAsTheGridShowsItAndWrittenBackRebuilt) {
    const struct {
        std::string line;
        std::string row;    // the row the line fills, "" when it is skipped
        std::string saved;  // the line savephrases writes for that row
    } cases[] = {
        {"cash,1,0,0", "1| cash|     x||", "cash,1,0,0\r\n"},
        {"two words,0,1,0", "1| two words||   x|", "two words,0,1,0\r\n"},
        {"  padded  ,0,0,1  ", "1| padded  |||    x", "padded,0,0,1\r\n"},
        {"all,1,1,1", "1| all|     x|   x|    x", "all,1,1,1\r\n"},
        {"none,0,0,0", "1| none|||", "none,0,0,0\r\n"},
        {"blank fields, 1 , 1 ,0", "1| blank fields|     x|   x|", "blank fields,1,1,0\r\n"},
        {"short,1", "1| short|     x||", "short,1,0,0\r\n"},
        {"long field,11,0,0", "1| long field|||", "long field,0,0,0\r\n"},
        {"extra,0,0,1,1", "1| extra|||    x", "extra,0,0,1\r\n"},
        {"\"quoted words\",0,1,0", "1| \"quoted words\"||   x|", "\"quoted words\",0,1,0\r\n"},
        {"no comma", "", ""},
        {"nothing after,", "", ""},
        {",1,0,0", "", ""},
        {"   ,0,1,0", "", ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.line);
        PhraseGrid grid;
        grid.initialisegrid();
        grid.read_phrases(k.line + "\r\n");
        EXPECT_EQ(grid_rows(grid), std::vector<std::string>{k.row.empty() ? "||||" : k.row});
        EXPECT_EQ(grid.phrases_text(), k.saved);
    }
}

TEST_F(ContentControlTest, GridCommandsWithTheModifiedFlagAfterEachStep) {
    write("phrases.txt", "beta,1,1,0\r\nalpha,0,0,0\r\n");
    write_settings("ContentControlEnabled=1\r\n");
    ContentControl& w = open();
    const std::string long_phrase(kMaxPhraseLength + 1, 'p');

    const struct {
        const char* what;
        std::function<void(ContentControl&)> act;
        std::vector<Button> answers;
        std::vector<std::string> boxes;
        std::vector<std::string> rows;
        bool modified;
        std::string phrase_box;  // Txtphrase afterwards
    } steps[] = {
        {"double click on a row with several marks",
         [](auto& w) { double_click_row(w, 1); }, {}, {},
         {"1| alpha|||"}, true, "beta"},
        {"only the last marked action is selected; added again, it has that action alone",
         [](auto& w) {
             EXPECT_FALSE(w.Optquarant->isChecked());
             EXPECT_TRUE(w.Optdelete->isChecked());
             EXPECT_FALSE(w.Optforward->isChecked());
             click(w.cmdaddphrase);
         },
         {}, {}, {"1| alpha|||", "2| beta||   x|"}, true, ""},
        {"save", [](auto& w) { click(w.CmdSave); }, {}, {},
         {"1| alpha|||", "2| beta||   x|"}, false, ""},
        {"a phrase with blanks around it is added trimmed",
         [](auto& w) { add(w, "  Gamma  ", w.Optquarant); }, {}, {},
         {"1| alpha|||", "2| beta||   x|", "3| Gamma|     x||"}, true, ""},
        {"save", [](auto& w) { click(w.CmdSave); }, {}, {},
         {"1| alpha|||", "2| beta||   x|", "3| Gamma|     x||"}, false, ""},
        {"the same phrase in other letter case", [](auto& w) { add(w, "gAMMA", w.Optforward); },
         {}, {"!Phrase already exists!"},
         {"1| alpha|||", "2| beta||   x|", "3| Gamma|     x||"}, false, "gAMMA"},
        {"a comma is refused", [](auto& w) { add(w, "free,money", w.Optdelete); },
         {}, {"!A phrase cannot contain a comma!"},
         {"1| alpha|||", "2| beta||   x|", "3| Gamma|     x||"}, false, "free,money"},
        {"a phrase the engine could not read whole is refused",
         [&long_phrase](auto& w) { add(w, long_phrase, w.Optdelete); },
         {}, {"!Phrase too long! A phrase can have up to 1994 characters."},
         {"1| alpha|||", "2| beta||   x|", "3| Gamma|     x||"}, false, long_phrase},
        {"only blanks", [](auto& w) { add(w, "   ", nullptr); }, {}, {"!Nothing to add!"},
         {"1| alpha|||", "2| beta||   x|", "3| Gamma|     x||"}, false, ""},
        {"double click on a row without marks selects no action",
         [](auto& w) { double_click_row(w, 1); }, {}, {},
         {"1| beta||   x|", "2| Gamma|     x||"}, true, "alpha"},
        {"save", [](auto& w) { click(w.CmdSave); }, {}, {},
         {"1| beta||   x|", "2| Gamma|     x||"}, false, "alpha"},
        {"no action selected", [](auto& w) { click(w.cmdaddphrase); }, {},
         {"!No action for phrase selected!"}, {"1| beta||   x|", "2| Gamma|     x||"}, false,
         "alpha"},
        {"delete answered No", [](auto& w) {
             select_row(w, 2);
             click(w.Cmddeletephrase);
         },
         {Button::No}, {"?Do you wish to delete the phrase  Gamma ?"},
         {"1| beta||   x|", "2| Gamma|     x||"}, false, "alpha"},
        {"delete answered Yes", [](auto& w) {
             select_row(w, 2);
             click(w.Cmddeletephrase);
         },
         {Button::Yes}, {"?Do you wish to delete the phrase  Gamma ?"},
         {"1| beta||   x|"}, true, "alpha"},
        {"save", [](auto& w) { click(w.CmdSave); }, {}, {}, {"1| beta||   x|"}, false, "alpha"},
        {"delete of the only row empties it", [](auto& w) {
             select_row(w, 1);
             click(w.Cmddeletephrase);
         },
         {Button::Yes}, {"?Do you wish to delete the phrase  beta ?"}, {"||||"}, true, "alpha"},
        {"save", [](auto& w) { click(w.CmdSave); }, {}, {}, {"||||"}, false, "alpha"},
        {"delete of the only row while it is free", [](auto& w) { click(w.Cmddeletephrase); },
         {}, {"!Nothing to delete!"}, {"||||"}, false, "alpha"},
        {"remove all while row 1 is free asks nothing", [](auto& w) { click(w.Cmdremoveall); },
         {}, {}, {"||||"}, false, "alpha"},
        {"double click on the only free row", [](auto& w) { double_click_row(w, 1); }, {}, {},
         {"||||"}, true, ""},
        {"three phrases fill the free row, then new rows",
         [](auto& w) {
             add(w, "one", w.Optforward);
             add(w, "two", w.Optforward);
             add(w, "three", w.Optforward);
             click(w.CmdSave);
         },
         {}, {}, {"1| one|||    x", "2| two|||    x", "3| three|||    x"}, false, ""},
        {"refresh over a shorter list keeps the rows, free at the bottom",
         [this](auto& w) {
             write("phrases.txt", "four,0,1,0\r\n");
             click(w.refresh_button);
         },
         {}, {}, {"1| four||   x|", "||||", "||||"}, false, ""},
        {"delete of a free row among several", [](auto& w) {
             select_row(w, 2);
             click(w.Cmddeletephrase);
         },
         {}, {"!Phrase not selected!"}, {"1| four||   x|", "||||", "||||"}, false, ""},
        {"double click on a free row at the bottom removes it",
         [](auto& w) { double_click_row(w, 3); }, {}, {}, {"1| four||   x|", "||||"}, true, ""},
        {"remove all", [](auto& w) { click(w.Cmdremoveall); }, {Button::Yes},
         {"?Do you wish to delete all the phrases ?"}, {"||||"}, true, ""},
        {"save", [](auto& w) { click(w.CmdSave); }, {}, {}, {"||||"}, false, ""},
    };
    for (const auto& k : steps) {
        SCOPED_TRACE(k.what);
        boxes_.clear();
        answer(k.answers);
        k.act(w);
        EXPECT_EQ(shown(), k.boxes);
        EXPECT_EQ(grid_rows(w.grid()), k.rows);
        EXPECT_EQ(w.modified(), k.modified);
        EXPECT_EQ(main().panel_text(1).toStdString(), k.modified ? "Modified" : "");
        EXPECT_EQ(platform::qt::from_qstring(w.Txtphrase->text()), k.phrase_box);
    }
    EXPECT_EQ(read("phrases.txt"), "");
}

TEST_F(ContentControlTest, EveryActivationSelectsForward) {
    write_settings("ContentControlEnabled=1\r\n");
    ContentControl& w = open();
    EXPECT_TRUE(w.Optforward->isChecked());
    type(w.Txtphrase, "offer");
    click(w.Optquarant);
    EXPECT_FALSE(w.Optforward->isChecked());
    trigger("mnucompression");
    trigger("mnucctrl");
    EXPECT_TRUE(w.Optforward->isChecked());
    EXPECT_FALSE(w.Optquarant->isChecked());
}

TEST_F(ContentControlTest, TheSwitchesEnableTheirControls) {
    const struct {
        std::optional<std::string> checking, warning;  // stored values, nothing: no key
        bool phrases_on, warning_on;
    } cases[] = {
        {"1", "1", true, true},
        {" 1 ", "0", true, false},
        {"yes", std::nullopt, false, false},
        {std::nullopt, "1", false, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.checking.value_or("(none)") + " / " + k.warning.value_or("(none)"));
        std::string rest;
        if (k.checking) rest += "ContentControlEnabled=" + *k.checking + "\r\n";
        if (k.warning) rest += "CustomcontentMessageEnabled=" + *k.warning + "\r\n";
        write_settings(rest);
        main_.reset();
        ContentControl& w = open();
        for (QWidget* c : std::initializer_list<QWidget*>{w.Txtphrase, w.phrasegrid, w.cmdaddphrase,
                                                          w.Cmddeletephrase, w.Cmdremoveall})
            EXPECT_EQ(c->isEnabled(), k.phrases_on) << c->objectName().toStdString();
        EXPECT_EQ(w.txtcontentmsg->isEnabled(), k.warning_on);
        EXPECT_EQ(w.Cmdimportcmsg->isEnabled(), k.warning_on);
        // The options follow the phrase box alone.
        for (QRadioButton* o : {w.Optquarant, w.Optdelete, w.Optforward})
            EXPECT_FALSE(o->isEnabled());
        w.Txtphrase->setText(QStringLiteral("  "));
        EXPECT_FALSE(w.Optdelete->isEnabled());
        w.Txtphrase->setText(QStringLiteral(" x "));
        EXPECT_TRUE(w.Optdelete->isEnabled());
        EXPECT_FALSE(w.modified()) << "typing a phrase is no change yet";

        click_check_box(w.Chkcctrl);
        EXPECT_EQ(w.Txtphrase->isEnabled(), !k.phrases_on);
        EXPECT_TRUE(w.Optdelete->isEnabled()) << "the options are not touched";
        EXPECT_TRUE(w.modified());
        w.discard();
        click_check_box(w.Chkcontentmsg);
        EXPECT_EQ(w.txtcontentmsg->isEnabled(), !k.warning_on);
        EXPECT_TRUE(w.modified());
        w.discard();
    }
}

TEST_F(ContentControlTest, TheWarningTextIsImportedThroughTheFilePicker) {
    write("conwarn.snd", "old text\r\n");
    write_settings("CustomcontentMessageEnabled=1\r\n");
    const std::string imported = "Imported\nwith \x80 and " + high_bytes() + "\r\n";
    write("import.txt", imported);
    ContentControl& w = open();

    answer_picker({PickerAnswer::Cancel});
    click(w.Cmdimportcmsg);
    answer_picker({PickerAnswer::OkWithoutFile});
    click(w.Cmdimportcmsg);
    EXPECT_EQ(w.txtcontentmsg->toPlainText(), QStringLiteral("old text\n"));
    EXPECT_FALSE(w.modified()) << "a cancelled picker or one without a file changes nothing";

    answer_picker({PickerAnswer::Pick, path("import.txt")});
    click(w.Cmdimportcmsg);
    EXPECT_EQ(picker_patterns_, (std::vector<std::string>{"*.txt", "*.txt", "*.txt"}));
    EXPECT_TRUE(w.modified());
    click(w.CmdSave);
    EXPECT_EQ(visible(read("conwarn.snd")), visible(imported));
    EXPECT_EQ(shown(), std::vector<std::string>{});
}

TEST_F(ContentControlTest, TypedWarningTextIsSavedWithCrLfBetweenItsLines) {
    write_settings("CustomcontentMessageEnabled=1\r\n");
    write("conwarn.snd", "first\nsecond");
    ContentControl& w = open();
    w.txtcontentmsg->moveCursor(QTextCursor::End);
    QTest::keyClick(w.txtcontentmsg, Qt::Key_Return);
    QTest::keyClicks(w.txtcontentmsg, QStringLiteral("third "));
    QTest::sendKeyEvent(QTest::Click, w.txtcontentmsg, Qt::Key_unknown,
                        QString::fromUtf8("\xE2\x82\xAC"), Qt::NoModifier);
    EXPECT_TRUE(w.modified());
    click(w.CmdSave);
    EXPECT_EQ(visible(read("conwarn.snd")), visible("first\r\nsecond\r\nthird \x80"));
}

// Enter in the phrase box does what Add does; Escape does what Exit does, with its question
// while the window holds changes.
TEST_F(ContentControlTest, EnterInThePhraseBoxAddsAndEscapeExits) {
    write("phrases.txt", "kept,0,1,0\r\n");
    write_settings("ContentControlEnabled=1\r\n");
    ContentControl& w = open();
    type(w.Txtphrase, "entered");
    click(w.Optquarant);
    QTest::keyClick(w.Txtphrase, Qt::Key_Return);
    EXPECT_EQ(grid_rows(w.grid()),
              (std::vector<std::string>{"1| kept||   x|", "2| entered|     x||"}));
    EXPECT_EQ(w.Txtphrase->text(), "");
    EXPECT_TRUE(w.modified());
    EXPECT_EQ(shown(), std::vector<std::string>{});

    answer({Button::Cancel});
    w.Txtphrase->setFocus();
    QTest::keyClick(w.Txtphrase, Qt::Key_Escape);
    EXPECT_EQ(shown(), std::vector<std::string>{"?Do you wish to save changes? "});
    EXPECT_TRUE(is_open(WindowKind::ContentControl)) << "Cancel keeps it open";

    boxes_.clear();
    answer({Button::No});
    QTest::keyClick(w.phrasegrid, Qt::Key_Escape);
    EXPECT_EQ(shown(), std::vector<std::string>{"?Do you wish to save changes? "});
    QApplication::processEvents();
    EXPECT_FALSE(is_open(WindowKind::ContentControl)) << "No closes it";
    EXPECT_EQ(read("phrases.txt"), "kept,0,1,0\r\n");
}

TEST_F(ContentControlTest, RefreshAsksWhileModifiedAndReadsBack) {
    write("phrases.txt", "kept,0,1,0\r\n");
    write_settings("ContentControlEnabled=1\r\n");
    ContentControl& w = open();
    const struct {
        Button answer;
        std::vector<std::string> rows;
        std::string file;
    } cases[] = {
        {Button::No, {"1| kept||   x|", "||||"}, "kept,0,1,0\r\n"},
        {Button::Yes, {"1| kept||   x|", "2| added|||    x"}, "kept,0,1,0\r\nadded,0,0,1\r\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(platform::qt::button_name(k.answer));
        boxes_.clear();
        add(w, "added", w.Optforward);
        answer({k.answer});
        click(w.refresh_button);
        EXPECT_EQ(shown(), std::vector<std::string>{"?Do you wish to save changes?"});
        EXPECT_EQ(grid_rows(w.grid()), k.rows);
        EXPECT_EQ(read("phrases.txt"), k.file);
        EXPECT_FALSE(w.modified());
    }
    boxes_.clear();
    click(w.refresh_button);
    EXPECT_EQ(shown(), std::vector<std::string>{}) << "no question without changes";
}

// Files larger than this cannot be written while the limit holds.
constexpr rlim_t kSmallFileLimit = 16;

// A file-size limit for the process while it lives, so that a write fails as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small{bytes, old_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, previous_handler_);
    }

private:
    rlimit old_{};
    void (*previous_handler_)(int) = nullptr;
};

TEST_F(ContentControlTest, AFailedWriteKeepsTheOldFileTheFlagAndTheWindow) {
    const std::string old_warning = "the old warning\r\n";
    write("conwarn.snd", old_warning);
    write("phrases.txt", "old,1,0,0\r\n");
    write_settings("ContentControlEnabled=1\r\nCustomcontentMessageEnabled=1\r\n");
    ContentControl& w = open();
    w.txtcontentmsg->setPlainText(QStringLiteral("a new warning that is longer than the limit"));
    add(w, "new", w.Optdelete);
    const std::string settings_before = settings_text();
    {
        FileSizeLimit limit(kSmallFileLimit);
        answer({Button::Yes});
        click(w.exit_button);
    }
    const auto boxes = shown();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "?Do you wish to save changes? ");
    const std::string failure =
        "!The changes could not be saved: cannot write " + path("conwarn.snd");
    EXPECT_EQ(boxes[1].rfind(failure, 0), 0u) << boxes[1];
    EXPECT_TRUE(is_open(WindowKind::ContentControl));
    EXPECT_TRUE(w.modified());
    EXPECT_EQ(main().panel_text(1).toStdString(), "Modified");
    EXPECT_EQ(read("conwarn.snd"), old_warning);
    EXPECT_EQ(read("phrases.txt"), "old,1,0,0\r\n") << "the writes stop at the first failure";
    EXPECT_EQ(settings_text(), settings_before);
    EXPECT_EQ(names(), (std::vector<std::string>{"conwarn.snd", "phrases.txt", "varnholt.ini"}));

    boxes_.clear();
    click(w.CmdSave);
    EXPECT_EQ(shown(), std::vector<std::string>{});
    EXPECT_EQ(read("phrases.txt"), "old,1,0,0\r\nnew,0,1,0\r\n");
}

TEST_F(ContentControlTest, AFileThatCannotBeReadIsReportedAndLeftAlone) {
    fs::create_directory(path("phrases.txt"));
    write("conwarn.snd", "warning\r\n");
    write_settings("ContentControlEnabled=1\r\n");
    ContentControl& w = open();
    const auto boxes = shown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("!A file could not be read and is left as it is until its contents "
                             "are changed here: cannot read " + path("phrases.txt"), 0), 0u)
        << boxes[0];
    EXPECT_EQ(grid_rows(w.grid()), std::vector<std::string>{"||||"});
    click(w.CmdSave);
    EXPECT_EQ(shown().size(), 1u) << "the save leaves the unread list alone";
    EXPECT_TRUE(fs::is_directory(path("phrases.txt")));
    EXPECT_FALSE(w.modified());
}

}  // namespace
}  // namespace console::testing
