#include "tray/box_closer.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tray {

platform::qt::Button ClosingMessageBoxes::show(const platform::qt::Box& box) {
    const std::string text = box.text;
    QTimer::singleShot(after_ms_, qApp, [text] {
        if (QWidget* open = QApplication::activeModalWidget()) {
            std::fprintf(stderr, "Belvane.exe: closing the box \"%s\"\n", text.c_str());
            open->close();
        }
    });
    return boxes_->show(box);
}

platform::Result<std::unique_ptr<platform::qt::MessageBoxes>> make_tray_message_boxes() {
    auto boxes = platform::qt::make_message_boxes();
    if (!boxes) return boxes.error();
    const char* hook = std::getenv("VARNHOLT_TRAY_CLOSE_BOXES_MS");
    int after = 0;
    if (!hook || std::from_chars(hook, hook + std::strlen(hook), after).ec != std::errc() ||
        after <= 0)
        return std::move(boxes.value());
    return std::unique_ptr<platform::qt::MessageBoxes>(
        std::make_unique<ClosingMessageBoxes>(std::move(boxes.value()), after));
}

}  // namespace tray
