#include "platform/qt/text.h"

#include <QList>

#include "platform/codepage.h"

namespace platform::qt {

QString to_qstring(std::string_view cp1252) {
    return QString::fromStdString(cp1252_to_utf8(cp1252));
}

std::string from_qstring(const QString& text) {
    return utf8_to_cp1252(text.toStdString());
}

std::optional<QString> first_outside_cp1252(const QString& text) {
    for (const char32_t code : text.toUcs4()) {
        const QString one = QString::fromUcs4(&code, 1);
        if (to_qstring(from_qstring(one)) != one) return one;
    }
    return std::nullopt;
}

}  // namespace platform::qt
