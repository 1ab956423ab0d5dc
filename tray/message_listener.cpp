#include "tray/message_listener.h"

#include <QSocketNotifier>

namespace tray {

platform::Result<std::unique_ptr<MessageListener>> MessageListener::open(Handler handler) {
    auto listener = platform::messages::Listener::open();
    if (!listener) return listener.error();
    return std::unique_ptr<MessageListener>(
        new MessageListener(std::move(listener.value()), std::move(handler)));
}

MessageListener::MessageListener(platform::messages::Listener listener, Handler handler)
    : listener_(std::move(listener)),
      handler_(std::move(handler)),
      notifier_(new QSocketNotifier(listener_.fd(), QSocketNotifier::Read, this)) {
    connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
}

void MessageListener::drain() {
    while (auto name = listener_.receive()) handler_(*name);
}

}  // namespace tray
