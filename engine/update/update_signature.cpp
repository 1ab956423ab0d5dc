#include "engine/update/update_signature.h"

#include <sys/stat.h>
#include <vector>

#include "engine/base/bounds.h"
#include "engine/base/paths.h"
#include "engine/update_set/format.h"
#include "platform/files.h"
#include "platform/textstream.h"

namespace engine {

namespace {

using platform::Error;
using platform::TextStream;

// Mode of the restored engine program: it is run by the engine.
constexpr unsigned kEngineProgramMode = 0755;

// A small text file of the set or the program directory; nothing when it is missing or too big
// to be a key or a signature.
std::optional<std::string> read_key_text(const std::string& path) {
    auto size = platform::file_size(path);
    if (!size || *size > update_set::kMaxKeyText) return std::nullopt;
    return platform::read_whole_file(path);
}

platform::Result<update_set::PublicKey> public_key(const RunContext& ctx) {
    std::string path = ctx.run_dir + std::string(update_set::kPublicKeyFile);
    auto text = read_key_text(path);
    if (!text) return Error{ENOENT, "no update key " + path};
    auto key = update_set::parse_public_key(*text);
    if (!key) return Error{EINVAL, path + " holds no update key"};
    return *key;
}

platform::Result<update_set::Signature> signature_of(const std::string& delivered) {
    std::string path = directory_of(delivered) + std::string(update_set::kSignatureFile);
    auto text = read_key_text(path);
    if (!text) return Error{ENOENT, "no signature " + path};
    auto signature = update_set::parse_signature(*text);
    if (!signature) return Error{EINVAL, path + " holds no signature"};
    return *signature;
}

// Copies the delivered bytes into the restored file, the leading ones combined with the key and
// tested, and feeds every delivered byte to the digest.
platform::Status copy_restoring(TextStream& in, TextStream& out, std::uint64_t size,
                                update_set::EngineFileDigest& digest) {
    const update_set::RestoreKey key = update_set::restore_key(size);
    std::vector<char> buffer(bounds::kCopyBuffer);
    std::uint64_t offset = 0;
    for (;;) {
        std::size_t n = in.read(buffer);
        if (n == 0) break;
        std::span<char> chunk(buffer.data(), n);
        digest.update(chunk);
        for (std::size_t i = 0; i < n && offset + i < key.size(); ++i) {
            std::size_t at = static_cast<std::size_t>(offset + i);
            chunk[i] = static_cast<char>(static_cast<unsigned char>(chunk[i]) ^ key[at]);
            if (static_cast<unsigned char>(chunk[i]) != update_set::kExecutableMagic[at]) {
                (void)out.write(std::string_view(chunk.data(), i));
                return Error{EINVAL, "it restores to no program of this platform"};
            }
        }
        if (!out.write(std::string_view(chunk.data(), n)))
            return Error::from_errno("cannot write " + out.path());
        offset += n;
    }
    if (in.failed()) return Error::from_errno("cannot read " + in.path());
    if (offset < key.size())
        return Error{EINVAL, "it restores to no program of this platform"};
    return {};
}

}  // namespace

platform::Status restore_engine_file(const RunContext& ctx, const std::string& delivered,
                                     std::uint64_t size, const std::string& restored) {
    auto key = public_key(ctx);
    if (!key) return key.error();
    auto signature = signature_of(delivered);
    if (!signature) return signature.error();

    auto in = TextStream::open(delivered, TextStream::Mode::Read, true);
    if (!in) return in.error();
    (void)delete_file(restored);
    auto out = TextStream::open(restored, TextStream::Mode::Write, true, false, kEngineProgramMode);
    if (!out) return out.error();
    if (::fchmod(out->fd(), kEngineProgramMode) != 0)
        return Error::from_errno("cannot set the mode of " + restored);

    update_set::EngineFileDigest digest;
    platform::Status copied = copy_restoring(in.value(), out.value(), size, digest);
    bool closed = out->close();
    if (!copied) return copied;
    if (!closed) return Error::from_errno("cannot write " + restored);
    if (!digest.verify(signature.value(), key.value()))
        return Error{EINVAL, "its signature does not match the update key"};
    return {};
}

}  // namespace engine
