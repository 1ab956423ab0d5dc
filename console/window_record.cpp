#include "console/window_record.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "platform/write_all.h"

namespace console {

void WindowRecord::install_from_environment() {
    const char* file = std::getenv("VARNHOLT_WINDOW_RECORD");
    if (!file || !*file || !QCoreApplication::instance()) return;
    auto* record = new WindowRecord(file);
    record->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(record);
}

bool WindowRecord::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Show) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !widget->isWindow() || widget->objectName().isEmpty()) return false;
    const std::string line = widget->objectName().toStdString() + '\n';
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)platform::write_all(fd, line);
        ::close(fd);
    }
    return false;
}

}  // namespace console
