// Limits, fixed values and built-in endpoints of the tray controller.
#pragma once

#include <climits>
#include <cstddef>
#include <string_view>

namespace tray {

// Longest settings value read (the settings object's buffer: 2047 characters and a NUL).
inline constexpr std::size_t kIniValueSize = 2048;

// Most bytes of a version answer kept: the service answers one short line, a proxy's waiting
// page a few kilobytes; the rest of a longer body is dropped.
inline constexpr long long kMaxAnswerBytes = 64 * 1024;

// Longest timer interval: the timers count milliseconds in an int.
inline constexpr long long kMaxTimerMs = INT_MAX;

// Platform identifiers as the system reports them.
inline constexpr int kPlatform95 = 1;
inline constexpr int kPlatformNT = 2;

// Tip of the notification icon.
inline constexpr std::string_view kTip = "Varnholt Admin";

// Built-in address of the version service (used when [Config] HTTPHOST is empty), held in
// [Config] VersionServiceAddress; the service's path is fixed.
inline constexpr std::string_view kVersionServiceKey = "VersionServiceAddress";
inline constexpr std::string_view kDefaultVersionService = "http://version.example.com";
inline constexpr std::string_view kVersionServicePath = "/servlets/sendinfo";

// Host the POP3 timer looks up to see whether the Internet can be reached, held in
// [Config] DnsProbeHost.
inline constexpr std::string_view kDnsProbeHostKey = "DnsProbeHost";
inline constexpr std::string_view kDefaultDnsProbeHost = "pop3.example.com";

// Titles of the boxes that name none of their own.
inline constexpr std::string_view kErrorTitle = "Error";
inline constexpr std::string_view kInformationTitle = "Information";

}  // namespace tray
