#include "console/content_control.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QRadioButton>
#include <QTableView>
#include <QVBoxLayout>

#include "console/editini.h"
#include "console/stored_text.h"
#include "console/texts.h"
#include "console/window_body.h"
#include "platform/qt/message_boxes.h"
#include "platform/qt/text.h"

namespace console {

namespace {

using namespace content_texts;
using platform::qt::Button;
using platform::qt::from_qstring;
using platform::qt::to_qstring;

// Client area of the window, pixels.
constexpr int kClientWidth = 9600 / 15;
constexpr int kClientHeight = 8400 / 15;
// Pixels a grid row has beyond its text's height.
constexpr int kGridRowPadding = 6;
// Twips per pixel; the column widths are rounded to whole pixels.
constexpr int kTwipsPerPixel = 15;

}  // namespace

ContentControl::ContentControl(ConsoleFrame& frame, QWidget* parent)
    : ModifiedWindow(frame, parent) {
    setObjectName(QStringLiteral("cctrl"));
    setWindowTitle(to_qstring(kCaption));
    grid_ = new PhraseGrid(this);
    build();
    warning_ = TextBoxFile(txtcontentmsg);
    connect_handlers();
    initialisegrid();
    readdetails();
}

void ContentControl::build() {
    phrases_frame = named_control(new QGroupBox(QStringLiteral("Phrases To Check")), "Frame1");
    Chkcctrl = named_control(new QCheckBox(QStringLiteral("Enable Content Checking")), "Chkcctrl",
                             "Enable/Disable Content Checking of E-Mails");
    phrase_caption = named_control(new QLabel(QStringLiteral("Phrase:")), "Label1");
    Txtphrase = named_control(new QLineEdit, "Txtphrase",
                              "Phrase to be Checked in the Subject and Body of E-Mails");
    cmdaddphrase = named_control(new QPushButton(QStringLiteral("Add ")), "cmdaddphrase",
                                 "Add Phrase to list");
    Cmddeletephrase = named_control(new QPushButton(QStringLiteral("Delete ")), "Cmddeletephrase",
                                    "Delete Phrase from list");
    Cmdremoveall = named_control(new QPushButton(QStringLiteral("Remove All")), "Cmdremoveall",
                                 "Remove all Phrases from list");
    action_frame = named_control(new QGroupBox(QStringLiteral("Action ")), "Frame3");
    Optquarant =
        named_control(new QRadioButton(QStringLiteral("Quarantine the mail")), "Optquarant",
                      "Quarantine the E-Mail with Offensive Phrase for further Review");
    Optdelete = named_control(new QRadioButton(QStringLiteral("Delete the mail")), "Optdelete",
                              "Delete the E-Mails having Offensive Content");
    Optforward =
        named_control(new QRadioButton(QStringLiteral("Forward Mail To Admin")), "Optforward",
                      "Forward the E-Mail with the Offensive Content to the Administrator");
    auto* options = new QHBoxLayout(action_frame);
    options->addWidget(Optquarant);
    options->addWidget(Optdelete);
    options->addWidget(Optforward);

    phrasegrid = named_control(new QTableView, "phrasegrid",
                               "List of Phrases and Actions Associated with them");
    phrasegrid->setModel(grid_);
    phrasegrid->verticalHeader()->hide();
    phrasegrid->horizontalHeader()->setSectionsClickable(false);
    phrasegrid->horizontalHeader()->setHighlightSections(false);
    phrasegrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    phrasegrid->setSelectionMode(QAbstractItemView::SingleSelection);
    phrasegrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    phrasegrid->setWordWrap(false);
    phrasegrid->verticalHeader()->setDefaultSectionSize(phrasegrid->fontMetrics().height() +
                                                        kGridRowPadding);

    auto* phrases = new QGridLayout(phrases_frame);
    // The grid takes the frame's whole width, so that its five columns fit.
    auto* list_buttons = new QHBoxLayout;
    list_buttons->addStretch(1);
    list_buttons->addWidget(Cmddeletephrase);
    list_buttons->addWidget(Cmdremoveall);
    phrases->addWidget(Chkcctrl, 0, 0, 1, 3);
    phrases->addWidget(phrase_caption, 1, 0);
    phrases->addWidget(Txtphrase, 1, 1);
    phrases->addWidget(cmdaddphrase, 1, 2);
    phrases->addWidget(action_frame, 2, 0, 1, 3);
    phrases->addWidget(phrasegrid, 3, 0, 1, 3);
    phrases->addLayout(list_buttons, 4, 0, 1, 3);
    phrases->setRowStretch(3, 1);
    phrases->setColumnStretch(1, 1);

    warning_frame =
        named_control(new QGroupBox(QStringLiteral("Customized Content Warning")), "Frame2");
    Chkcontentmsg = named_control(
        new QCheckBox(QStringLiteral("Enable Customised Content Warning To Mail Sender")),
        "Chkcontentmsg", "Enable/Disable Customised Content Warning Message");
    txtcontentmsg = scrolled_text_box("txtcontentmsg");
    Cmdimportcmsg = named_control(new QPushButton(QStringLiteral("...")), "Cmdimportcmsg");
    auto* warning = new QGridLayout(warning_frame);
    warning->addWidget(Chkcontentmsg, 0, 0);
    warning->addWidget(Cmdimportcmsg, 0, 1);
    warning->addWidget(txtcontentmsg, 1, 0, 1, 2);

    CmdSave = named_control(new QPushButton(QStringLiteral("&Save")), "CmdSave",
                            "Save Configuration Details");
    refresh_button = named_control(new QPushButton(QStringLiteral("&Refresh")), "Command1",
                                   "Refresh Configuration Details");
    exit_button = named_control(new QPushButton(QStringLiteral("&Exit")), "Command3",
                                "Exit Content Control ");
    QHBoxLayout* buttons = button_row({CmdSave, refresh_button, exit_button});

    auto* body = new QVBoxLayout;
    body->addWidget(phrases_frame, 2);
    body->addWidget(warning_frame, 1);
    lay_out_window(this, body, buttons, {kClientWidth, kClientHeight});
}

void ContentControl::connect_handlers() {
    connect(Txtphrase, &QLineEdit::textChanged, this, [this] { Txtphrase_Change(); });
    connect(Chkcctrl, &QCheckBox::clicked, this, [this] { Chkcctrl_Click(); });
    connect(Chkcontentmsg, &QCheckBox::clicked, this, [this] { Chkcontentmsg_Click(); });
    watch_text_box(txtcontentmsg);
    connect(cmdaddphrase, &QPushButton::clicked, this, [this] { cmdaddphrase_Click(); });
    connect(Cmddeletephrase, &QPushButton::clicked, this, [this] { Cmddeletephrase_Click(); });
    connect(Cmdremoveall, &QPushButton::clicked, this, [this] { Cmdremoveall_Click(); });
    connect(phrasegrid, &QTableView::doubleClicked, this, [this] { phrasegrid_DblClick(); });
    connect(Cmdimportcmsg, &QPushButton::clicked, this, [this] { Cmdimportcmsg_Click(); });
    connect(CmdSave, &QPushButton::clicked, this, [this] { CmdSave_Click(); });
    connect(refresh_button, &QPushButton::clicked, this, [this] { refresh_click(); });
    connect(exit_button, &QPushButton::clicked, this, [this] { exit_click(); });
    // Enter in the phrase box is Add, Escape anywhere in the window is Exit.
    connect(Txtphrase, &QLineEdit::returnPressed, this, [this] { cmdaddphrase_Click(); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr,
                                 Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] { exit_click(); });
}

ContentForm ContentControl::form() const {
    ContentForm f;
    f.content_checking = Chkcctrl->isChecked();
    f.custom_warning = Chkcontentmsg->isChecked();
    f.warning = warning_.bytes();
    if (!phrases_held_back_ || phrases_changed_) f.phrases = grid_->phrases_text();
    return f;
}

int ContentControl::selected_row() const {
    const QModelIndex current = phrasegrid->currentIndex();
    return current.isValid() ? current.row() + 1 : 0;
}

void ContentControl::initialisegrid() {
    for (int col = 0; col < kPhraseColumns; ++col)
        phrasegrid->setColumnWidth(
            col, (kPhraseColumnTwips[static_cast<std::size_t>(col)] + kTwipsPerPixel / 2) /
                     kTwipsPerPixel);
    grid_->initialisegrid();
}

void ContentControl::readdetails() {
    ContentLoad load = load_content(frame().ini());
    if (load.form.warning)
        warning_.fill(std::move(*load.form.warning));
    else
        warning_.hold_back();
    if (load.form.phrases) grid_->read_phrases(*load.form.phrases);
    phrases_held_back_ = !load.form.phrases;
    phrases_changed_ = false;
    select_first_row();
    Chkcctrl->setChecked(load.form.content_checking);
    enable_phrase_controls(load.form.content_checking);
    enable_options(false);
    Chkcontentmsg->setChecked(load.form.custom_warning);
    enable_warning_controls(load.form.custom_warning);
    set_modified(false);
    report_unreadable(load.unreadable);
}

bool ContentControl::savedetails() {
    const StoredText texts[] = {
        {txtcontentmsg, "Customized Content Warning", text_box_lines(txtcontentmsg)}};
    if (!storable(texts, frame().boxes())) return false;
    if (platform::Status s = save_content(form(), frame().ini()); !s) return report_failed_save(s);
    return true;
}

void ContentControl::Form_Activate() { Optforward->setChecked(true); }

void ContentControl::cmdaddphrase_Click() {
    if (!storable({{{Txtphrase, "Phrase", Txtphrase->text()}}}, frame().boxes(), StoreStep::Entry))
        return;
    const std::string phrase = trimmed(from_qstring(Txtphrase->text()));
    const std::optional<PhraseAction> action = selected_action();
    switch (grid_->check_add(phrase, action)) {
        case AddCheck::NothingToAdd:
            warn(kNothingToAdd);
            Txtphrase->clear();
            Txtphrase->setFocus();
            return;
        case AddCheck::HasComma:
            warn(kPhraseHasComma);
            Txtphrase->setFocus();
            return;
        case AddCheck::TooLong:
            warn(std::string(kPhraseTooLong) + std::to_string(kMaxPhraseLength) +
                 std::string(kPhraseTooLongEnd));
            Txtphrase->setFocus();
            return;
        case AddCheck::NoAction: warn(kNoAction); return;
        case AddCheck::AlreadyExists: warn(kPhraseExists); return;
        case AddCheck::Add: break;
    }
    grid_->add(phrase, *action);
    Txtphrase->clear();
    enable_options(false);
    Txtphrase->setFocus();
    grid_changed();
}

void ContentControl::Cmddeletephrase_Click() {
    const int row = selected_row();
    const DeletePlan plan = grid_->plan_delete(row);
    switch (plan.kind) {
        case DeletePlan::NothingToDelete: warn(kNothingToDelete); return;
        case DeletePlan::NotSelected: warn(kNotSelected); return;
        case DeletePlan::InvalidSelection: warn(kInvalidSelection); return;
        case DeletePlan::AlignOnly: grid_->aligngrid(); return;
        case DeletePlan::Ask: break;
    }
    if (frame().boxes().question(texts::kConsoleTitle, plan.question) != Button::Yes) return;
    grid_->delete_confirmed(row);
    grid_changed();
    phrasegrid->setFocus();
}

void ContentControl::Cmdremoveall_Click() {
    if (!grid_->can_remove_all()) return;
    if (frame().boxes().question(texts::kConsoleTitle, kRemoveAllQuestion) != Button::Yes) return;
    grid_->reset();
    grid_changed();
    initialisegrid();
    select_first_row();
}

void ContentControl::phrasegrid_DblClick() {
    const bool only_row = grid_->rows() == 2;
    const std::optional<PhraseEdit> edit = grid_->take_for_edit(selected_row());
    if (!edit) return;
    grid_changed();
    Txtphrase->setText(to_qstring(edit->phrase));
    select_options(edit->marks);
    if (only_row) Txtphrase->setFocus();
}

void ContentControl::Txtphrase_Change() {
    enable_options(!trimmed(from_qstring(Txtphrase->text())).empty());
}

void ContentControl::Chkcctrl_Click() {
    set_modified(true);
    enable_phrase_controls(Chkcctrl->isChecked());
}

void ContentControl::Chkcontentmsg_Click() {
    enable_warning_controls(Chkcontentmsg->isChecked());
    set_modified(true);
}

void ContentControl::Cmdimportcmsg_Click() { import_into(warning_, "Customized Content Warning"); }

void ContentControl::CmdSave_Click() { save(); }

void ContentControl::refresh_click() {
    if (!refresh_may_read()) return;
    grid_->clear_cells();
    Txtphrase->clear();
    initialisegrid();
    readdetails();
    set_modified(false);
}

void ContentControl::exit_click() { exit_window(); }

bool ContentControl::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange) follow_activation();
    return QWidget::event(event);
}

