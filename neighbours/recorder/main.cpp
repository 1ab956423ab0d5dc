// recorder: a test program for the dispatcher's tests. Each start appends one line to
// record.txt in its own directory: "start pid=<pid> lock_fds=<n>", n being how many open
// descriptors name a file "tesmurak.lck" (one inherited from the dispatcher would show here).
// Takes no arguments, starts nothing, exits 0 (1 when the record cannot be written).

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

int lock_descriptors() {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        const fs::path target = fs::read_symlink(entry.path(), ec);
        if (!ec && target.filename() == "tesmurak.lck") ++n;
    }
    return n;
}

}  // namespace

int main() {
    const fs::path record = fs::read_symlink("/proc/self/exe").parent_path() / "record.txt";
    const std::string line = "start pid=" + std::to_string(getpid()) +
                             " lock_fds=" + std::to_string(lock_descriptors()) + "\n";
    const int fd = open(record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    return written ? 0 : 1;
}
