#include "console/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <cstdio>

#include "console/about.h"
#include "console/bounds.h"
#include "console/caption.h"
#include "console/editini.h"
#include "console/file_picker.h"
#include "console/pictures.h"
#include "console/texts.h"
#include "platform/files.h"
#include "platform/qt/launcher.h"
#include "platform/qt/message_boxes.h"
#include "platform/qt/text.h"

namespace console {

namespace {

using platform::qt::Button;
using platform::qt::to_qstring;

constexpr int kMainWidth = kMainWindowWidth;
constexpr int kMainHeight = kMainWindowHeight;
// The tips rotate this often.
constexpr int kTipIntervalMs = 5000;

constexpr std::string_view kTitle = texts::kConsoleTitle;
constexpr std::string_view kTipsFile = "/tips.txt";
constexpr std::string_view kModified = "Modified";
constexpr std::string_view kTipPrefix = "Tip: ";

constexpr std::string_view kNoSettingsFile = "Error opening Varnholt.ini!";
constexpr std::string_view kNoHostSettingsFile = "Unable to find Quillet.ini!";
constexpr std::string_view kTipsUnreadable =
    "Error reading tips from tips file. Do you wish to disable tips?";
constexpr std::string_view kLogMissing = "Log file is empty!";
constexpr std::string_view kInvalidLogDirectory = "Invalid log directory specified in varnholt.ini";
constexpr std::string_view kNoLogs = "No logs found!";
constexpr std::string_view kDeleteLogs = "Do you wish to delete all logs?";
constexpr std::string_view kLogsLocked = "Log files locked! Please try after sometime";
constexpr std::string_view kSplashEnabled = "Splash Screen Enabled";
constexpr std::string_view kSplashDisabled = "Splash Screen Disabled";

// One row of the menu bar: a menu (no parent), a submenu (a parent and no command), a
// separator (no caption) or an item.
struct MenuRow {
    const char* parent;
    const char* name;
    const char* caption;
    const char* shortcut;
    std::optional<Command> command;
};

constexpr MenuRow kMenuRows[] = {
    {nullptr, "mnuadmin", "&Admin", nullptr, std::nullopt},
    {"mnuadmin", "mnuscanner", "&Scanner Administration", "Ctrl+S",
     Command::OpenGeneralAdministration},
    {"mnuadmin", "mnucctrl", "C&ontent Control", "Ctrl+O", Command::OpenContentControl},
    {"mnuadmin", "mnucompression", "Com&pression Control", "Ctrl+P", Command::OpenCompression},
    {"mnuadmin", "mnumessages", "Varnholt &Messages", "Ctrl+M", Command::OpenMessages},
    {"mnuadmin", "mnusep1", nullptr, nullptr, std::nullopt},
    {"mnuadmin", "mnuexit", "E&xit", nullptr, Command::Exit},
    {nullptr, "mnuview", "&View", nullptr, std::nullopt},
    {"mnuview", "mnulog", "View &Log File", nullptr, std::nullopt},
    {"mnulog", "mnuVarnholtLog", "View &Varnholt log", nullptr, Command::ViewReportLog},
    {"mnulog", "mnuAutodownload", "View V&ereDOR Log", nullptr, Command::ViewVereDorLog},
    {"mnulog", "mnudownload", "View &Download Log", nullptr, Command::ViewDownloadLog},
    {"mnuview", "mnuflush", "&Flush Logs", "Ctrl+F", Command::FlushLogs},
    {"mnuview", "mnumail", "Mail &Debug Information", "Ctrl+D", Command::MailDebugInformation},
    {"mnuview", "mnusep3", nullptr, nullptr, std::nullopt},
    {"mnuview", "mnusplash", "Splash Screen", nullptr, Command::ToggleSplash},
    {nullptr, "mnuhelp", "&Help ", nullptr, std::nullopt},
    {"mnuhelp", "mnueicar", "Send Eicar Virus Test Mail", nullptr, Command::SendEicarTestMail},
    {"mnuhelp", "mnucontents", "Varnholt Help", nullptr, Command::OpenHelp},
    {"mnuhelp", "mnusep2", nullptr, nullptr, std::nullopt},
    {"mnuhelp", "mnuabout", "A&bout", nullptr, Command::About},
};

// The tool bar's buttons in their order: position 1 first. The menu entry of the same command
// carries the same picture.
struct ToolButton {
    const char* tip;
    Command command;
    Picture picture;
};

constexpr ToolButton kToolButtons[] = {
    {"Scanner Administration", Command::OpenGeneralAdministration, Picture::Scanner},
    {"Content Control", Command::OpenContentControl, Picture::Content},
    {"Compression Control", Command::OpenCompression, Picture::Compression},
    {"Varnholt Messages", Command::OpenMessages, Picture::Messages},
    {"Send Eicar Virus Test Mail ", Command::SendEicarTestMail, Picture::EicarMail},
    {"Send Debug Information", Command::MailDebugInformation, Picture::DebugMail},
    {"Exit Administration", Command::Exit, Picture::Exit},
};

// Where the first settings window opens in the visible part of the frame, and how far each
// further one is set off from the one before, in pixels.
constexpr int kSubWindowStep = 24;
constexpr int kSubWindowSteps = 4;

// Shown when a program or a document could not be started or opened; the reason follows.
constexpr std::string_view kCannotStart = "Cannot start ";
constexpr std::string_view kCannotOpen = "Cannot open ";
constexpr std::string_view kNoAdminForTestMail =
    "The test mail goes to the administrator, and no administrator address is set: add one in "
    "Scanner Administration (Add Administrator Mail-ID), save, and send the test mail again.";

// The programs and the help file the console starts: the file in consoledir and the warning
// when it is missing.
struct ProgramStart {
    Command command;
    std::string_view file;
    std::string_view missing;
    bool document;  // opened with the desktop's handler rather than started
};

constexpr ProgramStart kProgramStarts[] = {
    {Command::SendEicarTestMail, "/nuvareld.exe", "Cannot find Nuvareld.exe!", false},
    {Command::MailDebugInformation, "/dorvikan.exe", "Cannot find Dorvikan.exe!", false},
    {Command::OpenHelp, "/vhquillet.hlp", "No Help files found!", true},
};

// The settings windows of the menu entries, in the order the close box asks them.
struct WindowItem {
    WindowKind kind;
    Command command;
    const char* item;
};

constexpr WindowItem kWindowItems[] = {
    {WindowKind::GeneralAdministration, Command::OpenGeneralAdministration, "mnuscanner"},
    {WindowKind::ContentControl, Command::OpenContentControl, "mnucctrl"},
    {WindowKind::Compression, Command::OpenCompression, "mnucompression"},
    {WindowKind::Messages, Command::OpenMessages, "mnumessages"},
};

std::optional<WindowKind> window_kind(Command command) {
    for (const WindowItem& w : kWindowItems)
        if (w.command == command) return w.kind;
    return std::nullopt;
}

std::optional<LogFile> log_of(Command command) {
    switch (command) {
        case Command::ViewReportLog: return LogFile::Report;
        case Command::ViewVereDorLog: return LogFile::VereDor;
        case Command::ViewDownloadLog: return LogFile::Download;
        default: return std::nullopt;
    }
}

void report(const platform::Status& status) {
    if (!status) std::fprintf(stderr, "Quadrel.exe: %s\n", status.error().text.c_str());
}

std::string failure_text(std::string_view what, std::string_view target,
                         const platform::Error& why) {
    return std::string(what) + std::string(target) + ": " + why.text;
}

// A window of the console's own that returns the main window its activation when it closes:
// a dialog with a name, not a message box or the desktop's file dialog.
bool is_console_window(QObject* object) {
    auto* dialog = qobject_cast<QDialog*>(object);
    return dialog && dialog->isWindow() && !dialog->objectName().isEmpty() &&
           !qobject_cast<QMessageBox*>(object) && !qobject_cast<QFileDialog*>(object);
}

}  // namespace

MainMenu::MainMenu(Editini& ini, platform::qt::MessageBoxes& boxes,
                   platform::qt::Launcher& launcher, std::function<void(int)> end_console)
    : ini_(ini), boxes_(boxes), launcher_(launcher), end_console_(std::move(end_console)) {
    setObjectName(QStringLiteral("mainmenu"));
    setWindowTitle(to_qstring(texts::kMainCaption));
    setWindowIcon(console_icon());
    mdi_ = new QMdiArea(this);
    mdi_->setObjectName(QStringLiteral("MDIClient"));
    // With scroll bars the area no longer takes the size of its largest window as its own
    // minimum, and a settings window larger than the frame (maximised too) can be scrolled.
    mdi_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mdi_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(mdi_);
    build_menus();
    build_tool_bar();
    build_status_bar();
    tip_timer_ =
        std::make_unique<platform::qt::Timer>([this] { tip_timer_tick(); }, kTipIntervalMs);
    qApp->installEventFilter(this);
    // An opener that starts but then fails (no program for the file) is said in a box too; a
    // log is shown in the console's own window instead. The launcher may outlive this window:
    // the report then goes nowhere.
    launcher_.on_open_failed = [self = QPointer<MainMenu>(this)](const std::string& target,
                                                                 const platform::Error& why) {
        if (self && !self->log_windows_.opener_failed(target))
            self->boxes_.warning(kTitle, failure_text(kCannotOpen, target, why));
    };
}

MainMenu::~MainMenu() { qApp->removeEventFilter(this); }

void MainMenu::build_menus() {
    std::map<std::string_view, QMenu*> menus;
    for (const MenuRow& r : kMenuRows) {
        if (!r.parent) {
            QMenu* m = menuBar()->addMenu(QString::fromLatin1(r.caption));
            m->setObjectName(QString::fromLatin1(r.name));
            menus[r.name] = m;
            continue;
        }
        QMenu* parent = menus.at(r.parent);
        if (!r.caption) {
            parent->addSeparator()->setObjectName(QString::fromLatin1(r.name));
        } else if (!r.command) {
            QMenu* m = parent->addMenu(QString::fromLatin1(r.caption));
            m->setObjectName(QString::fromLatin1(r.name));
            m->menuAction()->setObjectName(QString::fromLatin1(r.name));
            menus[r.name] = m;
        } else {
            QAction* a = parent->addAction(QString::fromLatin1(r.caption));
            a->setObjectName(QString::fromLatin1(r.name));
            if (r.shortcut) a->setShortcut(QKeySequence(QString::fromLatin1(r.shortcut)));
            const Command command = *r.command;
            connect(a, &QAction::triggered, this, [this, command] { run(command); });
            menu_actions_[command] = a;
            if (command == Command::ToggleSplash) {
                a->setCheckable(true);
                mnusplash_ = a;
            }
            if (const auto kind = window_kind(command)) {
                a->setCheckable(true);
                window_items_[*kind] = a;
            }
        }
    }
}

void MainMenu::build_tool_bar() {
    Toolbar1_ = addToolBar(QStringLiteral("Toolbar1"));
    Toolbar1_->setObjectName(QStringLiteral("Toolbar1"));
    Toolbar1_->setMovable(false);
    int position = 1;
    for (const ToolButton& b : kToolButtons) {
        const QIcon icon = picture(b.picture);
        QAction* a = Toolbar1_->addAction(icon, QString());
        a->setToolTip(QString::fromLatin1(b.tip));
        if (const auto item = menu_actions_.find(b.command); item != menu_actions_.end())
            item->second->setIcon(icon);
        a->setObjectName(QStringLiteral("Toolbar1_Button%1").arg(position));
        connect(a, &QAction::triggered, this, [this, position] { Toolbar1_ButtonClick(position); });
        ++position;
    }
}

void MainMenu::build_status_bar() {
    QStatusBar* status = statusBar();
    status->setObjectName(QStringLiteral("status"));
    panel1_ = new QLabel(status);
    panel1_->setObjectName(QStringLiteral("Panel1"));
    panel1_->setMinimumWidth(kMainWidth / 6);
    panel2_ = new QLabel(status);
    panel2_->setObjectName(QStringLiteral("Panel2"));
    status->addWidget(panel1_);
    status->addWidget(panel2_, 1);
}

void MainMenu::set_window_factory(WindowKind kind, WindowFactory factory) {
    factories_[kind] = std::move(factory);
}

QRect MainMenu::available_area() const {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void MainMenu::place_on_screen(bool centre) {
    const QRect available = available_area();
    if (available.isEmpty()) return;
    // The frame (title bar and borders) is known once the desktop has framed the window; the
    // size is that of the whole window, as the frame sees it, and never more than the screen's
    // free area holds, at any scale.
    framing_ = frameGeometry().size() - geometry().size();
    if (QLayout* own = layout()) own->activate();
    // What the frame's client area holds besides the settings windows' area: menus, tool bar,
    // status bar and the area's own border (its viewport is sized only once it is shown).
    const int border = 2 * mdi_->frameWidth();
    const QSize chrome = size() - mdi_->size() + QSize(border, border);
    const QSize largest = available.size() - framing_;
    // The frame grows to show every open settings window whole, as far as the screen allows.
    QSize client = QSize(kMainWidth, kMainHeight) - framing_;
    for (QMdiSubWindow* sub : mdi_->subWindowList())
        if (!sub->isHidden() && !sub->isMaximized())
            client = client.expandedTo(room_for(sub, largest - chrome) + chrome);
    client = client.boundedTo(largest);
    resize(client);
    const QSize placed = client + framing_;
    // Centred at the start; later only kept on the screen, where the administrator put it.
    const QPoint corner =
        centre ? QPoint(available.x() + (available.width() - placed.width()) / 2,
                        available.y() + (available.height() - placed.height()) / 2)
               : frameGeometry().topLeft();
    move(std::clamp(corner.x(), available.left(), available.right() + 1 - placed.width()),
         std::clamp(corner.y(), available.top(), available.bottom() + 1 - placed.height()));
    // Only once the frame is on the screen do the sizes of its area hold.
    if (isVisible()) cut_to_view(client - chrome, largest - chrome);
}

QSize MainMenu::room_for(const QMdiSubWindow* sub, QSize fits) const {
    // A window cut in one direction needs room for its scroll bar in the other.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    QSize need = sub->size();
    if (need.height() > fits.height()) need.rwidth() += bar;
    if (need.width() > fits.width()) need.rheight() += bar;
    return need;
}

void MainMenu::cut_to_view(QSize view, QSize fits) {
    // A window larger than the room left is cut to it: its controls scroll, its buttons and its
    // own title bar stay in view.
    for (QMdiSubWindow* sub : mdi_->subWindowList()) {
        if (sub->isHidden() || sub->isMaximized()) continue;
        if (sub->width() > view.width() || sub->height() > view.height())
            sub->resize(room_for(sub, fits).boundedTo(view));
        sub->move(std::max(0, std::min(sub->x(), view.width() - sub->width())),
                  std::max(0, std::min(sub->y(), view.height() - sub->height())));
    }
}

bool MainMenu::MDIForm_Load() {
    place_on_screen();
    if (!platform::is_regular_file(ini_.consoledir + std::string(kSettingsFile))) {
        boxes_.error(kTitle, kNoSettingsFile);
        return false;
    }
    // The host directory is the stored one; the start-up sends a console whose host settings
    // file has gone into the interactive set-up, so this only catches a file removed meanwhile.
    ini_.hostdir = ini_.ReadIniValue(ini_.consoledir, kSettingsFile, "apppath", "General");
    if (ini_.hostdir.empty() ||
        !platform::is_regular_file(ini_.hostdir + std::string(kHostSettingsFile))) {
        boxes_.error(kTitle, kNoHostSettingsFile);
        return false;
    }
    const std::string domain = host_domain(ini_, ini_.hostdir);
    const std::string version =
        ini_.ReadIniValue(ini_.consoledir, kVersionFile, "Version", "General");
    setWindowTitle(to_qstring(main_caption(version, domain)));
    open_window(WindowKind::GeneralAdministration);
    return true;
}

bool MainMenu::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) run_pending_activation();
    if (event->type() == QEvent::Show && !placed_) {
        // Placed again with the frame the desktop gave the window.
        placed_ = true;
        QTimer::singleShot(0, this, [this] { place_on_screen(); });
    }
    // The desktop may frame the window only after it is shown: placed again once the frame
    // is known, so that the title bar and the status bar both lie on the screen.
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && placed_ &&
        isVisible() && !isMaximized() && frameGeometry().size() - geometry().size() != framing_)
        QTimer::singleShot(0, this, [this] { place_on_screen(); });
    if (event->type() == QEvent::Show && activation_pending_)
        QTimer::singleShot(0, this, [this] { run_pending_activation(); });
    return QMainWindow::event(event);
}

