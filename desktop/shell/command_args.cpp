/*
 * Turns the JSON arguments of one command call into typed values, checking them against the
 * command's row before a body sees them. read_command_args_text parses the text and hands the tree
 * to read_command_args, which takes the row's keys in order, has kind_mismatch judge each member
 * and moves those that fit into a CommandArgs. The accessors then dereference without checks of
 * their own, relying on that earlier pass. Values may be secret, so what remains of the tree is
 * wiped on success and on failure, and a CommandArgs wipes what it holds when destroyed or
 * overwritten.
 */
#include "desktop/shell/command_args.hpp"

#include <utility>

#include "core/json/reader.hpp"
#include "core/util/fatal.hpp"

namespace tarnix::desktop {

namespace {

// Adds the quotes without escaping the text; the callers here pass a row's own keys and command
// names.
std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}

// A call of dialog_login_pin without its pin reads: invalid argument "pin" of command
// "dialog_login_pin": missing required key.
std::string argument_error(const CommandRow& row, std::string_view key, std::string_view reason) {
  return "invalid argument " + quoted(key) + " of command " + quoted(row.name) + ": " + std::string(reason);
}

// Names the kind of what was found, not its content, so a PIN sent in the wrong shape does not end
// up in this error text.
std::string expected_kind(std::string_view wanted, const json::Value& found) {
  return "expected " + std::string(wanted) + ", found " + std::string(json::kind_name(found.kind()));
}

// Checks one member against its kind; the reason text when it does not fit.
std::optional<std::string> kind_mismatch(ArgKind kind, const json::Value& value) {
  switch (kind) {
    case ArgKind::text:
      if (!value.is_string()) return expected_kind("a string", value);
      return std::nullopt;
    case ArgKind::flag:
      if (!value.is_bool()) return expected_kind("a boolean", value);
      return std::nullopt;
    case ArgKind::unsigned_number:
      // Only a non-negative integer written without fraction or exponent.
      if (!value.is_u64()) return expected_kind("an unsigned integer", value);
      return std::nullopt;
    // Fits even null, but the key itself must be present: {"payload":null} passes, while {} is
    // refused by read_command_args.
    case ArgKind::any_json:
      return std::nullopt;
    case ArgKind::optional_text:
      if (!value.is_string() && !value.is_null()) return expected_kind("a string or null", value);
      return std::nullopt;
    case ArgKind::text_list: {
      const json::Array* items = value.if_array();
      if (items == nullptr) return expected_kind("an array of strings", value);
      for (const json::Value& item : *items) {
        if (!item.is_string()) return expected_kind("a string in the array", item);
      }
      return std::nullopt;
    }
    case ArgKind::byte_list: {
      const json::Array* items = value.if_array();
      if (items == nullptr) return expected_kind("an array of bytes", value);
      for (const json::Value& item : *items) {
        // The pointer is null for anything but an unsigned integer, so 255 fits while 256 and -1
        // are refused; byte_list relies on this when it narrows to eight bits.
        const std::uint64_t* number = item.if_u64();
        if (number == nullptr || *number > 255)
          return std::string("expected an integer from 0 to 255 in the array");
      }
      return std::nullopt;
    }
    case ArgKind::dialog_response: {
      // The full form is read by the dialog host; here only its outer shape.
      const json::Value* tag = value.find("kind");
      if (!value.is_object() || tag == nullptr || !tag->is_string()) {
        return std::string("expected an object tagged by \"kind\"");
      }
      return std::nullopt;
    }
    case ArgKind::s3_sync_config:
    case ArgKind::biometric_target:
      return std::nullopt;  // read with their record readers below
  }
  // Reached by a kind without a case above, so such an argument refuses the call instead of
  // passing unchecked.
  return std::string("unknown argument kind");
}

}  // namespace

CommandArgs& CommandArgs::operator=(CommandArgs&& other) noexcept {
  // Assigning an object to itself must skip the wipe, which would destroy the very values it
  // should keep.
  if (this != &other) {
    // The old values are zeroed before the map assignment drops them; afterwards they could no
    // longer be reached.
    for (auto& [key, value] : values_) json::wipe_value(value);
    values_ = std::move(other.values_);
    s3_config_ = std::move(other.s3_config_);
    biometric_target_ = other.biometric_target_;
  }
  return *this;
}

CommandArgs::~CommandArgs() {
  for (auto& [key, value] : values_) json::wipe_value(value);
}

// After a successful read every declared key has an entry, even an omitted optional one, so a miss
// means that the body and the row disagree.
json::Value& CommandArgs::slot(std::string_view key) {
  auto it = values_.find(key);
  if (it == values_.end()) fatal("command argument not declared: " + std::string(key));
  return it->second;
}

