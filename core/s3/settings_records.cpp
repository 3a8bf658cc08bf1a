/*
 * Moves the bucket settings (with and without their secret), the measured usage and the per-vault
 * record between structs, JSON text, in-memory JSON values and diagnostic text. Reading is table
 * driven: each node reader hands its field table to json::read_record, and the text and value
 * entry points run those same node readers on a whole document. Writing and debug output are
 * spelled out by hand, so a new member has to be added to the table, the writer and the debug form
 * alike. No mutable state is shared between calls.
 */
#include "core/s3/settings_records.hpp"

#include <utility>

#include "core/json/debug_form.hpp"
#include "core/json/reader.hpp"
#include "core/json/record_reader.hpp"
#include "core/json/writer.hpp"

namespace tarnix {
namespace {

using json::Field;
using json::Node;
using json::Presence;
using json::Status;

// The secret goes straight from the parsed text into secure storage.
Status read_secret(Node node, SecureString& out) {
  // A number, null or object is refused before `out` is touched, so the field then keeps its
  // earlier content.
  if (!node.is_string()) return std::unexpected(node.invalid_type("a string"));
  // The parsed document still holds its own copy of this text; read_s3_wire_config_json asks for
  // that copy to be wiped.
  out = SecureString(node.string());
  return {};
}

// Entries follow the declaration order of S3SyncConfig, which is also the order the writer emits.
// Keep it so: elements of the array form carry no names, and this table is the only member order
// read_record is given.
constexpr Field<S3SyncConfig> kSyncConfigFields[] = {
    {"endpoint", Presence::required, json::read_member<&S3SyncConfig::endpoint>},
    {"region", Presence::required, json::read_member<&S3SyncConfig::region>},
    {"bucket", Presence::required, json::read_member<&S3SyncConfig::bucket>},
    {"prefix", Presence::required, json::read_member<&S3SyncConfig::prefix>},
    {"pathStyle", Presence::required, json::read_member<&S3SyncConfig::path_style>},
    {"accessKeyId", Presence::required, json::read_member<&S3SyncConfig::access_key_id>},
    {"softQuotaBytes", Presence::optional, json::read_member<&S3SyncConfig::soft_quota_bytes>},
    {"notifyUrl", Presence::optional, json::read_member<&S3SyncConfig::notify_url>},
};

// The same members as above with the secret seventh, between accessKeyId and softQuotaBytes.
// read_secret takes the target string, not the whole record, so a lambda picks the field for it.
constexpr Field<S3WireConfig> kWireConfigFields[] = {
    {"endpoint", Presence::required, json::read_member<&S3WireConfig::endpoint>},
    {"region", Presence::required, json::read_member<&S3WireConfig::region>},
    {"bucket", Presence::required, json::read_member<&S3WireConfig::bucket>},
    {"prefix", Presence::required, json::read_member<&S3WireConfig::prefix>},
    {"pathStyle", Presence::required, json::read_member<&S3WireConfig::path_style>},
    {"accessKeyId", Presence::required, json::read_member<&S3WireConfig::access_key_id>},
    {"secretAccessKey", Presence::required,
     [](Node n, S3WireConfig& c) { return read_secret(n, c.secret_access_key); }},
    {"softQuotaBytes", Presence::optional, json::read_member<&S3WireConfig::soft_quota_bytes>},
    {"notifyUrl", Presence::optional, json::read_member<&S3WireConfig::notify_url>},
};

// Only passkeysBytes is marked defaulted; the struct initialises it to 0. The other sizes and
// counts are required, and softQuotaBytes is optional because its type can tell "no quota" from a
// quota of 0.
constexpr Field<BucketStorageUsage> kUsageFields[] = {
    {"checkpointBytes", Presence::required, json::read_member<&BucketStorageUsage::checkpoint_bytes>},
    {"changesBytes", Presence::required, json::read_member<&BucketStorageUsage::changes_bytes>},
    {"changeCount", Presence::required, json::read_member<&BucketStorageUsage::change_count>},
    {"blobsBytes", Presence::required, json::read_member<&BucketStorageUsage::blobs_bytes>},
    {"blobCount", Presence::required, json::read_member<&BucketStorageUsage::blob_count>},
    {"passkeysBytes", Presence::defaulted, json::read_member<&BucketStorageUsage::passkeys_bytes>},
    {"totalBytes", Presence::required, json::read_member<&BucketStorageUsage::total_bytes>},
    {"softQuotaBytes", Presence::optional, json::read_member<&BucketStorageUsage::soft_quota_bytes>},
    {"measuredAt", Presence::required, json::read_member<&BucketStorageUsage::measured_at>},
};

// The two nested records are read by the public node readers defined further down, so "config"
// obeys the same rules here as when it is read alone.
constexpr Field<Wire> kWireFields[] = {
    {"vaultID", Presence::required, json::read_member<&Wire::vault_id>},
    {"config", Presence::required, json::read_member_with<&Wire::config, read_s3_sync_config>},
    {"usage", Presence::optional, json::read_member_with<&Wire::usage, read_bucket_storage_usage>},
};

// Binds the text readers that need no special options; the reader of the wire settings bypasses it
// because it has to pass some.
template <class T>
std::expected<T, json::ReadError> read_whole(std::span<const std::uint8_t> bytes, json::ReadFn<T> fn) {
  return json::read_json<T>(bytes, fn);
}

// The members shared by both settings records, in declaration order.
template <class C>
json::DebugForm& debug_common_head(json::DebugForm& form, const C& c) {
  // Returns the form so that a caller can go on appending; debug_s3_wire_config uses this to put
  // its placeholder right after access_key_id.
  return form.text("endpoint", c.endpoint)
      .text("region", c.region)
      .text("bucket", c.bucket)
      .text("prefix", c.prefix)
      .flag("path_style", c.path_style)
      .text("access_key_id", c.access_key_id);
}

// Split from the head so that the wire form can place the secret's line between the two. Call it
// after debug_common_head, or the members change order.
template <class C>
json::DebugForm& debug_common_tail(json::DebugForm& form, const C& c) {
  return form.optional_number("soft_quota_bytes", c.soft_quota_bytes)
      .optional_text("notify_url", c.notify_url);
}

}  // namespace

// Drops the secret. The initialisers are positional and must match the declaration order of
// S3SyncConfig: the first four are all strings, so a swapped pair would still compile and put,
// say, the region into the bucket.
S3SyncConfig sync_config_of(const S3WireConfig& wire) {
  return S3SyncConfig{wire.endpoint,   wire.region,        wire.bucket,           wire.prefix,
                      wire.path_style, wire.access_key_id, wire.soft_quota_bytes, wire.notify_url};
}

// Fills the members by name and copies the secret into its own SecureString. The caller's buffer
// behind the view is not cleared here and stays the caller's to wipe.
S3WireConfig wire_config_of(const S3SyncConfig& config, std::string_view secret_access_key) {
  S3WireConfig out;
  out.endpoint = config.endpoint;
  out.region = config.region;
  out.bucket = config.bucket;
  out.prefix = config.prefix;
  out.path_style = config.path_style;
  out.access_key_id = config.access_key_id;
  out.secret_access_key = SecureString(secret_access_key);
  out.soft_quota_bytes = config.soft_quota_bytes;
  out.notify_url = config.notify_url;
  return out;
}

// Appends without clearing `out`, which lets write_sync_settings_json embed the result.
void write_s3_sync_config_json(const S3SyncConfig& config, std::string& out) {
  json::TextWriter w(out);
  w.begin_object();
  w.key("endpoint").string(config.endpoint);
  w.key("region").string(config.region);
  w.key("bucket").string(config.bucket);
  w.key("prefix").string(config.prefix);
  w.key("pathStyle").boolean(config.path_style);
  w.key("accessKeyId").string(config.access_key_id);
  // The tests look at presence, not at the value: a quota of 0 is written as "softQuotaBytes":0,
  // and only an unset one is left out.
  if (config.soft_quota_bytes) w.key("softQuotaBytes").i64(*config.soft_quota_bytes);
  if (config.notify_url) w.key("notifyUrl").string(*config.notify_url);
  w.end_object();
}

// Zero counters are written too, so the text has each member that kUsageFields requires.
// totalBytes is written as stored, not summed from the parts.
void write_bucket_storage_usage_json(const BucketStorageUsage& usage, std::string& out) {
  json::TextWriter w(out);
  w.begin_object();
  w.key("checkpointBytes").i64(usage.checkpoint_bytes);
  w.key("changesBytes").i64(usage.changes_bytes);
  w.key("changeCount").i64(usage.change_count);
  w.key("blobsBytes").i64(usage.blobs_bytes);
  w.key("blobCount").i64(usage.blob_count);
  w.key("passkeysBytes").i64(usage.passkeys_bytes);
  w.key("totalBytes").i64(usage.total_bytes);
  if (usage.soft_quota_bytes) w.key("softQuotaBytes").i64(*usage.soft_quota_bytes);
  w.key("measuredAt").i64(usage.measured_at);
  w.end_object();
}

void write_sync_settings_json(const Wire& settings, std::string& out) {
  json::TextWriter w(out);
  w.begin_object();
  w.key("kind").string("s3");
  w.key("vaultID").string(settings.vault_id.to_upper());
  // The nested function makes its own TextWriter over the same string, so `w` does not see what is
  // appended. before_nested and after_nested must therefore enclose the call, with nothing written
  // through `w` in between.
  w.key("config").before_nested();
  write_s3_sync_config_json(settings.config, out);
  w.after_nested();
  // Without a measurement the member is missing altogether rather than null, which fits its
  // optional entry in kWireFields.
  if (settings.usage) {
    w.key("usage").before_nested();
    write_bucket_storage_usage_json(*settings.usage, out);
    w.after_nested();
  }
  w.end_object();
}

// The result carries the secret under "secretAccessKey", so treat it as being as sensitive as the
// config itself and keep it out of logs. Unset optional members are not set, instead of being
// stored as null.
json::Value s3_wire_config_to_value(const S3WireConfig& config) {
  json::Value v;
  v.set("endpoint", config.endpoint);
  v.set("region", config.region);
  v.set("bucket", config.bucket);
  v.set("prefix", config.prefix);
  v.set("pathStyle", config.path_style);
  v.set("accessKeyId", config.access_key_id);
  v.set("secretAccessKey", config.secret_access_key.view());
  if (config.soft_quota_bytes) v.set("softQuotaBytes", json::Value::from_i64(*config.soft_quota_bytes));
  if (config.notify_url) v.set("notifyUrl", *config.notify_url);
  return v;
}

// Also passed on as a function: kWireFields uses it for the nested "config", and the value and
// text readers use it for a whole document. A change to its table thus reaches all of them.
std::expected<S3SyncConfig, json::ReadError> read_s3_sync_config(Node node) {
  return json::read_record<S3SyncConfig>(node, "S3SyncConfig", kSyncConfigFields);
}

std::expected<S3WireConfig, json::ReadError> read_s3_wire_config(Node node) {
  return json::read_record<S3WireConfig>(node, "S3WireConfig", kWireConfigFields);
}

std::expected<BucketStorageUsage, json::ReadError> read_bucket_storage_usage(Node node) {
  return json::read_record<BucketStorageUsage>(node, "BucketStorageUsage", kUsageFields);
}

// Fails as a whole when a nested record does: the result is either a complete Wire or a ReadError,
// never a part of one.
std::expected<Wire, json::ReadError> read_wire(Node node) {
  return json::read_record<Wire>(node, "Wire", kWireFields);
}

std::expected<Wire, json::ReadError> wire_from_value(const json::Value& value) {
  return json::read_value<Wire>(value, read_wire);
}

std::expected<S3SyncConfig, json::ReadError> s3_sync_config_from_value(const json::Value& value) {
  return json::read_value<S3SyncConfig>(value, read_s3_sync_config);
}

std::expected<BucketStorageUsage, json::ReadError> bucket_storage_usage_from_value(const json::Value& value) {
  return json::read_value<BucketStorageUsage>(value, read_bucket_storage_usage);
}

// Reads exactly as s3_sync_config_from_value does, but has its own body, so a rule added to one
// does not reach the other.
std::expected<S3SyncConfig, json::ReadError> s3_sync_config_from_argument(const json::Value& value) {
  return json::read_value<S3SyncConfig>(value, read_s3_sync_config);
}

std::expected<S3SyncConfig, json::ReadError> read_s3_sync_config_json(std::span<const std::uint8_t> bytes) {
  return read_whole<S3SyncConfig>(bytes, read_s3_sync_config);
}

// Calls read_json directly because read_whole takes no options. After the read, the copy of the
// secret meant to last is the one in the SecureString of the result.
std::expected<S3WireConfig, json::ReadError> read_s3_wire_config_json(std::span<const std::uint8_t> bytes) {
  // The parsed copy of the secret is zeroed with the document.
  return json::read_json<S3WireConfig>(bytes, read_s3_wire_config, json::ReadOptions{.wipe_strings = true});
}

std::expected<BucketStorageUsage, json::ReadError> read_bucket_storage_usage_json(
    std::span<const std::uint8_t> bytes) {
  return read_whole<BucketStorageUsage>(bytes, read_bucket_storage_usage);
}

std::expected<Wire, json::ReadError> read_wire_json(std::span<const std::uint8_t> bytes) {
  return read_whole<Wire>(bytes, read_wire);
}

// Both helpers append to the one local form, so finish() has to come last.
std::string debug_s3_sync_config(const S3SyncConfig& config) {
  json::DebugForm form("S3SyncConfig");
  debug_common_head(form, config);
  debug_common_tail(form, config);
  return form.finish();
}

std::string debug_s3_wire_config(const S3WireConfig& config) {
  json::DebugForm form("S3WireConfig");
  // The placeholder is a literal and the secret is not even read here, so neither its content nor
  // its length can show. It goes in as raw text, hence without quotes.
  debug_common_head(form, config).raw("secret_access_key", "<redacted>");
  debug_common_tail(form, config);
  return form.finish();
}

// Lists the members in declaration order by hand; a new counter shows up only once it is added to
// this chain.
std::string debug_bucket_storage_usage(const BucketStorageUsage& usage) {
  return json::DebugForm("BucketStorageUsage")
      .number("checkpoint_bytes", usage.checkpoint_bytes)
      .number("changes_bytes", usage.changes_bytes)
      .number("change_count", usage.change_count)
      .number("blobs_bytes", usage.blobs_bytes)
      .number("blob_count", usage.blob_count)
      .number("passkeys_bytes", usage.passkeys_bytes)
      .number("total_bytes", usage.total_bytes)
      .optional_number("soft_quota_bytes", usage.soft_quota_bytes)
      .number("measured_at", usage.measured_at)
      .finish();
}

std::string debug_wire(const Wire& settings) {
  // The nested text is built first and kept as an optional, so a record without usage passes an
  // empty optional to the form.
  std::optional<std::string> usage;
  if (settings.usage) usage = debug_bucket_storage_usage(*settings.usage);
  // The id and the nested records go in through the raw calls: they are finished texts, and
  // treating them as strings would quote them.
  return json::DebugForm("Wire")
      .raw("vault_id", settings.vault_id.to_upper())
      .raw("config", debug_s3_sync_config(settings.config))
      .optional_raw("usage", usage)
      .finish();
}

}  // namespace tarnix
