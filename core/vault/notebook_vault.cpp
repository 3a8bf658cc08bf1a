/*
 * Maps the vault record to and from JSON. One field table serves the readers for bytes, text and
 * in-memory values, which all end in the node reader. Writing is a separate function, so a new
 * member has to be added to both the table and the writer.
 */
#include "core/vault/notebook_vault.hpp"

#include "core/json/base64.hpp"
#include "core/json/record_reader.hpp"

namespace tarnix {
namespace {

using json::Node;
using json::Presence;
using json::Status;

// Key names must match those set in notebook_vault_to_value, or a written document would not read
// back.
constexpr json::Field<NotebookVault> kFields[] = {
    {"version", Presence::required, [](Node n, NotebookVault& v) { return json::read(n, v.version); }},
    {"id", Presence::required, [](Node n, NotebookVault& v) { return json::read(n, v.id); }},
    {"recovery", Presence::required,
     [](Node n, NotebookVault& v) { return json::read_base64(n, v.recovery); }},
    // Documents in the written layout are decoded straight into the payload
    // (written_vault); this road, for any other layout, copies it once more.
    {"payload", Presence::required,
     [](Node n, NotebookVault& v) {
       // The payload has its own container type, so decoding goes through a temporary. A failed
       // decode returns before the assignment and leaves the record's payload as it was.
       std::vector<std::uint8_t> bytes;
       if (Status s = json::read_base64(n, bytes); !s) return s;
       v.payload.assign(bytes.begin(), bytes.end());
       return Status{};
     }},
    {"sealedRecovery", Presence::optional,
     [](Node n, NotebookVault& v) { return json::read_opt_base64(n, v.sealed_recovery); }},
};

}  // namespace

json::Value notebook_vault_to_value(const NotebookVault& vault) {
  json::Value out;
  out.set("version", json::Value::from_i64(vault.version));
  out.set("id", vault.id.to_upper());
  out.set("recovery", json::encode_base64(vault.recovery));
  out.set("payload", json::encode_base64(vault.payload));
  // An absent value leaves the key out instead of writing null; a present but empty one still
  // writes the key.
  if (vault.sealed_recovery) out.set("sealedRecovery", json::encode_base64(*vault.sealed_recovery));
  return out;
}

std::expected<NotebookVault, json::ReadError> read_notebook_vault(Node node) {
  return json::read_record<NotebookVault>(node, "NotebookVault", kFields);
}

std::expected<NotebookVault, json::ReadError> read_notebook_vault(std::span<const std::uint8_t> bytes) {
  return json::read_json<NotebookVault>(bytes, read_notebook_vault);
}

std::expected<NotebookVault, json::ReadError> read_notebook_vault_text(std::string_view text) {
  return json::read_json<NotebookVault>(text, read_notebook_vault);
}

std::expected<NotebookVault, json::ReadError> read_notebook_vault_value(const json::Value& value) {
  return json::read_value<NotebookVault>(value, read_notebook_vault);
}

}  // namespace tarnix
