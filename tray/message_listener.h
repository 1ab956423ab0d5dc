// The registered messages on the event loop: a listener of the platform's broadcast whose
// messages are handed to a callback as they arrive.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "platform/messages.h"
#include "platform/result.h"

class QSocketNotifier;

namespace tray {

class MessageListener : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const std::string& name)>;
    static platform::Result<std::unique_ptr<MessageListener>> open(Handler handler);

private:
    MessageListener(platform::messages::Listener listener, Handler handler);
    void drain();

    platform::messages::Listener listener_;
    Handler handler_;
    QSocketNotifier* notifier_;
};

}  // namespace tray
