// Exit codes of the antivirus engine. The first three are the ones the scanning engine reads;
// the others are failures, none of them 0, so that no failure is ever taken for a clean scan.
#pragma once

namespace avscanner {

inline constexpr int kExitClean = 0;          // nothing found
inline constexpr int kExitInfected = 4;       // infected files remain
inline constexpr int kExitDeleted = 6;        // infected files were found and all deleted ("/E")
inline constexpr int kExitUsage = 20;         // bad command line
inline constexpr int kExitNoSignatures = 21;  // signature files missing or unusable
inline constexpr int kExitScanError = 22;     // the target or a file could not be scanned whole
inline constexpr int kExitReportError = 23;   // the "/WA=" report could not be written

}  // namespace avscanner
