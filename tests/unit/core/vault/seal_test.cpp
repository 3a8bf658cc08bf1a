/*
 * Exercises the AES-GCM sealing functions from both sides. A sealed value is the 12-byte nonce,
 * then ciphertext as long as the plaintext, then a 16-byte tag, so it is 28 bytes longer than its
 * input. Tests that need reproducible bytes pass the nonce in or draw it from a counting source;
 * the others let the seal draw its own. Opening takes the nonce from the front of the value, but
 * the label is not stored there and has to be given again.
 */
#include "core/vault/seal.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "core/util/hex.hpp"
#include "test_support.hpp"

namespace tarnix {
namespace {

using testing::bytes_of;

// Keys with different fill values differ in all 32 bytes, so key_of(9) and key_of(10) serve as two
// unrelated keys.
SealKey key_of(std::uint8_t fill) {
  const std::vector<std::uint8_t> raw(32, fill);
  return SealKey::create(raw).value();
}

// The expected hex is split as the value is laid out: 12 bytes of nonce, 16 of ciphertext, 16 of
// tag, 44 in all. Round trips alone would still pass if seal and open shared the same mistake.
TEST(Seal, KnownAnswer) {
  // AES-256-GCM with an all-zero key and nonce over 16 zero bytes (a published test case).
  const std::vector<std::uint8_t> zero_key(32), nonce(12), plain(16);
  const auto sealed = seal_with_nonce_prefix(SealKey::create(zero_key).value(), nonce, plain, {}).value();
  EXPECT_EQ(to_hex(sealed),
            "000000000000000000000000"
            "cea7403d4d606b6e074ec5d3baf39d18"
            "d0d1c8a799996bf0265b98b5d48ab919");
}

TEST(Seal, LayoutAndRoundTrip) {
  const auto key = key_of(7);
  const std::vector<std::uint8_t> nonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // 15, 16 and 17 lie around the 16-byte AES block; the ciphertext must not be padded up to it.
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 1000u}) {
    std::vector<std::uint8_t> plain(n);
    std::iota(plain.begin(), plain.end(), 0);
    const auto sealed = seal_with_nonce_prefix(key, nonce, plain, bytes_of("label")).value();
    ASSERT_EQ(sealed.size(), n + kSealOverhead);
    EXPECT_TRUE(std::equal(nonce.begin(), nonce.end(), sealed.begin()));
    const auto opened = open_with_nonce_prefix(key, sealed, bytes_of("label")).value();
    EXPECT_TRUE(std::equal(opened.begin(), opened.end(), plain.begin(), plain.end()));
  }
}

// A payload sealed into a buffer that is not zero-filled first: the same
// bytes as the ordinary seal under the same nonce, for small payloads and for
// one in a huge-page block.
TEST(Seal, LargeSealMatchesOrdinarySeal) {
  const auto key = key_of(3);
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{4097}, kLargeBufferSize + 5}) {
    std::vector<std::uint8_t> plain(n);
    std::iota(plain.begin(), plain.end(), 0);
    // The source hands out 40, 41, ... 51 for the 12 nonce bytes, the same values iota writes into
    // the nonce below. The comparison holds only while the nonce is the first thing the large seal
    // draws.
    testing::SequenceRandom random(40);
    const auto large = seal_large_with_random_nonce(key, plain, bytes_of("payload"), random).value();
    std::vector<std::uint8_t> nonce(kSealNonceSize);
    std::iota(nonce.begin(), nonce.end(), 40);
    const auto ordinary = seal_with_nonce_prefix(key, nonce, plain, bytes_of("payload")).value();
    ASSERT_EQ(large.size(), n + kSealOverhead);
    EXPECT_TRUE(std::equal(large.begin(), large.end(), ordinary.begin(), ordinary.end())) << n;
  }
}

TEST(Seal, RefusesWrongSizes) {
  EXPECT_EQ(SealKey::create(std::vector<std::uint8_t>(31)).error().kind, CoreErrorKind::Crypto);
  EXPECT_EQ(SealKey::create(std::vector<std::uint8_t>(33)).error().kind, CoreErrorKind::Crypto);
  const auto key = key_of(1);
  for (std::size_t n : {0u, 11u, 13u, 16u}) {
    EXPECT_EQ(seal_with_nonce_prefix(key, std::vector<std::uint8_t>(n), bytes_of("x"), {}).error().kind,
              CoreErrorKind::Crypto);
  }
  // 27 is one byte short of the smallest sealed value, and 12 holds a nonce but no tag.
  for (std::size_t n : {0u, 12u, 27u}) {
    EXPECT_EQ(open_with_nonce_prefix(key, std::vector<std::uint8_t>(n), {}).error().kind,
              CoreErrorKind::Crypto);
  }
}

TEST(Seal, EveryTamperingFails) {
  const auto key = key_of(9);
  const auto sealed = seal_with_random_nonce(key, bytes_of("the notebook"), bytes_of("aad")).value();
  // Each byte of nonce, ciphertext and tag flipped.
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    auto bad = sealed;
    bad[i] ^= 0x01;
    EXPECT_FALSE(open_with_nonce_prefix(key, bad, bytes_of("aad"))) << "byte " << i;
  }
  // Truncated or extended.
  for (std::size_t n : {sealed.size() - 1, std::size_t{28}}) {
    EXPECT_FALSE(open_with_nonce_prefix(key, std::span(sealed).first(n), bytes_of("aad")));
  }
  auto longer = sealed;
  longer.push_back(0);
  EXPECT_FALSE(open_with_nonce_prefix(key, longer, bytes_of("aad")));
  // Other key, other label.
  EXPECT_FALSE(open_with_nonce_prefix(key_of(10), sealed, bytes_of("aad")));
  EXPECT_FALSE(open_with_nonce_prefix(key, sealed, bytes_of("aae")));
  EXPECT_FALSE(open_with_nonce_prefix(key, sealed, {}));
  // The untouched value still opens, so the refusals above come from the changes alone.
  EXPECT_TRUE(open_with_nonce_prefix(key, sealed, bytes_of("aad")));
}

TEST(Seal, EmptyPlaintextIs28Bytes) {
  const auto key = key_of(3);
  const auto sealed = seal_with_random_nonce(key, {}, bytes_of("l")).value();
  ASSERT_EQ(sealed.size(), 28u);
  EXPECT_TRUE(open_with_nonce_prefix(key, sealed, bytes_of("l")).value().empty());
}

// Key, text and label are equal, so only the nonce can make the results differ. GCM loses its
// protection when a nonce repeats under one key.
TEST(Seal, FreshNoncesDiffer) {
  const auto key = key_of(4);
  const auto a = seal_with_random_nonce(key, bytes_of("same"), bytes_of("l")).value();
  const auto b = seal_with_random_nonce(key, bytes_of("same"), bytes_of("l")).value();
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tarnix