bool MainMenu::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Hide && qobject_cast<QMdiSubWindow*>(watched)) sync_window_ticks();
    if (event->type() == QEvent::Hide && watched != this && is_console_window(watched)) {
        activation_pending_ = true;
        QTimer::singleShot(0, this, [this] {
            if (isActiveWindow()) run_pending_activation();
        });
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainMenu::run_pending_activation() {
    if (!activation_pending_ || in_activation_) return;
    activation_pending_ = false;
    in_activation_ = true;
    MDIForm_Activate();
    in_activation_ = false;
}

void MainMenu::MDIForm_Activate() {
    if (ini_.ReadIniValue(ini_.consoledir, kSettingsFile, "EnableTips", "General") == "1")
        LoadTips();
    show_splash_state(
        ini_.ReadIniValue(ini_.consoledir, kSettingsFile, "DisplaySplash", "General") == "1");
}

void MainMenu::LoadTips() {
    tips_.collection.clear();
    const std::string path = ini_.consoledir + std::string(kTipsFile);
    if (!platform::exists(path)) return;
    const auto text = platform::read_whole_file(path);
    if (text) {
        tips_.collection = tip_collection(*text);
        return;
    }
    if (boxes_.question(kTitle, kTipsUnreadable) == Button::Yes) {
        ini_.inivalue = "0";
        report(ini_.WriteIniValue(ini_.consoledir, kSettingsFile, "EnableTips", "General"));
    }
}

void MainMenu::tip_timer_tick() {
    tip_timer_->set_enabled(false);
    ShowNextTip();
    tip_timer_->set_enabled(true);
}

void MainMenu::ShowNextTip() {
    if (const auto piece = tips_.ShowNextTip())
        panel2_->setText(to_qstring(std::string(kTipPrefix) + *piece));
}

QString MainMenu::panel_text(int panel) const { return (panel == 1 ? panel1_ : panel2_)->text(); }

void MainMenu::show_modified(bool modified) {
    // One window's save or refresh leaves the panel alone while another still holds edits.
    for (const WindowItem& w : kWindowItems)
        if (auto* window = dynamic_cast<SettingsWindow*>(window_of(w.kind)))
            modified = modified || window->modified();
    panel1_->setText(modified ? to_qstring(kModified) : QString());
}

void MainMenu::show_splash_state(bool enabled) {
    mnusplash_->setText(to_qstring(enabled ? kSplashEnabled : kSplashDisabled));
    mnusplash_->setChecked(enabled);
}

void MainMenu::run(Command command) {
    if (const auto kind = window_kind(command)) return open_window(*kind);
    if (const auto log = log_of(command)) return view_log(*log);
    switch (command) {
        case Command::Exit: return mnuexit_Click();
        case Command::FlushLogs: return mnuflush_Click();
        case Command::ToggleSplash: return mnusplash_Click();
        case Command::About: return mnuabout_Click();
        case Command::MailDebugInformation:
        case Command::SendEicarTestMail:
        case Command::OpenHelp: return start_program(command);
        default: return;
    }
}

void MainMenu::Toolbar1_ButtonClick(int position) {
    if (position >= 1 && position <= static_cast<int>(std::size(kToolButtons)))
        run(kToolButtons[position - 1].command);
}

QMdiSubWindow* MainMenu::live_window(WindowKind kind) const {
    // A closed sub-window is hidden at once and deleted later.
    const auto it = open_.find(kind);
    return it == open_.end() || !it->second || it->second->isHidden() ? nullptr : it->second.data();
}

void MainMenu::open_window(WindowKind kind) {
    if (QMdiSubWindow* sub = live_window(kind)) {
        mdi_->setActiveSubWindow(sub);
        sub->widget()->setFocus();
        sync_window_ticks();
        return;
    }
    const auto factory = factories_.find(kind);
    QWidget* window = factory == factories_.end() ? nullptr : factory->second(*this, mdi_);
    if (!window) {
        sync_window_ticks();
        return;
    }
    QMdiSubWindow* sub = mdi_->addSubWindow(window);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->setWindowIcon(console_icon());
    open_[kind] = sub;
    // The window's opening size with the sub-window's title bar and borders around it.
    sub->resize(sub->sizeHint());
    sub->show();
    place_in_view(sub);
    place_on_screen(!placed_);
    window->setFocus();
    sync_window_ticks();
}

void MainMenu::place_in_view(QMdiSubWindow* sub) {
    // Each window opens a step below and right of the last, within the visible part of the
    // area: never above or left of it, and wholly inside it when it fits.
    const int others = static_cast<int>(mdi_->subWindowList().size()) - 1;
    const int offset = (others % kSubWindowSteps) * kSubWindowStep;
    const QSize view = mdi_->viewport()->size();
    const QSize size = sub->size();
    sub->move(std::max(0, std::min(offset, view.width() - size.width())),
              std::max(0, std::min(offset, view.height() - size.height())));
}

QWidget* MainMenu::window_of(WindowKind kind) const {
    QMdiSubWindow* sub = live_window(kind);
    return sub ? sub->widget() : nullptr;
}

void MainMenu::sync_window_ticks() {
    for (auto& [kind, item] : window_items_) item->setChecked(live_window(kind) != nullptr);
}

void MainMenu::mnusplash_Click() {
    const bool enable =
        ini_.ReadIniValue(ini_.consoledir, kSettingsFile, "DisplaySplash", "General") != "1";
    ini_.inivalue = enable ? "1" : "0";
    report(ini_.WriteIniValue(ini_.consoledir, kSettingsFile, "DisplaySplash", "General"));
    show_splash_state(enable);
}

void MainMenu::view_log(LogFile log) {
    const std::string directory = viewer_directory(
        ini_.ReadIniValue(ini_.consoledir, kSettingsFile, "ReportDirectory", "General"),
        ini_.consoledir);
    const std::string path = directory + std::string(log_file_name(log));
    if (!platform::is_regular_file(path)) {
        boxes_.warning(kTitle, kLogMissing);
        return;
    }
    // The desktop's opener in place of Notepad; where it cannot open the log, the console's
    // own window shows it.
    log_windows_.open(launcher_, platform::resolve(path));
}

void MainMenu::open_document(const std::string& file, const platform::StartOptions& options) {
    if (const platform::Status s = launcher_.open(file, options); !s) {
        report(s);
        boxes_.warning(kTitle, failure_text(kCannotOpen, file, s.error()));
    }
}

void MainMenu::mnuflush_Click() {
    const std::string directory =
        ini_.ReadIniValue(ini_.consoledir, kSettingsFile, "ReportDirectory", "General");
    if (directory.empty() || !platform::is_directory(directory)) {
        // Named, so that the administrator sees which directory the settings give.
        boxes_.warning(kTitle, std::string(kInvalidLogDirectory) +
                                   (directory.empty() ? " (none is given)" : ": " + directory));
        return;
    }
    if (log_files(directory).empty()) {
        boxes_.information(kTitle, kNoLogs);
        return;
    }
    if (boxes_.question(kTitle, kDeleteLogs) != Button::Yes) return;
    if (const platform::Status s = delete_logs(directory); !s) {
        report(s);
        boxes_.warning(kTitle, kLogsLocked);
    }
}

void MainMenu::start_program(Command command) {
    for (const ProgramStart& p : kProgramStarts) {
        if (p.command != command) continue;
        const std::string path = ini_.consoledir + std::string(p.file);
        if (!platform::is_regular_file(path)) {
            boxes_.warning(kTitle, p.missing);
            return;
        }
        if (p.command == Command::SendEicarTestMail &&
            trimmed(ini_.ReadIniValue(ini_.consoledir, kSettingsFile, "AdminEMailID", "General"))
                .empty()) {
            // The sender mails the administrator: without an address it could only fail unseen.
            boxes_.warning(kTitle, kNoAdminForTestMail);
            return;
        }
        const std::string file = platform::resolve(path);
        platform::StartOptions options;
        options.working_directory = ini_.consoledir.empty() ? "/" : ini_.consoledir;
        if (p.document) {
            open_document(file, options);
        } else if (const platform::Status s = launcher_.start({file}, options); !s) {
            report(s);
            boxes_.warning(kTitle, failure_text(kCannotStart, file, s.error()));
        }
        return;
    }
}

void MainMenu::mnuabout_Click() {
    frmAbout about(ini_, launcher_, {}, this);
    about.exec();
}

void MainMenu::mnuexit_Click() {
    // Asks as the close box does: no edit is dropped without the administrator's word.
    if (!ask_every_window()) return;
    end_console_(0);
}

bool MainMenu::ask_every_window() {
    for (const WindowItem& w : kWindowItems) {
        auto* window = dynamic_cast<SettingsWindow*>(window_of(w.kind));
        if (window && ask_save_before_close(*window, boxes_) == CloseAnswer::Stay) return false;
    }
    return true;
}

void MainMenu::closeEvent(QCloseEvent* event) {
    if (!ask_every_window()) {
        event->ignore();
        return;
    }
    event->accept();
    end_console_(0);
}

std::optional<std::string> MainMenu::select_path(std::string_view picker, std::string_view start) {
    return pick_path(picker, start, ini_.consoledir.empty() ? "/" : ini_.consoledir, this);
}

void MainMenu::select_file(std::string& selectedfile) { pick_file(selectedfile, this); }

}  // namespace console
