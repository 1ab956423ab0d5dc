// The layout every settings window shares: its controls in a body that scrolls when the window
// is smaller than they need, and its button row below the body, always in view. So a window
// that the screen cannot show whole can be cut to the room there is and still be saved and
// closed without scrolling.
#pragma once

#include <QSize>

class QLayout;
class QWidget;

namespace console {

// Lays `body` and `buttons` out in `window` and gives the window its opening size, also as its
// size hint: `size`, or more where its controls need more room to show whole.
void lay_out_window(QWidget* window, QLayout* body, QLayout* buttons, QSize size);

}  // namespace console
