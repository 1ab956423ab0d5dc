#include "platform/qt/text.h"

#include "platform/codepage.h"

namespace platform::qt {

QString to_qstring(std::string_view cp1252) {
    return QString::fromStdString(cp1252_to_utf8(cp1252));
}

std::string from_qstring(const QString& text) {
    return utf8_to_cp1252(text.toStdString());
}

}  // namespace platform::qt
