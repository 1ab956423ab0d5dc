/*
 * Builds and runs the console's general administration settings window. build creates the
 * controls, two ListEditor records tie each add box to its list and messages, and connect_handlers
 * wires the signals that set the modified flag. filldetails loads the ini through load_general
 * into show_form. form reads the controls back into a GeneralForm, which save passes through
 * storable and check_general before save_general writes it. Refresh, the FTP configuration and
 * closing each settle unsaved edits first, and the two combo boxes are checked when they lose
 * focus, through eventFilter.
 */
#include "console/general_admin.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "console/editini.h"
#include "console/form_widgets.h"
#include "console/texts.h"
#include "console/window_body.h"
#include "console/update_window.h"
#include "platform/files.h"
#include "platform/qt/launcher.h"
#include "platform/qt/message_boxes.h"
#include "platform/qt/text.h"

namespace console {

namespace {

using namespace general_texts;
using platform::qt::Button;
using platform::qt::from_qstring;
using platform::qt::to_qstring;

// Client area of the window: 8880 x 6585 twips.
constexpr int kClientWidth = 8880 / 15;
// Divides by 15 twips per pixel in integer steps: 592 x 439 pixels.
constexpr int kClientHeight = 6585 / 15;

// Width of the two "..." picker buttons, pixels.
constexpr int kPickerButtonWidth = 32;

// Appended to the console directory, so the downloader is looked for directly inside it.
constexpr std::string_view kDownloader = "/download.exe";
// Shown when the downloader exists but cannot be started; the platform's reason follows.
constexpr std::string_view kDownloaderNotStarted = "FTP downloader could not be started: ";

QStringList qt_items(const std::vector<std::string>& items) {
    QStringList out;
    for (const std::string& item : items) out << to_qstring(item);
    return out;
}

// Reads the rows in list order, which is the order form hands on for saving.
std::vector<std::string> rows_of(const QListWidget* list) {
    std::vector<std::string> rows;
    for (int i = 0; i < list->count(); ++i) rows.push_back(from_qstring(list->item(i)->text()));
    return rows;
}

// Replaces every row. Nothing here marks the window modified, because only user clicks and edits
// do.
void show_rows(QListWidget* list, const std::vector<std::string>& rows) {
    list->clear();
    for (const std::string& row : rows) list->addItem(to_qstring(row));
}

// Leaving a box by the keyboard or the mouse within the window; not a popup of its own, nor
// another window coming forward (a message box), which the console never counts as leaving.
bool leaves_box(const QFocusEvent* event) {
    // Any other reason, such as a window change or a popup, returns false. This keeps the warning
    // box that a failed check opens from setting off the same check again.
    switch (event->reason()) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::MouseFocusReason:
        case Qt::ShortcutFocusReason: return true;
        default: return false;
    }
}

}  // namespace

GeneralAdministration::GeneralAdministration(ConsoleFrame& frame, QWidget* parent)
    : QWidget(parent), frame_(frame) {
    setObjectName(QStringLiteral("admin"));
    setWindowTitle(to_qstring(kCaption));
    // The widgets must exist first, because the ListEditor records below hold pointers to them.
    build();
    attachment_editor_ = {txtatttypes, lstatttypes, kTypeExists, kTypeNotSelected,
                          "Attachment Types To Delete"};
    address_editor_ = {Txtadminid, adminlist, kMailIdExists, kMailIdNotSelected,
                       "Administrator Mail-ID"};
    // Loading comes last, once every widget and editor exists, and it leaves the window
    // unmodified.
    connect_handlers();
    filldetails();
}

