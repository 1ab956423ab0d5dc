// Text between the system's 8-bit Windows-1252 strings and Qt's QString, through the full
// 256-entry table of platform/codepage.h so that every byte round-trips.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace platform::qt {

QString to_qstring(std::string_view cp1252);
std::string from_qstring(const QString& text);

}  // namespace platform::qt
