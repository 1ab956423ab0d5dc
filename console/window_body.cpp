#include "console/window_body.h"

#include <QLayout>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace console {

namespace {

// A scroll area that asks for the room its controls need to show whole, while it can still be
// made as small as its scroll bars allow.
// a size of its own when it opens: the room its controls need to show whole, or more where the
// window opens larger.
class BodyArea : public QScrollArea {
public:
    void set_opening(QSize size) {
        opening_ = size;
        updateGeometry();
    }
    QSize sizeHint() const override {
        const QSize whole = widget() ? widget()->minimumSizeHint() : QScrollArea::sizeHint();
        return whole.expandedTo(opening_);
    }

private:
    QSize opening_{0, 0};
};

}  // namespace

void lay_out_window(QWidget* window, QLayout* body, QLayout* buttons, QSize size) {
    auto* controls = new QWidget;
    controls->setObjectName(QStringLiteral("body"));
    body->setContentsMargins(0, 0, 0, 0);
    controls->setLayout(body);
    auto* area = new BodyArea;
    area->setObjectName(QStringLiteral("bodyarea"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(controls);
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(area, 1);
    layout->addLayout(buttons);
    // The window's size hint becomes its opening size, which the frame gives its sub-window.
    const QSize around = window->sizeHint() - area->sizeHint();
    area->set_opening(size - around);
    window->resize(window->sizeHint());
}

}  // namespace console
