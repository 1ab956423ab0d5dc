#include "debugcollector/zip_form.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <climits>

#include "debugcollector/bounds.h"
#include "debugcollector/mail.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/qt/text.h"
#include "platform/registry.h"

namespace debugcollector {
namespace {

using platform::qt::Button;

// The caption, also the title of every message box.
constexpr const char* kCaption = "Varnholt Debug";
// What the run says of its mail: handed to the mail sender (the recipients follow), or why not.
const std::string kHandedToSender =
    "The debug information (debugvh.zip) was handed to Garnofel.exe, which mails it to ";
constexpr const char* kNoAdminAddress =
    "No administrator address is set ([General] AdminEmailID, in the console's General "
    "Administration window): the debug information is not mailed to the administrator.";
constexpr const char* kNoHostKind =
    "The debug information was not mailed: [General] VarnholtPInfo names no host kind this "
    "collector knows (1.0, 2.0 or 3.0). debugvh.zip lies beside Dorvikan.exe.";
constexpr int kWidth = 356;
constexpr int kHeight = 101;
// The progress bar's range before the archive sets it.
constexpr int kInitialMaximum = 100;

constexpr std::string_view kRegistryHive = "HKEY_LOCAL_MACHINE";

std::string trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(" \t") - first + 1));
}

int bar_units(std::uint64_t bytes) {
    const std::uint64_t units = (bytes + kBarUnit - 1) / kBarUnit;
    return static_cast<int>(std::min<std::uint64_t>(units, INT_MAX));
}

}  // namespace

