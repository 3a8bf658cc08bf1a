/*
 * Converts the unlock configuration between its structs and JSON. Reading is driven by field
 * tables that pair each member name with a presence rule and a reader; nested records are reached
 * through the read functions, which hand their own table to json::read_record. Writing builds a
 * json::Value by hand, member by member, so a name changed in a table must also change in the
 * matching to_value function. Biometric targets go through one shared text table in both
 * directions.
 */
#include "core/vault/unlock_config.hpp"

#include "core/json/base64.hpp"
#include "core/json/record_reader.hpp"

namespace tarnix {
namespace {

using json::Node;
using json::Presence;

constexpr json::Field<PinSlot> kPinSlotFields[] = {
    {"iter", Presence::required, json::read_member<&PinSlot::iter>},
    {"salt", Presence::required, [](Node n, PinSlot& s) { return json::read_base64(n, s.salt); }},
    {"wrappedKey", Presence::required,
     [](Node n, PinSlot& s) { return json::read_base64(n, s.wrapped_key); }},
};

constexpr json::Field<MainUnlockEntry> kMainFields[] = {
    {"vaultID", Presence::required, json::read_member<&MainUnlockEntry::vault_id>},
    {"pinSlot", Presence::optional, json::read_member_with<&MainUnlockEntry::pin_slot, read_pin_slot>},
};

// Unlike the main entry, a decoy entry must have a PIN slot, matching the struct, where pin_slot
// is not optional.
constexpr json::Field<DecoyUnlockEntry> kDecoyFields[] = {
    {"vaultID", Presence::required, json::read_member<&DecoyUnlockEntry::vault_id>},
    {"pinSlot", Presence::required, json::read_member_with<&DecoyUnlockEntry::pin_slot, read_pin_slot>},
    {"adminWrappedKey", Presence::required,
     [](Node n, DecoyUnlockEntry& e) { return json::read_base64(n, e.admin_wrapped_key); }},
};

constexpr json::Field<UnlockConfig> kConfigFields[] = {
    {"version", Presence::required, json::read_member<&UnlockConfig::version>},
    {"main", Presence::required,
     [](Node n, UnlockConfig& c) {
       return json::read_with<MainUnlockEntry>(n, c.main, read_main_unlock_entry);
     }},
    {"decoy", Presence::optional, json::read_member_with<&UnlockConfig::decoy, read_decoy_unlock_entry>},
    {"biometricTarget", Presence::defaulted,
     json::read_member_with<&UnlockConfig::biometric_target, read_biometric_target>},
    {"macAllowPasswordFallback", Presence::defaulted,
     json::read_member<&UnlockConfig::mac_allow_password_fallback>},
};

}  // namespace

// The remaining members keep their initialisers: version 1, biometric target None and password
// fallback off.
UnlockConfig initial_unlock_config(const VaultId& main_vault) {
  UnlockConfig config;
  config.main.vault_id = main_vault;
  return config;
}

std::string_view biometric_target_text(BiometricTarget target) {
  // The enum value is the index, so the text table must keep the order of the enumerators and gain
  // a text for each new one.
  return kBiometricTargetTexts[static_cast<std::size_t>(target)];
}

std::optional<BiometricTarget> biometric_target_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kBiometricTargetTexts.size(); ++i) {
    // The position found is the enum value: "decoy" is at index 2, which is
    // BiometricTarget::Decoy.
    if (kBiometricTargetTexts[i] == text) return static_cast<BiometricTarget>(i);
  }
  return std::nullopt;
}

std::optional<BiometricTarget> biometric_target_from_key(std::string_view key) {
  return biometric_target_from_text(key);
}

json::ReadError unknown_biometric_target_error(Node at, std::string_view text) {
  std::string message = "unknown variant `";
  message.append(text);
  message.append("`, expected one of ");
  // The list comes from the text table, so the message stays in step with the names accepted.
  for (std::size_t i = 0; i < kBiometricTargetTexts.size(); ++i) {
    if (i > 0) message.append(", ");
    message.append("`").append(kBiometricTargetTexts[i]).append("`");
  }
  return at.error(std::move(message));
}

json::Value biometric_target_to_value(BiometricTarget target) {
  return json::Value(biometric_target_text(target));
}

json::Value pin_slot_to_value(const PinSlot& slot) {
  json::Value out;
  out.set("iter", json::Value::from_u64(slot.iter));
  out.set("salt", json::encode_base64(slot.salt));
  out.set("wrappedKey", json::encode_base64(slot.wrapped_key));
  return out;
}

