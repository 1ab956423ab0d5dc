/*
 * Checks texts for characters that Windows-1252 cannot hold before they are stored. add_rows
 * gathers every row of a list as a StoredText with its field name and control, and storable checks
 * each in order, stopping at the first text with an outside character: it shows a warning built by
 * unstorable_message and moves the focus to that text's control.
 */
#include "console/stored_text.h"

#include <QListWidget>
#include <string>

#include "console/texts.h"
#include "platform/qt/message_boxes.h"
#include "platform/qt/text.h"

namespace console {

void add_rows(std::vector<StoredText>& texts, QListWidget* list, std::string_view field) {
    for (int i = 0; i < list->count(); ++i) texts.push_back({list, field, list->item(i)->text()});
}

std::string unstorable_message(std::string_view field, const QString& character,
                               StoreStep step) {
    // Uses the first code point, as at least four upper-case hex digits: U+0101 gives "U+0101" and
    // an emoji gives "U+1F600".
    const QString code =
        QStringLiteral("U+%1").arg(character.toUcs4().value(0), 4, 16, QLatin1Char('0')).toUpper();
    std::string text = std::string(field) + ": the character \"" + character.toStdString() +
                       "\" (" + code.toStdString() +
                       ") cannot be stored; the settings and text files hold only Windows-1252 "
                       "(Western European) characters.";
    if (step == StoreStep::Save) text += " Nothing was saved.";
    return text;
}

bool storable(std::span<const StoredText> texts, platform::qt::MessageBoxes& boxes,
              StoreStep step) {
    for (const StoredText& t : texts) {
        const std::optional<QString> outside = platform::qt::first_outside_cp1252(t.text);
        if (!outside) continue;
        platform::qt::Box box{platform::qt::Icon::Warning, std::string(texts::kConsoleTitle),
                              unstorable_message(t.field, *outside, step)};
        // The message holds the character itself, converted by toStdString.
        box.utf8 = true;
        boxes.show(box);
        // A text without a control gets the warning but no focus change.
        if (t.control) t.control->setFocus();
        return false;
    }
    return true;
}

}  // namespace console
