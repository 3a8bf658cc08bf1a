#pragma once
// AWS Signature Version 4 for S3 requests, with a signed payload.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <boost/url/url_view.hpp>

#include "core/s3/s3_executor.hpp"
#include "core/s3/s3_transport.hpp"

namespace tarnix {

// SHA-256 of zero bytes, lower-case hex: the payload hash of an empty body.
inline constexpr std::string_view kEmptyPayloadSha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Percent-encodes every byte but ASCII letters, digits, "-", ".", "_", "~"
// (and "/" unless `encode_slash`), with upper-case hex digits.
std::string aws_uri_encode(std::string_view text, bool encode_slash);
// Decodes "%XX" escapes (others stay as they are); ill-formed UTF-8 in the
// result becomes U+FFFD. "+" stays "+".
std::string percent_decode_text(std::string_view text);

// The intermediate texts of one signing, for checks against published vectors.
struct SigV4Trace {
  std::string canonical_request;
  std::string string_to_sign;
  std::string signed_headers;
  std::string signature;
  std::string authorization;
};

class SigV4KeyCache;

// The caller's headers plus "Host", "x-amz-date", "x-amz-content-sha256" and
// "Authorization". Every caller header is signed. Never fails. With a
// `key_cache` the signing key is taken from it (derived there when it holds
// none for this secret, day, region and service).
S3HeaderMap sign_s3_request_v4(std::string_view method, boost::urls::url_view url, std::string_view region,
                               std::string_view service, const S3Credentials& credentials,
                               const S3HeaderMap& headers, std::span<const std::uint8_t> body,
                               std::chrono::system_clock::time_point signing_time,
                               SigV4Trace* trace = nullptr, SigV4KeyCache* key_cache = nullptr);

}  // namespace tarnix
