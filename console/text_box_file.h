// A multi-line text box over a text file of the program directory (CONWARN.SND, VIRWARN.SND,
// Disclaim.txt): the file read whole, the box's text written whole, and the import through the
// file picker.
//
// The files are 8-bit Windows-1252 text. A box shows its file's bytes; while its text stays as
// shown, a save writes exactly those bytes back (the text widget would otherwise turn lone LF
// and CR into CR LF and drop nothing else, so an untouched file comes back byte for byte). An
// edited text is written with CR LF after every line but the last.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

class QPlainTextEdit;

namespace console {

class ConsoleFrame;

// The whole file; "" when nothing exists at the path, an error when it exists and cannot be read.
platform::Result<std::string> read_text_file(std::string_view path);

// Writes the file whole through a temporary file beside it and a rename, so that a reader finds
// the old file or the new one and a failed write leaves the old one. An existing file keeps its
// spelling and its mode.
platform::Status write_text_file(std::string_view path, std::string_view bytes);

// A text file as a window's form holds it: its bytes ("" when it does not exist), or nothing when
// it exists and cannot be read, with the error added to `unreadable`.
std::optional<std::string> load_text_file(std::string_view path,
                                          std::vector<platform::Error>& unreadable);

// Writes the bytes a form holds; a file the form holds nothing for is left as it is.
platform::Status save_text_file(std::string_view path, const std::optional<std::string>& bytes);

// A text as the file holds it: the box's lines joined by CR LF, in Windows-1252.
std::string text_box_bytes(const QString& text);

// The text of a box as it stands, line breaks as U+2029 (no-break spaces kept).
QString text_box_text(const QPlainTextEdit* box);

// The characters a save of the box writes: its text with every line break as LF.
QString text_box_lines(const QPlainTextEdit* box);

// The text of an imported file: UTF-8 when its bytes are valid UTF-8 (a byte-order mark
// dropped), Windows-1252 otherwise.
QString imported_text(std::string_view bytes);

// The file picker "Open" with the pattern "*.txt": the text of the file chosen (imported_text),
// or nothing after Cancel, an OK without a file, or a file that cannot be read.
std::optional<QString> import_text(ConsoleFrame& frame);

// What a box shows and what its save writes.
class TextBoxFile {
public:
    TextBoxFile() = default;
    explicit TextBoxFile(QPlainTextEdit* box) : box_(box) {}

    // Shows `bytes` as the box's text and keeps them for the save.
    void fill(std::string bytes);
    // Shows an empty box for a file that could not be read: the save leaves the file alone
    // until the text is edited.
    void hold_back();

    // The bytes the save writes: the bytes filled while the text is as filled, else the text
    // as it stands; nothing for a held-back file whose box is untouched.
    std::optional<std::string> bytes() const;

    QPlainTextEdit* box() const { return box_; }

private:
    QPlainTextEdit* box_ = nullptr;
    std::optional<std::string> filled_;
    QString shown_;
};

}  // namespace console
