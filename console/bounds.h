// Limits of the console, each with what it bounds.
#pragma once

#include <cstddef>

namespace console {

// Slots of the array SplitCommaList gives for a short list: 24 placeholders and one empty slot.
inline constexpr std::size_t kCommaListSlots = 25;

// Dots of a dotted IPv4 address.
inline constexpr std::size_t kAddressDots = 3;

// Largest value of one part of a dotted address that ValidateIpAddress accepts (255 is refused).
inline constexpr unsigned kMaxAddressPart = 254;

// Characters cut from the front of an "apppath=" command line: the length of "apppath=".
inline constexpr std::size_t kApppathCut = 8;

// Characters of the host's [Version] Version that decide LocalWait.
inline constexpr std::size_t kHostVersionCharacters = 3;

// Major host version from which the hook's process is waited for (LocalWait "-1").
inline constexpr int kWaitingHostMajor = 3;

// Size of the main window and of the splash, in pixels (15 twips each).
inline constexpr int kMainWindowWidth = 9600 / 15;
inline constexpr int kMainWindowHeight = 7200 / 15;
inline constexpr int kSplashWidth = 6990 / 15;
inline constexpr int kSplashHeight = 4410 / 15;

}  // namespace console
