#include "tray/veredor_log.h"

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/write_all.h"
#include "tray/bounds.h"

namespace tray {
namespace {

// Month names of the log's date, fixed so that the log reads the same in every locale.
constexpr std::array<const char*, 12> kShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view kLineEnd = "\r\n";
constexpr unsigned kLogMode = 0644;

bool append(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kLogMode);
    if (fd < 0) return false;
    const bool written = platform::write_all(fd, bytes);
    ::close(fd);
    return written;
}

}  // namespace

std::string log_line(const platform::LocalTime& t, std::string_view text) {
    const char* month = t.month >= 1 && t.month <= 12 ? kShortMonths[t.month - 1] : "???";
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%02d-%s-%04d %02d:%02d:%02d ", t.day, month, t.year,
                  t.hour, t.minute, t.second);
    return stamp + std::string(text);
}

std::string log_directory(const std::string& program_dir, std::string_view setting) {
    if (setting.empty()) return program_dir;
    std::string dir = platform::resolve(setting);
    return platform::is_directory(dir) ? dir : program_dir;
}

std::string VereDorLog::file() const {
    return platform::resolve(platform::join_path(directory_, "VereDor.log"));
}

void VereDorLog::updatelog(std::string_view text) {
    if (!append(file(), log_line(platform::local_now(), text) + std::string(kLineEnd)))
        boxes_.information(kInformationTitle, "Cannot access VereDOR.log");
}

}  // namespace tray
