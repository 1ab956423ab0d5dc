#include "engine/update_set/format.h"

namespace update_set {

namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr std::string_view kBlanks = " \t\r\n";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

template <class Bytes>
std::optional<Bytes> parse(std::string_view text) {
    Bytes out{};
    if (!from_hex(text, out)) return std::nullopt;
    return out;
}

}  // namespace

RestoreKey restore_key(std::uint64_t delivered_size) {
    RestoreKey key{};
    for (std::size_t i = 0; i < kRestoreKeyBytes; ++i)
        key[i] = static_cast<unsigned char>((delivered_size >> (8 * i)) & 0xFF) ^ kRestoreMask[i];
    return key;
}

std::string to_hex(std::span<const unsigned char> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 0x0F];
    }
    return out;
}

bool from_hex(std::string_view text, std::span<unsigned char> out) {
    std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return false;
    text = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
    if (text.size() != out.size() * 2) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        int high = hex_value(text[2 * i]), low = hex_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return true;
}

std::optional<PublicKey> parse_public_key(std::string_view text) { return parse<PublicKey>(text); }
std::optional<SecretKey> parse_secret_key(std::string_view text) { return parse<SecretKey>(text); }
std::optional<Signature> parse_signature(std::string_view text) { return parse<Signature>(text); }

EngineFileDigest::EngineFileDigest() : ready_(sodium_init() >= 0) {
    if (ready_) crypto_sign_init(&state_);
}

void EngineFileDigest::update(std::span<const char> bytes) {
    if (!ready_) return;
    crypto_sign_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size());
}

bool EngineFileDigest::verify(const Signature& signature, const PublicKey& key) {
    // libsodium takes the signature as non-const; it does not change it.
    Signature copy = signature;
    return ready_ && crypto_sign_final_verify(&state_, copy.data(), key.data()) == 0;
}

std::optional<Signature> EngineFileDigest::sign(const SecretKey& key) {
    Signature signature{};
    if (!ready_ || crypto_sign_final_create(&state_, signature.data(), nullptr, key.data()) != 0)
        return std::nullopt;
    return signature;
}

}  // namespace update_set
