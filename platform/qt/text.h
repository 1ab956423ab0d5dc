// Text between the system's 8-bit Windows-1252 strings and Qt's QString, through the full
// 256-entry table of platform/codepage.h so that every byte round-trips.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace platform::qt {

QString to_qstring(std::string_view cp1252);
// Characters outside Windows-1252 become '?': check with first_outside_cp1252 first wherever the
// text is stored.
std::string from_qstring(const QString& text);

// The first character of `text` that Windows-1252 cannot hold, or nothing when every one fits.
std::optional<QString> first_outside_cp1252(const QString& text);

}  // namespace platform::qt
