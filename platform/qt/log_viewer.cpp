#include "platform/qt/log_viewer.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include "platform/files.h"
#include "platform/qt/launcher.h"
#include "platform/qt/text.h"

namespace platform::qt {

QString log_viewer_text(const std::string& bytes, std::uint64_t size) {
    if (bytes.size() >= size) return to_qstring(bytes);
    // Cut at a line end, so that the first line shown is a whole one.
    const std::size_t line_end = bytes.find('\n');
    const std::string_view rest = line_end == std::string::npos
                                      ? std::string_view(bytes)
                                      : std::string_view(bytes).substr(line_end + 1);
    const std::uint64_t left_out = size - rest.size();
    return to_qstring("(the first " + std::to_string(left_out) + " of " + std::to_string(size) +
                      " bytes are not shown)\n") +
           to_qstring(rest);
}

LogViewer::LogViewer(std::string path, QWidget* parent)
    : QDialog(parent), path_(std::move(path)) {
    setObjectName(QStringLiteral("LogViewer"));
    setWindowTitle(to_qstring(std::string(file_name_part(path_)) + " - " + path_));
    setAttribute(Qt::WA_DeleteOnClose);
    setSizeGripEnabled(true);

    view_ = new QPlainTextEdit(this);
    view_->setObjectName(QStringLiteral("LogText"));
    view_->setReadOnly(true);
    view_->setLineWrapMode(QPlainTextEdit::NoWrap);
    view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* refresh_button = buttons->addButton(tr("&Refresh"), QDialogButtonBox::ActionRole);
    refresh_button->setObjectName(QStringLiteral("CmdRefresh"));
    QPushButton* close_button = buttons->addButton(QDialogButtonBox::Close);
    close_button->setObjectName(QStringLiteral("CmdClose"));
    connect(refresh_button, &QPushButton::clicked, this, &LogViewer::refresh);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view_);
    layout->addWidget(buttons);

    // About 100 columns by 35 lines, within the screen.
    const QFontMetrics metrics(view_->font());
    QSize size(metrics.horizontalAdvance(QLatin1Char('x')) * 100, metrics.lineSpacing() * 35);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableSize() * 9 / 10);
    resize(size);
    refresh();
}

void LogViewer::refresh() {
    const std::uint64_t size = file_size(path_).value_or(0);
    const std::uint64_t from = size > kLogViewerMaxBytes ? size - kLogViewerMaxBytes : 0;
    const std::optional<std::string> bytes = read_file_from(path_, from);
    if (!bytes)
        view_->setPlainText(to_qstring("(" + path_ + " cannot be read)"));
    else
        view_->setPlainText(log_viewer_text(*bytes, from + bytes->size()));
    scroll_to_end();
}

void LogViewer::scroll_to_end() {
    view_->moveCursor(QTextCursor::End);
    view_->moveCursor(QTextCursor::StartOfLine);
    view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->maximum());
}

void LogViewer::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    scroll_to_end();
}

QString LogViewer::text() const { return view_->toPlainText(); }

LogWindows::~LogWindows() {
    for (auto& [path, window] : windows_) delete window.data();
}

void LogWindows::open(Launcher& launcher, const std::string& path, const StartOptions& options) {
    // Noted first: the launcher may report an opener that ended at once from within open().
    handed_.insert(path);
    if (launcher.open(path, options)) return;
    handed_.erase(path);
    show(path);
}

bool LogWindows::opener_failed(const std::string& target) {
    if (handed_.erase(target) == 0) return false;
    show(target);
    return true;
}

LogViewer* LogWindows::show(const std::string& path) {
    LogViewer* viewer = window(path);
    if (viewer) {
        viewer->refresh();
    } else {
        viewer = new LogViewer(path);
        windows_[path] = viewer;
    }
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
    return viewer;
}

LogViewer* LogWindows::window(const std::string& path) const {
    const auto found = windows_.find(path);
    return found == windows_.end() ? nullptr : found->second.data();
}

}  // namespace platform::qt
