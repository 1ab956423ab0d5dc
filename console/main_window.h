// The main window mainmenu: the console's frame. Its sub-windows are the settings windows
// (settings_window.h); it carries the menus and the tool bar, the status bar with the modified
// state and the tips, the log viewers and Flush Logs, the About box and the starts of
// Nuvareld.exe, Dorvikan.exe and the help file.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "console/logs.h"
#include "console/settings_window.h"
#include "console/tips.h"
#include "platform/process.h"
#include "platform/qt/log_viewer.h"
#include "platform/qt/timer.h"

class QAction;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QToolBar;

namespace console {

// What the menus and the tool bar do.
enum class Command {
    OpenGeneralAdministration,
    OpenContentControl,
    OpenCompression,
    OpenMessages,
    Exit,
    ViewReportLog,
    ViewVereDorLog,
    ViewDownloadLog,
    FlushLogs,
    MailDebugInformation,
    ToggleSplash,
    SendEicarTestMail,
    OpenHelp,
    About,
};

class MainMenu : public QMainWindow, public ConsoleFrame {
    Q_OBJECT
public:
    // Builds a settings window of one kind as a child of `parent`.
    using WindowFactory = std::function<QWidget*(ConsoleFrame& frame, QWidget* parent)>;

    // `end_console` ends the console's event loop with the exit code given.
    MainMenu(Editini& ini, platform::qt::MessageBoxes& boxes, platform::qt::Launcher& launcher,
             std::function<void(int)> end_console);
    ~MainMenu() override;

    // The settings window of a kind; a kind without one opens nothing.
    void set_window_factory(WindowKind kind, WindowFactory factory);

    // The load handler: place the window, check the settings files, set the caption, load the
    // General Administration window. False, after the box that says why, when the console must
    // end.
    bool MDIForm_Load();
    // The activation handler: reload the tips when they are on; show the splash state.
    void MDIForm_Activate();
    void tip_timer_tick();
    void LoadTips();
    void ShowNextTip();

    void run(Command command);
    // The tool bar's click, told apart by the button's position (1 to 7).
    void Toolbar1_ButtonClick(int position);

    // Loads the window of `kind` when it is not open, shows it and gives it the focus; an open
    // one is only brought to the front.
    void open_window(WindowKind kind);
    // The open window of a kind, or nullptr.
    QWidget* window_of(WindowKind kind) const;

    QString panel_text(int panel) const;  // 1 or 2
    const TipRotation& tips() const { return tips_; }
    const platform::qt::Timer& timer() const { return *tip_timer_; }
    const platform::qt::LogWindows& log_windows() const { return log_windows_; }

    // ConsoleFrame
    Editini& ini() override { return ini_; }
    platform::qt::MessageBoxes& boxes() override { return boxes_; }
    platform::qt::Launcher& launcher() override { return launcher_; }
    QWidget* frame_widget() override { return this; }
    void show_modified(bool modified) override;
    std::optional<std::string> select_path(std::string_view picker,
                                           std::string_view start) override;
    void select_file(std::string& selectedfile) override;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_menus();
    void build_tool_bar();
    void build_status_bar();
    // The frame's size and place: 640 x 480 with its title bar and borders, or larger to show
    // every open settings window whole, centred on the screen's free area and never larger
    // than it; a settings window the area cannot hold is cut to it.
    void place_on_screen(bool centre = true);
    QRect available_area() const;
    // A settings window's size with room for the scroll bar it gets when cut to `fits`.
    QSize room_for(const QMdiSubWindow* sub, QSize fits) const;
    // Cuts every settings window larger than `view` to it and keeps each inside it.
    void cut_to_view(QSize view, QSize fits);
    // A new settings window's place: inside the visible part of the area.
    void place_in_view(QMdiSubWindow* sub);
    // Opens a document through the launcher; a failure is said in a box.
    void open_document(const std::string& file, const platform::StartOptions& options);
    void show_splash_state(bool enabled);
    QMdiSubWindow* live_window(WindowKind kind) const;
    void sync_window_ticks();
    void run_pending_activation();

    void mnusplash_Click();
    void view_log(LogFile log);
    void mnuflush_Click();
    void start_program(Command command);
    void mnuabout_Click();
    void mnuexit_Click();
    bool ask_every_window();

    Editini& ini_;
    platform::qt::MessageBoxes& boxes_;
    platform::qt::Launcher& launcher_;
    std::function<void(int)> end_console_;
    // The log viewers' own windows, where the desktop has no opener.
    platform::qt::LogWindows log_windows_;

    QMdiArea* mdi_;
    QToolBar* Toolbar1_;
    QLabel* panel1_;
    QLabel* panel2_;
    QAction* mnusplash_ = nullptr;
    std::map<WindowKind, QAction*> window_items_;
    std::map<Command, QAction*> menu_actions_;
    std::map<WindowKind, WindowFactory> factories_;
    std::map<WindowKind, QPointer<QMdiSubWindow>> open_;

    TipRotation tips_;
    std::unique_ptr<platform::qt::Timer> tip_timer_;

    // The activation handler runs on the first show and on the return from one of the
    // console's own windows, never inside itself.
    bool activation_pending_ = true;
    bool placed_ = false;
    QSize framing_;  // the desktop's frame around the window at the last placing
    bool in_activation_ = false;
};

}  // namespace console
