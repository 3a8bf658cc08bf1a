#pragma once
// The one road from a bucket operation to the wire: checks the settings,
// builds the URL (path-style or virtual-hosted), signs with SigV4 at the
// client's current time and sends through the client's transport.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/s3/s3_transport.hpp"
#include "core/util/secure.hpp"

namespace tarnix {

class S3Client;

// Raw (not yet encoded) query names and values; order does not matter.
using S3Query = std::vector<std::pair<std::string, std::string>>;

// The key pair one request is signed with; the secret is zeroed on release.
struct S3Credentials {
  std::string access_key_id;
  SecureString secret_access_key;
};

// Sends one signed request. `object_key` is the full key, not yet encoded;
// empty for a request on the bucket itself. Gives the answer for every HTTP
// status, or the first failure (settings errors before anything is sent).
// The body of a 2xx answer longer than `body_limit` is refused
// (ObjectTooLarge) as it arrives.
std::expected<S3Response, CoreError> execute_signed_s3_request(const S3Client& client,
                                                               std::string_view method,
                                                               std::string_view object_key,
                                                               const S3Query& query, S3HeaderMap headers,
                                                               std::span<const std::uint8_t> body,
                                                               std::uint64_t body_limit = UINT64_MAX);

// The user-facing error of an answer whose status the operation does not accept.
CoreError map_s3_error_response(const S3Response& response);

// The value of the first header whose name equals `name` in any ASCII letter case.
std::optional<std::string> find_response_header(const S3HeaderMap& headers, std::string_view name);

}  // namespace tarnix
