#include "console/modified_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPushButton>

#include "console/stored_text.h"
#include "console/text_box_file.h"
#include "console/texts.h"
#include "platform/qt/message_boxes.h"
#include "platform/qt/text.h"

namespace console {

namespace {

// The Refresh question has no trailing blank, the close question one.
constexpr std::string_view kRefreshQuestion = "Do you wish to save changes?";
constexpr std::string_view kCloseQuestion = "Do you wish to save changes? ";
// Shown when a file or the settings file refuses a write; the platform's reason follows.
constexpr std::string_view kSaveFailed = "The changes could not be saved: ";
// Shown when a file exists but cannot be read; the platform's reason follows.
constexpr std::string_view kReadFailed =
    "A file could not be read and is left as it is until its contents are changed here: ";

}  // namespace

QPlainTextEdit* scrolled_text_box(const char* name) {
    auto* box = named_control(new QPlainTextEdit, name);
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return box;
}

QHBoxLayout* button_row(std::initializer_list<QPushButton*> buttons) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (QPushButton* button : buttons) row->addWidget(button);
    return row;
}

ModifiedWindow::ModifiedWindow(ConsoleFrame& frame, QWidget* parent)
    : QWidget(parent), frame_(frame) {}

bool ModifiedWindow::save() {
    if (!savedetails()) return false;
    set_modified(false);
    return true;
}

std::string_view ModifiedWindow::close_question() const { return kCloseQuestion; }

void ModifiedWindow::set_modified(bool modified) {
    ismodified_ = modified;
    frame_.show_modified(modified);
}

void ModifiedWindow::warn(std::string_view text) {
    frame_.boxes().warning(texts::kConsoleTitle, text);
}

bool ModifiedWindow::report_failed_save(const platform::Status& status) {
    warn(std::string(kSaveFailed) + status.error().text);
    return false;
}

void ModifiedWindow::report_unreadable(const std::vector<platform::Error>& files) {
    for (const platform::Error& e : files) warn(std::string(kReadFailed) + e.text);
}

bool ModifiedWindow::refresh_may_read() {
    if (!ismodified_) return true;
    if (frame_.boxes().question(texts::kConsoleTitle, kRefreshQuestion) !=
        platform::qt::Button::Yes)
        return true;
    // A save that fails keeps the edits on screen rather than reading the old values back.
    return savedetails();
}

void ModifiedWindow::exit_window() {
    if (ask_save_before_close(*this, frame_.boxes()) == CloseAnswer::Stay) return;
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()))
        sub->close();
    else
        close();
}

void ModifiedWindow::mark_modified_on_keys(QWidget* box) { box->installEventFilter(this); }

void ModifiedWindow::watch_text_box(QPlainTextEdit* box) {
    connect(box, &QPlainTextEdit::textChanged, this, [this] { set_modified(true); });
    mark_modified_on_keys(box);
}

void ModifiedWindow::import_into(TextBoxFile& file, std::string_view field) {
    const std::optional<QString> text = import_text(frame());
    if (!text) return;
    // Refused here as at the save, before the box shows a text that could not be stored.
    const StoredText imported[] = {{file.box(), field, *text}};
    if (!storable(imported, frame().boxes(), StoreStep::Entry)) return;
    file.fill(platform::qt::from_qstring(*text));
    set_modified(true);
}

void ModifiedWindow::closeEvent(QCloseEvent* event) {
    if (ask_save_before_close(*this, frame_.boxes()) == CloseAnswer::Stay)
        event->ignore();
    else
        event->accept();
}

bool ModifiedWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && !static_cast<QKeyEvent*>(event)->text().isEmpty())
        set_modified(true);
    return QWidget::eventFilter(watched, event);
}

}  // namespace console
