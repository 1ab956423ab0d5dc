#include "platform/ownmail.h"

#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/write_all.h"

namespace platform::ownmail {

namespace {

// How often a new temporary name is tried when one is taken.
constexpr int kTempNameAttempts = 16;

// Owns a descriptor for the length of one function.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view kBlank = " \t\r\n";
    std::size_t b = s.find_first_not_of(kBlank);
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(kBlank);
    return s.substr(b, e - b + 1);
}

std::array<unsigned char, kProofBytes> proof_bytes(const Key& key, std::string_view message_id,
                                                   std::string_view date) {
    std::string input = canonical_input(message_id, date);
    std::array<unsigned char, kProofBytes> out{};
    crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(input.data()),
                       input.size(), key.bytes().data(), key.bytes().size());
    return out;
}

// Reads an existing key file; the descriptor is open for reading.
Result<Key> read_key(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Error::from_errno("stat " + path);
    if (!S_ISREG(st.st_mode)) return Error{EINVAL, path + ": not a regular file"};
    if (st.st_size != static_cast<off_t>(kKeyBytes))
        return Error{EINVAL, path + ": damaged key file (expected " + std::to_string(kKeyBytes) +
                                 " bytes, found " + std::to_string(st.st_size) + ")"};
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)
        return Error::from_errno("restrict the mode of " + path);
    Key key;
    std::size_t got = 0;
    while (got < kKeyBytes) {
        ssize_t r = ::read(fd, key.bytes().data() + got, kKeyBytes - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return Error::from_errno("read " + path);
        if (r == 0) return Error{EINVAL, path + ": damaged key file (short read)"};
        got += static_cast<std::size_t>(r);
    }
    return key;
}

Result<Key> open_existing(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return Error::from_errno("open " + path);
    return read_key(fd.get(), path);
}

// A fresh key written and synced under a temporary name beside `path`; the name is returned in
// `temp`.
Result<Key> write_temp_key(const std::string& path, std::string& temp) {
    Key key;
    randombytes_buf(key.bytes().data(), key.bytes().size());
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        temp = path + ".tmp" + std::to_string(randombytes_uniform(1000000000));
        Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd.get() < 0) {
            if (errno == EEXIST) continue;
            return Error::from_errno("create " + temp);
        }
        const std::string_view bytes(reinterpret_cast<const char*>(key.bytes().data()),
                                     key.bytes().size());
        bool ok = write_all(fd.get(), bytes) && ::fsync(fd.get()) == 0;
        int err = errno;
        if (!fd.close()) ok = false;
        if (!ok) {
            ::unlink(temp.c_str());
            return Error::from_errno("write " + temp, err);
        }
        return key;
    }
    return Error{EEXIST, "no free temporary name beside " + path};
}

}  // namespace

Key::~Key() { sodium_memzero(bytes_.data(), bytes_.size()); }

Result<Key> load_or_create_key(std::string_view program_dir) {
    if (!sodium_ready()) return Error{0, "libsodium could not be initialised"};
    const std::string path = join_path(resolve(program_dir), kKeyFileName);

    Result<Key> existing = open_existing(path);
    if (existing.ok() || existing.error().code != ENOENT) return existing;

    std::string temp;
    Result<Key> fresh = write_temp_key(path, temp);
    if (!fresh.ok()) return fresh;
    // link() never replaces: a program that got there first keeps its key, and ours is dropped.
    int rc = ::link(temp.c_str(), path.c_str());
    int err = errno;
    ::unlink(temp.c_str());
    if (rc == 0) return fresh;
    if (err == EEXIST) return open_existing(path);
    return Error::from_errno("create " + path, err);
}

std::string canonical_input(std::string_view message_id, std::string_view date) {
    std::string input = "v1\n";
    input += trim(message_id);
    input += '\n';
    input += trim(date);
    return input;
}

std::string make_proof(const Key& key, std::string_view message_id, std::string_view date) {
    if (!sodium_ready()) return {};
    auto bytes = proof_bytes(key, message_id, date);
    std::string hex(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    hex.pop_back();
    return hex;
}

std::string proof_line(const Key& key, std::string_view message_id, std::string_view date) {
    return std::string(kProofField) + ": " + make_proof(key, message_id, date);
}

bool verify_proof(const Key& key, std::string_view message_id, std::string_view date,
                  std::string_view header_value) {
    if (!sodium_ready()) return false;
    std::string_view hex = trim(header_value);
    if (hex.size() != kProofBytes * 2) return false;
    std::array<unsigned char, kProofBytes> given{};
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_hex2bin(given.data(), given.size(), hex.data(), hex.size(), nullptr, &len, &end) != 0 ||
        len != given.size() || end != hex.data() + hex.size())
        return false;
    auto expected = proof_bytes(key, message_id, date);
    return crypto_verify_32(given.data(), expected.data()) == 0;
}

}  // namespace platform::ownmail
