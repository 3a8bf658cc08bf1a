#pragma once
// A second bucket client for the same vault and bucket.

#include "core/s3/s3_client.hpp"

namespace tarnix {

// Settings, secret access key, vault id and clock copied; the transport is
// shared (one more reference, no new connection pool).
inline S3Client clone_s3_client(const S3Client& client) {
  return S3Client(client);
}

}  // namespace tarnix
