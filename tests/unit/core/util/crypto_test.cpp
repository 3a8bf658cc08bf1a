/*
 * Compares the digests, the key derivations and AES-256-GCM with known vectors, written as hex and
 * turned into bytes by a local helper. It also checks that input given in pieces hashes like the
 * whole, and that a sealed message no longer opens once a byte of it or its label changes.
 */
#include "core/util/crypto.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/util/hex.hpp"
#include "core/util/text_bytes.hpp"

namespace tarnix::crypto {
namespace {

// value() throws on malformed hex, so a mistyped vector fails the test instead of giving other
// bytes.
std::vector<std::uint8_t> hex(std::string_view text) {
  return from_hex(text).value();
}
TEST(Crypto, DigestsMatchPublishedVectors) {
  EXPECT_EQ(to_hex(sha256(text_bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(to_hex(md5(text_bytes("abc"))), "900150983cd24fb0d6963f7d28e17f72");
  // HMAC-SHA-256, RFC 4231 test case 2.
  EXPECT_EQ(to_hex(hmac_sha256(text_bytes("Jefe"), text_bytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // The same message in three pieces, one of them empty. The result must equal the one above, so
  // neither separators nor lengths of pieces may enter the MAC.
  EXPECT_EQ(to_hex(hmac_sha256(text_bytes("Jefe"),
                               {text_bytes("what do ya "), {}, text_bytes("want for nothing?")})),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(hmac_sha256({}, {text_bytes("a"), text_bytes("bc")}), hmac_sha256({}, text_bytes("abc")));
  // The incremental hash must not depend on where the input is cut: "a" then "bc" equals "abc".
  Sha256 pieces;
  pieces.update(text_bytes("a"));
  pieces.update(text_bytes("bc"));
  EXPECT_EQ(pieces.finish(), sha256(text_bytes("abc")));
}

TEST(Crypto, KeyDerivationsMatchPublishedVectors) {
  // HKDF-SHA-256, RFC 5869 test case 1.
  auto okm = hkdf_sha256(hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"),
                         hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"), 42);
  EXPECT_EQ(to_hex(okm),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // PBKDF2-HMAC-SHA-256, password "password", salt "salt", 1 and 4096 iterations.
  EXPECT_EQ(to_hex(pbkdf2_sha256(text_bytes("password"), text_bytes("salt"), 1, 32)),
            "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
  EXPECT_EQ(to_hex(pbkdf2_sha256(text_bytes("password"), text_bytes("salt"), 4096, 32)),
            "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
}

TEST(Crypto, AesGcmMatchesVectorAndRefusesAnyChange) {
  // AES-256-GCM, all-zero key and nonce, one zero block (published GCM test case 14).
  const auto key = hex(std::string(64, '0'));
  const auto nonce = hex(std::string(24, '0'));
  const auto plain = hex(std::string(32, '0'));
  auto sealed = aes256gcm_seal(key, nonce, {}, plain);
  // 32 bytes come out for 16 going in: the ciphertext first, then the 16-byte tag.
  EXPECT_EQ(to_hex(sealed), "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
  auto opened = aes256gcm_open(key, nonce, {}, sealed);
  ASSERT_TRUE(opened);
  // The form with four iterators compares the lengths too.
  EXPECT_TRUE(std::equal(opened->begin(), opened->end(), plain.begin(), plain.end()));

  const auto aad = text_bytes("label");
  auto with_aad = aes256gcm_seal(key, nonce, aad, plain);
  EXPECT_TRUE(aes256gcm_open(key, nonce, aad, with_aad));
  EXPECT_FALSE(aes256gcm_open(key, nonce, text_bytes("other"), with_aad));
  // Bytes 0 to 15 are ciphertext and 16 to 31 the tag; a single flipped bit in either must be
  // refused.
  for (std::size_t i = 0; i < with_aad.size(); ++i) {
    auto tampered = with_aad;
    tampered[i] ^= 0x01;
    EXPECT_FALSE(aes256gcm_open(key, nonce, aad, tampered)) << "byte " << i;
  }
  // 15 bytes are fewer than the tag alone, so there is nothing to split off.
  EXPECT_FALSE(aes256gcm_open(key, nonce, aad, std::span(with_aad).first(15)));
  // Sealing nothing still gives a tag, and that tag alone must open.
  auto empty = aes256gcm_seal(key, nonce, {}, {});
  EXPECT_EQ(empty.size(), kGcmTagSize);
  EXPECT_TRUE(aes256gcm_open(key, nonce, {}, empty));
}

}  // namespace
}  // namespace tarnix::crypto
