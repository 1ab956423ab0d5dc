// The Messages window message: a settings window inside the main window for the disclaimer the
// engine adds to mail going out and the text of the virus warning to the mail sender. Its values
// and writes are messages_window_form.h; this is the widgets and their handlers.
#pragma once

#include "console/messages_window_form.h"
#include "console/modified_window.h"
#include "console/text_box_file.h"

class QCheckBox;
class QGroupBox;
class QPlainTextEdit;
class QPushButton;

namespace console {

class MessagesWindow : public ModifiedWindow {
    Q_OBJECT
public:
    MessagesWindow(ConsoleFrame& frame, QWidget* parent = nullptr);

    // The values the window would save.
    MessagesForm form() const;

    // The window's operations and handlers.
    void readdetails();
    bool savedetails() override;
    void Chkdisclaimer_Click();
    void Chkvirusmsg_Click();
    void cmdimportdmsg_Click();
    void Cmdimportvmsg_Click();
    void CmdSave_Click();
    void refresh_click();
    void exit_click();

    // The controls, by their names.
    QGroupBox* disclaimer_frame;
    QCheckBox* Chkdisclaimer;
    QPlainTextEdit* txtdisclaimer;
    QPushButton* cmdimportdmsg;
    QGroupBox* virus_message_frame;
    QCheckBox* Chkvirusmsg;
    QPlainTextEdit* txtvirusmsg;
    QPushButton* Cmdimportvmsg;
    QPushButton* CmdSave;
    QPushButton* refresh_button;
    QPushButton* exit_button;

private:
    // One text with its switch, its box and its import button.
    struct TextPanel {
        QCheckBox* check;
        QPlainTextEdit* box;
        QPushButton* import;
        TextBoxFile file;
    };

    void build();
    void connect_handlers();
    void show_panel(TextPanel& panel, bool on, std::optional<std::string> text);
    void switch_clicked(TextPanel& panel);

    TextPanel disclaimer_{};
    TextPanel virus_{};
};

}  // namespace console
