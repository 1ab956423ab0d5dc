// The product's shield, drawn in code, with the mark each program draws on it: the downloader's
// arrow, the tray controller's tick or cross.
#pragma once

#include <QIcon>
#include <QPainter>
#include <QPen>
#include <functional>

namespace platform::qt {

// Side of the drawn icons, pixels; the window manager and the tray scale them to their own size.
constexpr int kShieldIconSize = 32;

// The product's blue (the program works) or grey (scanning is switched off).
enum class ShieldFill { Blue, Grey };

// The white stroke of a mark on the blue shield.
QPen shield_mark_pen();

// The shield filled with `fill`; `mark` then draws on it with an antialiased painter.
QIcon shield_icon(ShieldFill fill, const std::function<void(QPainter&)>& mark);

}  // namespace platform::qt