const json::Value& CommandArgs::slot(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) fatal("command argument not declared: " + std::string(key));
  return it->second;
}

// The view points into values_: it must not outlive this object or be used after the argument is
// taken.
std::string_view CommandArgs::text(std::string_view key) const {
  return *slot(key).as_string();
}

// The key stays in place with a moved-from string, so an argument can be taken only once.
std::string CommandArgs::take_text(std::string_view key) {
  return std::move(*slot(key).if_string());
}

SecureString CommandArgs::take_secret(std::string_view key) {
  json::Value& value = slot(key);
  // Copied out before the JSON value is zeroed, so this object keeps no second copy of the secret.
  SecureString secret(*value.as_string());
  json::wipe_value(value);
  return secret;
}

bool CommandArgs::flag(std::string_view key) const {
  return *slot(key).if_bool();
}

std::uint64_t CommandArgs::number(std::string_view key) const {
  return *slot(key).if_u64();
}

json::Value CommandArgs::take_json(std::string_view key) {
  return std::move(slot(key));
}

const json::Value& CommandArgs::json(std::string_view key) const {
  return slot(key);
}

std::optional<std::string_view> CommandArgs::optional_text(std::string_view key) const {
  const json::Value& value = slot(key);
  if (value.is_null()) return std::nullopt;
  return value.as_string();
}

std::vector<std::string> CommandArgs::text_list(std::string_view key) const {
  std::vector<std::string> out;
  for (const json::Value& item : *slot(key).if_array()) out.emplace_back(*item.as_string());
  return out;
}

std::vector<std::uint8_t> CommandArgs::byte_list(std::string_view key) const {
  std::vector<std::uint8_t> out;
  const json::Array& items = *slot(key).if_array();
  out.reserve(items.size());
  for (const json::Value& item : items) out.push_back(static_cast<std::uint8_t>(*item.if_u64()));
  return out;
}

const S3SyncConfig& CommandArgs::s3_config() const {
  // Filled only when the row has an s3_sync_config argument; no key is asked for, since an object
  // holds one such value.
  if (!s3_config_) fatal("command has no bucket settings argument");
  return *s3_config_;
}

BiometricTarget CommandArgs::biometric_target() const {
  if (!biometric_target_) fatal("command has no biometric target argument");
  return *biometric_target_;
}

std::expected<CommandArgs, std::string> read_command_args(const CommandRow& row, json::Value args) {
  CommandArgs out;
  // Arguments that are no JSON object leave this null: a required key then counts as missing,
  // while a row without arguments still accepts the call.
  json::Object* members = args.if_object();
  for (const ArgSpec& spec : row.args) {
    json::Value* member = nullptr;
    if (members != nullptr) {
      auto it = members->find(spec.key);
      if (it != members->end()) member = &it->second;
    }
    if (member == nullptr) {
      if (spec.kind == ArgKind::optional_text) {
        // The omitted key still gets an entry, so optional_text finds it instead of stopping in
        // slot().
        out.values_.emplace(std::string(spec.key), json::Value());
        continue;
      }
      json::wipe_value(args);
      return std::unexpected(argument_error(row, spec.key, "missing required key"));
    }
    std::optional<std::string> mismatch = kind_mismatch(spec.kind, *member);
    if (!mismatch && spec.kind == ArgKind::s3_sync_config) {
      auto config = s3_sync_config_from_argument(*member);
      if (config) {
        out.s3_config_ = std::move(*config);
      } else {
        mismatch = config.error().message;
      }
    }
    if (!mismatch && spec.kind == ArgKind::biometric_target) {
      // This reader gets the whole arguments object rather than the member, so it has to run
      // before the member is moved out below.
      auto target = parse_biometric_target_arg(args);
      if (target) {
        out.biometric_target_ = *target;
      } else {
        mismatch = target.error().message;
      }
    }
    if (mismatch) {
      json::wipe_value(args);
      return std::unexpected(argument_error(row, spec.key, *mismatch));
    }
    out.values_.emplace(std::string(spec.key), std::move(*member));
  }
  // Members the row does not declare are ignored, not refused; they are wiped here with the rest
  // of the tree.
  json::wipe_value(args);
  return out;
}

std::expected<CommandArgs, std::string> read_command_args_text(const CommandRow& row,
                                                               std::string_view args_json) {
  json::ReadOptions options;
  options.wipe_strings = true;
  auto parsed = json::parse_value(args_json, options);
  // A syntax error belongs to no key, so its message carries just the command and the reader's
  // reason.
  if (!parsed) {
    return std::unexpected("invalid arguments of command " + quoted(row.name) + ": " +
                           parsed.error().message);
  }
  return read_command_args(row, std::move(*parsed));
}

}  // namespace tarnix::desktop
