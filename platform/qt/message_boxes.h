// The one seam for every message box of the graphical programs.
//
// Programs take a MessageBoxes& and never call QMessageBox themselves. make_message_boxes() gives
// the real modal boxes, or, when a test sets one of the two environment variables below, a
// recorder that never opens a window:
//   VARNHOLT_MESSAGEBOX_ANSWERS  a file of scripted answers, one button name per line ("Yes")
//   VARNHOLT_MESSAGEBOX_RECORD   a file every box is appended to, one line per box
// A box without a scripted answer left gets its default button (the first it shows).
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

class QWidget;

namespace platform::qt {

enum class Icon { None, Information, Warning, Error, Question };

enum class Button : unsigned {
    None = 0,
    Ok = 1u << 0,
    Cancel = 1u << 1,
    Yes = 1u << 2,
    No = 1u << 3,
    Abort = 1u << 4,
    Retry = 1u << 5,
    Ignore = 1u << 6,
};

// A set of buttons.
class Buttons {
public:
    constexpr Buttons() = default;
    constexpr Buttons(Button b) : mask_(static_cast<unsigned>(b)) {}
    constexpr Buttons operator|(Buttons other) const { return Buttons(mask_ | other.mask_); }
    constexpr bool has(Button b) const { return (mask_ & static_cast<unsigned>(b)) != 0; }
    constexpr bool empty() const { return mask_ == 0; }
    constexpr bool operator==(const Buttons&) const = default;
    // The button Enter presses: the first of Ok, Abort, Retry, Yes, No, Ignore, Cancel shown.
    Button default_button() const;
    std::vector<Button> list() const;  // in the order above

private:
    constexpr explicit Buttons(unsigned mask) : mask_(mask) {}
    unsigned mask_ = 0;
};

constexpr Buttons operator|(Button a, Button b) { return Buttons(a) | Buttons(b); }

// One box as the program asks for it. Title and text are 8-bit Windows-1252 text, or UTF-8
// where `utf8` says so (a text that names a character outside Windows-1252). A record file keeps
// the text's bytes as they are and does not carry the flag.
struct Box {
    Icon icon = Icon::None;
    std::string title;
    std::string text;
    Buttons buttons = Button::Ok;
    bool utf8 = false;
    bool operator==(const Box&) const = default;
};

std::string_view icon_name(Icon icon);
std::string_view button_name(Button button);
std::optional<Icon> icon_from_name(std::string_view name);
std::optional<Button> button_from_name(std::string_view name);

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Shows the box modally; the button that closed it.
    virtual Button show(const Box& box) = 0;

    Button information(std::string_view title, std::string_view text, Buttons buttons = Button::Ok);
    Button warning(std::string_view title, std::string_view text, Buttons buttons = Button::Ok);
    Button error(std::string_view title, std::string_view text, Buttons buttons = Button::Ok);
    Button question(std::string_view title, std::string_view text,
                    Buttons buttons = Button::Yes | Button::No);
};

// Real modal boxes over QMessageBox, owned by `parent` (or the active window).
class QtMessageBoxes : public MessageBoxes {
public:
    explicit QtMessageBoxes(QWidget* parent = nullptr) : parent_(parent) {}
    void set_parent(QWidget* parent) { parent_ = parent; }
    Button show(const Box& box) override;

private:
    QWidget* parent_;
};

// A box as recorded, with the button it answered.
struct RecordedBox {
    Box box;
    Button answer = Button::None;
    bool operator==(const RecordedBox&) const = default;
};

// The recording fake: records every box, answers from a script, never opens a window. With a
// record file each box is also appended to it at once, so a process that ends leaves its record.
class RecordingMessageBoxes : public MessageBoxes {
public:
    explicit RecordingMessageBoxes(std::deque<Button> answers = {}, std::string record_file = {})
        : answers_(std::move(answers)), record_file_(std::move(record_file)) {}

    Button show(const Box& box) override;

    void add_answer(Button answer) { answers_.push_back(answer); }
    const std::vector<RecordedBox>& shown() const { return shown_; }
    void clear() { shown_.clear(); }

private:
    std::deque<Button> answers_;
    std::string record_file_;
    std::vector<RecordedBox> shown_;
};

// The real boxes, or the recorder when VARNHOLT_MESSAGEBOX_ANSWERS or VARNHOLT_MESSAGEBOX_RECORD
// is set. A scripted answer that names no button is an error.
Result<std::unique_ptr<MessageBoxes>> make_message_boxes(QWidget* parent = nullptr);

// Scripted answers: one button name per line; blank lines are skipped.
Result<std::deque<Button>> read_answers(std::string_view path);

// One line of a record file and back: icon, title, text, buttons ("Ok|Cancel") and answer,
// separated by TABs; backslash, TAB, CR and LF inside a field are escaped as \\ \t \r \n.
std::string format_record(const RecordedBox& record);
std::optional<RecordedBox> parse_record(std::string_view line);

// Every box of a record file, in order (for tests of the built programs).
std::vector<RecordedBox> read_records(std::string_view path);

}  // namespace platform::qt
