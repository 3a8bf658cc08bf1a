/*
 * Turns the JSON arguments of a dialog answer into a dialog id and a typed DialogResponse, or into
 * an error that names the argument at fault. read_dialog_reply_arguments parses the text, takes
 * the id and passes the response node to read_dialog_response, which chooses the answer type by
 * "kind" and reads just the members that type needs. MemberMap does the lookups by name for the
 * objects met on the way. Nodes and string views are used only while the parsed document is alive;
 * text kept in the result is copied out of them.
 */
#include "desktop/page_protocol/dialog_reply_args.hpp"

#include <array>
#include <limits>
#include <map>
#include <optional>

#include "core/json/reader.hpp"

namespace tarnix::desktop {
namespace {

using json::Node;
using json::ReadError;

// The members of one object by name; a repeated name is refused.
class MemberMap {
 public:
  static std::expected<MemberMap, ReadError> of(Node node, std::string_view expected) {
    if (!node.is_object()) return std::unexpected(node.invalid_type(expected));
    MemberMap map;
    for (const json::Member& m : node.members()) {
      // emplace keeps the first entry and reports false for a name already present, so a repeated
      // member becomes an error instead of one value silently winning. Names that no reader asks
      // for are stored too and cause no error.
      if (!map.members_.emplace(m.key, m.value).second) {
        return std::unexpected(m.value.error("duplicate field `" + std::string(m.key) + "`"));
      }
    }
    map.self_ = node;
    return map;
  }

  // An empty result means the name is absent. A member given as null is still found, so callers
  // that accept null have to test for it.
  std::optional<Node> find(std::string_view name) const {
    auto it = members_.find(name);
    if (it == members_.end()) return std::nullopt;
    return it->second;
  }

  std::expected<Node, ReadError> require(std::string_view name) const {
    if (auto n = find(name)) return *n;
    // There is no member node to attach this error to, so it goes on the object itself. of() sets
    // self_ before it hands out a map, which is what makes the dereference valid.
    return std::unexpected(self_->error("missing field `" + std::string(name) + "`"));
  }

  std::expected<bool, ReadError> boolean(std::string_view name) const {
    auto n = require(name);
    if (!n) return std::unexpected(n.error());
    if (n->kind() != json::Kind::boolean) return std::unexpected(n->invalid_type("a boolean"));
    return n->boolean();
  }

  std::expected<std::string_view, ReadError> text(std::string_view name) const {
    auto n = require(name);
    if (!n) return std::unexpected(n.error());
    if (!n->is_string()) return std::unexpected(n->invalid_type("a string"));
    return n->string();
  }

