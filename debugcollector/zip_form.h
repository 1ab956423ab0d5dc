// The collector's only window (object name zip): a label and a progress bar over the archive
// component, and the handlers that run the whole collection once per start: delete an older
// Dorvikan.zip, gather the file specifications, zip, ask whom to mail, start the mail sender, end.
#pragma once

#include <QWidget>
#include <cstdint>
#include <string>
#include <string_view>

#include "debugcollector/archive.h"
#include "debugcollector/collector_settings.h"
#include "debugcollector/file_specs.h"
#include "platform/qt/event_loop.h"
#include "platform/qt/launcher.h"
#include "platform/qt/message_boxes.h"

class QLabel;
class QProgressBar;

namespace debugcollector {

struct ProgramContext {
    std::string collector_dir;  // the directory of the program file, without a trailing '/'
    platform::qt::MessageBoxes* boxes = nullptr;
    platform::qt::Launcher* launcher = nullptr;
    platform::qt::EventLoop* loop = nullptr;
};

class CollectorWindow : public QWidget {
    Q_OBJECT
public:
    explicit CollectorWindow(ProgramContext context, QWidget* parent = nullptr);

    // FormCreate, then, unless it ended the program, the window is shown and the gathering is
    // queued: FormActivate runs on the first activation or from that queued call, whichever
    // comes first, and only once.
    void start();

    void FormCreate();
    void FormActivate();
    void Selectfilestozip();
    void AddVarnholtLogs(const std::string& directory);
    void AddVarnholtConfig(const std::string& directory);
    void AddQuilletConfig(const std::string& directory);
    void AddVPOP3Config(const std::string& directory);
    void exportVPOP3registryentries();
    std::string GetVpop3Path();
    void Execute();
    // Starts the mail sender for recipients_; false after the box that says why it could not.
    bool MailDorvikan();
    void KorbelProgress(ProgressType type, std::string_view name, std::uint64_t size);
    void KorbelMessage(MessageCode code, std::string_view message);

    // The controls; the label carries the form's control name Label1 as its object name.
    QLabel* status_label;
    QProgressBar* progress;

    ZipComponent Korbel;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::string in_collector_dir(std::string_view name) const;
    std::string ini_file() const { return in_collector_dir("varnholt.ini"); }
    void add_patterns(const std::string& directory, std::string_view first, std::string_view second);
    bool ask(std::string_view text);
    void set_text(std::string_view text);
    void set_bar(std::uint64_t maximum_bytes, std::uint64_t done_bytes);
    void refresh();
    void end_program();
    void center_on_screen();
    void remove_export();

    ProgramContext context_;
    FileList filelist_;
    bool gathered_ = false;
    bool exported_ = false;  // this run wrote regentries.reg
    // From the settings file.
    std::string AdminEmailID_;
    std::string VarnholtPInfo_;
    std::string LocalDomain_;
    std::string ReportDirectory_;
    SupportSettings support_;
    std::string recipients_;
    std::string run_dir_;  // the run's own directory (make_run_directory)
    std::string written_;  // the archive this run wrote there: what is mailed
    // The bar in bytes; shown in kilobytes.
    std::uint64_t bar_total_ = 0;
    std::uint64_t bar_done_ = 0;
};

}  // namespace debugcollector