void GeneralAdministration::build() {
    // Left: the scanner configuration.
    scanner_frame = named(new QGroupBox(QStringLiteral("Scanner Configuration")), "Frame4");
    delete_types_frame =
        named(new QGroupBox(QStringLiteral("Delete Attachments of Following Types")), "Frame5");
    delete_types_caption =
        named(new QLabel(QStringLiteral("Attachment Types To Delete")), "Label9");
    txtatttypes =
        named(new QLineEdit, "txtatttypes", "Delete Attachments eg *.exe,*.com,happy99.exe etc.");
    lstatttypes = named(new QListWidget, "lstatttypes", "List of attachment types to Delete");
    Addexcludeid = named(new QPushButton(QStringLiteral("Add")), "Addexcludeid",
                         "Add attachment type to Delete list");
    Delexcludeid = named(new QPushButton(QStringLiteral("Delete")), "Delexcludeid",
                         "Remove attachment type from Delete list");
    delallexcludeid = named(new QPushButton(QStringLiteral("Remove All")), "delallexcludeid",
                            "Remove all attachment types from Delete list");
    auto* types = new QGridLayout(delete_types_frame);
    types->addWidget(delete_types_caption, 0, 0, 1, 2);
    types->addWidget(txtatttypes, 1, 0);
    types->addWidget(Addexcludeid, 1, 1);
    types->addWidget(lstatttypes, 2, 0, 3, 1);
    types->addWidget(Delexcludeid, 2, 1);
    types->addWidget(delallexcludeid, 3, 1);
    types->setRowStretch(4, 1);

    action_frame = named(new QGroupBox(QStringLiteral("Action ")), "Frame7");
    Frmaction = named(new QWidget, "Frmaction");
    Optdisinf = named(new QRadioButton(QStringLiteral("Disinfect")), "Optdisinf",
                      "Disinfect Attachments If Found Infected");
    Optdel = named(new QRadioButton(QStringLiteral("Delete")), "Optdel",
                   "Delete Attachments If Found Infected");
    // Created disabled; loading enables them.
    Frmaction->setEnabled(false);
    auto* options = new QVBoxLayout(Frmaction);
    options->setContentsMargins(0, 0, 0, 0);
    options->addWidget(Optdisinf);
    options->addWidget(Optdel);
    quarantine_caption = named(new QLabel(QStringLiteral("Quarantine Path :")), "Label3");
    Txtqpath = named(new QLineEdit, "Txtqpath");
    // The path boxes are disabled, so their text changes only by loading or through
    // pick_path_into.
    Txtqpath->setEnabled(false);
    quarantine_picker =
        named(new QPushButton(QStringLiteral("...")), "Command1", "Quarantine Directory");
    quarantine_picker->setFixedWidth(kPickerButtonWidth);
    switches_panel = named(new QWidget, "Frame6");
    Chkquarantinefile = named(new QCheckBox(QStringLiteral("Quarantine Infected Files")),
                              "Chkquarantinefile", "Every infected E-Mail is Quarantined");
    Chkforeground = named(new QCheckBox(QStringLiteral("Foreground Scanning")), "Chkforeground",
                          "Enable/Disable Foreground scanning");
    // This is only the look at build time; show_form sets it from the loaded form.
    Chkforeground->setChecked(true);
    Chkstripmacro = named(new QCheckBox(QStringLiteral("Strip Macros from Documents")),
                          "Chkstripmacro", "Remove all Macros from Document Attachments");
    Chkstripmacro->setEnabled(false);
    auto* switches = new QVBoxLayout(switches_panel);
    switches->setContentsMargins(0, 0, 0, 0);
    switches->addWidget(Chkquarantinefile);
    switches->addWidget(Chkforeground);
    switches->addWidget(Chkstripmacro);
    auto* action = new QGridLayout(action_frame);
    action->addWidget(Frmaction, 0, 0);
    action->addWidget(switches_panel, 0, 1, 1, 2);
    action->addWidget(quarantine_caption, 1, 0);
    action->addWidget(Txtqpath, 1, 1);
    action->addWidget(quarantine_picker, 1, 2);

    input_path_caption = named(new QLabel(QStringLiteral("Message Input Path :")), "Label4");
    Txtindir = named(new QLineEdit, "Txtindir", "Message Directory in which Varnholt checks Mails");
    Txtindir->setEnabled(false);
    report_path_caption = named(new QLabel(QStringLiteral("Report File Path :")), "Label6");
    Txtreppath = named(new QLineEdit, "Txtreppath");
    Txtreppath->setEnabled(false);
    report_picker =
        named(new QPushButton(QStringLiteral("...")), "Command2", "Select Reports Directory");
    report_picker->setFixedWidth(kPickerButtonWidth);
    max_size_caption = named(new QLabel(QStringLiteral("Max Size (kb)")), "Label7");
    // Typed text is taken as it stands; Combo1_LostFocus checks it.
    Combo1 = editable_combo("Combo1", "Maximum size of Report file (0 - Unlimited)");
    auto* scanner = new QGridLayout(scanner_frame);
    scanner->addWidget(delete_types_frame, 0, 0, 1, 3);
    scanner->addWidget(action_frame, 1, 0, 1, 3);
    scanner->addWidget(input_path_caption, 2, 0);
    scanner->addWidget(Txtindir, 2, 1, 1, 2);
    scanner->addWidget(report_path_caption, 3, 0);
    scanner->addWidget(Txtreppath, 3, 1);
    scanner->addWidget(report_picker, 3, 2);
    scanner->addWidget(max_size_caption, 4, 0);
    scanner->addWidget(Combo1, 4, 1);

    // Right: the mail notification and the update options.
    notification_frame = named(new QGroupBox(QStringLiteral("Mail Notification")), "Frame2");
    virus_notification_frame = named(new QGroupBox(QStringLiteral("Virus Notification")), "Frame1");
    Chkadmin = named(new QCheckBox(QStringLiteral("Administrator")), "Chkadmin",
                     "Warning of Infected attachments will be sent to Administrator ");
    Chksender = named(new QCheckBox(QStringLiteral("Mail Sender")), "Chksender",
                      "Warning of Infected attachments will be sent to Sender");
    Chkrecipient = named(new QCheckBox(QStringLiteral("Recipients")), "Chkrecipient",
                         "Warning of Infected attachments will be sent to Recipient");
    auto* parties = new QHBoxLayout(virus_notification_frame);
    parties->addWidget(Chkadmin);
    parties->addWidget(Chksender);
    parties->addWidget(Chkrecipient);
    admin_caption = named(new QLabel(QStringLiteral("Add Administrator Mail-ID :")), "Label1");
    Txtadminid = named(new QLineEdit, "Txtadminid", "E-Mail ID to send Warning");
    adminlist =
        named(new QListWidget, "adminlist", "List of E-Mail IDs to which Warning will be sent");
    Cmdaddid =
        named(new QPushButton(QStringLiteral("Add")), "Cmdaddid", "Add E-Mail ID to Warning list");
    Cmddelid = named(new QPushButton(QStringLiteral("Delete")), "Cmddelid",
                     "Delete E-Mail ID from Warning list");
    Cmdremoveall = named(new QPushButton(QStringLiteral("Remove All")), "Cmdremoveall",
                         "Remove all E-Mail IDs from Warning list");

    update_frame = named(new QGroupBox(QStringLiteral("Anti-Virus Update")), "Frame8");
    Chkupdatenotification =
        named(new QCheckBox(QStringLiteral("Enable Update Notification")), "Chkupdatenotification",
              "Enable/Disable antivirus update notification to administrator");
    Chkautodownload = named(new QCheckBox(QStringLiteral("Enable Auto Download")),
                            "Chkautodownload", "Enable/Disable Automatic Anti-Virus updates");
    interval_caption = named(new QLabel(QStringLiteral("Query Interval:")), "Label2");
    Cbointerval = editable_combo("Cbointerval", "Query interval for Anti-Virus update");
    // The interval items are set once here, while Combo1's report sizes are rebuilt on each
    // filldetails.
    Cbointerval->addItems(qt_items(interval_items()));
    minutes_caption = named(new QLabel(QStringLiteral("Min.")), "Label5");
    CmdUpdatenow = named(new QPushButton(QStringLiteral("Update Now")), "CmdUpdatenow",
                         "Start AntiVirus update");
    cmdproxysettings = named(new QPushButton(QStringLiteral("FTP Config")), "cmdproxysettings",
                             "Configure FTP downloader");
    auto* update = new QGridLayout(update_frame);
    update->addWidget(Chkupdatenotification, 0, 0, 1, 3);
    update->addWidget(Chkautodownload, 1, 0, 1, 3);
    update->addWidget(interval_caption, 2, 0);
    update->addWidget(Cbointerval, 2, 1);
    update->addWidget(minutes_caption, 2, 2);
    update->addWidget(CmdUpdatenow, 3, 0);
    update->addWidget(cmdproxysettings, 3, 1, 1, 2);

    auto* notification = new QGridLayout(notification_frame);
    notification->addWidget(virus_notification_frame, 0, 0, 1, 2);
    notification->addWidget(admin_caption, 1, 0, 1, 2);
    notification->addWidget(Txtadminid, 2, 0);
    notification->addWidget(Cmdaddid, 2, 1);
    notification->addWidget(adminlist, 3, 0, 3, 1);
    notification->addWidget(Cmddelid, 3, 1);
    notification->addWidget(Cmdremoveall, 4, 1);
    notification->setRowStretch(5, 1);
    notification->addWidget(update_frame, 6, 0, 1, 2);

    // Bottom: the last update and the window's buttons.
    last_update_label = named(new QLabel, "Label8");
    Cmdexit = named(new QPushButton(QStringLiteral("&Exit")), "Cmdexit", "Exit Administration");
    refresh_button = named(new QPushButton(QStringLiteral("&Refresh")), "Command3",
                           "Reread Configuration Details");
    cmdsavemail = named(new QPushButton(QStringLiteral("&Save")), "cmdsavemail",
                        "Save Configuration Details");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(last_update_label, 1);
    buttons->addWidget(cmdsavemail);
    buttons->addWidget(refresh_button);
    buttons->addWidget(Cmdexit);

    auto* columns = new QHBoxLayout;
    columns->addWidget(scanner_frame, 1);
    columns->addWidget(notification_frame, 1);
    lay_out_window(this, columns, buttons, {kClientWidth, kClientHeight});
}

