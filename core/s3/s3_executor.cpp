/*
 * Turns one bucket operation into a signed HTTP request and its answer or error. Settings are
 * checked first, then endpoint, bucket and key become a URL, which is signed and sent through the
 * client's transport. The signature covers the same URL and body that are sent, so neither may
 * change in between. An HTTP error status comes back as an ordinary answer; map_s3_error_response
 * makes an error of it for an operation that does not accept it.
 */
#include "core/s3/s3_executor.hpp"

#include <algorithm>

#include "core/s3/s3_client.hpp"
#include "core/s3/s3_settings.hpp"
#include "core/s3/s3_url.hpp"
#include "core/s3/s3_xml.hpp"
#include "core/s3/sigv4.hpp"
#include "core/util/ascii_text.hpp"

namespace tarnix {
namespace {

CoreError invalid_configuration(std::string message) {
  return CoreError(CoreErrorKind::InvalidS3Configuration, std::move(message));
}

std::string encoded_query(const S3Query& query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(query.size());
  for (const auto& [name, value] : query)
    pairs.emplace_back(aws_uri_encode(name, true), aws_uri_encode(value, true));
  // The pairs are sorted once encoded, by name and then value, as SigV4 wants its canonical query;
  // partNumber=2 thus goes before uploadId=x whatever order the caller gave.
  std::stable_sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += name + "=" + value;
  }
  return out;
}

// What a host name may take from a bucket name: letters, digits, "-", "_"
// and "." (the bucket becomes the first labels of the host).
bool is_host_label_text(std::string_view text) {
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return false;
  }
  return !text.empty();
}

// The window of a whole 200 body, for a transport that does not read
// through the window itself.
void keep_window(S3Response& response, const S3ObjectWindow& window) {
  std::vector<std::uint8_t>& body = response.body;
  // This test keeps the erase below from running past the end of the body. For a window of 50
  // bytes from 100, a 300-byte body leaves bytes 100 to 149, a 120-byte body its last 20, and a
  // 100-byte body nothing.
  if (body.size() <= window.first) {
    body.clear();
  } else {
    body.erase(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(window.first));
    if (body.size() > window.length) body.resize(static_cast<std::size_t>(window.length));
  }
  response.windowed = true;
}

}  // namespace

