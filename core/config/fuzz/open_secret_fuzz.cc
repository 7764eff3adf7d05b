// Stored passwords come from the configuration database, which may be a copy
// or a shared server. Opening any stored text either gives a password or
// nothing, never a fault, and a password sealed under a key opens under that
// key alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/secret.h"

namespace {

constexpr std::string_view kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr std::string_view kOtherKey = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> opened = telvar::OpenSecret(text, kKey);
  if (!telvar::IsSealedSecret(text) && opened != std::string(text)) std::abort();
  // The input as a key: any text, mostly not 64 hex digits.
  telvar::OpenSecret(std::string(telvar::kSealedSecretPrefix) + "AAAA", text);

  const std::optional<std::string> sealed = telvar::SealSecret(text, kKey);
  if (!sealed) {
    if (text.size() <= telvar::kMaxSealedSecretLength) std::abort();
    return 0;
  }
  if (!telvar::IsSealedSecret(*sealed) || sealed->size() > 254) std::abort();
  if (telvar::OpenSecret(*sealed, kKey) != std::string(text)) std::abort();
  if (telvar::OpenSecret(*sealed, kOtherKey).has_value()) std::abort();
  return 0;
}
