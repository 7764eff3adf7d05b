/*
 * Checks that a new key is 64 characters, that sealed text hides the plain bytes and fits in 254
 * characters, and that it opens only with its own untampered key. Also checks the rejection rules
 * for oversize input, bad keys and malformed sealed text.
 */
#include "core/config/secret.h"

#include <gtest/gtest.h>

namespace telvar {
namespace {

TEST(SecretTest, SealedPasswordsOpenOnlyWithTheirKeyAndUntouched) {
  const std::string key = NewSecretKey();
  ASSERT_EQ(key.size(), 64u);
  const std::string other_key = NewSecretKey();
  // Covers ordinary text, raw bytes that line or INI formats would break on, and the longest
  // sealable length.
  for (const std::string& plain : {std::string("s3cret"), std::string("\x01\xff=\n[x]", 6),
                                  std::string(kMaxSealedSecretLength, 'p')}) {
    std::optional<std::string> sealed = SealSecret(plain, key);
    ASSERT_TRUE(sealed) << plain;
    EXPECT_TRUE(IsSealedSecret(*sealed));
    EXPECT_LE(sealed->size(), 254u);
    EXPECT_EQ(sealed->find(plain), std::string::npos);
    EXPECT_EQ(OpenSecret(*sealed, key), plain);
    EXPECT_EQ(OpenSecret(*sealed, other_key), std::nullopt);
    std::string tampered = *sealed;
    // Flipping a single bit in the middle must make opening fail.
    tampered[tampered.size() / 2] ^= 1;
    EXPECT_EQ(OpenSecret(tampered, key), std::nullopt);
  }
  EXPECT_NE(SealSecret("same", key), SealSecret("same", key));  // a fresh nonce each time
  EXPECT_EQ(SealSecret(std::string(kMaxSealedSecretLength + 1, 'p'), key), std::nullopt);
  EXPECT_EQ(SealSecret("x", "not a key"), std::nullopt);
  // Text without the sealed marker passes through unchanged, so older plain passwords still read.
  EXPECT_EQ(OpenSecret("plain old", key), "plain old");
  EXPECT_EQ(OpenSecret("$sealed1$!!!!", key), std::nullopt);
  EXPECT_EQ(OpenSecret("$sealed1$", key), std::nullopt);
}

}  // namespace
}  // namespace telvar
