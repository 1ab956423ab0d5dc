/*
 * Reads and writes a box's file whole, turns a box's text into file bytes and imported bytes into
 * text, and keeps the state that decides what a save writes. TextBoxFile::fill or hold_back puts
 * the text in the box, then records the box's own text in shown_ and the bytes (or none) in
 * filled_. bytes() compares the box's current text with shown_: unchanged gives filled_, edited
 * gives the text converted by text_box_bytes.
 */
#include "console/text_box_file.h"

#include <QPlainTextEdit>
#include <QStringDecoder>
#include <QTextDocument>
#include <cerrno>

#include "console/settings_window.h"
#include "platform/files.h"
#include "platform/qt/text.h"

namespace console {

namespace {

// Mode of a text file that did not exist before.
constexpr unsigned kNewTextFileMode = 0644;

// The pattern every import hands to the file picker.
constexpr std::string_view kImportPattern = "*.txt";

}  // namespace

platform::Result<std::string> read_text_file(std::string_view path) {
    // A missing file gives empty bytes rather than an error, so the form treats it as an empty
    // file that a save creates.
    if (!platform::exists(path)) return std::string();
    // errno is cleared first so that a failure which leaves it unset is reported as EIO instead of
    // with whatever an earlier call left there.
    errno = 0;
    auto bytes = platform::read_whole_file(path);
    if (!bytes) {
        const int code = errno ? errno : EIO;
        return platform::Error::from_errno("cannot read " + platform::resolve(path), code);
    }
    return std::move(*bytes);
}

platform::Status write_text_file(std::string_view path, std::string_view bytes) {
    return platform::write_file_atomic(path, bytes, kNewTextFileMode);
}

std::optional<std::string> load_text_file(std::string_view path,
                                          std::vector<platform::Error>& unreadable) {
    auto bytes = read_text_file(path);
    if (!bytes) {
        unreadable.push_back(bytes.error());
        return std::nullopt;
    }
    return std::move(bytes).value();
}

platform::Status save_text_file(std::string_view path, const std::optional<std::string>& bytes) {
    // No bytes means the file could not be read, so a default Status comes back and the file is
    // not touched.
    return bytes ? write_text_file(path, *bytes) : platform::Status{};
}

std::string text_box_bytes(const QString& text) {
    QString lines = text;
    // A Qt text document keeps paragraph breaks as U+2029 and soft breaks as U+2028, and both
    // become CR LF. For example, "a", U+2029, "b" becomes "a\r\nb", with nothing after the last
    // line.
    lines.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    lines.replace(QChar::LineSeparator, QStringLiteral("\r\n"));
    return platform::qt::from_qstring(lines);
}

QString text_box_text(const QPlainTextEdit* box) { return box->document()->toRawText(); }

QString text_box_lines(const QPlainTextEdit* box) {
    QString lines = text_box_text(box);
    lines.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    lines.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return lines;
}

QString imported_text(std::string_view bytes) {
    // Text written on today's desktops is UTF-8; a file that is not valid UTF-8 is the
    // system's own 8-bit text.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    // On any decode error the raw bytes go through to_qstring instead, so an invalid UTF-8 file
    // still imports.
    return utf8.hasError() ? platform::qt::to_qstring(bytes) : text;
}

std::optional<QString> import_text(ConsoleFrame& frame) {
    std::string selectedfile(kImportPattern);
    // select_file takes the pattern in and writes the chosen path back into the same string.
    frame.select_file(selectedfile);
    // Cancel leaves the pattern.
    if (selectedfile == kImportPattern || !platform::is_regular_file(selectedfile))
        return std::nullopt;
    const auto bytes = platform::read_whole_file(selectedfile);
    if (!bytes) return std::nullopt;
    return imported_text(*bytes);
}

void TextBoxFile::fill(std::string bytes) {
    box_->setPlainText(platform::qt::to_qstring(bytes));
    // shown_ is read back from the box instead of converted from the bytes, because the widget may
    // change line ends. bytes() compares against this widget text to detect edits.
    shown_ = text_box_text(box_);
    filled_ = std::move(bytes);
}

void TextBoxFile::hold_back() {
    box_->clear();
    shown_ = text_box_text(box_);
    filled_.reset();
}

std::optional<std::string> TextBoxFile::bytes() const {
    const QString text = text_box_text(box_);
    // An unchanged text returns the bytes exactly as filled, or nothing after hold_back.
    if (text == shown_) return filled_;
    return text_box_bytes(text);
}

}  // namespace console