void GeneralAdministration::connect_handlers() {
    const auto mark = [this] { set_modified(true); };
    for (QCheckBox* box : {Chkadmin, Chksender, Chkrecipient, Chkupdatenotification, Chkstripmacro,
                           Chkquarantinefile, Chkautodownload})
        connect(box, &QCheckBox::clicked, this, mark);
    for (QRadioButton* option : {Optdisinf, Optdel})
        connect(option, &QRadioButton::clicked, this, mark);
    for (QComboBox* combo : {Combo1, Cbointerval}) {
        // activated and textEdited are also user-only signals. The event filter on the combo
        // itself gives the focus-out checks.
        connect(combo, &QComboBox::activated, this, mark);
        connect(combo->lineEdit(), &QLineEdit::textEdited, this, mark);
        combo->installEventFilter(this);
    }
    connect(txtatttypes, &QLineEdit::textEdited, this, mark);
    // The filter marks the window modified on any key that produces text, on top of this box's
    // clicked connection.
    Chkautodownload->installEventFilter(this);
    connect(Chkforeground, &QCheckBox::clicked, this, [this] { Chkforeground_Click(); });

    connect(cmdsavemail, &QPushButton::clicked, this, [this] { cmdsavemail_Click(); });
    connect(refresh_button, &QPushButton::clicked, this, [this] { refresh_click(); });
    connect(Cmdexit, &QPushButton::clicked, this, [this] { Cmdexit_Click(); });
    connect(cmdproxysettings, &QPushButton::clicked, this, [this] { cmdproxysettings_Click(); });
    connect(CmdUpdatenow, &QPushButton::clicked, this, [this] { CmdUpdatenow_Click(); });
    connect(quarantine_picker, &QPushButton::clicked, this, [this] { quarantine_picker_click(); });
    connect(report_picker, &QPushButton::clicked, this, [this] { report_picker_click(); });
    connect(Addexcludeid, &QPushButton::clicked, this, [this] { add_to(attachment_editor_); });
    connect(Delexcludeid, &QPushButton::clicked, this, [this] { delete_from(attachment_editor_); });
    connect(delallexcludeid, &QPushButton::clicked, this,
            [this] { remove_all(attachment_editor_); });
    connect(Cmdaddid, &QPushButton::clicked, this, [this] { add_to(address_editor_); });
    connect(Cmddelid, &QPushButton::clicked, this, [this] { delete_from(address_editor_); });
    connect(Cmdremoveall, &QPushButton::clicked, this, [this] { remove_all(address_editor_); });
}

