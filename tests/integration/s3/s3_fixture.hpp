/*
 * Wires an S3Client from settings, a secret, a transport and a fixed vault id, so a test supplies
 * only the peer and what it wants to vary. Small helpers convert between text and the byte buffers
 * the client works with.
 */
#pragma once
// Shared set-up of the bucket client tests: a client over the HTTP transport
// pointed at a local peer, path-style.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/s3/s3_client.hpp"
#include "platform/net/http_s3_transport.hpp"

namespace tarnix::testing_support {

// The span borrows the text's memory, so the text must outlive it; a temporary string lasts only
// to the end of the full expression that makes the call.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

inline json::VaultId test_vault_id() {
  return *json::VaultId::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
}

inline S3SyncConfig local_settings(const std::string& endpoint, const std::string& bucket,
                                   const std::string& key_id = "S3RVER") {
  S3SyncConfig settings;
  settings.endpoint = endpoint;
  settings.bucket = bucket;
  settings.access_key_id = key_id;
  settings.path_style = true;
  return settings;
}

inline std::shared_ptr<S3Client> make_client(S3SyncConfig settings, std::string_view secret,
                                             std::shared_ptr<S3Transport> transport, S3WallClock clock = {}) {
  return std::make_shared<S3Client>(std::move(settings), SecureString(secret), std::move(transport),
                                    test_vault_id(), std::move(clock));
}

}  // namespace tarnix::testing_support
