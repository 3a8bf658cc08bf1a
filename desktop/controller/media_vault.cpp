/*
 * Ties media work to the open vault: it binds a store to the vault's id and key, builds the client
 * for that vault's bucket and serves byte ranges of stored videos. The work goes through
 * bind_media_store, which reuses the bound store while id and key are unchanged and otherwise
 * opens one and lets uploads and read-ahead run again. The store's lock orders binds against
 * MediaState::reset_media_state. Range readers bind on each call, so they follow a lock or a vault
 * switch.
 */
#include "desktop/controller/media_vault.hpp"

#include "core/media/media_store.hpp"
#include "desktop/controller/sync_settings_store.hpp"
#include "platform/net/http_s3_transport.hpp"

namespace tarnix::desktop {

std::expected<std::shared_ptr<const BoundMediaStore>, MediaError> bind_media_store(Controller& controller) {
  MediaState& media = controller.media();
  // Runs before the store's lock is taken, whereas the opening step below runs with it held.
  if (const auto& seam = controller.services().on_media_step) seam(MediaStep::binding);
  auto slot = media.store().lock();
  // The vault's state is read under the store's lock: a lock clears it before
  // its reset empties the slot, so no bind that began before a lock binds
  // the store again (with a copy of the key) after it.
  std::optional<json::VaultId> vault_id;
  std::optional<VaultKey> key;
  {
    // The state lock nests inside the store's lock; code holding the state lock must not bind, or
    // the two could deadlock. Id and key are copied so it is released before the store is opened.
    auto state = controller.state().lock();
    if (state->vault && state->vault_key) {
      vault_id = state->vault->id;
      key = *state->vault_key;
    }
  }
  if (!vault_id || !key) return std::unexpected(MediaError{MediaErrorKind::Locked, {}});
  // The key is compared too, so the same vault under a changed key gets a new binding.
  if (*slot && (*slot)->vault_id == *vault_id && (*slot)->vault_key == *key) return *slot;
  // Under the store lock, so concurrent first callers wait and then reuse it.
  if (const auto& seam = controller.services().on_media_step) seam(MediaStep::opening);
  auto opened = open_media_store(controller.services().data_dir / "media", *vault_id);
  // The slot is untouched on failure, so the next call tries again.
  if (!opened) return std::unexpected(MediaError::io(opened.error()));
  // The reset changes the generation under the store's lock, held here, so the number cannot go
  // stale before the binding is in the slot.
  const std::uint64_t generation = media.chunks().lock()->generation();
  auto bound = std::make_shared<const BoundMediaStore>(
      BoundMediaStore{std::move(*opened), *vault_id, *key, generation});
  *slot = bound;
  media.headers().lock()->clear();
  // Undoes the reset's closed flag and read-ahead stop. This must stay under the store's lock, or
  // it could reopen what a later reset has just closed.
  media.closed().store(false);
  media.read_ahead().resume();
  return bound;
}

std::expected<std::shared_ptr<MediaStore>, MediaError> open_media_store_for_vault(Controller& controller) {
  auto bound = bind_media_store(controller);
  if (!bound) return std::unexpected(std::move(bound.error()));
  return (*bound)->store;
}

namespace {

std::shared_ptr<S3Transport> media_transport(Controller& controller, const json::VaultId& vault_id) {
  // A transport supplied by the services wins and never enters the slot.
  if (controller.services().s3_transport) return controller.services().s3_transport;
  auto slot = controller.media().transport().lock();
  if (!*slot || (*slot)->vault_id != vault_id) {
    *slot = MediaTransportSlot{vault_id, platform::make_media_http_agent(kMediaAgentTimeout)};
  }
  return (*slot)->transport;
}

}  // namespace

std::shared_ptr<S3Client> open_media_remote(Controller& controller, const json::VaultId& vault_id) {
  auto target = current_sync_target(controller);
  // After a vault switch this keeps one vault's objects out of another vault's bucket.
  if (!target || target->vault_id != vault_id) return nullptr;
  const auto& secrets = controller.services().secret_store;
  if (!secrets) return nullptr;
  // SecureString wipes its buffer on release, on every path.
  std::optional<SecureString> secret = secrets->load_secret(vault_id);
  if (!secret || secret->empty()) return nullptr;
  // Each call builds a new client from the current settings and secret; just the transport, with
  // its connections, is shared.
  return std::make_shared<S3Client>(target->config, std::move(*secret), media_transport(controller, vault_id),
                                    vault_id);
}

std::expected<VideoRange, MediaError> read_video_range(Controller& controller, const MediaId& id,
                                                       std::uint64_t start, std::optional<std::uint64_t> end,
                                                       bool in_slices) {
  auto bound = bind_media_store(controller);
  if (!bound) return std::unexpected(std::move(bound.error()));
  if (const auto& seam = controller.services().on_media_step) seam(MediaStep::bound);
  MediaState& media = controller.media();
  const json::VaultId vault_id = (*bound)->vault_id;
  // The remote is passed as a function, so settings and secret are loaded only if it is called.
  // The generation is the one from the bind, not the current one, so a reset in between marks this
  // read as stale.
  VideoReadContext context{
      .store = (*bound)->store,
      .vault_key = (*bound)->vault_key,
      .open_remote = [&controller, vault_id]() -> std::shared_ptr<const MediaObjectStore> {
        return open_media_remote(controller, vault_id);
      },
      .headers = &media.headers(),
      .chunks = &media.chunks(),
      .read_ahead = &media.read_ahead(),
      .in_slices = in_slices,
      .chunk_generation = (*bound)->chunk_generation,
  };
  return read_stored_video_range(context, id, start, end);
}

// The reader owns a share of the controller, which therefore lives as long as the reader does.
VideoRangeReader media_range_reader(std::shared_ptr<Controller> controller) {
  return [controller = std::move(controller)](const MediaId& id, std::uint64_t start,
                                              std::optional<std::uint64_t> end) {
    return read_video_range(*controller, id, start, end);
  };
}

VideoRangeReader media_server_reader(std::shared_ptr<Controller> controller) {
  return [controller = std::move(controller)](const MediaId& id, std::uint64_t start,
                                              std::optional<std::uint64_t> end) {
    return read_video_range(*controller, id, start, end, true);
  };
}

}  // namespace tarnix::desktop
