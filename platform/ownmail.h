// The own-mail proof: the system's mail sender marks every mail it writes with the marker line
// and a proof line, and the engine honours the marker only when the proof checks out, so an
// outside sender cannot skip the scan by writing the marker.
//
// Proof line:   "X-Varnholt-Proof: " + 64 lower-case hex digits
// Proof value:  keyed BLAKE2b-256 (libsodium crypto_generichash, 32-byte key) over the
//               canonical input "v1\n" + trimmed Message-ID value + "\n" + trimmed Date value,
//               the values being the header fields' texts after the colon, brackets included
//               ("<...@...>"), trimmed of blanks, TABs, CR and LF at both ends.
// Key:          <program dir>/ownmail.key, exactly 32 random bytes, mode 0600, created by the
//               first program that needs it. Any mail sender used in place of ours must write
//               the same two lines with the same key.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::ownmail {

// The marker line exactly as mails carry it (readers compare it without case).
inline constexpr std::string_view kMarkerLine = "X-Originator: Varnholt";
// Field name of the proof line.
inline constexpr std::string_view kProofField = "X-Varnholt-Proof";
// File name of the per-installation secret in the program directory.
inline constexpr std::string_view kKeyFileName = "ownmail.key";
// Size of the secret: a BLAKE2b key of the recommended length.
inline constexpr std::size_t kKeyBytes = 32;
// Size of the proof value before hex encoding.
inline constexpr std::size_t kProofBytes = 32;

// The secret; wiped when it goes out of scope.
class Key {
public:
    Key() = default;
    Key(const Key&) = default;
    Key& operator=(const Key&) = default;
    ~Key();

    std::array<unsigned char, kKeyBytes>& bytes() { return bytes_; }
    const std::array<unsigned char, kKeyBytes>& bytes() const { return bytes_; }

private:
    std::array<unsigned char, kKeyBytes> bytes_{};
};

// Reads <program_dir>/ownmail.key, or creates it with fresh random bytes when it is missing. The
// new key is written and synced under a temporary name and then linked into place without
// replacing, so a program that loses the race reads the winner's complete file. An existing key
// of the wrong size is an error (never replaced); one open to group or others is set to 0600.
Result<Key> load_or_create_key(std::string_view program_dir);

// The bytes the proof is computed over.
std::string canonical_input(std::string_view message_id, std::string_view date);

// The proof value in lower-case hex.
std::string make_proof(const Key& key, std::string_view message_id, std::string_view date);

// The whole proof line, without a line end: "X-Varnholt-Proof: <hex>".
std::string proof_line(const Key& key, std::string_view message_id, std::string_view date);

// True when `header_value` (the proof field's text after the colon; blanks around it allowed,
// hex in either case) is the proof of this Message-ID and Date under `key`. Compared in constant
// time; anything malformed is false.
bool verify_proof(const Key& key, std::string_view message_id, std::string_view date,
                  std::string_view header_value);

}  // namespace platform::ownmail
