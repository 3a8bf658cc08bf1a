#pragma once
// The request and answer records of the bucket client and the transport that
// carries them.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/url/url.hpp>

#include "core/vault/core_error.hpp"

namespace tarnix {

// Header name -> value; one value per exact name, ordered by the byte order of
// the names (so "Authorization" comes before "x-amz-date").
using S3HeaderMap = std::map<std::string, std::string>;

// The part of an object a range read keeps from a 200 answer, which a bucket
// that ignores "Range" sends with the whole object: the bytes before `first`
// are passed over, the next `length` kept, and the transfer ends there, so the
// read holds one range however large the object is.
struct S3ObjectWindow {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

// One signed request, lent to the transport for the duration of the call.
struct S3Request {
  std::string method;  // "GET", "HEAD", "PUT", "POST", "DELETE", as the operation passed it
  boost::urls::url url;
  S3HeaderMap headers;  // the caller's headers plus Host, x-amz-date, x-amz-content-sha256, Authorization
  std::vector<std::uint8_t> body;
  // The longest body of a 2xx answer this request takes (the transport's
  // own limit still applies, and alone to other answers): a read of an
  // object with a size limit stops there.
  std::uint64_t body_limit = UINT64_MAX;
  // When set, a 200 answer is read through this window instead of
  // `body_limit` (a 206 answer keeps the limit).
  std::optional<S3ObjectWindow> whole_object_window;
  // When set, receives how many answer body bytes the transport took in,
  // whatever the outcome: a body cut at a limit or broken off part way
  // counts what arrived before it stopped.
  std::uint64_t* body_received = nullptr;
};

// One HTTP answer, whatever its status.
struct S3Response {
  std::uint16_t status = 0;
  S3HeaderMap headers;  // names in lower case from the HTTP transport; look up with find_response_header
  std::vector<std::uint8_t> body;
  // Set by a transport that read this 200 answer through the request's
  // window: the body is the window's bytes, or fewer when the object ended
  // first. A transport that leaves it unset gives the whole body, and the
  // executor cuts the window out of it.
  bool windowed = false;
};

// Carries signed requests. Implementations accept calls from several threads
// at once. An answer comes back for every HTTP status; an error only when no
// answer arrives (Network), its body fails to be read (Io) or a 2xx body is
// longer than the transport's limit or the request's (ObjectTooLarge). The
// body of any other answer is kept up to kS3ErrorBodyLimit and the rest is
// not read: that answer still comes back, with its status and its cut body.
class S3Transport {
 public:
  virtual ~S3Transport() = default;
  virtual std::expected<S3Response, CoreError> send_s3_request(const S3Request& request) = 0;
};

// Largest answer body a transport accepts: 128 MiB + 1 KiB.
inline constexpr std::uint64_t kS3BodyLimit = 134'218'752;

// The part of an answer that is no success (an error, a redirect) kept as its
// text: an S3 error document is well under 1 KiB.
inline constexpr std::uint64_t kS3ErrorBodyLimit = 65'536;

}  // namespace tarnix
