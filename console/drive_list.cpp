/*
 * Derives the Drive1 combo's entries from /proc/self/mountinfo. drives_from_mountinfo parses the
 * lines into mount points, and ready_drives drops the ones that cannot be entered. DriveList keeps
 * the result in drives_, whose indexes match its items one for one. drive_of picks the longest
 * drive that contains a path, and show_drive_of selects it. Changes made by the code run under
 * QSignalBlocker, so changed() fires only from the user's activated signal.
 */
#include "console/drive_list.h"

#include <unistd.h>

#include <QSignalBlocker>
#include <algorithm>

#include "platform/files.h"
#include "platform/qt/text.h"

namespace console {

namespace {

constexpr std::string_view kRoot = "/";

// Fields of a mountinfo line before the "-" separator: mount id, parent id, major:minor, root,
// mount point. After it: file-system type, source.
constexpr std::size_t kRootField = 3;
constexpr std::size_t kMountPointField = 4;
constexpr std::size_t kMinimumFields = 5;

// File systems that hold files on another machine.
constexpr std::string_view kNetworkTypes[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "9p"};

// Splits on spaces and skips runs of them; mountinfo writes spaces inside a field as \040, so a
// field never holds a raw space.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t start = line.find_first_not_of(' ', i);
        if (start == std::string_view::npos) break;
        const std::size_t end = std::min(line.find(' ', start), line.size());
        out.push_back(line.substr(start, end - start));
        i = end;
    }
    return out;
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// "\040" and the other three-digit octal escapes of mountinfo decoded.
std::string unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs three octal digits after the backslash: "\040" gives 0*64 + 4*8 + 0 = 32, a space.
        // A backslash without three octal digits is copied as it is.
        if (text[i] == '\\' && i + 3 < text.size() && is_octal(text[i + 1]) &&
            is_octal(text[i + 2]) && is_octal(text[i + 3])) {
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                     (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool real_volume(std::string_view type, std::string_view source) {
    // A network file system counts whatever its source is. Any other mount needs a source under
    // /dev/ that is not a /dev/loop device, so mounts whose source is not such a path are left
    // out.
    if (std::find(std::begin(kNetworkTypes), std::end(kNetworkTypes), type) !=
        std::end(kNetworkTypes))
        return true;
    return source.starts_with("/dev/") && !source.starts_with("/dev/loop");
}

bool is_under(std::string_view path, std::string_view dir) {
    // Compares whole components: "/mnt/a" is under "/mnt" but "/mnta" is not, and every absolute
    // path is under the root.
    if (dir == kRoot) return path.starts_with('/');
    return path.starts_with(dir) && (path.size() == dir.size() || path[dir.size()] == '/');
}

}  // namespace

std::vector<std::string> drives_from_mountinfo(std::string_view mountinfo) {
    // The root is first from the start, so its own mountinfo line is not added a second time.
    std::vector<std::string> drives{std::string(kRoot)};
    while (!mountinfo.empty()) {
        const std::size_t end = std::min(mountinfo.find('\n'), mountinfo.size());
        const auto fields = words(mountinfo.substr(0, end));
        // Drops the line and its newline; for a last line without '\n' it drops everything left.
        mountinfo.remove_prefix(std::min(end + 1, mountinfo.size()));

        const auto dash = std::find(fields.begin(), fields.end(), "-");
        // Needs at least five fields before the "-" and the type and source after it. A line
        // without "-" has dash at end and is skipped.
        if (dash - fields.begin() < static_cast<std::ptrdiff_t>(kMinimumFields) ||
            fields.end() - dash < 3)
            continue;
        // A mount root other than "/" is a bind mount of a sub-tree, not a whole volume.
        if (fields[kRootField] != kRoot || !real_volume(dash[1], dash[2])) continue;
        std::string point = unescaped(fields[kMountPointField]);
        // A point mounted twice is kept once, at its first position.
        if (std::find(drives.begin(), drives.end(), point) == drives.end())
            drives.push_back(std::move(point));
    }
    return drives;
}

std::vector<std::string> ready_drives() {
    const auto text = platform::read_whole_file("/proc/self/mountinfo");
    // An unreadable mountinfo still gives ["/"] before the checks below.
    std::vector<std::string> drives = drives_from_mountinfo(text ? *text : std::string());
    std::erase_if(drives, [](const std::string& d) {
        return !platform::is_directory(d) || ::access(d.c_str(), X_OK) != 0;
    });
    // If even "/" fails the checks, "/" is put back so the list is never empty.
    if (drives.empty()) drives.emplace_back(kRoot);
    return drives;
}

std::string drive_of(std::string_view path, const std::vector<std::string>& drives) {
    std::string best(kRoot);
    // Only a strictly longer match replaces the current best. Path "/mnt/usb/x" with drives "/"
    // and "/mnt/usb" gives "/mnt/usb"; with no match it gives "/".
    for (const std::string& d : drives)
        if (is_under(path, d) && d.size() > best.size()) best = d;
    return best;
}

DriveList::DriveList(QWidget* parent) : QComboBox(parent) {
    setObjectName(QStringLiteral("Drive1"));
    connect(this, &QComboBox::activated, this, [this] { emit changed(); });
}

void DriveList::set_drives(std::vector<std::string> drives) {
    const QSignalBlocker quiet(this);
    drives_ = std::move(drives);
    clear();
    for (const std::string& d : drives_) addItem(platform::qt::to_qstring(d));
}

std::string DriveList::drive() const {
    const int i = currentIndex();
    // With no current item (-1), or an index past drives_, the root is returned.
    return i >= 0 && static_cast<std::size_t>(i) < drives_.size() ? drives_[i] : std::string(kRoot);
}

void DriveList::show_drive_of(std::string_view path) {
    const std::string d = drive_of(path, drives_);
    const auto at = std::find(drives_.begin(), drives_.end(), d);
    const QSignalBlocker quiet(this);
    // When the drive is not in drives_, for example when drives_ is empty, the current selection
    // is left as it was.
    if (at != drives_.end()) setCurrentIndex(static_cast<int>(at - drives_.begin()));
}

}  // namespace console
