/*
 * Implements the open-file seam. QtFileDialogs turns an OpenFileRequest into a modal QFileDialog.
 * RecordingFileDialogs pops scripted answers and logs each request in memory, and also to a file
 * when one is named. make_file_dialogs chooses between them from the two environment variables and
 * reads the answers file once, when the object is created. format_record, parse_record and
 * read_records define the one-line-per-request format that the recorder writes and tests read
 * back.
 */
#include "console/file_dialogs.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QStringList>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/qt/text.h"
#include "platform/write_all.h"

namespace console {

namespace {

constexpr char kFilterSeparator = '|';
constexpr char kFieldSeparator = '\t';
// Written in place of a TAB, CR or LF inside a recorded field.
constexpr char kReplacedControl = '?';

// Empty parts are kept: "a||b" split on '|' gives "a", "", "b", and "" gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

std::string record_field(std::string_view field) {
    std::string out(field);
    for (char& c : out)
        if (c == '\t' || c == '\r' || c == '\n') c = kReplacedControl;
    return out;
}

// A pattern whose letters match in both cases: "a.ini" gives "[aA].[iI][nN][iI]".
QString both_cases(const QString& pattern) {
    QString out;
    for (QChar c : pattern) {
        // Only letters with two distinct cases are bracketed; digits, '*', '.' and caseless
        // letters are copied as they are.
        if (c.isLetter() && c.toLower() != c.toUpper())
            out += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
        else
            out += c;
    }
    return out;
}

void append_line(const std::string& path, const std::string& line) {
    // Opened for each record with O_APPEND, so every line is written at the current end of the
    // file. A failed write is ignored.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;  // a test hook: a missing record shows in the test itself
    const std::string bytes = line + '\n';
    (void)platform::write_all(fd, bytes);
    ::close(fd);
}

std::string trim_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return std::string(line);
}

}  // namespace

QStringList qt_name_filters(std::string_view filter) {
    QStringList filters;
    const auto parts = split(filter, kFilterSeparator);
    // Entries are taken in pairs, and a last part without a pattern is dropped. "Ini files|*.ini"
    // gives "Ini files (*.[iI][nN][iI])".
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2)
        filters << platform::qt::to_qstring(parts[i]) + QStringLiteral(" (") +
                       both_cases(platform::qt::to_qstring(parts[i + 1])) + QLatin1Char(')');
    return filters;
}

std::string QtFileDialogs::open_file(const OpenFileRequest& request) {
    // With no parent given, the dialog is placed over whichever window is active.
    QWidget* parent = parent_ ? parent_ : QApplication::activeWindow();
    QFileDialog dialog(parent, platform::qt::to_qstring(request.title));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilters(qt_name_filters(request.filter));
    dialog.selectFile(platform::qt::to_qstring(request.file_name));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    // encodeName turns the chosen name into the local file-name bytes, so the result can be passed
    // to POSIX calls.
    return QFile::encodeName(dialog.selectedFiles().front()).toStdString();
}

std::string RecordingFileDialogs::open_file(const OpenFileRequest& request) {
    std::string answer;
    // Once the script runs out, the answer stays "", which callers take as a cancel.
    if (!answers_.empty()) {
        answer = std::move(answers_.front());
        answers_.pop_front();
    }
    // The request is recorded before the answer is returned, whether or not an answer was
    // scripted.
    if (!record_file_.empty()) append_line(record_file_, format_record(request));
    shown_.push_back(request);
    return answer;
}

platform::Result<std::unique_ptr<FileDialogs>> make_file_dialogs(QWidget* parent) {
    const char* answers_file = std::getenv("VARNHOLT_FILEDIALOG_ANSWERS");
    const char* record_file = std::getenv("VARNHOLT_FILEDIALOG_RECORD");
    // Either variable being set, even to an empty value, selects the recorder. An empty value
    // means no scripted answers or no record file.
    if (!answers_file && !record_file)
        return std::unique_ptr<FileDialogs>(std::make_unique<QtFileDialogs>(parent));
    std::deque<std::string> answers;
    if (answers_file && *answers_file) {
        const auto bytes = platform::read_whole_file(answers_file);
        if (!bytes)
            return platform::Error{ENOENT, "cannot read the scripted file dialog answers " +
                                               std::string(answers_file)};
        auto lines = split(*bytes, '\n');
        // Without this, a final newline would leave one extra empty line, which would be read as a
        // cancel.
        if (!bytes->empty() && bytes->back() == '\n') lines.pop_back();
        for (std::string_view line : lines) answers.push_back(trim_line_end(line));
    }
    return std::unique_ptr<FileDialogs>(std::make_unique<RecordingFileDialogs>(
        std::move(answers), record_file ? record_file : ""));
}

std::string format_record(const OpenFileRequest& request) {
    return record_field(request.title) + kFieldSeparator + record_field(request.file_name) +
           kFieldSeparator + record_field(request.filter);
}

std::optional<OpenFileRequest> parse_record(std::string_view line) {
    const auto fields = split(line, kFieldSeparator);
    // Any line with a number of fields other than three is rejected; read_records skips such
    // lines, including the empty one after a final newline.
    if (fields.size() != 3) return std::nullopt;
    return OpenFileRequest{std::string(fields[0]), std::string(fields[1]), std::string(fields[2])};
}

std::vector<OpenFileRequest> read_records(std::string_view path) {
    std::vector<OpenFileRequest> records;
    const auto bytes = platform::read_whole_file(path);
    if (!bytes) return records;
    for (std::string_view line : split(*bytes, '\n'))
        if (auto r = parse_record(line)) records.push_back(std::move(*r));
    return records;
}

}  // namespace console
