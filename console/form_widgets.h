// Small builders for the controls of the settings windows: a widget carries its control name as
// objectName and its tool tip; a drop-down box with an edit field takes typed text as it stands.
#pragma once

#include <QComboBox>
#include <QString>

namespace console {

template <class W>
W* named(W* widget, const char* name, const char* tip = nullptr) {
    widget->setObjectName(QString::fromLatin1(name));
    if (tip) widget->setToolTip(QString::fromLatin1(tip));
    return widget;
}

// Typed text is neither completed from the list nor added to it.
inline QComboBox* editable_combo(const char* name, const char* tip = nullptr) {
    auto* combo = named(new QComboBox, name, tip);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setCompleter(nullptr);
    return combo;
}

}  // namespace console
