// The antivirus results as the engine reads them: the exit codes of AVPDOS32.EXE, and the codes
// the background scan gives in their place.
#pragma once

namespace engine {

inline constexpr int kAvNotStarted = -1;  // the antivirus engine could not be started
inline constexpr int kAvClean = 0;
inline constexpr int kAvInfected = 4;     // infections remain (3 and 8 say the same)
inline constexpr int kAvCleaned = 5;      // infected files were cleaned in place
inline constexpr int kAvDeleted = 6;      // an infected file was deleted
// Exit codes the antivirus engine gives for a clean scan besides 0.
inline constexpr int kAvAlsoClean1 = 254;
inline constexpr int kAvAlsoClean2 = 255;

// Codes after which each attachment is scanned again on its own: 3, 4, 6 and 8.
constexpr bool infections_remain(int code) {
    return code == 3 || code == kAvInfected || code == kAvDeleted || code == 8;
}

}  // namespace engine
