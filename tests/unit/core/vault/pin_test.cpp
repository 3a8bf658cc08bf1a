/*
 * Checks PIN slots, PIN login and the wrapped decoy key. A PIN and a slot's salt go through a slow
 * derivation whose result seals a vault key, with the role and vault id bound in; login tries the
 * slots in a config and reports which role opened. CountingKdf stands in where the number of
 * derivations matters, since that number is part of the contract: malformed PINs cost none, and
 * some failures cost an extra dummy one. config_with builds the configs the login tests share,
 * with key 1 for the main vault and key 2 for the decoy.
 */
#include "core/vault/pin.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "core/labels.hpp"
#include "core/vault/seal.hpp"
#include "test_support.hpp"

namespace tarnix {
namespace {

using testing::CountingKdf;
using testing::id_of;
using testing::key_filled;

const VaultId kMainId = id_of("11111111-2222-4333-8444-555555555555");
const VaultId kDecoyId = id_of("99999999-8888-4777-8666-555555555555");
// The fixed salt and nonce have the exact sizes create_pin_slot_with accepts, 16 and 12 bytes; the
// refusal tests pass sizes one byte short.
const std::vector<std::uint8_t> kSalt(16, 0x5A);
const std::vector<std::uint8_t> kNonce(12, 0x33);

// The main PIN is 1234 and the decoy PIN 9876. The two flags are independent, so a config can hold
// a decoy without a main PIN slot.
UnlockConfig config_with(bool main_pin, bool decoy) {
  UnlockConfig c = initial_unlock_config(kMainId);
  if (main_pin) c.main.pin_slot = create_pin_slot(PinRole::Main, kMainId, key_filled(1), "1234").value();
  if (decoy) {
    DecoyUnlockEntry d;
    d.vault_id = kDecoyId;
    d.pin_slot = create_pin_slot(PinRole::Decoy, kDecoyId, key_filled(2), "9876").value();
    // Wrapping needs the main vault's key but not its PIN slot, so this works even when main_pin
    // is false.
    d.admin_wrapped_key = wrap_decoy_admin_key(kMainId, key_filled(1), kDecoyId, key_filled(2)).value();
    c.decoy = d;
  }
  return c;
}

TEST(Pin, Validation) {
  EXPECT_EQ(validate_new_pin("  1234 \n").value().view(), "1234");
  // The literal is split because a hex escape runs on through following hex digits: joined, the
  // zeros would become part of the escape. The two bytes are a no-break space, which is trimmed
  // like ASCII white space.
  EXPECT_EQ(validate_new_pin("\xC2\xA0"
                             "0000")
                .value()
                .view(),
            "0000");
  // Sixteen digits is the longest PIN accepted; the list below holds 17 digits and 3 digits, just
  // outside the range of 4 to 16.
  EXPECT_EQ(validate_new_pin("1234567890123456").value().view(), "1234567890123456");
  // White space is trimmed at the ends only, so an inner space is refused, as are signs and digits
  // outside ASCII.
  for (std::string_view bad : {"", "123", "12345678901234567", "12a4", "12 34", "-1234", "+1234",
                               "\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\xEF\xBC\x94",  // full-width digits
                               "\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4"}) {               // Arabic-Indic digits
    EXPECT_EQ(validate_new_pin(bad).error().kind, CoreErrorKind::InvalidPin) << bad;
  }
}

TEST(Pin, SlotShapeAndRoundTrip) {
  const VaultKey key = key_filled(7);
  const auto slot = create_pin_slot(PinRole::Main, kMainId, key, " 123456 ").value();
  EXPECT_EQ(slot.iter, 200000u);
  EXPECT_EQ(slot.salt.size(), 16u);
  // The wrapped key is a 12-byte nonce, the 32-byte key and a 16-byte authentication tag: 12 + 32
  // + 16 = 60.
  EXPECT_EQ(slot.wrapped_key.size(), 60u);
  EXPECT_EQ(open_pin_slot(PinRole::Main, kMainId, slot, "123456").value(), key);
  // Opening trims the typed PIN just as creating does, so the same digits derive the same key
  // whatever white space surrounds them.
  EXPECT_EQ(open_pin_slot(PinRole::Main, kMainId, slot, "\t123456\n").value(), key);
  EXPECT_EQ(open_pin_slot(PinRole::Main, kMainId, slot, "123457").error().kind, CoreErrorKind::WrongPin);
  // Bound to the role and the vault id.
  EXPECT_EQ(open_pin_slot(PinRole::Decoy, kMainId, slot, "123456").error().kind, CoreErrorKind::WrongPin);
  // The vault id is part of the label the key was sealed with, so a slot moved to another vault
  // fails in the same way as a wrong PIN.
  EXPECT_EQ(open_pin_slot(PinRole::Main, kDecoyId, slot, "123456").error().kind, CoreErrorKind::WrongPin);
}

TEST(Pin, CreateRefusals) {
  const VaultKey key = key_filled(7);
  EXPECT_EQ(create_pin_slot(PinRole::Main, kMainId, key, "123").error().kind, CoreErrorKind::InvalidPin);
  EXPECT_EQ(create_pin_slot_with(PinRole::Main, kMainId, key, "12a4", kSalt, kNonce).error().kind,
            CoreErrorKind::InvalidPin);
  // A wrong salt or nonce size is reported as Crypto, apart from InvalidPin, since the PIN itself
  // is fine in both calls.
  EXPECT_EQ(create_pin_slot_with(PinRole::Main, kMainId, key, "1234", std::vector<std::uint8_t>(15), kNonce)
                .error()
                .kind,
            CoreErrorKind::Crypto);
  EXPECT_EQ(create_pin_slot_with(PinRole::Main, kMainId, key, "1234", kSalt, std::vector<std::uint8_t>(11))
                .error()
                .kind,
            CoreErrorKind::Crypto);
}

// Iterations from 10,000 to 1,000,000 inclusive and a salt of exactly 16 bytes are accepted. A
// slot outside these bounds gives WrongPin without deriving, so a stored count cannot demand
// unbounded work.
TEST(Pin, SlotBoundsRefusedWithoutDerivation) {
  const VaultKey key = key_filled(7);
  const auto good = create_pin_slot_with(PinRole::Main, kMainId, key, "1234", kSalt, kNonce).value();
  struct Case {
    std::uint32_t iter;
    std::size_t salt_size;
    bool opens_or_derives;
  };
  // The wrapped key was made with 200,000 iterations, so other in-range counts
  // derive but do not open; out-of-range counts never derive.
  const std::vector<Case> cases = {
      {9'999, 16, false},     {10'000, 16, true},   {1'000'000, 16, true},
      {1'000'001, 16, false}, {200'000, 15, false}, {200'000, 17, false},
  };
  for (const auto& c : cases) {
    PinSlot slot = good;
    slot.iter = c.iter;
    // Growing the salt to 17 bytes adds the same fill byte, so only its size departs from the good
    // slot.
    slot.salt.resize(c.salt_size, 0x5A);
    CountingKdf kdf;
    EXPECT_EQ(open_pin_slot(PinRole::Main, kMainId, slot, "1234", kdf).error().kind, CoreErrorKind::WrongPin);
    // The error is WrongPin for every row, so the count is what tells a slot refused at once from
    // one that was derived and failed to open.
    EXPECT_EQ(kdf.count.load(), c.opens_or_derives ? 1 : 0) << c.iter << "/" << c.salt_size;
  }
  CountingKdf kdf;
  EXPECT_TRUE(open_pin_slot(PinRole::Main, kMainId, good, "1234", kdf));
  EXPECT_EQ(kdf.count.load(), 1);
}

TEST(Pin, SlotWithOtherCountOpensWhenMadeWithIt) {
  // A slot made elsewhere with 10,000 iterations opens.
  const VaultKey key = key_filled(8);
  // The slot is put together by hand from the derivation, the label and the seal, because the
  // create functions take no iteration count.
  const SecureBytes pin_key = pbkdf2_pin_kdf().derive(testing::bytes_of("1234"), kSalt, 10'000);
  // The label is spelled out instead of built by the label function, so a change to the stored
  // text shows up here as a slot that no longer opens.
  const std::string label = "tarnixleaf-pin-main-v1:" + kMainId.to_lower();
  PinSlot slot;
  slot.iter = 10'000;
  slot.salt = kSalt;
  slot.wrapped_key =
      seal_with_nonce_prefix(SealKey::create(pin_key).value(), kNonce, key.bytes(), testing::bytes_of(label))
          .value();
  EXPECT_EQ(open_pin_slot(PinRole::Main, kMainId, slot, "1234").value(), key);
}

TEST(Pin, DamagedWrappedKeyIsWrongPin) {
  const VaultKey key = key_filled(7);
  const auto good = create_pin_slot_with(PinRole::Main, kMainId, key, "1234", kSalt, kNonce).value();
  // 27 bytes is one less than nonce and tag together (12 + 16), 28 leaves no room for a key, and
  // 59 cuts the last byte of the tag.
  for (std::size_t n : {0u, 27u, 28u, 59u}) {
    PinSlot slot = good;
    slot.wrapped_key.resize(n);
    EXPECT_EQ(open_pin_slot(PinRole::Main, kMainId, slot, "1234").error().kind, CoreErrorKind::WrongPin) << n;
  }
  // A wrapped value that opens but holds 31 bytes.
  const SecureBytes pin_key = pbkdf2_pin_kdf().derive(testing::bytes_of("1234"), kSalt, 200'000);
  const std::string label = "tarnixleaf-pin-main-v1:" + kMainId.to_lower();
  PinSlot short_key = good;
  // The seal here is valid for this PIN and label, so only a check of the opened length can refuse
  // the value.
  short_key.wrapped_key = seal_with_nonce_prefix(SealKey::create(pin_key).value(), kNonce,
                                                 std::vector<std::uint8_t>(31), testing::bytes_of(label))
                              .value();
  EXPECT_EQ(open_pin_slot(PinRole::Main, kMainId, short_key, "1234").error().kind, CoreErrorKind::WrongPin);
}

// The main slot is tried first and success ends the search: 1234 costs one derivation, and 9876
// costs two when both slots exist. A well-formed wrong PIN costs two with a main slot, whether or
// not a decoy is set up, because the dummy takes the place of the decoy's derivation.
TEST(PinLogin, RolesAndDerivationCounts) {
  const UnlockConfig both = config_with(true, true);
  const UnlockConfig main_only = config_with(true, false);
  const UnlockConfig decoy_only = config_with(false, true);
  struct Case {
    const UnlockConfig* config;
    std::string_view pin;
    std::optional<PinRole> role;
    int derivations;
  };
  const std::vector<Case> cases = {
      {&both, "1234", PinRole::Main, 1},
      {&both, " 9876 ", PinRole::Decoy, 2},
      {&both, "0000", std::nullopt, 2},
      {&main_only, "1234", PinRole::Main, 1},
      {&main_only, "0000", std::nullopt, 2},  // slot + dummy
      {&main_only, "9876", std::nullopt, 2},
      {&decoy_only, "9876", PinRole::Decoy, 1},
      {&decoy_only, "0000", std::nullopt, 1},
      {&both, "12a4", std::nullopt, 0},  // malformed: no derivation at all
      {&main_only, "123", std::nullopt, 0},
      {&main_only, "", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    CountingKdf kdf;
    const auto r = unlock_with_pin(*c.config, c.pin, kdf);
    EXPECT_EQ(kdf.count.load(), c.derivations) << c.pin;
    if (!c.role) {
      ASSERT_FALSE(r) << c.pin;
      // Malformed PINs also give WrongPin at login, not the InvalidPin that creating a slot
      // reports.
      EXPECT_EQ(r.error().kind, CoreErrorKind::WrongPin);
      continue;
    }
    ASSERT_TRUE(r) << c.pin;
    EXPECT_EQ(r->role, *c.role);
    EXPECT_EQ(r->vault_id, *c.role == PinRole::Main ? kMainId : kDecoyId);
    // The key shows which slot was opened, since config_with seals a different one in each.
    EXPECT_EQ(r->key, key_filled(*c.role == PinRole::Main ? 1 : 2));
  }
}

// The dummy runs with the main slot's iteration count clamped to 10,000 to 1,000,000, or with
// 200,000 when there is no main slot. A count of 5,000 gets its slot refused without deriving, so
// the dummy at 10,000 is the only derivation; 300,000 is in range, so slot and dummy both run at
// it.
TEST(PinLogin, DummyDerivationUsesTheClampedMainCount) {
  struct Case {
    std::optional<std::uint32_t> main_iter;  // none: no main slot
    int derivations;
    std::uint32_t dummy_iter;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 1, 200'000}, {5'000, 1, 10'000},  {2'000'000, 1, 1'000'000},
      {300'000, 2, 300'000},      {10'000, 2, 10'000},
  };
  for (const auto& c : cases) {
    UnlockConfig config = config_with(c.main_iter.has_value(), false);
    // Changing the count after sealing means the slot would not open even with its own PIN, which
    // is harmless here because the PIN tried is wrong anyway.
    if (c.main_iter) config.main.pin_slot->iter = *c.main_iter;
    CountingKdf kdf;
    EXPECT_EQ(unlock_with_pin(config, "0000", kdf).error().kind, CoreErrorKind::WrongPin);
    EXPECT_EQ(kdf.count.load(), c.derivations) << c.main_iter.value_or(0);
    EXPECT_EQ(kdf.last_iterations, c.dummy_iter) << c.main_iter.value_or(0);
    // The counter keeps the salt of the latest derivation, so this proves that the dummy ran last
    // and that the iterations checked above are its own.
    EXPECT_EQ(std::string(kdf.last_salt.begin(), kdf.last_salt.end()), labels::kDummyPinSalt);
  }
}

TEST(PinLogin, NoSlotsAtAll) {
  CountingKdf kdf;
  EXPECT_EQ(unlock_with_pin(config_with(false, false), "1234", kdf).error().kind, CoreErrorKind::WrongPin);
  EXPECT_EQ(kdf.count.load(), 1);  // the dummy derivation only
}

TEST(PinLogin, PinMatchesRole) {
  const UnlockConfig both = config_with(true, true);
  EXPECT_TRUE(pin_matches_role(both, PinRole::Main, "1234"));
  EXPECT_FALSE(pin_matches_role(both, PinRole::Main, "9876"));
  EXPECT_TRUE(pin_matches_role(both, PinRole::Decoy, "9876"));
  EXPECT_FALSE(pin_matches_role(both, PinRole::Decoy, "12x4"));
  // A role with no slot matches no PIN, even one that belongs to that role in another config.
  EXPECT_FALSE(pin_matches_role(config_with(true, false), PinRole::Decoy, "9876"));
  EXPECT_FALSE(pin_matches_role(config_with(false, true), PinRole::Main, "1234"));
}

TEST(DecoyAdminKey, WrapAndUnwrap) {
  const VaultKey main_key = key_filled(1), decoy_key = key_filled(2);
  const auto wrapped = wrap_decoy_admin_key(kMainId, main_key, kDecoyId, decoy_key).value();
  EXPECT_EQ(wrapped.size(), 60u);
  EXPECT_EQ(unwrap_decoy_admin_key(kMainId, main_key, kDecoyId, wrapped).value(), decoy_key);
  // Swapping the ids changes both the derived admin key, which depends on the main id, and the
  // bound text, which names the two ids in order.
  EXPECT_EQ(unwrap_decoy_admin_key(kDecoyId, main_key, kMainId, wrapped).error().kind, CoreErrorKind::Crypto);
  EXPECT_EQ(unwrap_decoy_admin_key(kMainId, key_filled(3), kDecoyId, wrapped).error().kind,
            CoreErrorKind::Crypto);
  // 27 bytes cannot hold a 12-byte nonce and a 16-byte tag, so the value is refused for its
  // length.
  EXPECT_EQ(unwrap_decoy_admin_key(kMainId, main_key, kDecoyId, std::span(wrapped).first(27)).error().kind,
            CoreErrorKind::Crypto);
  EXPECT_EQ(seal_decoy_admin_key(kMainId, main_key, kDecoyId, decoy_key, std::vector<std::uint8_t>(13))
                .error()
                .kind,
            CoreErrorKind::Crypto);
  // The admin key depends on the main key and the main vault id only.
  EXPECT_EQ(derive_decoy_admin_key(kMainId, main_key).size(), 32u);
  EXPECT_NE(derive_decoy_admin_key(kMainId, main_key), derive_decoy_admin_key(kDecoyId, main_key));
  EXPECT_NE(derive_decoy_admin_key(kMainId, main_key), derive_decoy_admin_key(kMainId, decoy_key));
}

TEST(UnlockConfigDocument, PinSlotsSurviveEncoding) {
  const UnlockConfig both = config_with(true, true);
  const auto parsed = parse_unlock_config(encode_unlock_config(both).value()).value();
  EXPECT_EQ(parsed, both);
  // Equality alone would not show that the stored bytes still work, so the parsed config is also
  // used to log in and to unwrap the decoy key.
  EXPECT_EQ(unlock_with_pin(parsed, "9876")->role, PinRole::Decoy);
  EXPECT_EQ(unwrap_decoy_admin_key(kMainId, key_filled(1), kDecoyId, parsed.decoy->admin_wrapped_key).value(),
            key_filled(2));
}

// The derivation cannot fail with a 32-byte output, so a failure is a fatal
// stop; its message is the one that states that invariant.
TEST(DecoyAdminKeyDeathTest, AFailedDerivationStopsWithTheInvariantsText) {
  // The threadsafe style runs the test binary again for the child, so the property change below
  // stays in that process and cannot break OpenSSL fetches in other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const VaultKey main_key = key_filled(1);
  // The pattern is anchored at the start, so the message must be the first thing on the child's
  // error output, and it must end its line.
  EXPECT_DEATH(
      {
        // No provider offers anything under this property: every fetch fails.
        EVP_set_default_properties(nullptr, "provider=tarnix-none");
        (void)derive_decoy_admin_key(kMainId, main_key);
      },
      "^fatal: 32-byte HKDF-SHA256 output never exceeds max length\n");
}

}  // namespace
}  // namespace tarnix
