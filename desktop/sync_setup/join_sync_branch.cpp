/*
 * Brings a vault from a bucket onto this device along one of two routes, picked in a first dialog.
 * Typed bucket settings lead to a listing and a choice of vault; a pairing text already names its
 * vault and may carry the key. Both then fetch the vault document, open it, write it locally and
 * meet again in the PIN step. Results have three states throughout: a value, nothing when the user
 * cancelled or has already seen a notice, and an error text that ends the flow. Settings and
 * secrets are passed by value, so each step owns what it uses.
 */
#include "desktop/sync_setup/join_sync_branch.hpp"

#include "core/s3/key_layout.hpp"
#include "core/vault/unicode_text.hpp"
#include "core/vault/vault.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/controller/flow_support.hpp"
#include "desktop/flows/dialog_flows.hpp"
#include "desktop/flows/pin_setup_flow.hpp"
#include "desktop/flows/setup_vault_write.hpp"
#include "desktop/page_protocol/vault_payload_check.hpp"
#include "desktop/sync_setup/bucket_step.hpp"
#include "desktop/sync_setup/configure_s3.hpp"
#include "desktop/sync_setup/join_synced_vault.hpp"
#include "desktop/sync_setup/pairing_import.hpp"
#include "desktop/sync_setup/setup_steps.hpp"
#include "desktop/sync_setup/sync_config_apply.hpp"
#include "platform/net/http_s3_transport.hpp"
#include "platform/runtime/blocking_pool.hpp"

