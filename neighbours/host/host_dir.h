// The host directory: where its settings file, queues, mailboxes and semaphores lie, and which
// domains it serves.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace host {

inline constexpr std::string_view kSettingsFile = "QUILLET.INI";
inline constexpr std::string_view kTranslationFile = "translat.dat";
inline constexpr std::string_view kDomainsFile = "domains.dat";
inline constexpr std::string_view kMultipopFile = "multipop.dat";
inline constexpr std::string_view kUserListFile = "userlist.dat";
inline constexpr std::string_view kMailboxRoot = "Mailbox";
// Mailbox of every message for a domain the host does not serve.
inline constexpr std::string_view kOutboundMailbox = "outbound";

// Queue-run semaphores (either one makes the host deliver), the reload semaphore, and the stop
// file of `run`.
inline constexpr std::string_view kQueueRunSemaphores[] = {"PROCNOW.SEM", "PROCLOC.SEM"};
inline constexpr std::string_view kReloadSemaphore = "Applynow.sem";
inline constexpr std::string_view kStopFile = "HOSTSTOP.SEM";

// The two queues, by their [Directories] keys in the settings file.
inline constexpr std::string_view kQueueKeys[] = {"LocalQ", "RemoteQ"};

class HostDir {
public:
    explicit HostDir(std::string root) : root_(std::move(root)) {}

    const std::string& root() const { return root_; }
    std::string path(std::string_view name) const;  // a file of the host directory
    std::string settings_file() const { return path(kSettingsFile); }
    std::string mailbox_root() const { return path(kMailboxRoot); }

    // The queue directory under [Directories] `key` (LocalQ or RemoteQ, without case).
    platform::Result<std::string> queue_directory(std::string_view key) const;
    // Both queue directories that the settings name and that exist.
    std::vector<std::string> queue_directories() const;
    // Paths of the queued files (QL*.MSG) of both queues, LocalQ first, by name in each.
    std::vector<std::string> queue_files() const;

    // A domain the host serves: its DomainName or OutBoundDomain, either side of a
    // translat.dat line, or a section name of domains.dat; compared without case.
    bool is_local_domain(std::string_view domain) const;

private:
    std::string root_;
};

}  // namespace host