json::Value main_unlock_entry_to_value(const MainUnlockEntry& entry) {
  json::Value out;
  out.set("vaultID", entry.vault_id.to_lower());
  if (entry.pin_slot) out.set("pinSlot", pin_slot_to_value(*entry.pin_slot));
  return out;
}

json::Value decoy_unlock_entry_to_value(const DecoyUnlockEntry& entry) {
  json::Value out;
  out.set("vaultID", entry.vault_id.to_lower());
  out.set("pinSlot", pin_slot_to_value(entry.pin_slot));
  out.set("adminWrappedKey", json::encode_base64(entry.admin_wrapped_key));
  return out;
}

// The biometric target and the fallback flag are written even at their default values; only an
// absent decoy is left out.
json::Value unlock_config_to_value(const UnlockConfig& config) {
  json::Value out;
  out.set("version", json::Value::from_i64(config.version));
  out.set("main", main_unlock_entry_to_value(config.main));
  if (config.decoy) out.set("decoy", decoy_unlock_entry_to_value(*config.decoy));
  out.set("biometricTarget", biometric_target_to_value(config.biometric_target));
  out.set("macAllowPasswordFallback", config.mac_allow_password_fallback);
  return out;
}

std::expected<BiometricTarget, json::ReadError> read_biometric_target(Node node) {
  if (node.is_string()) {
    if (const auto target = biometric_target_from_text(node.string())) return *target;
    return std::unexpected(unknown_biometric_target_error(node, node.string()));
  }
  if (node.is_object()) {
    // The count must be checked before the first member is taken, as an empty object has none.
    if (node.size() != 1) return std::unexpected(node.invalid_value("map with a single key"));
    const json::Member member = *node.members().begin();
    const auto target = biometric_target_from_key(member.key);
    // The name is judged before the value, so {"x":1} is reported as an unknown variant, while
    // {"main":1} fails on its value and {"main":null} gives Main.
    if (!target) return std::unexpected(unknown_biometric_target_error(node, member.key));
    if (!member.value.is_null()) return std::unexpected(member.value.invalid_type("unit variant"));
    return *target;
  }
  // Any other JSON type, null included: the reader names what it expected.
  return std::unexpected(node.invalid_type("variant identifier"));
}

// Only the "target" member is looked at; other arguments neither matter nor cause an error.
std::expected<BiometricTarget, json::ReadError> parse_biometric_target_arg(const json::Value& args) {
  const Node node(args);
  if (!node.is_object()) return std::unexpected(node.invalid_type("struct arguments"));
  const json::Value* target = args.find("target");
  if (target == nullptr) return std::unexpected(node.error("missing field `target`"));
  return read_biometric_target(Node(*target));
}

std::expected<PinSlot, json::ReadError> read_pin_slot(Node node) {
  return json::read_record<PinSlot>(node, "PinSlot", kPinSlotFields);
}

std::expected<MainUnlockEntry, json::ReadError> read_main_unlock_entry(Node node) {
  return json::read_record<MainUnlockEntry>(node, "MainUnlockEntry", kMainFields);
}

std::expected<DecoyUnlockEntry, json::ReadError> read_decoy_unlock_entry(Node node) {
  return json::read_record<DecoyUnlockEntry>(node, "DecoyUnlockEntry", kDecoyFields);
}

// Nested parts are read on the way: kConfigFields calls the main and decoy readers, and these call
// read_pin_slot. An error in any of them ends up as this function's result.
std::expected<UnlockConfig, json::ReadError> read_unlock_config(Node node) {
  return json::read_record<UnlockConfig>(node, "UnlockConfig", kConfigFields);
}

// The reader passed on is the Node overload, which takes over once the bytes are parsed. The text
// and value variants below end in that same overload, so all three apply the same field rules.
std::expected<UnlockConfig, json::ReadError> read_unlock_config(std::span<const std::uint8_t> bytes) {
  return json::read_json<UnlockConfig>(bytes, read_unlock_config);
}

std::expected<UnlockConfig, json::ReadError> read_unlock_config_text(std::string_view text) {
  return json::read_json<UnlockConfig>(text, read_unlock_config);
}

std::expected<UnlockConfig, json::ReadError> read_unlock_config_value(const json::Value& value) {
  return json::read_value<UnlockConfig>(value, read_unlock_config);
}

// Takes the text from the same table as the reader, so what is written here can be read back by
// read_biometric_target.
void write_biometric_target_entry(json::TextWriter& writer, std::string_view name, BiometricTarget target) {
  writer.key(name).string(biometric_target_text(target));
}

}  // namespace tarnix
