// The local unlock document ("unlock-config.json") and its parts.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/json/node.hpp"
#include "core/json/read_error.hpp"
#include "core/json/value.hpp"
#include "core/json/vault_id.hpp"
#include "core/json/writer.hpp"

namespace tarnix {

using VaultId = json::VaultId;

enum class BiometricTarget : std::uint8_t { None, Main, Decoy };

// "none", "main", "decoy" in declaration order.
inline constexpr std::array<std::string_view, 3> kBiometricTargetTexts = {"none", "main", "decoy"};

struct PinSlot {
  std::uint32_t iter = 0;
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> wrapped_key;
  friend bool operator==(const PinSlot&, const PinSlot&) = default;
};

struct MainUnlockEntry {
  VaultId vault_id;
  std::optional<PinSlot> pin_slot;
  friend bool operator==(const MainUnlockEntry&, const MainUnlockEntry&) = default;
};

struct DecoyUnlockEntry {
  VaultId vault_id;
  PinSlot pin_slot;
  std::vector<std::uint8_t> admin_wrapped_key;
  friend bool operator==(const DecoyUnlockEntry&, const DecoyUnlockEntry&) = default;
};

struct UnlockConfig {
  std::int32_t version = 1;
  MainUnlockEntry main;
  std::optional<DecoyUnlockEntry> decoy;
  BiometricTarget biometric_target = BiometricTarget::None;
  bool mac_allow_password_fallback = false;
  friend bool operator==(const UnlockConfig&, const UnlockConfig&) = default;
};

// The configuration started for a vault that has none: no PIN, no decoy.
UnlockConfig initial_unlock_config(const VaultId& main_vault);

// Value path (vault ids lower-case; absent optional members left out).
json::Value unlock_config_to_value(const UnlockConfig& config);
json::Value main_unlock_entry_to_value(const MainUnlockEntry& entry);
json::Value decoy_unlock_entry_to_value(const DecoyUnlockEntry& entry);
json::Value pin_slot_to_value(const PinSlot& slot);
json::Value biometric_target_to_value(BiometricTarget target);
std::string_view biometric_target_text(BiometricTarget target);

// Record readers (object or array form) over bytes, text or in-memory values.
std::expected<UnlockConfig, json::ReadError> read_unlock_config(json::Node node);
std::expected<UnlockConfig, json::ReadError> read_unlock_config(std::span<const std::uint8_t> bytes);
std::expected<UnlockConfig, json::ReadError> read_unlock_config_text(std::string_view text);
std::expected<UnlockConfig, json::ReadError> read_unlock_config_value(const json::Value& value);
std::expected<MainUnlockEntry, json::ReadError> read_main_unlock_entry(json::Node node);
std::expected<DecoyUnlockEntry, json::ReadError> read_decoy_unlock_entry(json::Node node);
std::expected<PinSlot, json::ReadError> read_pin_slot(json::Node node);
// The text "none"/"main"/"decoy", or an object whose only member is one of them with the value null.
std::expected<BiometricTarget, json::ReadError> read_biometric_target(json::Node node);
// Exact, case-sensitive matches of the text form and of the object form's member name.
std::optional<BiometricTarget> biometric_target_from_text(std::string_view text);
std::optional<BiometricTarget> biometric_target_from_key(std::string_view key);
// "unknown variant `x`, expected one of `none`, `main`, `decoy`" at `at`.
json::ReadError unknown_biometric_target_error(json::Node at, std::string_view text);
// The "target" argument of a command's JSON arguments (an object), read as
// read_biometric_target reads it; a missing argument is "missing field `target`".
std::expected<BiometricTarget, json::ReadError> parse_biometric_target_arg(const json::Value& args);

// Appends `"name":"<text>"` to a compact object being written.
void write_biometric_target_entry(json::TextWriter& writer, std::string_view name, BiometricTarget target);

}  // namespace tarnix
