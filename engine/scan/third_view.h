// The third view: the message itself. The claimed file is handed to the antivirus engine in the
// message's whole-directory start, beside the split's part files and the second view's files,
// so that the scanner's own mail parser reads it too; and a message the engine changed is scanned
// once more, whole, before it replaces the claimed file. What is given back is bytes the scanner
// has seen.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>

#include "engine/base/message_context.h"
#include "engine/base/message_fate.h"
#include "engine/base/run_context.h"
#include "platform/result.h"

namespace engine {

// What the scan of a rebuilt message found.
enum class RebuiltScan {
    Clean,       // scanned to its end, nothing found: it may replace the claimed file
    Infected,    // the scanner found something in it, or could not scan it whole
    NotScanned,  // the scan did not run to its end: the message stays claimed
};

struct RebuiltScanResult {
    RebuiltScan scan = RebuiltScan::Clean;
    StaysClaimed stays_claimed{};  // why, when NotScanned
};

// Extension of the third view's file: no "*.ATT" and no ".MV2", so that no pattern of the split
// or of the second view takes it for one of theirs.
inline constexpr std::string_view kThirdViewExtension = ".MV3";

bool is_third_view(std::string_view path);

// `to` made a hard link to `from`, or a copy of it where no link can be made (another file
// system, one without links, a file the link protection refuses). `to` must not exist.
platform::Status link_or_copy(const std::string& from, const std::string& to);

// A copy of a message file in the work directory's top level as <digits>.MV3 (a reflink where
// the file system gives one), deleted again when it goes out of scope. It shares no storage with
// the message file: a scanner that cures, empties or changes the mode of what it is given acts
// on the copy alone, never on the claimed message.
class ThirdView {
public:
    static platform::Result<ThirdView> make(RunContext& run, const std::string& message);
    ThirdView(ThirdView&& other) noexcept;
    ThirdView& operator=(ThirdView&&) = delete;
    ThirdView(const ThirdView&) = delete;
    ~ThirdView();
    const std::string& path() const { return path_; }
    // The copy is still the one that was put there: the antivirus engine neither removed nor
    // changed it.
    bool unchanged() const;

private:
    explicit ThirdView(std::string path);
    std::string path_;
    struct stat made_ {};
};

// One start of the antivirus engine on the rebuilt message `output`, copied into the work
// directory as a third view, with the re-scan's switches. A code that says infected, cleaned or
// deleted, a file it could not scan whole (22), or a rebuilt message gone or changed behind a
// clean answer is Infected; a failure of the start or of the antivirus engine keeps the message
// claimed for the reason it returns (a failure of the antivirus engine itself ends the pass).
// In every scan mode.
RebuiltScanResult scan_rebuilt_message(RunContext& run, MessageContext& msg,
                                       const std::string& output);

}  // namespace engine