GeneralForm GeneralAdministration::form() const {
    GeneralForm f;
    f.warn_admin = Chkadmin->isChecked();
    f.warn_sender = Chksender->isChecked();
    f.warn_recipient = Chkrecipient->isChecked();
    f.update_notification = Chkupdatenotification->isChecked();
    f.strip_macros = Chkstripmacro->isChecked();
    // Neither option checked reads as None, which show_form can also restore.
    f.action = Optdisinf->isChecked() ? InfectedAction::Disinfect
               : Optdel->isChecked()  ? InfectedAction::Delete
                                      : InfectedAction::None;
    f.foreground = Chkforeground->isChecked();
    f.quarantine_path = from_qstring(Txtqpath->text());
    f.admin_ids = rows_of(adminlist);
    f.input_path = from_qstring(Txtindir->text());
    f.report_path = from_qstring(Txtreppath->text());
    f.max_report_size = from_qstring(Combo1->currentText());
    f.quarantine_every_file = Chkquarantinefile->isChecked();
    f.attachment_types = rows_of(lstatttypes);
    f.auto_download = Chkautodownload->isChecked();
    f.interval = from_qstring(Cbointerval->currentText());
    // The last-update text is read back from the label, so it round-trips unchanged.
    f.last_update = from_qstring(last_update_label->text());
    return f;
}

