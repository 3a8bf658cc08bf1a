#pragma once
// Binds the media side to the open vault: the store of that vault (opened
// once and kept while the vault and key stay the same), the vault's bucket
// for media objects, and range reads of stored videos.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "core/media/media_error.hpp"
#include "core/media/video_range.hpp"
#include "core/s3/s3_client.hpp"
#include "desktop/controller/controller.hpp"

namespace tarnix::desktop {

// HTTP time limit of the media agent (a part of 16 MiB may be slow).
inline constexpr std::chrono::seconds kMediaAgentTimeout{300};

// Locked without an open vault or key; Io when the store cannot be opened.
std::expected<std::shared_ptr<MediaStore>, MediaError> open_media_store_for_vault(Controller& controller);

// The store and the key it was opened with.
std::expected<std::shared_ptr<const BoundMediaStore>, MediaError> bind_media_store(Controller& controller);

// The vault's bucket for media objects, or null: no sync settings, settings of
// another vault, or no secret. One agent per vault is kept until the reset.
std::shared_ptr<S3Client> open_media_remote(Controller& controller, const json::VaultId& vault_id);

// Plaintext of [start, end] (end inclusive; none: to the end, 4 MiB at most),
// in one buffer or, `in_slices`, as slices of the cached chunks.
std::expected<VideoRange, MediaError> read_video_range(Controller& controller, const MediaId& id,
                                                       std::uint64_t start, std::optional<std::uint64_t> end,
                                                       bool in_slices = false);

// The reader the export uses.
VideoRangeReader media_range_reader(std::shared_ptr<Controller> controller);
// The media server's: ranges in slices, sent from the cached chunks.
VideoRangeReader media_server_reader(std::shared_ptr<Controller> controller);

}  // namespace tarnix::desktop
