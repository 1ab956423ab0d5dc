/*
 * Builds a host directory from the setup options: it checks user names, then creates the
 * directories and writes the settings, translation, domain, multipop and user list files in a
 * fixed order, stopping at the first failure. User list rows are laid out in fixed columns whose
 * positions depend on the version string, and a user named in several lists gets one mailbox and
 * one row.
 */
#include "neighbours/host/setup.h"

#include <string_view>

#include "neighbours/host/bounds.h"
#include "neighbours/host/host_dir.h"
#include "neighbours/host/text.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/profile.h"

namespace host {

namespace {

using platform::Error;
using platform::Status;

constexpr unsigned kDataFileMode = 0644;

// User list flags; the ninth tells whether the multipop scan takes the user's mailbox.
constexpr std::string_view kUserFlags = "YYNNNNNNYN";
// Index 8 is the ninth flag; an excluded user gets kExcluded there, and the other flags stay as in
// kUserFlags.
constexpr std::size_t kMultipopScanFlag = 8;
constexpr char kExcluded = 'N';

// POP3 server that the multipop entries collect from.
constexpr std::string_view kMultipopServer = "pop3.remote.example";

// Fixed columns of userlist.dat, by the host's major version.
struct Column {
    std::size_t start, width;
};
struct UserListLayout {
    Column mailbox, real_name, directory, forward, flags;
};
// Each Column is a start offset and a width in characters; in version 2 the mailbox name takes
// columns 0 to 29 and the real name 30 to 59, while in version 3 the real name comes first at 0 to
// 44 and the mailbox follows at 45 to 74.
constexpr UserListLayout kUserListV2{{0, 30}, {30, 30}, {60, 90}, {150, 130}, {280, 20}};
constexpr UserListLayout kUserListV3{{45, 30}, {0, 45}, {105, 90}, {75, 30}, {215, 20}};

const UserListLayout& user_list_layout(std::string_view version) {
    // Only a version beginning with '2' picks the version 2 layout: "2.5" gives kUserListV2, while
    // "3.0", "10" or an empty string give kUserListV3.
    return !version.empty() && version.front() == '2' ? kUserListV2 : kUserListV3;
}

Status ensure_directory(const std::string& path) {
    if (platform::is_directory(path)) return {};
    return platform::make_directory(path);
}

Status check_user_names(const SetupOptions& o) {
    // A name must be plain, fit kMaxMailboxName and differ from the outbound mailbox in any case,
    // since every user becomes a directory beside Mailbox/outbound.
    for (const auto* list : {&o.users, &o.excluded_users, &o.multipop_users})
        for (const std::string& name : *list)
            if (!platform::is_plain_name(name) || name.size() > kMaxMailboxName ||
                platform::iequals(name, kOutboundMailbox))
                return Error{0, "not a usable user name: \"" + name + "\""};
    return {};
}

// Every user with a mailbox, each once, in the order given.
std::vector<std::string> all_users(const SetupOptions& o) {
    std::vector<std::string> out;
    for (const auto* list : {&o.users, &o.excluded_users, &o.multipop_users})
        for (const std::string& name : *list) {
            bool seen = false;
            // Names compare without case and the first spelling stays: users "Bob" and excluded
            // "bob" give one entry "Bob".
            for (const std::string& have : out) seen = seen || platform::iequals(have, name);
            if (!seen) out.push_back(name);
        }
    return out;
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
    for (const std::string& have : names)
        if (platform::iequals(have, name)) return true;
    return false;
}

Status write_profile(const std::string& file, std::string_view section, std::string_view key,
                     std::string_view value) {
    return platform::profile::write(file, section, key, value, kDataFileMode);
}

Status write_settings(const HostDir& host, const SetupOptions& o) {
    const std::string file = host.settings_file();
    // The comment line is written only for a new file; an existing settings file is kept and each
    // key below is written into it one by one.
    if (!platform::exists(file)) {
        Status made = platform::write_file_atomic(
            file, "; Quillet mail server settings. Directories end in '/'.\r\n", kDataFileMode);
        if (!made) return made;
    }
    const std::string local_q = host.path("LocalQ") + "/";
    const std::string remote_q = host.path("RemoteQ") + "/";
    const std::string mailbox = host.mailbox_root() + "/";
    const struct {
        std::string_view section, key;
        std::string_view value;
    } keys[] = {
        {"Version", "Version", o.version},
        {"Directories", "LocalQ", local_q},
        {"Directories", "RemoteQ", remote_q},
        {"Directories", "Mailbox", mailbox},
        {"Domain", "DomainName", o.domain},
        {"Special", "OutBoundDomain", o.outbound},
        {"SMTP", "Port", "25"},
        {"SMTP", "MaxRecipients", "100"},
    };
    for (const auto& k : keys)
        if (Status s = write_profile(file, k.section, k.key, k.value); !s) return s;
    return {};
}

Status write_translations(const HostDir& host, const SetupOptions& o) {
    std::string text = "# Domain translation: alias=local domain\r\n";
    for (const auto& [left, right] : o.translations)
        text += left + "=" + right + std::string(kLineEnd);
    return platform::write_file_atomic(host.path(kTranslationFile), text, kDataFileMode);
}

Status write_domains(const HostDir& host, const SetupOptions& o) {
    const std::string file = host.path(kDomainsFile);
    Status made =
        platform::write_file_atomic(file, "; Local domains, one section each\r\n", kDataFileMode);
    if (!made) return made;
    // The main domain comes first and duplicates are dropped without case: example.com with local
    // domains EXAMPLE.COM and other.org gives sections example.com and other.org; an empty domain
    // gets no section.
    std::vector<std::string> domains{o.domain};
    for (const std::string& d : o.local_domains)
        if (!contains(domains, d)) domains.push_back(d);
    for (const std::string& d : domains) {
        if (d.empty()) continue;
        if (Status s = write_profile(file, d, "Postmaster", "postmaster"); !s) return s;
    }
    return {};
}

Status write_multipop(const HostDir& host, const SetupOptions& o) {
    std::string text = "# Multipop users: user,POP3 server,POP3 account\r\n";
    for (const std::string& user : o.multipop_users)
        text += user + "@" + o.domain + "," + std::string(kMultipopServer) + "," + user +
                std::string(kLineEnd);
    const std::string file = host.path(kMultipopFile);
    if (Status s = platform::write_file_atomic(file, text, kDataFileMode); !s) return s;
    // A rewritten multipop list carries the archive attribute until a reader clears it.
    return platform::set_archive_attribute(file, true);
}

Status place(std::string& row, Column column, std::string_view field, std::string_view what) {
    if (field.size() > column.width)
        return Error{0, std::string(what) + " longer than " + std::to_string(column.width) +
                            " characters: " + std::string(field)};
    // The row is padded with spaces to the column's end, so columns can be placed in any order and
    // gaps between them stay blank; a shorter field leaves the rest of its column blank.
    if (row.size() < column.start + column.width) row.resize(column.start + column.width, ' ');
    row.replace(column.start, field.size(), field);
    return {};
}

platform::Result<std::string> user_list_row(const HostDir& host, const SetupOptions& o,
                                            const std::string& user) {
    const UserListLayout& layout = user_list_layout(o.version);
    std::string flags(kUserFlags);
    // Found without case, so "Bob" is marked excluded when "bob" is in the excluded list.
    if (contains(o.excluded_users, user)) flags[kMultipopScanFlag] = kExcluded;
    std::string real_name = user;
    // The real name is the user name with its first letter raised: "ann" gives "Ann".
    real_name.front() = platform::fold_upper(real_name.front());
    const std::string directory = platform::join_path(host.mailbox_root(), user) + "/";
    std::string row;
    for (Status s : {place(row, layout.mailbox, user, "mailbox name"),
                     place(row, layout.real_name, real_name, "real name"),
                     place(row, layout.directory, directory, "mailbox directory"),
                     place(row, layout.forward, "", "forward address"),
                     place(row, layout.flags, flags, "flags")})
        if (!s) return s.error();
    // Trailing blanks are cut: the 10 flags fill only half of their 20-character column, which is
    // the last in both layouts, so each row ends right after the flags.
    row.erase(row.find_last_not_of(' ') + 1);
    return row;
}

Status write_user_list(const HostDir& host, const SetupOptions& o) {
    std::string text;
    for (const std::string& user : all_users(o)) {
        auto row = user_list_row(host, o, user);
        if (!row) return row.error();
        text += row.value() + std::string(kLineEnd);
    }
    return platform::write_file_atomic(host.path(kUserListFile), text, kDataFileMode);
}

Status make_directories(const HostDir& host, const SetupOptions& o) {
    // An existing directory is kept, so running setup again over the same host directory does not
    // fail here.
    std::vector<std::string> dirs{host.root(), host.path("LocalQ"), host.path("RemoteQ"),
                                  host.mailbox_root(),
                                  platform::join_path(host.mailbox_root(), kOutboundMailbox)};
    for (const std::string& user : all_users(o))
        dirs.push_back(platform::join_path(host.mailbox_root(), user));
    for (const std::string& dir : dirs)
        if (Status s = ensure_directory(dir); !s) return s;
    return {};
}

}  // namespace

Status setup_host(const std::string& hostdir, const SetupOptions& options) {
    if (Status s = check_user_names(options); !s) return s;
    const HostDir host(hostdir);
    // make_directories runs first so that the files written by the later steps have their
    // directories; a failure leaves whatever the earlier steps made in place.
    for (auto step : {make_directories, write_settings, write_translations, write_domains,
                      write_multipop, write_user_list})
        if (Status s = step(host, options); !s) return s;
    return {};
}

}  // namespace host
