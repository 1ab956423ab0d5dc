// Test hook: with VARNHOLT_WINDOW_RECORD naming a file, the objectName of every top-level window
// the console shows is appended to it, one line each, so that tests of the built program see
// which windows came up and in which order.
#pragma once

#include <QObject>
#include <string>

namespace console {

class WindowRecord : public QObject {
    Q_OBJECT
public:
    explicit WindowRecord(std::string file) : file_(std::move(file)) {}
    // Installs the record on the application when the variable is set.
    static void install_from_environment();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::string file_;
};

}  // namespace console
