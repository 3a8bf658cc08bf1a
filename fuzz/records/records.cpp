// Every record reader on the same input: the whole-input readers of bytes and
// text, the node readers on the parsed raw document (repeated members kept)
// and the value readers on the parsed value tree (command arguments). Records
// that read are written again and must read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "core/json/reader.hpp"
#include "core/json/record_reader.hpp"
#include "core/media/media_index.hpp"
#include "core/pairing/pairing_documents.hpp"
#include "core/records/note.hpp"
#include "core/records/notebook_state.hpp"
#include "core/records/revision_index.hpp"
#include "core/records/sync_cursor.hpp"
#include "core/s3/settings_records.hpp"
#include "core/s3/sync_settings.hpp"
#include "core/sync/change_record.hpp"
#include "core/util/text_bytes.hpp"
#include "core/vault/notebook_vault.hpp"
#include "core/vault/pin.hpp"
#include "core/vault/unlock_config.hpp"
#include "core/vault/vault.hpp"
#include "desktop/page_protocol/desktop_prefs.hpp"
#include "desktop/page_protocol/editor_payloads.hpp"
#include "desktop/page_protocol/legacy_payloads.hpp"
#include "desktop/page_protocol/vault_payload_check.hpp"

namespace {

using namespace tarnix;

// Stops the run on a broken rule in any build type; the helpers below report through it.
void require(bool condition) {
  if (!condition) std::abort();
}

// Written again by its text writer, a record that was read reads back equal.
template <class T, class Write, class Read>
void round_trip(const T& record, Write write, Read read) {
  std::string out;
  write(record, out);
  // The reader gets only the written text, so a field that the writer drops or changes shows up as
  // a difference. A failed read is caught before back is dereferenced.
  auto back = read(out);
  require(back.has_value() && *back == record);
}

// Sends one state through three forms: ordinary JSON text, the canonical encoding and an in-memory
// value. Each must come back equal to the state that went in.
void notebook_state_round_trip(const NotebookState& state) {
  // The cast names one exact signature, so the template parameter can be deduced even when the
  // function name has several overloads.
  round_trip(state, static_cast<void (*)(const NotebookState&, std::string&)>(write_notebook_state_json),
             [](const std::string& t) { return read_notebook_state_json(text_bytes(t)); });
  auto canonical = read_notebook_state_json(text_bytes(encode_notebook_state_canonical(state)));
  require(canonical.has_value() && *canonical == state);
  // No text is involved here: the same node reader runs over a value tree, so the two kinds of
  // input must agree.
  auto from_value = json::read_value<NotebookState>(notebook_state_to_value(state), &read_notebook_state);
  require(from_value.has_value() && *from_value == state);
}

// T is deduced from the reader's result. The parameter type also picks the overload that takes a
// node, as with read_media_index, which is called on bytes further down.
template <class T>
void node_reader(json::Node node, std::expected<T, json::ReadError> (*read)(json::Node)) {
  (void)read(node);
}

// Hands the same root to each reader in turn, whatever the others made of it. The first four
// records are written and read again; the later readers only have to return.
void node_readers(json::Node root) {
  if (auto state = read_notebook_state(root)) notebook_state_round_trip(*state);
  if (auto cursor = read_sync_cursor(root)) {
    round_trip(*cursor, write_sync_cursor_json,
               [](const std::string& t) { return json::read_json<SyncCursor>(t, &read_sync_cursor); });
  }
  if (auto index = read_revision_index(root)) {
    round_trip(*index, write_revision_index_json,
               [](const std::string& t) { return json::read_json<RevisionIndex>(t, &read_revision_index); });
  }
  if (auto record = read_change_record(root)) {
    // The canonical encoder returns its string, so this lambda turns it into the write(record,
    // out) form that round_trip calls.
    round_trip(
        *record, [](const ChangeRecord& r, std::string& out) { out = encode_change_record_canonical(r); },
        [](const std::string& t) { return parse_change_record(text_bytes(t)); });
  }
  node_reader(root, &read_sync_version);
  node_reader(root, &read_revision_index_entry);
  node_reader(root, &read_note);
  node_reader(root, &read_note_version);
  node_reader(root, &read_notebook_vault);
  node_reader(root, &read_unlock_config);
  node_reader(root, &read_pin_slot);
  node_reader(root, &read_biometric_target);
  node_reader(root, &read_s3_sync_config);
  node_reader(root, &read_s3_wire_config);
  node_reader(root, &read_bucket_storage_usage);
  node_reader(root, &read_wire);
  node_reader(root, &read_inner_document);
  node_reader(root, &read_sealed_document);
  node_reader(root, &read_media_index);
  node_reader(root, &read_media_meta);
}

void value_readers(const json::Value& value) {
  // Wrapping the value in a Node lets the readers used for parsed text run over the in-memory tree
  // too.
  node_readers(json::Node(value));
  // The note is optional within a draft, so both are tested before it is turned into a value and
  // read back.
  if (auto draft = desktop::launch_draft_from_value(value); draft && draft->note) {
    auto again = desktop::note_from_value(note_to_value(*draft->note));
    require(again.has_value() && *again == *draft->note);
  }
  (void)desktop::editor_note_update_from_value(value);
  (void)desktop::editor_full_snapshot_from_value(value);
  (void)wire_from_value(value);
  (void)s3_sync_config_from_argument(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string_view text = json::as_text(bytes);

  // The whole-input readers come first and take the bytes directly, so they also run on input that
  // is not valid JSON.
  if (auto state = read_notebook_state_json(bytes)) notebook_state_round_trip(*state);
  (void)parse_notebook_state_reply(text);
  (void)parse_change_record(bytes);
  // Legacy notes and desktop preferences have their own writers, so those that read are also
  // checked by a round trip.
  if (auto legacy = desktop::parse_legacy_notes_payload(bytes)) {
    round_trip(*legacy, desktop::write_legacy_notes_json,
               [](const std::string& t) { return desktop::parse_legacy_notes_payload(text_bytes(t)); });
  }
  (void)desktop::parse_string_list_json(bytes);
  (void)desktop::check_vault_payload(bytes);
  if (auto prefs = desktop::parse_desktop_prefs_json(bytes)) {
    round_trip(*prefs, desktop::write_desktop_prefs_json,
               [](const std::string& t) { return desktop::parse_desktop_prefs_json(text_bytes(t)); });
  }
  (void)parse_vault_document(bytes);
  (void)parse_unlock_config(bytes);
  (void)parse_sync_settings(bytes);
  (void)read_media_index(bytes);
  (void)read_media_meta(bytes);
  (void)read_inner_document(bytes);
  (void)read_sealed_document(bytes);

  // doc lives until the end of this if statement, so the nodes handed out by root() stay usable
  // throughout the call.
  if (auto doc = json::parse_raw(text)) node_readers(doc->root());
  // Valid JSON reaches node_readers twice, first from the raw document and then from the value
  // tree inside value_readers.
  if (auto value = json::parse_value(text)) value_readers(*value);
  return 0;
}