CollectorWindow::CollectorWindow(ProgramContext context, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      context_(std::move(context)) {
    setObjectName("zip");
    setWindowTitle(kCaption);
    setFixedSize(kWidth, kHeight);

    status_label = new QLabel("Accumulating compression details...", this);
    status_label->setObjectName("Label1");
    status_label->setGeometry(16, 16, kWidth - 32, 20);
    status_label->setVisible(false);

    progress = new QProgressBar(this);
    progress->setObjectName("progress");
    progress->setGeometry(16, 52, kWidth - 32, 20);
    progress->setRange(0, kInitialMaximum);
    progress->setValue(0);
}

std::string CollectorWindow::in_collector_dir(std::string_view name) const {
    return platform::resolve(platform::join_path(context_.collector_dir, name));
}

void CollectorWindow::start() {
    FormCreate();
    if (context_.loop->terminated()) return;
    center_on_screen();
    show();
    QTimer::singleShot(0, this, [this] { FormActivate(); });
}

bool CollectorWindow::event(QEvent* e) {
    // Gathering runs message boxes of its own, so it starts from a queued call rather than
    // inside the activation.
    if (e->type() == QEvent::WindowActivate && !gathered_)
        QTimer::singleShot(0, this, [this] { FormActivate(); });
    return QWidget::event(e);
}

void CollectorWindow::closeEvent(QCloseEvent* e) {
    // No border icons: the run ends the program itself.
    e->ignore();
}

void CollectorWindow::center_on_screen() {
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void CollectorWindow::FormCreate() {
    const std::string older = in_collector_dir("Dorvikan.zip");
    if (platform::exists(older) && !platform::remove_file(older)) {
        context_.boxes->information(kCaption, "Unable to delete older DORVIKAN.ZIP!");
        end_program();
        return;
    }
    Korbel.OnProgress = [this](ProgressType type, std::string_view name, std::uint64_t size) {
        KorbelProgress(type, name, size);
    };
    Korbel.OnMessage = [this](MessageCode code, std::string_view text) { KorbelMessage(code, text); };
}

void CollectorWindow::FormActivate() {
    // A message box activates the window again when it closes: the collection runs once.
    if (gathered_ || context_.loop->terminated()) return;
    gathered_ = true;
    filelist_ = FileList();
    Selectfilestozip();
}

void CollectorWindow::Selectfilestozip() {
    status_label->show();
    refresh();
    const std::string ini = ini_file();
    if (!platform::exists(ini)) {
        context_.boxes->information(kCaption, "Cannot find Varnholt.ini");
        end_program();
        return;
    }
    const std::string& dir = context_.collector_dir;
    const std::string report = settings_directory(read_general(ini, "ReportDirectory"), dir);
    if (!report.empty() && platform::is_directory(report)) {
        AddVarnholtLogs(report);
        AddVarnholtConfig(dir);
    }
    AdminEmailID_ = read_general(ini, "AdminEmailID");
    VarnholtPInfo_ = read_general(ini, "VarnholtPInfo", "0");
    LocalDomain_ = read_general(ini, "LocalDomain", "0");
    ReportDirectory_ = settings_directory(read_general(ini, "ReportDirectory"), dir);
    support_ = read_support_settings(ini);

    if (VarnholtPInfo_ == kQuilletHost) {
        AddQuilletConfig(settings_directory(read_general(ini, "AppPath"), dir));
    } else if (VarnholtPInfo_ == kVpop3Host) {
        exportVPOP3registryentries();
        AddVPOP3Config(settings_directory(GetVpop3Path(), dir));
    }
    Execute();
}

void CollectorWindow::add_patterns(const std::string& directory, std::string_view first,
                                   std::string_view second) {
    // An empty directory would give "/*.dat" and the like: files of the file-system root.
    if (directory.empty() || !platform::is_directory(directory)) return;
    for (std::string_view pattern : {first, second}) {
        std::string spec = platform::join_path(directory, pattern);
        if (filelist_.contains(spec) || !has_matching_file(spec)) continue;
        set_text("Adding " + spec + " to debug...");
        filelist_.add(std::move(spec));
    }
}

void CollectorWindow::AddVarnholtLogs(const std::string& directory) {
    add_patterns(directory, "*.txt", "*.log");
}
void CollectorWindow::AddVarnholtConfig(const std::string& directory) {
    add_patterns(directory, "*.txt", "*.ini");
}
void CollectorWindow::AddQuilletConfig(const std::string& directory) {
    add_patterns(directory, "*.dat", "*.ini");
}
void CollectorWindow::AddVPOP3Config(const std::string& directory) {
    add_patterns(directory, "*.log", "*.dat");
}

void CollectorWindow::exportVPOP3registryentries() {
    // Only an export this run wrote is gathered: an old one goes first, and the export is
    // written whole (through a temporary file and a rename) before it is added.
    const std::string path = in_collector_dir("regentries.reg");
    if (platform::exists(path)) {
        if (auto removed = platform::remove_file(path); !removed) {
            set_text(removed.error().text);
            return;
        }
    }
    if (platform::registry::export_branch(kRegistryHive, "SOFTWARE\\" + support_.vendor_key, path)) {
        filelist_.add(path);
        exported_ = true;
    }
}

// The export holds the host's secrets in the clear; the archive has its masked copy.
void CollectorWindow::remove_export() {
    if (!exported_) return;
    exported_ = false;
    if (auto removed = platform::remove_file(in_collector_dir("regentries.reg")); !removed)
        set_text(removed.error().text);
}

std::string CollectorWindow::GetVpop3Path() {
    auto value = platform::registry::read_string(
        kRegistryHive, "Software\\" + support_.vendor_key + "\\VPOP3", "BasePath");
    return value ? trimmed(*value) : std::string();
}

bool CollectorWindow::ask(std::string_view text) {
    return context_.boxes->question(kCaption, text, Button::Yes | Button::No) == Button::Yes;
}

void CollectorWindow::Execute() {
    // What is mailed is built where no one else can write, so no one can swap it for another
    // file between the packing and the mail sender's reading.
    auto run_dir = make_run_directory();
    if (!run_dir) {
        remove_export();
        context_.boxes->error(kCaption, run_dir.error().text + "\nThe debug information was not mailed.");
        end_program();
        return;
    }
    run_dir_ = std::move(run_dir.value());
    Korbel.FSpecArgs = filelist_.specs();
    Korbel.ZipFileName = platform::join_path(context_.collector_dir, "debugvh.zip");
    Korbel.PrivateDir = run_dir_;
    auto added = Korbel.Add();
    remove_export();
    if (added) written_ = added->written;
    if (!added || added->unreadable_left) {
        // The message is in status_label already; a broken or replaced archive is never mailed.
        const std::string text = added ? *added->unreadable_left + "; a new archive replaced it"
                                       : added.error().text;
        context_.boxes->error(kCaption, text + "\nThe debug information was not mailed.");
        end_program();
        return;
    }

    recipients_.clear();
    if (ask("Do you wish to send the debug information to Varnholt Administrator?")) {
        recipients_ = AdminEmailID_;
        if (trimmed(AdminEmailID_).empty()) context_.boxes->warning(kCaption, kNoAdminAddress);
    }
    const std::string* support = nullptr;
    if (VarnholtPInfo_ == kQuilletHost)
        support = &support_.quillet_support;
    else if (VarnholtPInfo_ == kVpop3Host || VarnholtPInfo_ == kOtherHost)
        support = &support_.host_support;
    if (support) {
        if (ask("Do you wish to send the debug information to Varnholt product support?"))
            recipients_ = with_support(recipients_, *support);
        if (!recipients_.empty() && MailDorvikan())
            context_.boxes->information(kCaption, kHandedToSender + recipients_ + ".");
    } else if (!recipients_.empty()) {
        // Said, so that an administrator who answered Yes does not wait for a mail.
        context_.boxes->warning(kCaption, kNoHostKind);
    }
    set_text("Completed!");
    end_program();
}

bool CollectorWindow::MailDorvikan() {
    const std::string program = in_collector_dir("Garnofel.exe");
    if (!platform::is_regular_file(program)) {
        context_.boxes->error(kCaption, "Cannot find GARNOFEL.EXE! Unable to mail debug information");
        return false;
    }
    const std::string& dir = context_.collector_dir;
    const auto argv = mail_command(program, LocalDomain_, recipients_,
                                   mail_log_path(ReportDirectory_, dir, run_dir_), written_);
    platform::StartOptions options;
    options.working_directory = dir;
    if (auto started = context_.launcher->start(argv, options); !started) {
        context_.boxes->error(kCaption, "Cannot start GARNOFEL.EXE! Unable to mail debug information\n" +
                                            started.error().text);
        return false;
    }
    return true;
}

void CollectorWindow::KorbelProgress(ProgressType type, std::string_view name, std::uint64_t size) {
    switch (type) {
        case ProgressType::FileCount:
            set_text("Processing " + std::to_string(size) + " files");
            break;
        case ProgressType::TotalSize:
            set_bar(size, 0);
            break;
        case ProgressType::NewFile:
            set_text("Compressing file " + platform::to_lower_ansi(name) + "...");
            break;
        case ProgressType::BytesDone:
            set_bar(bar_total_, bar_done_ + size);
            break;
    }
}

void CollectorWindow::KorbelMessage(MessageCode, std::string_view message) { set_text(message); }

void CollectorWindow::set_text(std::string_view text) {
    status_label->setText(platform::qt::to_qstring(text));
    refresh();
}

void CollectorWindow::set_bar(std::uint64_t maximum_bytes, std::uint64_t done_bytes) {
    bar_total_ = maximum_bytes;
    bar_done_ = done_bytes;
    const int maximum = std::max(1, bar_units(bar_total_));
    const int value = std::min(maximum, bar_units(bar_done_));
    if (progress->maximum() == maximum && progress->value() == value) return;
    progress->setRange(0, maximum);
    progress->setValue(value);
    refresh();
}

void CollectorWindow::refresh() {
    // The whole run happens in one handler: let the window paint what it shows.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void CollectorWindow::end_program() { context_.loop->terminate(); }

}  // namespace debugcollector
