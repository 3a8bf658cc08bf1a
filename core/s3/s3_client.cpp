/*
 * Holds what one bucket client works with and gives its signing time: from the caller's clock when
 * one is set, else from the system clock on each call.
 */
#include "core/s3/s3_client.hpp"

namespace tarnix {

S3Client::S3Client(S3SyncConfig settings, SecureString secret_access_key,
                   std::shared_ptr<S3Transport> transport, json::VaultId vault_id, S3WallClock wall_clock)
    : settings_(std::move(settings)),
      secret_access_key_(std::move(secret_access_key)),
      transport_(std::move(transport)),
      vault_id_(vault_id),
      wall_clock_(std::move(wall_clock)) {}

std::chrono::system_clock::time_point S3Client::now() const {
  return wall_clock_ ? wall_clock_() : std::chrono::system_clock::now();
}

}  // namespace tarnix
