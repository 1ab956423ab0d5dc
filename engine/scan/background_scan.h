// The background scan: every attachment is moved into the directory VHTEMP and back, so that an
// on-access scanner outside the system (none of it is called) can clean or remove it while it is
// created and moved there. The outcome is judged by the file's time and size afterwards.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/message_context.h"
#include "engine/base/run_context.h"
#include "platform/result.h"

namespace engine {

// The moves into and out of VHTEMP: the points at which the on-access scanner acts. The real
// ones are the platform's; tests play the scanner's part here rather than racing it from outside.
class VhtempFiles {
public:
    virtual ~VhtempFiles() = default;
    // Moves, replacing the destination.
    virtual platform::Status move(std::string_view from, std::string_view to) = 0;
    // Copies, replacing the destination and keeping the source's modification time.
    virtual platform::Status copy(std::string_view from, std::string_view to) = 0;
};

// The platform's moves and copies.
VhtempFiles& platform_vhtemp_files();

// Characters of a display name's extension that the VHTEMP name keeps (an on-access scanner may
// choose by extension); a longer one, or one that is not letters and digits, is left out.
inline constexpr std::size_t kVhtempExtension = 8;

// The name in VHTEMP for a part file: its own digits, and the display name's extension when that
// is plain letters and digits. Names from mail never reach the path (they may hold wildcards).
std::string vhtemp_name(std::string_view part_path, std::string_view display_name);

struct BackgroundResult {
    int code = 0;  // 0 unchanged, 5 an attachment was cleaned, 6 one vanished or was emptied
};

// How long the look for an on-access scanner waits for one to act on the test file.
inline constexpr std::chrono::milliseconds kOnAccessBound{2000};

// Whether anything acts on VHTEMP: the standard antivirus test file, in a work file of its own,
// is put through the moves and copies the background scan makes, and watched for up to
// kOnAccessBound for being removed, emptied or rewritten there. Found out once a run, before its
// first background scan (run.on_access_scanner); where nothing acts, one line says so and the
// run's messages are scanned in the foreground.
bool on_access_scanner_acts(RunContext& run, VhtempFiles& files);

// Passes every attachment (scan flag and display name, or the HTML flag) whose part file exists
// through VHTEMP and sets its status: 0 and "Att : ... Possibly Virus" when it did not come back
// or came back empty (delete_mode is set then), 2 when its time or size changed.
BackgroundResult background_scan(RunContext& run, MessageContext& msg, VhtempFiles& files);

}  // namespace engine
