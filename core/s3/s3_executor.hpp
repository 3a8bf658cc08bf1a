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

// What the body of a 2xx answer may be, and what it is when longer: an
// object's bytes above their limit are an object too large; a document above
// its limit (a listing page, or the empty or short answer to a write) is no
// answer a bucket gives, so it is unreadable, never a success.
struct S3AnswerLimit {
  std::uint64_t bytes = UINT64_MAX;  // the transport's own limit applies as well
  CoreErrorKind too_long = CoreErrorKind::ObjectTooLarge;
  // A range read's: a 200 answer (the whole object) is read through it.
  std::optional<S3ObjectWindow> whole_object_window = std::nullopt;
};

// An object's bytes up to `limit`.
constexpr S3AnswerLimit s3_object_answer(std::uint64_t limit) {
  return {limit, CoreErrorKind::ObjectTooLarge};
}
// One range of an object: a 206 answer up to `length` bytes, a 200 answer
// (a bucket that ignored the range) through the range's window.
constexpr S3AnswerLimit s3_range_answer(std::uint64_t first, std::uint64_t length) {
  return {length, CoreErrorKind::ObjectTooLarge, S3ObjectWindow{first, length}};
}
// PUT, HEAD, DELETE and the multipart POSTs: no body, or an XML document of
// a few hundred bytes.
inline constexpr S3AnswerLimit kS3ShortAnswer{65'536, CoreErrorKind::S3InvalidXml};
// One page of a listing: at most 1,000 entries, each a key of at most 1,024
// bytes (up to 6 KiB once every byte is escaped) with its date, ETag, size,
// storage class and owner (under 1 KiB), so under 7 MiB.
inline constexpr S3AnswerLimit kS3ListPage{8'388'608, CoreErrorKind::S3InvalidXml};

// Sends one signed request. `object_key` is the full key, not yet encoded;
// empty for a request on the bucket itself. Gives the answer for every HTTP
// status, or the first failure (settings errors before anything is sent).
// The body of a 2xx answer longer than `answer` allows is refused as it
// arrives, with the limit's error; the body of any other answer is kept up
// to kS3ErrorBodyLimit. `body_received`, when set, gets the body bytes the
// answer brought whatever the outcome.
std::expected<S3Response, CoreError> execute_signed_s3_request(
    const S3Client& client, std::string_view method, std::string_view object_key, const S3Query& query,
    S3HeaderMap headers, std::span<const std::uint8_t> body, S3AnswerLimit answer = {},
    std::uint64_t* body_received = nullptr);

// The user-facing error of an answer whose status the operation does not accept.
CoreError map_s3_error_response(const S3Response& response);

// The value of the first header whose name equals `name` in any ASCII letter case.
std::optional<std::string> find_response_header(const S3HeaderMap& headers, std::string_view name);

}  // namespace tarnix
