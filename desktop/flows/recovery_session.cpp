/*
 * Checks a typed recovery entry against a vault and can seal a copy of it into the vault file. A
 * flow puts the vault and, if it has one, the expected key into the controller's single session
 * slot through RecoverySessionScope; dialog_validate_recovery then tests entries against that slot
 * while the dialog is up. unlock_recovery_entry makes the same tests without the slot and returns
 * the key. An entry passes only if it unlocks the vault, matches the expected key when one is
 * given, and opens a payload that passes the vault check.
 */
#include "desktop/flows/recovery_session.hpp"

#include "core/vault/vault.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "desktop/page_protocol/vault_payload_check.hpp"
#include "platform/base/text.hpp"

namespace tarnix::desktop {
namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  // For two spaces, "abc" and a newline, first is 2 and last is 4, so the length is 4 - 2 + 1 = 3.
  // The result points into the caller's text and must not outlive it.
  return text.substr(first, last - first + 1);
}

bool payload_is_a_notebook(const NotebookVault& vault, const VaultKey& key) {
  auto plain = open_vault_payload(vault, key);
  return plain && check_vault_payload(*plain).has_value();
}

}  // namespace

void install_recovery_session(Controller& controller, RecoverySession session) {
  // Declared before the lock so that it is destroyed after it: the swapped-out session is torn
  // down once the slot is free again.
  std::optional<RecoverySession> dropped(std::move(session));
  auto slot = controller.flow_slots().recovery_session.lock();
  dropped.swap(*slot);
}

void clear_recovery_session(Controller& controller) {
  std::optional<RecoverySession> dropped;
  auto slot = controller.flow_slots().recovery_session.lock();
  dropped.swap(*slot);
}

RecoverySessionScope::RecoverySessionScope(std::shared_ptr<Controller> controller, RecoverySession session)
    : controller_(std::move(controller)) {
  install_recovery_session(*controller_, std::move(session));
}

RecoverySessionScope::~RecoverySessionScope() {
  // Empties the slot whichever session it holds, so two scopes on one controller must not overlap.
  clear_recovery_session(*controller_);
}

std::optional<VaultKey> unlock_recovery_entry(const NotebookVault& vault, std::string_view entry,
                                              const std::optional<VaultKey>& expected) {
  auto key = unlock_with_recovery(vault, trim(entry));
  if (!key) return std::nullopt;
  // An entry can open the vault's recovery data and still be refused here, when the caller already
  // knows which key it must yield.
  if (expected && !(*key == *expected)) return std::nullopt;
  if (!payload_is_a_notebook(vault, *key)) return std::nullopt;
  return std::move(*key);
}

FlowReply dialog_validate_recovery(Controller& controller, std::string input) {
  // The trimmed view points into input, so the entry has to be built before input is wiped.
  const SecureString entry(trim(input));
  secure_zero(input.data(), input.size());
  // Works on a copy so that the slot's lock is not held through the key derivation below.
  std::optional<RecoverySession> session = *controller.flow_slots().recovery_session.lock();
  if (!session) return std::unexpected(std::string(kRecoverySessionInactive));

  // Parsing comes first so that a malformed entry gets the parser's own message rather than a
  // failed unlock.
  if (auto material = parse_recovery_input(entry.view()); !material) {
    return std::unexpected(core_error_text(material.error()));
  }
  auto key = unlock_with_recovery(session->vault, entry.view());
  if (!key) {
    // A Crypto error here means the well-formed entry did not unlock this vault, which gets a
    // plain text; other kinds keep their own message.
    if (key.error().kind == CoreErrorKind::Crypto)
      return std::unexpected(std::string(kCouldNotUnlockWithRecovery));
    return std::unexpected(core_error_text(key.error()));
  }
  if (session->expected_key && !(*key == *session->expected_key)) {
    return std::unexpected(std::string(kRecoveryKeyMismatch));
  }
  auto plain = open_vault_payload(session->vault, *key);
  if (!plain) return std::unexpected(std::string(kCouldNotUnlockWithRecovery));
  if (auto checked = check_vault_payload(*plain); !checked)
    return std::unexpected(std::move(checked.error()));
  return json::Value();
}

bool store_recovery_backup(Controller& controller, const VaultTicket& ticket, const SecureString& input,
                           const VaultKey& key) {
  const std::uint64_t limit = controller.services().vault_write_limit;
  auto written = write_open_vault(
      controller, ticket,
      [&](const NotebookVault& latest, const VaultKey& open_key,
          const std::filesystem::path& target) -> std::expected<NotebookVault, std::string> {
        // The key is compared again at write time, since the vault open now may no longer use the
        // key that was verified.
        if (!(open_key == key)) return std::unexpected(std::string(kVaultChangedText));
        // The backup is added to the latest document handed in by write_open_vault, not to the
        // copy the user verified against, so saves made in between are kept.
        auto backed = verify_recovery_and_store_backup(latest, input.view(), open_key);
        if (!backed) return std::unexpected(core_error_text(backed.error()));
        auto encoded = encode_vault_document(*backed);
        if (!encoded) return std::unexpected(core_error_text(encoded.error()));
        const auto* data = reinterpret_cast<const std::uint8_t*>(encoded->data());
        if (auto ok = write_vault_bytes(target, std::span(data, encoded->size()), limit); !ok) {
          return std::unexpected(std::move(ok.error()));
        }
        // The new document is returned only after its bytes were written; each failure before that
        // returns an error text, which the caller sees only as false.
        return std::move(*backed);
      });
  return written.has_value();
}

}  // namespace tarnix::desktop
