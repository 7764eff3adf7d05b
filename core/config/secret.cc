/*
 * Seals and opens configuration passwords with AES-256-GCM under a 32-byte key given as 64 hex
 * digits. SealSecret decodes the key, draws a random 12-byte nonce, encrypts into one buffer laid
 * out as nonce, ciphertext and 16-byte tag, and returns the prefix plus the buffer in base64.
 * OpenSecret reverses those steps and authenticates the tag. Text without the prefix passes
 * through unchanged. NewSecretKey writes keys in the same hex form that DecodeKey reads back.
 */
#include "core/config/secret.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <vector>

namespace telvar {

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

// Reads two hex digits per byte, high digit first, in either case; "a3" gives 10 * 16 + 3 = 163.
// Any other length or character gives nothing.
std::optional<std::array<unsigned char, kKeyBytes>> DecodeKey(std::string_view hex) {
  if (hex.size() != 2 * kKeyBytes) return std::nullopt;
  std::array<unsigned char, kKeyBytes> key{};
  for (std::size_t i = 0; i < kKeyBytes; ++i) {
    int value = 0;
    for (char c : hex.substr(2 * i, 2)) {
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + digit;
    }
    key[i] = static_cast<unsigned char>(value);
  }
  return key;
}

std::string Base64(const std::vector<unsigned char>& bytes) {
  // EVP_EncodeBlock writes 4 characters per started 3 bytes plus a terminating NUL, hence the +1.
  // The longest password, 155 bytes, seals to 12 + 155 + 16 = 183 bytes, which is 244 characters,
  // or 253 with the prefix.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::vector<unsigned char>> Unbase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  // EVP_DecodeBlock counts the bytes that padding stands for, so the count is cut below. A sealed
  // empty password is 28 bytes: 40 characters ending in "==", decoded as 30 bytes minus 2.
  std::vector<unsigned char> out(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t padding = text.size() >= 2 ? (text[text.size() - 1] == '=') + (text[text.size() - 2] == '=') : 0;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

std::string NewSecretKey() {
  std::array<unsigned char, kKeyBytes> key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : key) {
    // High nibble first, so 0xa3 becomes "a3", the order DecodeKey expects.
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

// substr of a shorter text yields the whole text, so short input compares unequal instead of
// throwing.
bool IsSealedSecret(std::string_view stored) { return stored.substr(0, kSealedSecretPrefix.size()) == kSealedSecretPrefix; }

std::optional<std::string> SealSecret(std::string_view plain, std::string_view hex_key) {
  auto key = DecodeKey(hex_key);
  if (!key || plain.size() > kMaxSealedSecretLength) return std::nullopt;
  std::vector<unsigned char> sealed(kNonceBytes + plain.size() + kTagBytes);
  // The nonce is drawn straight into the head of the output buffer and passed from there as the
  // GCM IV.
  if (RAND_bytes(sealed.data(), static_cast<int>(kNonceBytes)) != 1) return std::nullopt;
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int length = 0;
  // GCM ciphertext is as long as the plain text, so the tag lands right after plain.size() bytes.
  // Final adds no bytes here.
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key->data(), sealed.data()) != 1 ||
      EVP_EncryptUpdate(context.get(), sealed.data() + kNonceBytes, &length,
                        reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), sealed.data() + kNonceBytes + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                          sealed.data() + kNonceBytes + plain.size()) != 1) {
    return std::nullopt;
  }
  return std::string(kSealedSecretPrefix) + Base64(sealed);
}

std::optional<std::string> OpenSecret(std::string_view stored, std::string_view hex_key) {
  // Unsealed text is returned even when the key is invalid.
  if (!IsSealedSecret(stored)) return std::string(stored);
  auto key = DecodeKey(hex_key);
  auto sealed = Unbase64(stored.substr(kSealedSecretPrefix.size()));
  if (!key || !sealed || sealed->size() < kNonceBytes + kTagBytes) return std::nullopt;
  std::size_t text_size = sealed->size() - kNonceBytes - kTagBytes;
  std::string plain(text_size, '\0');
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int length = 0;
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key->data(), sealed->data()) != 1 ||
      EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &length,
                        sealed->data() + kNonceBytes, static_cast<int>(text_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                          sealed->data() + kNonceBytes + text_size) != 1 ||
      EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(plain.data()) + length, &length) != 1) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace telvar
