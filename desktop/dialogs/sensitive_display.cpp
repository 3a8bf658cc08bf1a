/*
 * Keeps at most one display of secrets, together with the sender that tells its waiter how it
 * ended. begin_display stores a session under a new generation, later calls read or change it
 * under the lock of active_, and a finish call takes it out and sends the verified flag. Views are
 * built from the session on request, so a view is a snapshot. A PIN export takes two calls:
 * build_pairing_png_export makes the image and PIN, and set_exported_pairing_pin stores the PIN
 * for display and copying.
 */
#include "desktop/dialogs/sensitive_display.hpp"

#include "core/pairing/pairing_pin.hpp"
#include "core/pairing/pairing_qr.hpp"
#include "core/pairing/pairing_text.hpp"
#include "core/util/ascii_text.hpp"
#include "core/vault/unicode_text.hpp"

namespace tarnix::desktop {

std::pair<std::uint64_t, platform::OneShotReceiver<bool>> SensitiveDisplayState::begin_display(
    SensitiveSession session) {
  auto [sender, receiver] = platform::make_one_shot<bool>();
  // Holds the replaced display until the function returns, so its session and its unsent sender
  // are destroyed outside the lock.
  std::optional<ActiveDisplay> dropped;
  std::uint64_t generation = 0;
  {
    auto active = active_.lock();
    dropped = std::move(*active);
    active->emplace();
    (*active)->finish.emplace(std::move(sender));
    (*active)->session = std::move(session);
    (*active)->generation = generation = ++generations_;
  }
  return {generation, std::move(receiver)};
}

std::optional<SensitiveDisplayState::ActiveDisplay> SensitiveDisplayState::take_if(std::uint64_t generation,
                                                                                   bool any) {
  auto active = active_.lock();
  if (!*active || (!any && (*active)->generation != generation)) return std::nullopt;
  std::optional<ActiveDisplay> taken = std::move(*active);
  // Moving out of an optional leaves it engaged, so without this reset the emptied display would
  // still count as active.
  active->reset();
  return taken;
}

bool SensitiveDisplayState::finish_own_display(std::uint64_t generation, bool verified) {
  std::optional<ActiveDisplay> taken = take_if(generation, false);
  // If generation 2 has replaced generation 1, ending 1 takes nothing and returns false, and
  // display 2 stays untouched; with no display left the result is true.
  if (!taken) return !has_active_display();
  std::optional<platform::OneShotSender<bool>> finish = std::move(taken->finish);
  // The session is destroyed before the send, so the waiter cannot resume while it is still held
  // here.
  taken.reset();
  if (finish) finish->send(verified);
  return true;
}

bool SensitiveDisplayState::has_active_display() {
  return active_.with([](const auto& active) { return active.has_value(); });
}

std::optional<SensitiveDisplay> SensitiveDisplayState::current_sensitive_display() {
  auto active = active_.lock();
  if (!*active) return std::nullopt;
  return build_sensitive_display((*active)->session);
}

void SensitiveDisplayState::finish_sensitive_display(bool verified) {
  std::optional<ActiveDisplay> taken = take_if(0, true);
  if (!taken) return;
  std::optional<platform::OneShotSender<bool>> finish = std::move(taken->finish);
  taken.reset();  // the session's secrets are zeroed here
  if (finish) finish->send(verified);
}

std::expected<std::string, std::string> SensitiveDisplayState::copy_sensitive_secret(
    platform::Clipboard& clipboard) {
  // The secret is copied under the lock and the clipboard is called after its release, so a slow
  // clipboard does not hold up the other calls.
  SecureString copy;
  {
    auto active = active_.lock();
    if (!*active) return std::unexpected("No active sensitive display.");
    const SensitiveSession& session = (*active)->session;
    if (const auto* save = std::get_if<SaveRecoverySession>(&session)) {
      copy = save->phrase;
    } else if (const auto* reveal = std::get_if<RevealRecoverySession>(&session)) {
      copy = reveal->secret_text;
    } else {
      const auto& pairing = std::get<PairingSession>(session);
      if (!pairing.exported_pin) return std::unexpected("Export a PIN-protected PNG first to copy its PIN.");
      copy = *pairing.exported_pin;
    }
  }
  auto status = clipboard.copy_sensitive_text(copy.view(), kSensitiveClipboardClear);
  copy = SecureString();
  if (!status)
    return std::unexpected("Could not copy to clipboard: " +
                           platform::display_platform_error(status.error()));
  // The 60s in both texts is written out by hand and has to follow kSensitiveClipboardClear.
  auto active = active_.lock();
  if (*active && std::holds_alternative<PairingSession>((*active)->session)) {
    return "Copied pairing PIN (auto-clears from clipboard in 60s).";
  }
  return "Copied to clipboard — clears automatically in 60s.";
}

// The result carries the index of the first wrong word, 0 or 1, and no index on success; no
// display, or one of another kind, counts as 0. Success does not end the display.
BatchResult SensitiveDisplayState::verify_spot_check_words(std::string_view word1, std::string_view word2) {
  const BatchResult fail_first{false, 0};
  auto active = active_.lock();
  if (!*active) return fail_first;
  const auto* save = std::get_if<SaveRecoverySession>(&(*active)->session);
  if (!save) return fail_first;
  // Only the typed side is trimmed and lowercased, so " Apple " matches a stored "apple"; the
  // stored words have to be lowercase already.
  SecureString typed1(ascii_lower(unicode::trim_white_space(word1)));
  SecureString typed2(ascii_lower(unicode::trim_white_space(word2)));
  auto [p1, p2] = save->spot_positions;
  // With an empty word list both positions are 0, and 0 >= 0 fails the check instead of reading
  // past the end.
  if (p1 >= save->words.size() || typed1.view() != save->words[p1].view()) return fail_first;
  if (p2 >= save->words.size() || typed2.view() != save->words[p2].view()) return BatchResult{false, 1};
  return BatchResult{true, std::nullopt};
}

std::optional<SensitiveDisplay> SensitiveDisplayState::toggle_pairing_mode() {
  auto active = active_.lock();
  if (!*active) return std::nullopt;
  auto* pairing = std::get_if<PairingSession>(&(*active)->session);
  if (!pairing) return std::nullopt;
  // Leaving full mode is unconditional, entering it needs a vault key; without one the mode stays
  // and the same view is built again.
  if (pairing->full_mode) {
    pairing->full_mode = false;
  } else if (pairing->vault_key) {
    pairing->full_mode = true;
  }
  return build_sensitive_display((*active)->session);
}

std::expected<PairingPngExport, std::string> SensitiveDisplayState::build_pairing_png_export() {
  // Held to the end, because pairing points into the stored session while the image is sealed and
  // drawn.
  auto active = active_.lock();
  if (!*active) return std::unexpected("No active pairing window.");
  const auto* pairing = std::get_if<PairingSession>(&(*active)->session);
  if (!pairing) return std::unexpected("Not a pairing QR session.");
  SecureString pin = generate_pairing_pin(*random_);
  PairingMode mode = pairing->full_mode ? PairingMode::Full : PairingMode::Sync;
  const VaultKey* key = pairing->full_mode && pairing->vault_key ? &*pairing->vault_key : nullptr;
  auto sealed = seal_pairing_payload(mode, pairing->vault_id, key, pairing->settings,
                                     pairing->secret_access_key.view(), pin.view());
  if (!sealed) return std::unexpected(core_error_text(sealed.error()));
  auto png = render_pairing_qr_png(*sealed, 8);
  secure_zero(sealed->data(), sealed->size());
  if (!png) return std::unexpected(core_error_text(png.error()));
  return PairingPngExport{std::move(*png), std::move(pin), (*active)->blur_suspended};
}

std::optional<SensitiveDisplay> SensitiveDisplayState::set_exported_pairing_pin(SecureString pin) {
  auto active = active_.lock();
  if (!*active) return std::nullopt;
  auto* pairing = std::get_if<PairingSession>(&(*active)->session);
  if (!pairing) return std::nullopt;
  pairing->exported_pin = std::move(pin);  // the previous PIN is zeroed on replacement
  return build_sensitive_display((*active)->session);
}

bool SensitiveDisplayState::should_hide_sensitive_on_blur() {
  auto active = active_.lock();
  // blur_suspended is shared with the export result, so its holder can switch hiding off without
  // taking this lock.
  if (!*active || (*active)->blur_suspended->load()) return false;
  const SensitiveSession& session = (*active)->session;
  if (std::holds_alternative<SaveRecoverySession>(session)) return false;
  if (std::holds_alternative<RevealRecoverySession>(session)) return true;
  return std::get<PairingSession>(session).full_mode;
}

}  // namespace tarnix::desktop
