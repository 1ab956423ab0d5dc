#include "platform/qt/message_boxes.h"

#include <QMessageBox>
#include <QApplication>
#include <array>
#include <cstdlib>
#include <utility>

#include "platform/files.h"
#include "platform/record_fields.h"
#include "platform/qt/text.h"

namespace platform::qt {
namespace {

// Buttons in the order a default is chosen and names are listed.
constexpr std::array kButtonOrder = {Button::Ok,  Button::Abort,  Button::Retry, Button::Yes,
                                     Button::No,  Button::Ignore, Button::Cancel};

constexpr std::array<std::pair<Button, std::string_view>, 8> kButtonNames = {{
    {Button::None, "None"}, {Button::Ok, "Ok"},       {Button::Cancel, "Cancel"},
    {Button::Yes, "Yes"},   {Button::No, "No"},       {Button::Abort, "Abort"},
    {Button::Retry, "Retry"}, {Button::Ignore, "Ignore"},
}};

constexpr std::array<std::pair<Icon, std::string_view>, 5> kIconNames = {{
    {Icon::None, "None"}, {Icon::Information, "Information"}, {Icon::Warning, "Warning"},
    {Icon::Error, "Error"}, {Icon::Question, "Question"},
}};

constexpr char kFieldSeparator = '\t';
constexpr char kButtonSeparator = '|';

std::string trim(std::string_view s) {
    const char* blanks = " \t\r\n";
    std::size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(blanks);
    return std::string(s.substr(b, e - b + 1));
}

QMessageBox::Icon to_qt(Icon icon) {
    switch (icon) {
        case Icon::Information: return QMessageBox::Information;
        case Icon::Warning: return QMessageBox::Warning;
        case Icon::Error: return QMessageBox::Critical;
        case Icon::Question: return QMessageBox::Question;
        case Icon::None: break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButton to_qt(Button button) {
    switch (button) {
        case Button::Ok: return QMessageBox::Ok;
        case Button::Cancel: return QMessageBox::Cancel;
        case Button::Yes: return QMessageBox::Yes;
        case Button::No: return QMessageBox::No;
        case Button::Abort: return QMessageBox::Abort;
        case Button::Retry: return QMessageBox::Retry;
        case Button::Ignore: return QMessageBox::Ignore;
        case Button::None: break;
    }
    return QMessageBox::NoButton;
}

}  // namespace

Button Buttons::default_button() const {
    for (Button b : kButtonOrder)
        if (has(b)) return b;
    return Button::None;
}

std::vector<Button> Buttons::list() const {
    std::vector<Button> out;
    for (Button b : kButtonOrder)
        if (has(b)) out.push_back(b);
    return out;
}

std::string_view icon_name(Icon icon) {
    for (auto& [i, name] : kIconNames)
        if (i == icon) return name;
    return "None";
}

std::string_view button_name(Button button) {
    for (auto& [b, name] : kButtonNames)
        if (b == button) return name;
    return "None";
}

std::optional<Icon> icon_from_name(std::string_view name) {
    for (auto& [i, n] : kIconNames)
        if (n == name) return i;
    return std::nullopt;
}

std::optional<Button> button_from_name(std::string_view name) {
    for (auto& [b, n] : kButtonNames)
        if (n == name) return b;
    return std::nullopt;
}

Button MessageBoxes::information(std::string_view title, std::string_view text, Buttons buttons) {
    return show({Icon::Information, std::string(title), std::string(text), buttons});
}
Button MessageBoxes::warning(std::string_view title, std::string_view text, Buttons buttons) {
    return show({Icon::Warning, std::string(title), std::string(text), buttons});
}
Button MessageBoxes::error(std::string_view title, std::string_view text, Buttons buttons) {
    return show({Icon::Error, std::string(title), std::string(text), buttons});
}
Button MessageBoxes::question(std::string_view title, std::string_view text, Buttons buttons) {
    return show({Icon::Question, std::string(title), std::string(text), buttons});
}

Button QtMessageBoxes::show(const Box& box) {
    QWidget* parent = parent_ ? parent_ : QApplication::activeWindow();
    const auto text = [&box](const std::string& t) {
        return box.utf8 ? QString::fromStdString(t) : to_qstring(t);
    };
    QMessageBox dialog(to_qt(box.icon), text(box.title), text(box.text), QMessageBox::NoButton,
                       parent);
    for (Button b : box.buttons.list()) dialog.addButton(to_qt(b));
    if (Button d = box.buttons.default_button(); d != Button::None)
        dialog.setDefaultButton(to_qt(d));
    const int pressed = dialog.exec();
    for (Button b : box.buttons.list())
        if (pressed == to_qt(b)) return b;
    // Closed without a button (Escape on a box without Cancel): its default, as Enter would.
    return box.buttons.default_button();
}

Button RecordingMessageBoxes::show(const Box& box) {
    Button answer = box.buttons.default_button();
    if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
    }
    RecordedBox record{box, answer};
    // A test hook: a record that cannot be written shows as missing in the test itself.
    if (!record_file_.empty()) (void)append_record_line(record_file_, format_record(record));
    shown_.push_back(std::move(record));
    return answer;
}

Result<std::deque<Button>> read_answers(std::string_view path) {
    auto bytes = read_whole_file(path);
    if (!bytes) return Error{ENOENT, "cannot read the scripted answers " + std::string(path)};
    std::deque<Button> answers;
    for (std::string_view line : split_fields(*bytes, '\n')) {
        std::string name = trim(line);
        if (name.empty()) continue;
        auto button = button_from_name(name);
        if (!button || *button == Button::None)
            return Error{EINVAL, "not a button in " + std::string(path) + ": " + name};
        answers.push_back(*button);
    }
    return answers;
}

Result<std::unique_ptr<MessageBoxes>> make_message_boxes(QWidget* parent) {
    const char* answers_file = std::getenv("VARNHOLT_MESSAGEBOX_ANSWERS");
    const char* record_file = std::getenv("VARNHOLT_MESSAGEBOX_RECORD");
    if (!answers_file && !record_file)
        return std::unique_ptr<MessageBoxes>(std::make_unique<QtMessageBoxes>(parent));
    std::deque<Button> answers;
    if (answers_file && *answers_file) {
        auto read = read_answers(answers_file);
        if (!read) return read.error();
        answers = std::move(read.value());
    }
    return std::unique_ptr<MessageBoxes>(std::make_unique<RecordingMessageBoxes>(
        std::move(answers), record_file ? record_file : ""));
}

std::string format_record(const RecordedBox& record) {
    std::string buttons;
    for (Button b : record.box.buttons.list()) {
        if (!buttons.empty()) buttons += kButtonSeparator;
        buttons += button_name(b);
    }
    std::string line;
    line += icon_name(record.box.icon);
    line += kFieldSeparator;
    line += escape_field(record.box.title);
    line += kFieldSeparator;
    line += escape_field(record.box.text);
    line += kFieldSeparator;
    line += buttons;
    line += kFieldSeparator;
    line += button_name(record.answer);
    return line;
}

std::optional<RecordedBox> parse_record(std::string_view line) {
    auto fields = split_fields(line, kFieldSeparator);
    if (fields.size() != 5) return std::nullopt;
    RecordedBox record;
    auto icon = icon_from_name(fields[0]);
    auto title = unescape_field(fields[1]);
    auto text = unescape_field(fields[2]);
    auto answer = button_from_name(fields[4]);
    if (!icon || !title || !text || !answer) return std::nullopt;
    record.box.icon = *icon;
    record.box.title = std::move(*title);
    record.box.text = std::move(*text);
    record.box.buttons = Buttons();
    if (!fields[3].empty()) {
        for (std::string_view name : split_fields(fields[3], kButtonSeparator)) {
            auto b = button_from_name(name);
            if (!b || *b == Button::None) return std::nullopt;
            record.box.buttons = record.box.buttons | *b;
        }
    }
    record.answer = *answer;
    return record;
}

std::vector<RecordedBox> read_records(std::string_view path) {
    std::vector<RecordedBox> records;
    auto bytes = read_whole_file(path);
    if (!bytes) return records;
    for (std::string_view line : split_fields(*bytes, '\n'))
        if (auto r = parse_record(line)) records.push_back(std::move(*r));
    return records;
}

}  // namespace platform::qt
