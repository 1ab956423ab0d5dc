// The Content Control window cctrl: a settings window inside the main window for phrase
// checking, the phrase list with the action the engine takes on a mail holding a phrase, and the
// sender's content-warning text. Its values and writes are content_control_form.h, the grid's
// rules phrase_grid.h; this is the widgets and their handlers.
#pragma once

#include <QWidget>
#include <optional>
#include <string_view>

#include "console/content_control_form.h"
#include "console/modified_window.h"
#include "console/phrase_grid.h"
#include "console/text_box_file.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMdiSubWindow;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTableView;

namespace console {

class ContentControl : public ModifiedWindow {
    Q_OBJECT
public:
    ContentControl(ConsoleFrame& frame, QWidget* parent = nullptr);

    // The values the window would save.
    ContentForm form() const;
    PhraseGrid& grid() { return *grid_; }
    // The grid's selected row r (0 for the header or no selection).
    int selected_row() const;

    // The window's operations and handlers.
    void initialisegrid();
    void readdetails();
    bool savedetails() override;
    void Form_Activate();
    void cmdaddphrase_Click();
    void Cmddeletephrase_Click();
    void Cmdremoveall_Click();
    void phrasegrid_DblClick();
    void Txtphrase_Change();
    void Chkcctrl_Click();
    void Chkcontentmsg_Click();
    void Cmdimportcmsg_Click();
    void CmdSave_Click();
    void refresh_click();
    void exit_click();

    // The controls, by their names.
    QGroupBox* phrases_frame;
    QCheckBox* Chkcctrl;
    QLabel* phrase_caption;
    QLineEdit* Txtphrase;
    QPushButton* cmdaddphrase;
    QPushButton* Cmddeletephrase;
    QPushButton* Cmdremoveall;
    QGroupBox* action_frame;
    QRadioButton* Optquarant;
    QRadioButton* Optdelete;
    QRadioButton* Optforward;
    QTableView* phrasegrid;
    QGroupBox* warning_frame;
    QCheckBox* Chkcontentmsg;
    QPlainTextEdit* txtcontentmsg;
    QPushButton* Cmdimportcmsg;
    QPushButton* CmdSave;
    QPushButton* refresh_button;
    QPushButton* exit_button;

protected:
    bool event(QEvent* event) override;

private:
    void build();
    void connect_handlers();
    void follow_activation();
    void sub_window_activated(QMdiSubWindow* active);
    void enable_phrase_controls(bool on);
    void enable_warning_controls(bool on);
    void enable_options(bool on);
    std::optional<PhraseAction> selected_action() const;
    void select_options(const PhraseMarks& marks);
    void select_first_row();
    void grid_changed();

    PhraseGrid* grid_;
    TextBoxFile warning_;
    // phrases.txt could not be read: it is written again only once the grid changes.
    bool phrases_held_back_ = false;
    bool phrases_changed_ = false;
};

}  // namespace console