void GeneralAdministration::show_form(const GeneralForm& f) {
    Chkadmin->setChecked(f.warn_admin);
    Chksender->setChecked(f.warn_sender);
    Chkrecipient->setChecked(f.warn_recipient);
    Chkupdatenotification->setChecked(f.update_notification);
    Chkstripmacro->setChecked(f.strip_macros);
    // An option pair can only be cleared with its group's exclusivity off.
    for (QRadioButton* option : {Optdisinf, Optdel}) option->setAutoExclusive(false);
    // With exclusivity off, both can end unchecked when the action is None.
    Optdisinf->setChecked(f.action == InfectedAction::Disinfect);
    Optdel->setChecked(f.action == InfectedAction::Delete);
    for (QRadioButton* option : {Optdisinf, Optdel}) option->setAutoExclusive(true);
    Chkforeground->setChecked(f.foreground);
    // The display boxes show a path from its beginning.
    for (auto [box, text] :
         {std::pair{Txtqpath, &f.quarantine_path}, std::pair{Txtindir, &f.input_path},
          std::pair{Txtreppath, &f.report_path}}) {
        box->setText(to_qstring(*text));
        box->setCursorPosition(0);
    }
    show_rows(adminlist, f.admin_ids);
    Combo1->setEditText(to_qstring(f.max_report_size));
    Chkquarantinefile->setChecked(f.quarantine_every_file);
    show_rows(lstatttypes, f.attachment_types);
    Chkautodownload->setChecked(f.auto_download);
    Cbointerval->setEditText(to_qstring(f.interval));
    last_update_label->setText(to_qstring(f.last_update));
}

void GeneralAdministration::filldetails() {
    Combo1->clear();
    // The report-size list is rebuilt on each load, and clearing it is what empties the edit
    // field.
    Combo1->addItems(qt_items(report_size_items()));
    // Clearing the list empties the edit field too; the form puts the stored value back.
    GeneralForm current = form();
    Frmaction->setEnabled(true);
    show_form(load_general(frame_.ini(), std::move(current)));
    // A fresh load, including a refresh that discards edits, always ends unmodified.
    set_modified(false);
}

std::vector<StoredText> GeneralAdministration::stored_texts() const {
    // These are the texts storable checks before saving: the two path boxes with their field
    // names, then every row of both lists under each editor's field name.
    std::vector<StoredText> texts = {{Txtqpath, "Quarantine Path", Txtqpath->text()},
                                     {Txtreppath, "Report File Path", Txtreppath->text()}};
    for (const ListEditor* editor : {&attachment_editor_, &address_editor_})
        add_rows(texts, editor->list, editor->field);
    return texts;
}

