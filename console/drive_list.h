// The drive list of the pickers: "/" and the mounted volumes that hold real, ready file systems.
#pragma once

#include <QComboBox>
#include <string>
#include <string_view>
#include <vector>

namespace console {

// The mount points of a /proc/self/mountinfo text that count as drives: "/" first, then every
// whole volume (a mount of its file system's root, not a bind mount of a sub-tree) whose
// source is a block device other than a loop device, or a network file system; each once, in
// the order mounted. Octal escapes of the text ("\040") are decoded.
std::vector<std::string> drives_from_mountinfo(std::string_view mountinfo);

// drives_from_mountinfo of this process's mounts, without the mount points that are no
// directory or cannot be entered (not ready).
std::vector<std::string> ready_drives();

// The drive that holds `path`: the longest drive that is `path` or a directory above it.
std::string drive_of(std::string_view path, const std::vector<std::string>& drives);

// The drive list Drive1.
class DriveList : public QComboBox {
    Q_OBJECT
public:
    explicit DriveList(QWidget* parent = nullptr);

    void set_drives(std::vector<std::string> drives);
    const std::vector<std::string>& drives() const { return drives_; }
    std::string drive() const;
    // Shows the drive that holds `path`, without a Change.
    void show_drive_of(std::string_view path);

signals:
    // The user chose another drive (Change).
    void changed();

private:
    std::vector<std::string> drives_;
};

}  // namespace console