namespace tarnix::desktop {
namespace {

// A step of the branch: the value, nothing (a notice or a cancel ended the
// branch) or the failure that ends the flow.
template <class T>
using Step = std::expected<std::optional<T>, std::string>;

// Copies the title into a string of its own, because the dialog call takes its texts by ownership
// while callers pass constants.
boost::asio::awaitable<void> notice(const std::shared_ptr<Controller>& controller, std::string_view title,
                                    std::string message) {
  std::string owned_title(title);
  co_await show_notice_dialog(controller->services().dialogs, std::move(owned_title), std::move(message),
                              true);
}

// The returned job owns its settings, secret and transport. It runs on the blocking pool and so
// must not refer to anything in the waiting coroutine's frame.
auto make_listing_job(S3SyncConfig settings, SecureString secret, std::shared_ptr<S3Transport> transport) {
  return [settings = std::move(settings), secret = std::move(secret), transport = std::move(transport)]() {
    return list_bucket_vault_ids(settings, secret, transport);
  };
}

auto make_checkpoint_job(S3SyncConfig settings, SecureString secret, json::VaultId id,
                         std::shared_ptr<S3Transport> transport) {
  return [settings = std::move(settings), secret = std::move(secret), id,
          transport = std::move(transport)]() mutable {
    return fetch_remote_checkpoint(settings, secret, id, transport);
  };
}

// The vault id to join: the only one listed, or the user's choice among several.
boost::asio::awaitable<Step<json::VaultId>> choose_listed_vault(std::shared_ptr<Controller> controller,
                                                                S3SyncConfig settings, SecureString secret) {
  const auto& services = controller->services();
  auto job = make_listing_job(std::move(settings), std::move(secret),
                              platform::shared_http_agent(services.s3_transport));
  auto listed = co_await platform::run_blocking(*services.blocking, std::move(job));
  // There are two layers of failure. The outer one means the pool delivered no result, which ends
  // the flow with an error; the inner one is the bucket's own failure, which is shown here and
  // then counts as "nothing", so the caller doesn't report it again.
  if (!listed) co_return std::unexpected(std::string(kBackgroundTaskEnded));
  if (!*listed) {
    co_await notice(controller, kCouldNotConnectBucket, core_error_text(listed->error()));
    co_return std::nullopt;
  }
  const std::vector<json::VaultId>& ids = **listed;
  if (ids.empty()) {
    co_await notice(controller, kNoVaultFoundTitle, std::string(kNoVaultFoundMessage));
    co_return std::nullopt;
  }
  // With a single vault there is nothing to choose, so the dialog appears only from two ids
  // upwards.
  if (ids.size() == 1) co_return ids.front();
  ChooseVaultIdDialog choose;
  for (const auto& id : ids) choose.vault_ids.push_back(id.to_lower());
  DialogRequest request(std::move(choose));
  auto answer = co_await services.dialogs->request_dialog(std::move(request));
  const auto* text = std::get_if<DialogText>(&answer);
  if (text == nullptr) co_return std::nullopt;
  // The dialog works with text, so the ids go out in lower case and the answer is parsed back into
  // an id. An answer that doesn't parse ends the branch like a cancel.
  auto chosen = json::VaultId::parse(text->value.view());
  if (!chosen) co_return std::nullopt;
  co_return *chosen;
}

// The bucket's vault document of `id` with the usage measured on the way.
boost::asio::awaitable<Step<RemoteCheckpoint>> load_checkpoint(std::shared_ptr<Controller> controller,
                                                               S3SyncConfig settings, SecureString secret,
                                                               json::VaultId id) {
  const auto& services = controller->services();
  auto job = make_checkpoint_job(std::move(settings), std::move(secret), id,
                                 platform::shared_http_agent(services.s3_transport));
  auto fetched = co_await platform::run_blocking(*services.blocking, std::move(job));
  if (!fetched) co_return std::unexpected(std::string(kBackgroundTaskEnded));
  // Same split as in the listing: a fetch failure is shown here and returned as "nothing", and
  // only a lost background task travels up as an error.
  if (!*fetched) {
    co_await notice(controller, kCouldNotLoadSynced, core_error_text(fetched->error()));
    co_return std::nullopt;
  }
  co_return std::move(**fetched);
}

// The PIN set-up that ends every branch that opened a vault.
boost::asio::awaitable<UnlockOutcome> finish_with_pin(std::shared_ptr<Controller> controller,
                                                      UnlockOutcome joined) {
  // A failure or a cancel from the joining step passes through unchanged, so callers can hand over
  // their result without checking it first.
  if (!joined || !*joined) co_return joined;
  UnlockedVault vault = std::move(**joined);
  // The secret, the vault file and the settings are already stored when the PIN is asked. A cancel
  // here returns nothing and does not undo those writes.
  auto done = co_await run_pin_setup_flow(controller, vault.vault, vault.key, false);
  if (!done) co_return std::unexpected(std::move(done.error()));
  if (!*done) co_return std::nullopt;
  co_return std::move(vault);
}

boost::asio::awaitable<UnlockOutcome> join_by_bucket(std::shared_ptr<Controller> controller) {
  const auto port = controller->services().dialogs;
  DialogRequest request(ConfigureS3Dialog{std::nullopt, false});
  auto answer = co_await port->request_dialog(std::move(request));
  // This pointer looks into the answer. The settings and the trimmed secret must be copied out
  // before the answer is overwritten below, and the pointer must not be used after that.
  auto* configured = std::get_if<DialogS3Configured>(&answer);
  if (configured == nullptr) co_return std::nullopt;
  S3SyncConfig settings = configured->config;
  SecureString secret(unicode::trim_white_space(configured->typed_secret.view()));
  answer = DialogCancelled{};  // the typed secret is zeroed here

  // Each step consumes the settings and secret it receives, and they are needed three times: for
  // the listing, the fetch and the join. The first two get copies and the last one takes the
  // originals.
  S3SyncConfig list_settings = settings;
  SecureString list_secret = secret;
  auto chosen = co_await choose_listed_vault(controller, std::move(list_settings), std::move(list_secret));
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));
  if (!*chosen) co_return std::nullopt;

  S3SyncConfig fetch_settings = settings;
  SecureString fetch_secret = secret;
  auto checkpoint =
      co_await load_checkpoint(controller, std::move(fetch_settings), std::move(fetch_secret), **chosen);
  if (!checkpoint) co_return std::unexpected(std::move(checkpoint.error()));
  if (!*checkpoint) co_return std::nullopt;

  // Usage and vault are separate members of the checkpoint, so moving one leaves the other intact.
  auto joined = co_await join_synced_vault(controller, std::move(settings), std::move((*checkpoint)->usage),
                                           std::move((*checkpoint)->vault), std::move(secret));
  co_return co_await finish_with_pin(controller, std::move(joined));
}

