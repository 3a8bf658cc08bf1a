#pragma once
// The arguments of one command call, read by key and kind from the call's JSON
// object in the order of the command's row. A call whose arguments do not read
// never reaches its body.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/s3/settings_records.hpp"
#include "core/util/secure.hpp"
#include "core/vault/unlock_config.hpp"
#include "desktop/shell/command_table.hpp"

namespace tarnix::desktop {

class CommandArgs {
 public:
  CommandArgs() = default;
  CommandArgs(CommandArgs&&) noexcept = default;
  CommandArgs& operator=(CommandArgs&&) noexcept;
  CommandArgs(const CommandArgs&) = delete;
  CommandArgs& operator=(const CommandArgs&) = delete;
  // Texts may be PINs or recovery words: whatever is left is zeroed.
  ~CommandArgs();

  // Accessors for arguments the row declares; the kind was checked when read.
  // Asking for a key the row does not have is a programming error (fatal stop).
  std::string_view text(std::string_view key) const;
  std::string take_text(std::string_view key);
  SecureString take_secret(std::string_view key);
  bool flag(std::string_view key) const;
  std::uint64_t number(std::string_view key) const;
  json::Value take_json(std::string_view key);
  const json::Value& json(std::string_view key) const;
  std::optional<std::string_view> optional_text(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  std::vector<std::uint8_t> byte_list(std::string_view key) const;
  // dialog_response arguments stay in their JSON form for the dialog host's reader.
  const S3SyncConfig& s3_config() const;
  BiometricTarget biometric_target() const;

 private:
  friend std::expected<CommandArgs, std::string> read_command_args(const CommandRow& row, json::Value args);
  json::Value& slot(std::string_view key);
  const json::Value& slot(std::string_view key) const;

  json::Object values_;
  std::optional<S3SyncConfig> s3_config_;
  std::optional<BiometricTarget> biometric_target_;
};

// Reads the row's arguments from the call's arguments object (consumed: values
// are moved, never copied). The first argument that does not read gives
// `invalid argument "<key>" of command "<name>": <reason>`; later ones are not read.
std::expected<CommandArgs, std::string> read_command_args(const CommandRow& row, json::Value args);

// Parses the call's JSON text first; a text that is no JSON gives
// `invalid arguments of command "<name>": <reader message>`.
std::expected<CommandArgs, std::string> read_command_args_text(const CommandRow& row,
                                                               std::string_view args_json);

}  // namespace tarnix::desktop
