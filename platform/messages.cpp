// Registered messages: each listener binds a datagram socket "<pid>-<n>" in the user's private
// directory; a broadcast sends the message name to every socket there.
#include "platform/messages.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace platform::messages {

namespace {

constexpr std::string_view kDirName = "varnholt-messages";
constexpr mode_t kDirMode = 0700;
// Longest message name sent or received; the names in use are a few dozen characters.
constexpr std::size_t kMaxNameLength = 255;
// Socket names one process tries before it gives up (stale sockets of an earlier process with
// the same pid take the first ones until a broadcast removes them).
constexpr int kMaxSocketsPerProcess = 1000;
// 32-bit FNV-1a.
constexpr std::uint32_t kFnvOffset = 2166136261u;
constexpr std::uint32_t kFnvPrime = 16777619u;

// The directory, created when missing; refused unless it is a real directory of ours that no
// one else may write (anyone who can write it could plant sockets or remove ours).
Result<std::string> usable_directory() {
    std::string dir = socket_directory();
    if (::mkdir(dir.c_str(), kDirMode) != 0 && errno != EEXIST)
        return Error::from_errno("cannot create " + dir);
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0) return Error::from_errno("cannot use " + dir);
    if (!S_ISDIR(st.st_mode)) return Error{ENOTDIR, dir + " is not a directory"};
    if (st.st_uid != ::geteuid()) return Error{EPERM, dir + " belongs to another user"};
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return Error{EPERM, dir + " is writable by others"};
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), kDirMode) != 0)
        return Error::from_errno("cannot restrict " + dir);
    return dir;
}

std::optional<sockaddr_un> address_of(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return std::nullopt;
    path.copy(addr.sun_path, path.size());
    return addr;
}

bool valid_name(std::string_view name) { return !name.empty() && name.size() <= kMaxNameLength; }

}  // namespace

std::string socket_directory() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return std::string(runtime) + "/" + std::string(kDirName);
    return "/tmp/" + std::string(kDirName) + "-" + std::to_string(::geteuid());
}

unsigned register_message(std::string_view name) {
    std::uint32_t hash = kFnvOffset;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 'a' && u <= 'z') u = static_cast<unsigned char>(u - 'a' + 'A');
        hash = (hash ^ u) * kFnvPrime;
    }
    return hash == 0 ? 1u : hash;
}

int broadcast(std::string_view name) {
    if (!valid_name(name)) return -1;
    auto dir = usable_directory();
    if (!dir) return -1;
    UniqueFd sock(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (sock.get() < 0) return -1;
    DIR* listing = ::opendir(dir->c_str());
    if (listing == nullptr) return -1;

    int reached = 0;
    while (const dirent* entry = ::readdir(listing)) {
        std::string path = dir.value() + "/" + entry->d_name;
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        auto addr = address_of(path);
        if (!addr) continue;
        ssize_t sent;
        do {
            sent = ::sendto(sock.get(), name.data(), name.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
        } while (sent < 0 && errno == EINTR);
        if (sent >= 0) {
            ++reached;
        } else if (errno == ECONNREFUSED) {
            ::unlink(path.c_str());  // nobody listens: its program ended without removing it
        }
        // EAGAIN: that listener's queue is full; it misses this message rather than block us.
    }
    ::closedir(listing);
    return reached;
}

Result<Listener> Listener::open() {
    auto dir = usable_directory();
    if (!dir) return dir.error();
    UniqueFd sock(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (sock.get() < 0) return Error::from_errno("cannot create a message socket");

    const std::string prefix = dir.value() + "/" + std::to_string(::getpid()) + "-";
    for (int n = 0; n < kMaxSocketsPerProcess; ++n) {
        std::string path = prefix + std::to_string(n);
        auto addr = address_of(path);
        if (!addr) return Error{ENAMETOOLONG, "socket path too long: " + path};
        if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0)
            return Listener(sock.take(), std::move(path));
        if (errno != EADDRINUSE) return Error::from_errno("cannot bind " + path);
    }
    return Error{EADDRINUSE, "no free message socket name in " + dir.value()};
}

Listener::Listener(Listener&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
    other.path_.clear();
}

Listener& Listener::operator=(Listener&& other) noexcept {
    if (this != &other) {
        Listener old(std::move(*this));  // closes and removes our socket when it goes
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
        other.path_.clear();
    }
    return *this;
}

Listener::~Listener() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
    fd_ = -1;
    path_.clear();
}

std::optional<std::string> Listener::receive() {
    if (fd_ < 0) return std::nullopt;
    std::string buf(kMaxNameLength + 1, '\0');
    while (true) {
        ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;  // EAGAIN: nothing waits
        // MSG_TRUNC gives the real length: a longer datagram is no message of ours.
        if (n == 0 || static_cast<std::size_t>(n) > kMaxNameLength) continue;
        buf.resize(static_cast<std::size_t>(n));
        return buf;
    }
}

}  // namespace platform::messages