bool GeneralAdministration::save() {
    // A text that storable refuses stops the save before any setting is checked.
    if (!storable(stored_texts(), frame_.boxes())) return false;
    GeneralForm f = form();
    const auto failure = check_general(f);
    // The interval box shows the interval as check_general left it, whether or not the check
    // passed.
    Cbointerval->setEditText(to_qstring(f.interval));
    if (failure) {
        warn(failure->message);
        // failure->focus names a control by its object name; a name that no control carries moves
        // no focus.
        if (auto* focus = findChild<QWidget*>(QString::fromLatin1(failure->focus)))
            focus->setFocus();
        return false;
    }
    // Only a successful write clears the modified flag; a failed one keeps the edits and reports
    // the platform's reason.
    if (platform::Status s = save_general(f, frame_.ini()); !s) {
        warn(std::string(kSaveFailed) + s.error().text);
        return false;
    }
    set_modified(false);
    return true;
}

void GeneralAdministration::cmdsavemail_Click() { save(); }

void GeneralAdministration::refresh_click() { refresh_flow(); }

bool GeneralAdministration::refresh_flow() {
    // An unmodified window reloads without asking. Any answer other than Yes reloads and discards
    // the edits. A failed save keeps the window as it is and returns false.
    if (ismodified_ &&
        frame_.boxes().question(texts::kConsoleTitle, kSaveQuestion) == Button::Yes && !save())
        return false;
    filldetails();
    return true;
}

bool GeneralAdministration::settle_before_proxy() {
    if (!ismodified_) return true;
    // Cancel (and Escape, which presses it) keeps the edits and opens nothing.
    switch (frame_.boxes().question(texts::kConsoleTitle, kSaveQuestion,
                                    Button::Yes | Button::No | Button::Cancel)) {
        // Yes opens the FTP window only when the save succeeds. No first reloads the stored
        // settings, so the window and the ini agree.
        case Button::Yes: return save();
        case Button::No: filldetails(); return true;
        default: return false;
    }
}

void GeneralAdministration::Cmdexit_Click() {
    // Stay leaves the window open with its edits.
    if (ask_save_before_close(*this, frame_.boxes()) == CloseAnswer::Stay) return;
    close_window();
}

void GeneralAdministration::closeEvent(QCloseEvent* event) {
    if (ask_save_before_close(*this, frame_.boxes()) == CloseAnswer::Stay)
        event->ignore();
    else
        event->accept();
}

void GeneralAdministration::close_window() {
    // When hosted in an MDI sub-window, the sub-window is closed rather than this widget alone.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()))
        sub->close();
    else
        close();
}

void GeneralAdministration::cmdproxysettings_Click() {
    if (!settle_before_proxy()) return;
    // The modal window is parented to the frame widget, and this window is not reloaded
    // afterwards.
    UpdateWindow proxy(frame_.ini(), frame_.boxes(), frame_.frame_widget());
    proxy.exec();
}

void GeneralAdministration::CmdUpdatenow_Click() {
    const std::string& dir = frame_.ini().consoledir;
    const std::string program = dir + std::string(kDownloader);
    // A missing downloader only warns; no start is tried.
    if (!platform::is_regular_file(program)) {
        warn(kDownloaderNotFound);
        return;
    }
    // Starts the program through the frame's launcher, handing it the console directory as well. A
    // failed start reports the platform's reason.
    if (platform::Status s = frame_.launcher().start({program}, {dir}); !s)
        warn(std::string(kDownloaderNotStarted) + s.error().text);
}

// The object name tells the frame which path picker to show.
void GeneralAdministration::quarantine_picker_click() { pick_path_into("frmselectpath", Txtqpath); }

void GeneralAdministration::report_picker_click() { pick_path_into("frmselectpath1", Txtreppath); }

void GeneralAdministration::pick_path_into(std::string_view picker, QLineEdit* box) {
    // The picker starts from the box's current text.
    const auto chosen = frame_.select_path(picker, from_qstring(box->text()));
    // Cancel leaves both the box and the modified flag unchanged.
    if (!chosen) return;
    const QString text = to_qstring(*chosen);
    if (text == box->text()) return;  // the box's Change only follows a new text
    box->setText(text);
    set_modified(true);
}