std::expected<S3Response, CoreError> execute_signed_s3_request(
    const S3Client& client, std::string_view method, std::string_view object_key, const S3Query& query,
    S3HeaderMap headers, std::span<const std::uint8_t> body, S3AnswerLimit answer,
    std::uint64_t* body_received) {
  if (body_received != nullptr) *body_received = 0;
  const S3SyncConfig& settings = client.settings();
  const std::string_view access_key_id = trim_s3_text(settings.access_key_id);
  if (access_key_id.empty() || client.secret_access_key().empty())
    return std::unexpected(invalid_configuration("Missing S3 access key or secret access key."));

  const std::string endpoint = s3_endpoint_url(settings);
  const std::string bucket = s3_bucket_name(settings);
  if (endpoint.empty() || bucket.empty())
    return std::unexpected(invalid_configuration("Enter a valid S3 / R2 endpoint URL and bucket name."));

  const auto endpoint_url = parse_web_url(endpoint);
  if (!endpoint_url) return std::unexpected(invalid_configuration("Invalid S3 endpoint URL."));
  if (!endpoint_url->has_authority() || endpoint_url->encoded_host().empty())
    return std::unexpected(invalid_configuration("Enter a valid S3 / R2 endpoint URL and bucket name."));

  const std::string encoded_key = aws_uri_encode(object_key, false);
  // parse_web_url gives an empty http(s) path as "/", so trailing slashes go before a bucket or
  // key is joined on; otherwise the path would start with "//".
  std::string base_path(endpoint_url->encoded_path());
  while (!base_path.empty() && base_path.back() == '/') base_path.pop_back();

  // The endpoint names where requests go; its own user information, query
  // and fragment take no part in a request.
  std::string host(endpoint_url->encoded_host());
  std::string path;
  // With base path /base, bucket photos and key k1, path-style gives /base/photos/k1 on the
  // endpoint's host, while the other form puts photos in front of the host and gives /base/k1.
  if (settings.path_style) {
    path = base_path + "/" + aws_uri_encode(bucket, true);
    if (!encoded_key.empty()) path += "/" + encoded_key;
  } else {
    // An endpoint host that already starts with the bucket is not given it twice. Both sides are
    // lower-cased because the bucket keeps the user's letter case. An IP address cannot take a
    // label in front, so it is refused here.
    if (!ascii_lower(host).starts_with(ascii_lower(bucket) + ".")) {
      if (endpoint_url->host_type() != boost::urls::host_type::name || !is_host_label_text(bucket))
        return std::unexpected(invalid_configuration("Could not build S3 request URL."));
      host = bucket + "." + host;
    }
    if (!encoded_key.empty()) {
      path = base_path + "/" + encoded_key;
    } else {
      path = base_path.empty() ? "/" : base_path;
    }
  }
  std::string text = std::string(endpoint_url->scheme()) + "://" + host;
  if (endpoint_url->has_port()) text += ":" + std::string(endpoint_url->port());
  text += path;
  if (!query.empty()) text += "?" + encoded_query(query);
  // Parsed again because the joined text may not be a valid URL, and to lower-case a bucket just
  // put into the host before it is signed.
  auto built = parse_web_url(text);
  if (!built) return std::unexpected(invalid_configuration("Could not build S3 request URL."));
  boost::urls::url url = std::move(*built);

  const S3Credentials credentials{std::string(access_key_id), client.secret_access_key()};
  const std::string region = s3_signing_region(settings);
  S3Request request;
  request.headers = sign_s3_request_v4(method, url, region, "s3", credentials, headers, body, client.now(),
                                       nullptr, &client.signing_keys());
  request.method = std::string(method);
  request.url = std::move(url);
  request.body.assign(body.begin(), body.end());
  request.body_limit = answer.bytes;
  request.whole_object_window = answer.whole_object_window;
  request.body_received = body_received;
  auto response = client.transport().send_s3_request(request);
  // A transport that does not count brought at least the body it gives.
  if (body_received != nullptr && response)
    *body_received = std::max<std::uint64_t>(*body_received, response->body.size());
  // The window is cut before the length check below: a range read allows only the range's length,
  // so an uncut whole object would be refused as too long.
  if (response && response->status == 200 && answer.whole_object_window && !response->windowed)
    keep_window(*response, *answer.whole_object_window);
  // The transport knows only that the body was too long; the caller's limit says what that means,
  // such as unreadable XML for a listing page.
  if (!response && response.error().kind == CoreErrorKind::ObjectTooLarge)
    return std::unexpected(CoreError(answer.too_long));
  // The same for a transport that does not stop the body itself.
  if (response && response->status / 100 == 2 && response->body.size() > answer.bytes)
    return std::unexpected(CoreError(answer.too_long));
  return response;
}

CoreError map_s3_error_response(const S3Response& response) {
  const S3ErrorDocument document = read_s3_error_document(response.body);
  const std::uint16_t status = response.status;
  if (status == 401 || status == 403) {
    if (document.code == "RequestTimeTooSkewed")
      return CoreError(CoreErrorKind::S3Unauthorized,
                       "Your device clock is out of sync with the S3 server. Check Date & Time settings.");
    const std::string what = document.code ? *document.code : "HTTP " + std::to_string(status);
    return CoreError(CoreErrorKind::S3Unauthorized, "Access denied by S3 / R2 (" + what +
                                                        "). Check your access keys and bucket permissions.");
  }
  if (status == 404)
    return CoreError(CoreErrorKind::S3BucketNotFound,
                     "Bucket or object not found on S3 / R2. Check the bucket name and endpoint.");
  return CoreError::s3_http_failure(status, document.message ? *document.message
                                            : document.code  ? *document.code
                                                             : std::string());
}

// A map lookup would be by exact letter case, so the headers are scanned. When two names differ
// only in case, the one first in byte order wins: ETag before etag.
std::optional<std::string> find_response_header(const S3HeaderMap& headers, std::string_view name) {
  const std::string wanted = ascii_lower(name);
  for (const auto& [key, value] : headers) {
    if (ascii_lower(key) == wanted) return value;
  }
  return std::nullopt;
}

}  // namespace tarnix
