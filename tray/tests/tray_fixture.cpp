#include "tray/tests/tray_fixture.h"

#include <filesystem>

namespace tray::testing {

bool FakeTrayIcon::add(IconName icon, const QString& t) {
    ++adds;
    if (!available) return false;
    shown = icon;
    tip = t;
    present = true;
    return true;
}

void FakeTrayIcon::modify(IconName icon) {
    shown = icon;
    modified.push_back(icon);
}

Intervals test_intervals() {
    Intervals i;
    i.icon_ms = 50;
    i.exit_wait_ms = 10;
    i.service_stop_step_ms = 10;
    i.logoff_step_ms = 10;
    i.stop_wait_limit_ms = 20000;
    i.request_timeout_ms = 20000;
    return i;
}

Tray::Tray()
    // Registered messages of this tray reach no other program, and others' none of ours.
    : runtime_dir_("XDG_RUNTIME_DIR", p.path("run")),
      opener_("VARNHOLT_OPEN_PROGRAM", p.path(kOpener)) {
    std::filesystem::create_directory(p.path("run"));
    p.install_recorder(kOpener);
}

Tray::~Tray() { form.reset(); }

void Tray::create() {
    TrayContext context;
    context.program_dir = p.dir();
    context.boxes = &boxes;
    context.launcher = &launcher;
    context.loop = &loop;
    context.icon = &icon;
    context.session_end = &session;
    context.platform = &platform;
    context.dns = &dns;
    context.intervals = intervals;
    form = std::make_unique<TrayWindow>(context);
    form->FormCreate();
}

void Tray::open_menu() { icon.click(TrayMouse::RightButtonUp); }

void Tray::choose(QAction* item) {
    open_menu();
    form->menu().PopupMenu->hide();
    item->trigger();
}

std::vector<platform::qt::RecordedBox> Tray::take_boxes() {
    auto shown = boxes.shown();
    boxes.clear();
    return shown;
}

}  // namespace tray::testing