void GeneralAdministration::Chkforeground_Click() {
    // Marks the window modified either way; the note appears only when foreground scanning is
    // switched off.
    set_modified(true);
    if (Chkforeground->isChecked()) return;
    frame_.boxes().show({platform::qt::Icon::None, std::string(texts::kConsoleTitle),
                         std::string(kBackgroundNote), Button::Ok});
}

void GeneralAdministration::Cbointerval_LostFocus() {
    // check_interval returns a verdict and a text. The text is written back even when accepted, so
    // the box always shows the checked form.
    const IntervalCheck checked = check_interval(from_qstring(Cbointerval->currentText()));
    if (!checked.accepted) warn(kInvalidInterval);
    Cbointerval->setEditText(to_qstring(checked.text));
}

void GeneralAdministration::Combo1_LostFocus() {
    // A value report_size_value accepts passes silently. Otherwise focus returns to the box after
    // the warning.
    if (report_size_value(from_qstring(Combo1->currentText()))) return;
    warn(kInvalidReportSize);
    Combo1->setFocus();
}

void GeneralAdministration::add_to(const ListEditor& editor) {
    // Checks only this entry, at the Entry step. A refused text leaves the entry as typed.
    if (!storable({{{editor.entry, editor.field, editor.entry->text()}}}, frame_.boxes(),
                  StoreStep::Entry))
        return;
    // The trimmed text is written back, so the user sees what was compared.
    const std::string text = trimmed(from_qstring(editor.entry->text()));
    editor.entry->setText(to_qstring(text));
    std::vector<std::string> rows = rows_of(editor.list);
    // Empty warns and returns, keeping the text and focus. Duplicate warns and then clears the
    // entry. On Added, rows.back() is the row add_row appended, and it is copied into the list.
    switch (add_row(rows, text)) {
        case AddOutcome::Empty: warn(kNothingToAdd); return;
        case AddOutcome::Duplicate: warn(editor.duplicate); break;
        case AddOutcome::Added:
            editor.list->addItem(to_qstring(rows.back()));
            set_modified(true);
            break;
    }
    // Reached after Duplicate or Added, so the entry is ready for the next row.
    editor.entry->clear();
    editor.entry->setFocus();
}

void GeneralAdministration::delete_from(const ListEditor& editor) {
    const int row = editor.list->currentRow();
    // currentRow can stay set after the selection is cleared, so a row must also be selected
    // before it is deleted.
    if (row < 0 || !editor.list->item(row)->isSelected()) {
        warn(editor.not_selected);
        return;
    }
    // takeItem hands over ownership of the item, so it is freed here.
    delete editor.list->takeItem(row);
    set_modified(true);
}

void GeneralAdministration::remove_all(const ListEditor& editor) {
    // Marks the window modified even when the list was already empty.
    editor.list->clear();
    set_modified(true);
}

bool GeneralAdministration::eventFilter(QObject* watched, QEvent* event) {
    // Only keys that produce text count, not bare modifiers or arrows.
    if (watched == Chkautodownload && event->type() == QEvent::KeyPress &&
        !static_cast<QKeyEvent*>(event)->text().isEmpty())
        set_modified(true);
    // Focus-out checks run only for keyboard, mouse or shortcut moves, and only on the two combos.
    if (event->type() == QEvent::FocusOut && leaves_box(static_cast<QFocusEvent*>(event))) {
        if (watched == Cbointerval) Cbointerval_LostFocus();
        if (watched == Combo1) Combo1_LostFocus();
    }
    // Never consumes the event, so every watched widget still gets it.
    return QWidget::eventFilter(watched, event);
}

void GeneralAdministration::set_modified(bool modified) {
    ismodified_ = modified;
    // The frame mirrors the flag, so its display follows each change.
    frame_.show_modified(modified);
}

void GeneralAdministration::warn(std::string_view text) {
    // Every warning in this window carries the console title.
    frame_.boxes().warning(texts::kConsoleTitle, text);
}

}  // namespace console