void ContentControl::follow_activation() {
    // The window's Activate: each time its sub-window becomes the main window's active one.
    auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget());
    QMdiArea* area = sub ? sub->mdiArea() : nullptr;
    if (!area) return;
    connect(area, &QMdiArea::subWindowActivated, this, &ContentControl::sub_window_activated,
            Qt::UniqueConnection);
}

void ContentControl::sub_window_activated(QMdiSubWindow* active) {
    if (active && active == parentWidget()) Form_Activate();
}

void ContentControl::enable_phrase_controls(bool on) {
    for (QWidget* w : std::initializer_list<QWidget*>{Txtphrase, phrasegrid, cmdaddphrase,
                                                      Cmddeletephrase, Cmdremoveall})
        w->setEnabled(on);
}

void ContentControl::enable_warning_controls(bool on) {
    txtcontentmsg->setEnabled(on);
    Cmdimportcmsg->setEnabled(on);
}

void ContentControl::enable_options(bool on) {
    for (QRadioButton* option : {Optquarant, Optdelete, Optforward}) option->setEnabled(on);
}

std::optional<PhraseAction> ContentControl::selected_action() const {
    if (Optquarant->isChecked()) return PhraseAction::Quarantine;
    if (Optdelete->isChecked()) return PhraseAction::Delete;
    if (Optforward->isChecked()) return PhraseAction::Forward;
    return std::nullopt;
}

void ContentControl::select_options(const PhraseMarks& marks) {
    // Each marked action is selected in turn, so the last one marked stays selected; a row
    // without marks leaves none, which the group allows only with its exclusivity off.
    const bool forward = marks.forward;
    const bool remove = marks.remove && !forward;
    const bool quarantine = marks.quarantine && !remove && !forward;
    for (QRadioButton* option : {Optquarant, Optdelete, Optforward})
        option->setAutoExclusive(false);
    Optquarant->setChecked(quarantine);
    Optdelete->setChecked(remove);
    Optforward->setChecked(forward);
    for (QRadioButton* option : {Optquarant, Optdelete, Optforward}) option->setAutoExclusive(true);
}

void ContentControl::select_first_row() {
    // As the grid's selection starts on its first data row.
    if (!phrasegrid->currentIndex().isValid() && grid_->rowCount() > 0)
        phrasegrid->setCurrentIndex(grid_->index(0, kPhraseColumn));
}

void ContentControl::grid_changed() {
    phrases_changed_ = true;
    set_modified(true);
}

}  // namespace console
