// sign-update: the maker's tool that makes the engine file of an update set.
//
//   sign-update keygen <secret key file> <public key file>
//       Makes a new key pair. The secret key file (mode 0600) stays with the maker; the public
//       key file is shipped as update.pub in the program directory. Existing files are never
//       replaced.
//   sign-update pack <secret key file> <engine program> <update set directory>
//       Writes AVPDOS32.EX_ (the program with its first four bytes combined with the restore
//       key) and AVPDOS32.SIG (its signature) into the directory, replacing older ones.
//
// The forms of these files are set out in engine/update_set/format.h. The data files of a set
// (antivirus database, lists, texts) are not signed.
//
// Exit codes: 0 done; 1 something failed (nothing half-written is left); 2 bad command line.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "engine/update_set/format.h"
#include "platform/files.h"

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

constexpr unsigned kSecretKeyMode = 0600;
constexpr unsigned kPublicFileMode = 0644;

constexpr const char* kUsageText =
    "usage: sign-update keygen <secret key file> <public key file>\n"
    "       sign-update pack <secret key file> <engine program> <update set directory>\n";

int fail(const std::string& text) {
    std::fprintf(stderr, "sign-update: %s\n", text.c_str());
    return kFailed;
}

// Writes a new file that must not exist yet: through a temporary file and a link, so an
// existing key is never replaced and a failed write leaves nothing.
platform::Status write_new(const std::string& path, const std::string& text, unsigned mode) {
    std::string temp = path + ".new";
    if (platform::exists(temp)) return platform::Error{EEXIST, temp + " exists"};
    if (auto written = platform::write_file_atomic(temp, text, mode); !written) return written;
    platform::Status moved = platform::move_noreplace(temp, path);
    if (!moved) (void)platform::remove_file(temp);
    return moved;
}

int keygen(const std::string& secret_file, const std::string& public_file) {
    if (sodium_init() < 0) return fail("libsodium cannot start");
    for (const std::string& path : {secret_file, public_file})
        if (platform::exists(path)) return fail(path + " exists; not replaced");
    update_set::PublicKey pk{};
    update_set::SecretKey sk{};
    crypto_sign_keypair(pk.data(), sk.data());
    std::string secret_text = update_set::to_hex(sk) + "\n";
    sodium_memzero(sk.data(), sk.size());
    platform::Status secret = write_new(secret_file, secret_text, kSecretKeyMode);
    sodium_memzero(secret_text.data(), secret_text.size());
    if (!secret) return fail(secret.error().text);
    if (auto pub = write_new(public_file, update_set::to_hex(pk) + "\n", kPublicFileMode); !pub) {
        (void)platform::remove_file(secret_file);
        return fail(pub.error().text);
    }
    return kDone;
}

int pack(const std::string& secret_file, const std::string& program, const std::string& set_dir) {
    auto secret_text = platform::read_whole_file(secret_file);
    if (!secret_text || secret_text->size() > update_set::kMaxKeyText)
        return fail("cannot read the secret key " + secret_file);
    auto sk = update_set::parse_secret_key(*secret_text);
    sodium_memzero(secret_text->data(), secret_text->size());
    if (!sk) return fail(secret_file + " is no secret key");

    auto bytes = platform::read_whole_file(program);
    if (!bytes) return fail("cannot read " + program);
    const update_set::RestoreKey& magic = update_set::kExecutableMagic;
    if (bytes->size() < magic.size() ||
        !std::equal(magic.begin(), magic.end(), bytes->begin(),
                    [](unsigned char m, char b) { return m == static_cast<unsigned char>(b); }))
        return fail(program + " is no executable of this platform");

    const update_set::RestoreKey key = update_set::restore_key(bytes->size());
    for (std::size_t i = 0; i < key.size(); ++i)
        (*bytes)[i] = static_cast<char>(static_cast<unsigned char>((*bytes)[i]) ^ key[i]);
    update_set::EngineFileDigest digest;
    digest.update(*bytes);
    auto signature = digest.sign(*sk);
    sodium_memzero(sk->data(), sk->size());
    if (!signature) return fail("libsodium cannot sign");

    const std::string delivered = platform::join_path(set_dir, update_set::kDeliveredEngineFile);
    const std::string sig = platform::join_path(set_dir, update_set::kSignatureFile);
    if (auto s = platform::write_file_atomic(delivered, *bytes, kPublicFileMode); !s)
        return fail(s.error().text);
    if (auto s = platform::write_file_atomic(sig, update_set::to_hex(*signature) + "\r\n",
                                             kPublicFileMode);
        !s) {
        (void)platform::remove_file(delivered);
        return fail(s.error().text);
    }
    return kDone;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "keygen") return keygen(args[1], args[2]);
    if (args.size() == 4 && args[0] == "pack") return pack(args[1], args[2], args[3]);
    std::fputs(kUsageText, stderr);
    return kUsage;
}
