#pragma once
// Passwords kept in the configuration (recipients' and monitors' inter-engine
// credentials) are stored sealed, not in the clear: AES-256-GCM under a key
// that lives outside the database, in the machine hive value
// `ConfigSecretKey` (64 hex digits). A copy of the database alone, or a
// shared database server, therefore does not give the passwords away.
//
// Stored form: "$sealed1$" + base64(12-byte nonce | ciphertext | 16-byte tag).
// A stored text without that prefix is a password written in the clear by an
// older configuration and is used as it is.
//
// Thread-safe (no shared state).
#include <optional>
#include <string>
#include <string_view>

namespace telvar {

inline constexpr std::string_view kSealedSecretPrefix = "$sealed1$";
inline constexpr std::string_view kSecretKeyValue = "ConfigSecretKey";
// The longest password whose sealed form fits a configuration value (254 characters).
inline constexpr std::size_t kMaxSealedSecretLength = 155;

// A new random key as 64 hex digits; empty when no random bytes are available.
std::string NewSecretKey();
bool IsSealedSecret(std::string_view stored);
// Nothing when the key is not 64 hex digits or the plain text is longer than
// kMaxSealedSecretLength.
std::optional<std::string> SealSecret(std::string_view plain, std::string_view hex_key);
// The password of a stored text: the text itself when it is not sealed;
// nothing when it is sealed and the key does not open it.
std::optional<std::string> OpenSecret(std::string_view stored, std::string_view hex_key);

}  // namespace telvar
