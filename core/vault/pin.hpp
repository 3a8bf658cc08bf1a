// PINs and the unlock document: encoding and parsing it, PIN slots, login by
// PIN (main first, then decoy, at the same cost either way) and the decoy
// admin key that lets the main vault manage the decoy vault.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/random.hpp"
#include "core/util/secure.hpp"
#include "core/vault/core_error.hpp"
#include "core/vault/unlock_config.hpp"
#include "core/vault/vault_key.hpp"
#include "core/vault/vault_labels.hpp"  // format_vault_id

namespace tarnix {

// Written into new slots. Must stay between the two limits below, or open_slot would refuse the
// slots just created.
inline constexpr std::uint32_t kPinIterations = 200'000;
// The limits, both inclusive, apply to counts read from stored slots and also clamp the count of
// the dummy derivation.
inline constexpr std::uint32_t kPinMinIterations = 10'000;
inline constexpr std::uint32_t kPinMaxIterations = 1'000'000;
// An exact size, required of new and stored salts alike.
inline constexpr std::size_t kPinSaltSize = 16;
// Digit limits are inclusive and apply after trimming.
inline constexpr std::size_t kPinMinDigits = 4;
inline constexpr std::size_t kPinMaxDigits = 16;

// The role goes into the label a slot is sealed with, so a slot must be opened under the role it
// was created for.
enum class PinRole : std::uint8_t { Main, Decoy };

// The PIN key derivation (PBKDF2-HMAC-SHA-256, 32 bytes). An interface so
// that tests can count derivations.
class PinKdf {
 public:
  virtual ~PinKdf() = default;
  // Must be deterministic: opening a slot repeats the derivation made at its creation and needs
  // the same bytes from the same PIN, salt and count.
  virtual SecureBytes derive(std::span<const std::uint8_t> pin, std::span<const std::uint8_t> salt,
                             std::uint32_t iterations) const = 0;
};
const PinKdf& pbkdf2_pin_kdf();

// The key belongs to the vault id stored beside it, which is the decoy's when the decoy slot
// opened. Use the two together, not the key with the configuration's main id.
struct PinUnlockResult {
  VaultKey key;
  VaultId vault_id;
  PinRole role = PinRole::Main;
};

// Writes the canonical form, which parse_unlock_config demands when reading it back.
std::expected<std::string, CoreError> encode_unlock_config(const UnlockConfig& config);
std::expected<UnlockConfig, CoreError> parse_unlock_config(std::span<const std::uint8_t> bytes);
std::expected<UnlockConfig, CoreError> parse_unlock_config(std::string_view bytes);

// The PIN trimmed of Unicode white space, or InvalidPin unless it is 4 to 16 ASCII digits.
std::expected<SecureString, CoreError> validate_new_pin(std::string_view text);

// The PIN itself is not kept in the slot, which holds the salt, the iteration count and the
// wrapped key.
std::expected<PinSlot, CoreError> create_pin_slot(PinRole role, const VaultId& vault_id, const VaultKey& key,
                                                  std::string_view pin,
                                                  RandomSource& random = system_random(),
                                                  const PinKdf& kdf = pbkdf2_pin_kdf());
// For callers that bring their own salt and nonce; sizes must be exactly kPinSaltSize and
// kSealNonceSize.
std::expected<PinSlot, CoreError> create_pin_slot_with(PinRole role, const VaultId& vault_id,
                                                       const VaultKey& key, std::string_view pin,
                                                       std::span<const std::uint8_t> salt,
                                                       std::span<const std::uint8_t> nonce,
                                                       const PinKdf& kdf = pbkdf2_pin_kdf());
// Every failure is WrongPin.
std::expected<VaultKey, CoreError> open_pin_slot(PinRole role, const VaultId& vault_id, const PinSlot& slot,
                                                 std::string_view pin, const PinKdf& kdf = pbkdf2_pin_kdf());
// Any failure is WrongPin, also when the configuration has no slot at all.
std::expected<PinUnlockResult, CoreError> unlock_with_pin(const UnlockConfig& config, std::string_view pin,
                                                          const PinKdf& kdf = pbkdf2_pin_kdf());
bool pin_matches_role(const UnlockConfig& config, PinRole role, std::string_view pin,
                      const PinKdf& kdf = pbkdf2_pin_kdf());

// Depends on the main id and key alone, so it is recomputed when needed and not stored.
SecureBytes derive_decoy_admin_key(const VaultId& main_id, const VaultKey& main_key);
std::expected<std::vector<std::uint8_t>, CoreError> wrap_decoy_admin_key(
    const VaultId& main_id, const VaultKey& main_key, const VaultId& decoy_id, const VaultKey& decoy_key,
    RandomSource& random = system_random());
// The variant of wrap_decoy_admin_key with a given nonce; it must not be reused for the same main
// vault.
std::expected<std::vector<std::uint8_t>, CoreError> seal_decoy_admin_key(const VaultId& main_id,
                                                                         const VaultKey& main_key,
                                                                         const VaultId& decoy_id,
                                                                         const VaultKey& decoy_key,
                                                                         std::span<const std::uint8_t> nonce);
// Needs the main vault's key, not the decoy PIN.
std::expected<VaultKey, CoreError> unwrap_decoy_admin_key(const VaultId& main_id, const VaultKey& main_key,
                                                          const VaultId& decoy_id,
                                                          std::span<const std::uint8_t> admin_wrapped_key);

}  // namespace tarnix
