/*
 * Opens a vault's payload to read its notebook or to drop its sync state, and builds the welcome
 * note of a new notebook. Both readers take the same two steps, open_vault_payload and then
 * parse_notebook_state, but treat failure differently: read_vault_state reports which step failed,
 * while clear_vault_sync_state answers with a copy of its input. Once the latter has dropped the
 * sync state, the notes pass from the state to a JSON tree to text, and each form is wiped when
 * the next has been made.
 */
#include "core/vault/vault_state.hpp"

#include <string_view>

#include "core/json/writer.hpp"
#include "core/util/large_buffer.hpp"
#include "core/vault/core_error.hpp"
#include "core/vault/notebook_payload.hpp"
#include "core/vault/vault.hpp"

namespace tarnix {
namespace {

// The pieces that follow it begin with " K" and " N", so the note reads "Ctrl K" and "Ctrl N";
// they must keep that leading space.
constexpr std::string_view kShortcutKey = "Ctrl";

constexpr std::string_view kWelcomeFirst =
    "<p>Welcome to <strong>Tarnixleaf</strong> \xE2\x80\x94 private notes encrypted locally on your device "
    "with "
    "AES-256-GCM.</p><h2>Core features</h2><ul><li><strong>Rich formatting:</strong> Bold, italic, "
    "underline, "
    "strikethrough, headings, quotes, bullet and numbered lists, checklists, and code "
    "blocks.</li><li><strong>"
    "Checklists:</strong> Type <code>[]</code> at the start of a line or click the checklist button to track "
    "tasks.</li><li><strong>Tags &amp; search:</strong> Add <code>#tags</code> anywhere in a note to group "
    "ideas "
    "and filter instantly with <strong>";
constexpr std::string_view kWelcomeSecond =
    " K</strong>.</li><li><strong>Version history:</strong> Tarnixleaf keeps snapshots as you edit so you "
    "can "
    "review or restore earlier versions with <strong>H</strong>.</li><li><strong>Attachments:</strong> "
    "Paste, "
    "drop, or attach images and files directly inside your encrypted notes.</li></ul><p>Start a new note "
    "anytime "
    "with <strong>";
constexpr std::string_view kWelcomeThird = " N</strong>, or press <strong>E</strong> to edit this note.</p>";

// Zeroes the capacity and not just the size, so that the tail of a longer earlier text goes too;
// clear() then drops the length, which zeroing leaves as it was.
void wipe(std::string& text) noexcept {
  secure_zero(text.data(), text.capacity());
  text.clear();
}

void wipe(std::optional<std::string>& text) noexcept {
  if (text) wipe(*text);
}

// Zeroes every text of the notes in place: the decrypted notebook is freed
// as soon as the copy without sync state is sealed.
void wipe_notes(NotebookState& state) noexcept {
  for (Note& note : state.notes) {
    wipe(note.id);
    wipe(note.title);
    wipe(note.body);
    wipe(note.device);
    if (note.history) {
      for (NoteVersion& version : *note.history) {
        wipe(version.title);
        wipe(version.body);
        wipe(version.device);
      }
    }
    if (note.video) json::wipe_value(*note.video);
  }
  wipe(state.sort);
}

}  // namespace

std::expected<NotebookVault, CoreError> clear_vault_sync_state(const NotebookVault& vault,
                                                               const VaultKey* key, RandomSource& random) {
  if (key == nullptr) return vault;
  auto plain = open_vault_payload(vault, *key);
  if (!plain) return vault;
  auto state = parse_notebook_state(*plain, vault.id);
  if (!state || !state->sync) return vault;
  state->sync.reset();
  // The tree has its own copy of the texts, so the state can be wiped next; in the other order
  // blank notes would be sealed.
  json::Value tree = notebook_state_to_core_value(*state);
  wipe_notes(*state);
  // Reserved at its final size, the text never outgrows (and frees) a buffer.
  std::string text;
  // Measured with the same slash escaping as the write below: counted without it, each "/" written
  // as "\/" would need one byte more than reserved.
  reserve_large(text, json::canonical_json_size(tree, /*escape_slash=*/true));
  json::write_canonical_json(tree, /*escape_slash=*/true, text);
  json::wipe_value(tree);
  auto resealed = reseal_vault_payload(
      vault, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), *key, random);
  // Wiped only after sealing, since the span above points into this buffer, and before the result
  // is looked at, so a failed reseal leaves no text either.
  wipe(text);
  return resealed;
}

NotebookState welcome_notebook_state(const std::optional<std::string>& device_name, std::int64_t time) {
  Note note;
  note.title = "Welcome to Tarnixleaf";
  note.body.reserve(kWelcomeFirst.size() + kWelcomeSecond.size() + kWelcomeThird.size() +
                    2 * kShortcutKey.size());
  note.body.append(kWelcomeFirst)
      .append(kShortcutKey)
      .append(kWelcomeSecond)
      .append(kShortcutKey)
      .append(kWelcomeThird);
  note.created = time;
  note.updated = time;
  note.device = device_name;
  NotebookState state = empty_notebook_state();
  state.notes.push_back(std::move(note));
  return state;
}

std::expected<NotebookState, std::string> read_vault_state(const NotebookVault& document, const VaultKey& key,
                                                           const VaultId& vault_id) {
  auto plain = open_vault_payload(document, key);  // SecureBytes: zeroed on release
  if (!plain) return std::unexpected(std::string(kCouldNotOpenVault) + core_error_text(plain.error()));
  auto state = parse_notebook_state(*plain, vault_id);
  if (!state) return std::unexpected(std::string(kCouldNotDecodeVaultState) + core_error_text(state.error()));
  // Moved out of the result, so the notes are not copied.
  return std::move(*state);
}

}  // namespace tarnix
