// The antivirus results as the engine reads them: the exit codes of AVPDOS32.EXE, and the codes
// the background scan gives in their place.
#pragma once

namespace engine {

inline constexpr int kAvNotStarted = -1;  // the antivirus engine could not be started
inline constexpr int kAvClean = 0;
inline constexpr int kAvInfected = 4;     // infections remain (3 and 8 say the same)
inline constexpr int kAvCleaned = 5;      // infected files were cleaned in place
inline constexpr int kAvDeleted = 6;      // an infected file was deleted
// Failures of the antivirus stand-in itself: its command line, its signature files, its report.
// Any of them would meet the next message too.
inline constexpr int kAvUsage = 20;
inline constexpr int kAvNoSignatures = 21;
inline constexpr int kAvScanError = 22;   // a file of this message could not be scanned whole
inline constexpr int kAvReportError = 23;

// What one run of the antivirus engine said. Only a run that ended and gave one of the known
// answers has scanned; everything else leaves the message unscanned.
enum class AvVerdict {
    Clean,          // 0 alone: 254 and 255 (a scanner that ended by exit(-1)) say nothing
    Infected,       // 3, 4, 8: infections remain
    Cleaned,        // 5
    Deleted,        // 6: an infected file was deleted
    ScannerFailed,  // could not be started, or failed in itself: no message can be scanned
    NotScanned,     // this message was not scanned to its end: any other code, a signal, a hang
};

constexpr AvVerdict verdict_of(int code) {
    switch (code) {
    case kAvClean: return AvVerdict::Clean;
    case 3:
    case kAvInfected:
    case 8: return AvVerdict::Infected;
    case kAvCleaned: return AvVerdict::Cleaned;
    case kAvDeleted: return AvVerdict::Deleted;
    case kAvNotStarted:
    case kAvUsage:
    case kAvNoSignatures:
    case kAvReportError: return AvVerdict::ScannerFailed;
    default: return AvVerdict::NotScanned;
    }
}

// Codes after which the infected files are looked for one by one: 3, 4, 6 and 8.
constexpr bool infections_remain(int code) {
    const AvVerdict v = verdict_of(code);
    return v == AvVerdict::Infected || v == AvVerdict::Deleted;
}

// A scan that ran to its end and said what it found.
constexpr bool scan_completed(int code) {
    const AvVerdict v = verdict_of(code);
    return v != AvVerdict::ScannerFailed && v != AvVerdict::NotScanned;
}

}  // namespace engine
