// One tray controller in this process: the real window, menu, timers, HTTP client, launcher and
// stand-in programs, with fakes only where the world cannot be had here: the notification icon
// (offscreen has no tray), the session end, the platform identifier and the resolver.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/net/tests/fake_dns_probe.h"
#include "platform/qt/event_loop.h"
#include "platform/qt/launcher.h"
#include "platform/qt/message_boxes.h"
#include "tray/tests/program_dir.h"
#include "tray/tray_window.h"

namespace tray::testing {

class FakeTrayIcon : public TrayIcon {
    Q_OBJECT
public:
    bool available = true;               // the shell takes the icon
    int adds = 0;                        // add() calls, taken or not
    std::optional<IconName> shown;       // the icon last added or modified
    std::vector<IconName> modified;      // every modify()
    bool present = false;                // added and not removed
    QString tip;

    bool add(IconName icon, const QString& t) override;
    void modify(IconName icon) override;
    void remove() override { present = false; }
    void click(TrayMouse event) { emit mouse(event); }
};

class FakeSessionEnd : public SessionEnd {
    Q_OBJECT
public:
    void query(bool logoff) { emit queryEndSession(logoff); }
    void end() { emit endSession(); }
};

class FixedPlatform : public PlatformInfo {
public:
    explicit FixedPlatform(int id) : id_(id) {}
    int isitnt() const override { return id_; }
    std::string service_problem() const override { return problem; }
    void set(int id) { id_ = id; }

    std::string problem;  // why the service cannot be installed here; "": it can

private:
    int id_;
};

// Intervals of the tests in this process: the waits short, the timers the tests read left at
// their real values (a test reads an interval, it does not wait for it), and the bounds of the
// dispatcher waits and of a version request far beyond what a busy machine needs (a test that
// wants a bound to pass sets its own, short one).
Intervals test_intervals();

struct Tray {
    Tray();
    ~Tray();

    // Constructs the window and runs its creation handler.
    void create();
    // Right click on the icon, as a user opens the menu.
    void open_menu();
    // Opens the menu, then chooses `item` as a click would (the menu closes first).
    void choose(QAction* item);
    // The boxes shown so far, and clears the record.
    std::vector<platform::qt::RecordedBox> take_boxes();

    ProgramDir p;
    platform::qt::RecordingMessageBoxes boxes;
    platform::qt::ProcessLauncher launcher;
    platform::qt::EventLoop loop;
    FakeTrayIcon icon;
    FakeSessionEnd session;
    FixedPlatform platform{kPlatformNT};
    net::testing::FakeDnsProbe dns;
    Intervals intervals = test_intervals();
    std::unique_ptr<TrayWindow> form;

private:
    ScopedEnv runtime_dir_;
    ScopedEnv opener_;
};

}  // namespace tray::testing
