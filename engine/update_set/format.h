// The form of the delivered engine file in an update set, shared by the engine, which installs
// it, and the signing tool, which makes it.
//
// AVPDOS32.EX_   the engine program with its first four bytes combined (exclusive-or) with the
//                restore key; restoring gives back an executable that begins 0x7F 'E' 'L' 'F'.
// Restore key    byte i = byte i of the delivered file's size (little-endian, low 32 bits)
//                exclusive-or kRestoreMask[i]. Only the size is used: a fetch keeps no file
//                times, and a set cut short by a fetch restores to no executable. The key keeps
//                a half-fetched file from being taken for a program; it authenticates nothing.
// AVPDOS32.SIG   the maker's Ed25519ph signature (libsodium crypto_sign_init / update /
//                final_create) over the bytes of AVPDOS32.EX_ as delivered, written as 128 hex
//                digits and a line end. Never installed.
// update.pub     the maker's public key in the program directory: 64 hex digits and a line end.
// Secret key     the signing tool's key file: 128 hex digits (libsodium's 64-byte secret key),
//                mode 0600; it never leaves the maker.
// Hex digits may be written in either case; blanks, TABs and line ends around them are ignored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sodium.h>

namespace update_set {

inline constexpr std::string_view kDeliveredEngineFile = "AVPDOS32.EX_";
inline constexpr std::string_view kSignatureFile = "AVPDOS32.SIG";
inline constexpr std::string_view kPublicKeyFile = "update.pub";

// Bytes of the restore key, and the leading bytes of the engine program it applies to.
inline constexpr std::size_t kRestoreKeyBytes = 4;
using RestoreKey = std::array<unsigned char, kRestoreKeyBytes>;
// Combined with the size bytes so that no key byte is zero for a small file.
inline constexpr RestoreKey kRestoreMask = {0xA7, 0x3C, 0x5E, 0xD1};
// What the restored program must begin with: an executable of this platform.
inline constexpr RestoreKey kExecutableMagic = {0x7F, 'E', 'L', 'F'};

RestoreKey restore_key(std::uint64_t delivered_size);

using PublicKey = std::array<unsigned char, crypto_sign_PUBLICKEYBYTES>;
using SecretKey = std::array<unsigned char, crypto_sign_SECRETKEYBYTES>;
using Signature = std::array<unsigned char, crypto_sign_BYTES>;

// Longest key or signature file read: the hex text with room for blanks and line ends.
inline constexpr std::size_t kMaxKeyText = 1024;

std::string to_hex(std::span<const unsigned char> bytes);
// Exactly out.size() bytes of hex, blanks around allowed; false for anything else.
bool from_hex(std::string_view text, std::span<unsigned char> out);

std::optional<PublicKey> parse_public_key(std::string_view text);
std::optional<SecretKey> parse_secret_key(std::string_view text);
std::optional<Signature> parse_signature(std::string_view text);

// The signature over the delivered file, fed in pieces as the file is read.
class EngineFileDigest {
public:
    EngineFileDigest();
    void update(std::span<const char> bytes);
    // Each ends the digest: call one of them once. Both fail when libsodium cannot start.
    bool verify(const Signature& signature, const PublicKey& key);
    std::optional<Signature> sign(const SecretKey& key);

private:
    bool ready_;
    crypto_sign_state state_{};
};

}  // namespace update_set