// A pairing that carries the vault key: the checkpoint opens without the
// recovery phrase. Payload proven, then secret, vault file, settings.
UnlockOutcome adopt_paired_vault(Controller& controller, const PairingPayload& pairing,
                                 RemoteCheckpoint checkpoint) {
  // Requires a pairing with a vault key; the caller tests for it before calling, and nothing is
  // checked here.
  const VaultKey& key = *pairing.vault_key;
  {
    // The payload is decrypted only to prove that the key fits and the content is valid. It goes
    // out of scope before the first write, so a wrong key or a bad document changes nothing on
    // this device.
    auto payload = open_vault_payload(checkpoint.vault, key);
    if (!payload)
      return std::unexpected(std::string(kCouldNotDecryptPaired) + core_error_text(payload.error()));
    if (auto checked = check_vault_payload(*payload); !checked) return std::unexpected(checked.error());
  }
  // The secret comes first: if it can't be stored, no vault file is written. The settings come
  // last, so they are never applied for a vault whose file failed to be written.
  if (auto stored = store_setup_secret(controller, checkpoint.vault.id, pairing.secret_access_key); !stored)
    return std::unexpected(std::move(stored.error()));
  auto written = write_setup_main_vault(controller, checkpoint.vault, key, {"", kCouldNotWritePaired});
  if (!written) return std::unexpected(std::move(written.error()));
  if (auto applied =
          apply_sync_config(controller, Wire{checkpoint.vault.id, pairing.config, checkpoint.usage});
      !applied)
    return std::unexpected(std::move(applied.error()));
  return UnlockedVault{std::move(written->payload), std::move(written->document), key, false};
}

boost::asio::awaitable<UnlockOutcome> join_by_pairing(std::shared_ptr<Controller> controller) {
  auto text = co_await prompt_pairing_text(controller);
  if (!text) co_return std::nullopt;
  std::string pairing_text = std::move(*text);
  auto opened = co_await open_pairing_with_pin(controller, std::move(pairing_text));
  if (std::holds_alternative<PairingCancelled>(opened)) co_return std::nullopt;
  // An unreadable text or a wrong PIN is told to the user here and ends the branch as "nothing",
  // not as a failure of the whole flow.
  if (auto* failed = std::get_if<std::string>(&opened)) {
    std::string message = std::move(*failed);
    co_await notice(controller, kCouldNotReadPairing, std::move(message));
    co_return std::nullopt;
  }
  PairingPayload pairing = std::move(std::get<PairingPayload>(opened));
  // The payload was moved out above. Resetting the variant drops what the moved-from object may
  // still hold before the network step begins.
  opened = PairingCancelled{};

  S3SyncConfig fetch_settings = pairing.config;
  SecureString fetch_secret = pairing.secret_access_key;
  auto checkpoint = co_await load_checkpoint(controller, std::move(fetch_settings), std::move(fetch_secret),
                                             pairing.vault_id);
  if (!checkpoint) co_return std::unexpected(std::move(checkpoint.error()));
  if (!*checkpoint) co_return std::nullopt;

  // With a key in the pairing, the document opens directly. Without one, the user has to unlock it
  // with the recovery phrase, as on the bucket route.
  if (pairing.vault_key) {
    auto adopted = adopt_paired_vault(*controller, pairing, std::move(**checkpoint));
    co_return co_await finish_with_pin(controller, std::move(adopted));
  }
  auto joined = co_await join_synced_vault(controller, pairing.config, std::move((*checkpoint)->usage),
                                           std::move((*checkpoint)->vault), pairing.secret_access_key);
  co_return co_await finish_with_pin(controller, std::move(joined));
}

}  // namespace

boost::asio::awaitable<UnlockOutcome> run_join_sync_branch(std::shared_ptr<Controller> controller) {
  const auto port = controller->services().dialogs;
  if (!port) co_return std::nullopt;
  DialogRequest request(JoinSyncChoiceDialog{});
  auto answer = co_await port->request_dialog(std::move(request));
  const auto* choice = std::get_if<DialogChoice>(&answer);
  if (choice == nullptr) co_return std::nullopt;
  // The action strings must match those the dialog sends. Any other action ends the branch like a
  // cancel.
  if (choice->action == "s3") co_return co_await join_by_bucket(controller);
  if (choice->action == "import_qr") co_return co_await join_by_pairing(controller);
  co_return std::nullopt;
}

}  // namespace tarnix::desktop
