// Text the console stores: the settings file and the text files hold Windows-1252 only, and a
// character outside it would be saved as '?' (a wildcard in the pattern lists) without a word.
// So every box and list whose text a save writes is checked first, and one such character
// refuses the whole save with a message that names the field and the character.
#pragma once

#include <QString>
#include <span>
#include <string_view>
#include <vector>

class QListWidget;
class QWidget;

namespace platform::qt {
class MessageBoxes;
}

namespace console {

// One text a save would write, with the field it comes from as the window names it.
struct StoredText {
    QWidget* control;        // receives the focus when the text is refused
    std::string_view field;  // "Attachment Types To Delete", ...
    QString text;
};

// Adds every row of `list` as a text of `field`.
void add_rows(std::vector<StoredText>& texts, QListWidget* list, std::string_view field);

// Where a text is checked: at the save, or as it enters a window (Add, an import), where
// nothing is saved and the message says nothing of saving.
enum class StoreStep { Save, Entry };

// The message for a character of `field` that cannot be stored, in UTF-8: it shows the
// character itself beside its code point.
std::string unstorable_message(std::string_view field, const QString& character,
                               StoreStep step = StoreStep::Save);

// True when every text can be stored as it stands. Otherwise the warning for the first
// character that cannot (title "Quadrel"), the focus on its control, and false.
bool storable(std::span<const StoredText> texts, platform::qt::MessageBoxes& boxes,
              StoreStep step = StoreStep::Save);

}  // namespace console
