/*
 * Builds the Messages settings window, with two panels (each a switch, a text box and an import
 * button) and a row of Save, Refresh and Exit buttons. The constructor creates the widgets, binds
 * each panel's widgets and a TextBoxFile over its box into a TextPanel, connects the handlers,
 * then loads the values. readdetails fills both panels from load_messages and clears the modified
 * flag; savedetails checks that both box texts can be stored before save_messages writes form().
 * Clicking a switch enables or disables its panel's box and import button and sets the flag.
 */
#include "console/messages_window.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/stored_text.h"
#include "console/window_body.h"
#include "console/text_box_file.h"
#include "platform/qt/text.h"

namespace console {

namespace {

// Client area of the window, pixels.
constexpr int kClientWidth = 7800 / 15;
constexpr int kClientHeight = 7200 / 15;

// The switch and import button share the top row and the text box spans both columns below; the
// layout is installed on the frame, so the frame holds all three widgets.
QGroupBox* panel_frame(const char* name, const char* caption, QCheckBox* check, QPlainTextEdit* box,
                       QPushButton* import) {
    auto* frame = named_control(new QGroupBox(QString::fromLatin1(caption)), name);
    auto* layout = new QGridLayout(frame);
    layout->addWidget(check, 0, 0);
    layout->addWidget(import, 0, 1);
    layout->addWidget(box, 1, 0, 1, 2);
    return frame;
}

}  // namespace

MessagesWindow::MessagesWindow(ConsoleFrame& frame, QWidget* parent)
    : ModifiedWindow(frame, parent) {
    setObjectName(QStringLiteral("message"));
    setWindowTitle(platform::qt::to_qstring(messages_texts::kCaption));
    build();
    // The panels are bound only after build() has created the widgets they point to.
    disclaimer_ = {Chkdisclaimer, txtdisclaimer, cmdimportdmsg, TextBoxFile(txtdisclaimer)};
    virus_ = {Chkvirusmsg, txtvirusmsg, Cmdimportvmsg, TextBoxFile(txtvirusmsg)};
    // Runs after the panels are bound, since watch_text_box is given the panels' boxes.
    connect_handlers();
    // Loading comes last because show_panel works through each panel's file, which exists only
    // once the panels are bound.
    readdetails();
}

void MessagesWindow::build() {
    Chkdisclaimer =
        named_control(new QCheckBox(QStringLiteral("Add Disclaimer To Out Bound Mails")),
                      "Chkdisclaimer", "Enable/Disable Disclaimer ");
    txtdisclaimer = scrolled_text_box("txtdisclaimer");
    cmdimportdmsg = named_control(new QPushButton(QStringLiteral("...")), "cmdimportdmsg");
    disclaimer_frame =
        panel_frame("Frame1", "Disclaimer", Chkdisclaimer, txtdisclaimer, cmdimportdmsg);

    Chkvirusmsg =
        named_control(new QCheckBox(QStringLiteral("Enable Customised Virus Message To Sender")),
                      "Chkvirusmsg", "Enable/Disable Customised Virus Warning Message ");
    txtvirusmsg = scrolled_text_box("txtvirusmsg");
    Cmdimportvmsg = named_control(new QPushButton(QStringLiteral("...")), "Cmdimportvmsg");
    virus_message_frame =
        panel_frame("Frame2", "Customised Virus Message", Chkvirusmsg, txtvirusmsg, Cmdimportvmsg);

    CmdSave = named_control(new QPushButton(QStringLiteral("&Save")), "CmdSave",
                            "Save Configuration Details");
    refresh_button = named_control(new QPushButton(QStringLiteral("&Refresh")), "Command1",
                                   "Refresh Configuration Details");
    exit_button = named_control(new QPushButton(QStringLiteral("&Exit")), "Command3");
    QHBoxLayout* buttons = button_row({CmdSave, refresh_button, exit_button});

    auto* body = new QVBoxLayout;
    body->addWidget(disclaimer_frame, 1);
    body->addWidget(virus_message_frame, 1);
    lay_out_window(this, body, buttons, {kClientWidth, kClientHeight});
}

void MessagesWindow::connect_handlers() {
    watch_text_box(disclaimer_.box);
    watch_text_box(virus_.box);
    connect(Chkdisclaimer, &QCheckBox::clicked, this, [this] { Chkdisclaimer_Click(); });
    connect(Chkvirusmsg, &QCheckBox::clicked, this, [this] { Chkvirusmsg_Click(); });
    connect(cmdimportdmsg, &QPushButton::clicked, this, [this] { cmdimportdmsg_Click(); });
    connect(Cmdimportvmsg, &QPushButton::clicked, this, [this] { Cmdimportvmsg_Click(); });
    connect(CmdSave, &QPushButton::clicked, this, [this] { CmdSave_Click(); });
    connect(refresh_button, &QPushButton::clicked, this, [this] { refresh_click(); });
    connect(exit_button, &QPushButton::clicked, this, [this] { exit_click(); });
}

// The texts come from each panel's TextBoxFile rather than from the boxes, so a text that is
// nothing (an unreadable file kept back) stays nothing here.
MessagesForm MessagesWindow::form() const {
    MessagesForm f;
    f.disclaimer = Chkdisclaimer->isChecked();
    f.custom_virus_message = Chkvirusmsg->isChecked();
    f.disclaimer_text = disclaimer_.file.bytes();
    f.virus_text = virus_.file.bytes();
    return f;
}

// A text that is nothing means its file could not be read, so the file is held back instead of
// being filled; the box and import button are usable only while the switch is on.
void MessagesWindow::show_panel(TextPanel& panel, bool on, std::optional<std::string> text) {
    if (text)
        panel.file.fill(std::move(*text));
    else
        panel.file.hold_back();
    panel.check->setChecked(on);
    panel.box->setEnabled(on);
    panel.import->setEnabled(on);
}

void MessagesWindow::readdetails() {
    MessagesLoad load = load_messages(frame().ini());
    show_panel(virus_, load.form.custom_virus_message, std::move(load.form.virus_text));
    show_panel(disclaimer_, load.form.disclaimer, std::move(load.form.disclaimer_text));
    // Cleared after both panels are filled, so a textChanged raised by the fills does not leave
    // the window marked modified.
    set_modified(false);
    // Warnings come after the values are shown, one for each file that exists but could not be
    // read.
    report_unreadable(load.unreadable);
}

// Both texts are checked before anything is written, so a refused text writes nothing; a failed
// write warns and returns false, and the base save() then leaves the flag set.
bool MessagesWindow::savedetails() {
    const StoredText texts[] = {
        {txtdisclaimer, "Disclaimer", text_box_lines(txtdisclaimer)},
        {txtvirusmsg, "Customised Virus Message", text_box_lines(txtvirusmsg)}};
    if (!storable(texts, frame().boxes())) return false;
    if (platform::Status s = save_messages(form(), frame().ini()); !s) return report_failed_save(s);
    return true;
}

void MessagesWindow::switch_clicked(TextPanel& panel) {
    // The clicked signal arrives after the check state has changed, so this is the new state.
    const bool on = panel.check->isChecked();
    panel.box->setEnabled(on);
    panel.import->setEnabled(on);
    set_modified(true);
}

void MessagesWindow::Chkdisclaimer_Click() { switch_clicked(disclaimer_); }
void MessagesWindow::Chkvirusmsg_Click() { switch_clicked(virus_); }
void MessagesWindow::cmdimportdmsg_Click() { import_into(disclaimer_.file, "Disclaimer"); }
void MessagesWindow::Cmdimportvmsg_Click() { import_into(virus_.file, "Customised Virus Message"); }
void MessagesWindow::CmdSave_Click() { save(); }

void MessagesWindow::refresh_click() {
    // Reads back only when the window is unmodified, the user answers No, or the save on Yes
    // worked; otherwise the edits stay on screen.
    if (!refresh_may_read()) return;
    readdetails();
}

void MessagesWindow::exit_click() { exit_window(); }

}  // namespace console
