// Test hook VARNHOLT_TRAY_CLOSE_BOXES_MS: the real message boxes, each closed that many
// milliseconds after it opened, as a click on its close button would, with a line on standard
// error naming its text. Lets a test of the built program show real boxes under the offscreen
// platform, where no one can click.
#pragma once

#include <memory>

#include "platform/qt/message_boxes.h"

namespace tray {

class ClosingMessageBoxes : public platform::qt::MessageBoxes {
public:
    ClosingMessageBoxes(std::unique_ptr<platform::qt::MessageBoxes> boxes, int after_ms)
        : boxes_(std::move(boxes)), after_ms_(after_ms) {}
    platform::qt::Button show(const platform::qt::Box& box) override;

private:
    std::unique_ptr<platform::qt::MessageBoxes> boxes_;
    int after_ms_;
};

// The boxes of make_message_boxes(), wrapped when the hook is set.
platform::Result<std::unique_ptr<platform::qt::MessageBoxes>> make_tray_message_boxes();

}  // namespace tray
