// The scan stage of the pipeline: the attachments are examined by the antivirus engine
// AVPLITE/AVPDOS32.EXE (foreground scan: the whole work dir, then each attachment alone when
// infections remain, the infected ones removed and quarantined), or passed through VHTEMP for an
// on-access scanner outside the system (background scan). What it found lands in `finding` and in
// the segments' statuses.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/scan/background_scan.h"
#include "engine/base/message_context.h"
#include "engine/base/run_context.h"
#include "engine/scan/scan_codes.h"

namespace engine {

enum class ScanOutcome {
    Scanned,             // `finding` and the statuses are set
    ScannerUnavailable,  // the antivirus engine failed in itself (not started, its signatures,
                         // its report): the message stays claimed and the pass ends
    NotScanned,          // this message was not scanned to its end (a file it could not scan,
                         // a crash, a hang, a work file that could not be written): the message
                         // stays claimed and the pass goes on
};

// A run that did not end in time: the antivirus engine's process group was ended.
inline constexpr int kAvTimedOut = -2;

// One start of the antivirus engine: its exit code (a signal as 128 + n), -1 with the platform's
// error when it could not be started, kAvTimedOut after a hang.
struct AvRun {
    int code = kAvNotStarted;
    std::string error;
    std::optional<int> signal;  // the signal that ended it; a program may exit 137 by itself
};

// Why a run of the antivirus engine did not scan, for the report log; "" for a run that did.
std::string av_failure_text(const RunContext& run, const AvRun& av);

// How long one run of the antivirus engine may take: [General] ScanTimeoutMinutes, 10 when
// empty, 0 or no number.
std::chrono::milliseconds scan_time_limit(const RunContext& run);

// The antivirus engine: <run dir>AVPLITE/AVPDOS32.EXE started by its absolute path, with AVPLITE
// as its working directory; the arguments follow argument 0.
std::string antivirus_path(const RunContext& run);
AvRun run_antivirus(const RunContext& run, const std::vector<std::string>& arguments);
// One file alone, with the re-scan's switches and no report switch; logs its return code.
AvRun scan_one_file(RunContext& run, const std::string& path);
// Why the antivirus engine cannot be started (the platform's text), or nothing when it is a
// program that can be.
std::optional<std::string> antivirus_start_problem(const RunContext& run);
// The platform's text on the console with the program's name, and the report-log line that the
// antivirus engine could not be started.
void report_antivirus_not_started(const RunContext& run, std::string_view reason);

// Which scan the message gets, chosen once before anything acts on the message. A background
// scan that is not allowed for every attachment (a generic part excepted) is forced to the
// foreground; so is the scan of a message whose second view wrote files into the work directory,
// which no background pass takes and whose findings only the foreground scan reports.
struct ScanChoice {
    bool foreground = true;
    bool forced_by_second_view = false;
    // A background scan was asked for and BackGroundScanningOnlyFor refused it; the scan stage
    // names the attachment that forced it (forcing_attachment).
    bool forced_by_list = false;
    std::vector<std::string> background_list;  // the items of BackGroundScanningOnlyFor
};
// `second_view_files`: the second view wrote files of its own into the work directory.
ScanChoice choose_scan(const RunContext& run, const MessageContext& msg, ScanMode mode,
                       bool second_view_files);

// The attachment a foreground scan forced by the list is logged with, from the segments as they
// are when the scan begins: the first attachment (or HTML part) with a name no item matches,
// generic parts passed over; with an empty list the first attachment still present. "" when
// there is none.
std::string forcing_attachment(const ScanChoice& choice, const MessageContext& msg);

// The scan stage: logs "Scanning attachments now...", scans as `choice` says, and leaves what
// the antivirus engine found in `finding`. `vhtemp` carries the background scan's moves.
ScanOutcome scan_attachments(RunContext& run, MessageContext& msg, ScanMode mode,
                             const ScanChoice& choice, VhtempFiles& vhtemp);

}  // namespace engine