 private:
  MemberMap() = default;
  std::map<std::string_view, Node, std::less<>> members_;
  std::optional<Node> self_;
};

// Unwraps an expected value into a new variable, or returns its error from the enclosing function.
// It expands to several statements, so it cannot be the unbraced body of an if, and each name can
// be used once in a scope.
#define TRY_ASSIGN(var, expr)                                      \
  auto var##_result = (expr);                                      \
  if (!var##_result) return std::unexpected(var##_result.error()); \
  auto var = std::move(*var##_result)

std::expected<S3SyncConfig, ReadError> read_config(Node node) {
  TRY_ASSIGN(m, MemberMap::of(node, "struct S3SyncConfig"));
  S3SyncConfig config;
  TRY_ASSIGN(endpoint, m.text("endpoint"));
  TRY_ASSIGN(region, m.text("region"));
  TRY_ASSIGN(bucket, m.text("bucket"));
  TRY_ASSIGN(prefix, m.text("prefix"));
  TRY_ASSIGN(path_style, m.boolean("pathStyle"));
  TRY_ASSIGN(access_key_id, m.text("accessKeyId"));
  config.endpoint = endpoint;
  config.region = region;
  config.bucket = bucket;
  config.prefix = prefix;
  config.path_style = path_style;
  config.access_key_id = access_key_id;
  // Absent and null both leave the quota at its default; a value of any other wrong type is still
  // refused.
  if (auto quota = m.find("softQuotaBytes"); quota && !quota->is_null()) {
    if (quota->kind() != json::Kind::uint64) return std::unexpected(quota->invalid_type("u64"));
    // The quota is stored as a signed 64-bit number: 9223372036854775807 is accepted, while
    // 9223372036854775808 is refused because the cast below would make it negative.
    if (quota->u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(quota->invalid_value("a byte count up to 2^63-1"));
    }
    config.soft_quota_bytes = static_cast<std::int64_t>(quota->u64());
  }
  if (auto url = m.find("notifyUrl"); url && !url->is_null()) {
    if (!url->is_string()) return std::unexpected(url->invalid_type("a string"));
    config.notify_url = std::string(url->string());
  }
  return config;
}

std::expected<BiometricTarget, ReadError> read_target(Node node) {
  if (!node.is_string()) return std::unexpected(node.invalid_type("a biometric target"));
  for (std::size_t i = 0; i < kBiometricTargetTexts.size(); ++i) {
    // The position in the text table is used as the enumerator's value, so the order of
    // kBiometricTargetTexts must follow BiometricTarget.
    if (node.string() == kBiometricTargetTexts[i]) return static_cast<BiometricTarget>(i);
  }
  return std::unexpected(node.error("unknown variant `" + std::string(node.string()) +
                                    "`, expected one of `none`, `main`, `decoy`"));
}

}  // namespace

std::expected<DialogResponse, ReadError> read_dialog_response(Node node) {
  TRY_ASSIGN(m, MemberMap::of(node, "a dialog response"));
  TRY_ASSIGN(kind, m.text("kind"));
  if (kind == "cancelled") return DialogCancelled{};
  if (kind == "confirmed") {
    TRY_ASSIGN(confirmed, m.boolean("confirmed"));
    return DialogConfirmed{confirmed};
  }
  if (kind == "choice") {
    TRY_ASSIGN(action, m.text("action"));
    return DialogChoice{std::string(action)};
  }
  if (kind == "text") {
    TRY_ASSIGN(value, m.text("value"));
    return DialogText{SecureString(value)};
  }
  if (kind == "biometricConfig") {
    TRY_ASSIGN(target_node, m.require("target"));
    TRY_ASSIGN(target, read_target(target_node));
    TRY_ASSIGN(fallback, m.boolean("allowPasswordFallback"));
    return DialogBiometricConfig{target, fallback};
  }
  if (kind == "s3Configured") {
    TRY_ASSIGN(config_node, m.require("config"));
    TRY_ASSIGN(config, read_config(config_node));
    TRY_ASSIGN(secret, m.text("typedSecret"));
    return DialogS3Configured{std::move(config), SecureString(secret)};
  }
  // text("kind") succeeded above, so the member exists and the lookup cannot come back empty. The
  // node is fetched again to attach the error to it.
  Node kind_node = *m.find("kind");
  return std::unexpected(kind_node.error(
      "unknown variant `" + std::string(kind) +
      "`, expected one of `cancelled`, `confirmed`, `choice`, `text`, `biometricConfig`, `s3Configured`"));
}

// The id is checked before the response, so when both are wrong only the id is reported.
std::expected<DialogReplyArguments, ArgumentError> read_dialog_reply_arguments(std::string_view args_json) {
  auto doc = json::parse_raw(args_json);
  if (!doc) return std::unexpected(ArgumentError{"args", doc.error().message});
  auto args = MemberMap::of(doc->root(), "an arguments object");
  // A repeated "id" or "response" is also reported here under "args", because the map is refused
  // before either is looked up.
  if (!args) return std::unexpected(ArgumentError{"args", args.error().message});
  DialogReplyArguments out;
  auto id = args->require("id");
  if (!id) return std::unexpected(ArgumentError{"id", id.error().message});
  // Only an unsigned integer node passes: -1 and the string "7" are both refused.
  if (id->kind() != json::Kind::uint64)
    return std::unexpected(ArgumentError{"id", id->invalid_type("u64").message});
  out.id = id->u64();
  auto response_node = args->require("response");
  if (!response_node) return std::unexpected(ArgumentError{"response", response_node.error().message});
  auto response = read_dialog_response(*response_node);
  if (!response) return std::unexpected(ArgumentError{"response", response.error().message});
  out.response = std::move(*response);
  return out;
}

std::string invalid_argument_text(std::string_view command, const ArgumentError& error) {
  return "invalid args `" + error.argument + "` for command `" + std::string(command) + "`: " + error.message;
}

}  // namespace tarnix::desktop
