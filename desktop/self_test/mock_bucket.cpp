#include "desktop/self_test/mock_bucket.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <thread>

#include "core/json/writer.hpp"
#include "desktop/controller/flow_support.hpp"

namespace tarnix::desktop {

namespace {

constexpr std::string_view kPathPrefix = "/my-bucket/";
constexpr std::string_view kEtag = "\"self-test-etag\"";

bool has_sigv4_headers(const S3HeaderMap& headers) {
  auto auth = headers.find("Authorization");
  if (auth == headers.end() || !auth->second.starts_with("AWS4-HMAC-SHA256 ")) return false;
  return headers.contains("x-amz-date") && headers.contains("x-amz-content-sha256");
}

S3Response status_only(std::uint16_t status) {
  S3Response response;
  response.status = status;
  return response;
}

std::string decimal(std::uint64_t value) {
  std::string text;
  json::append_u64(text, value);
  return text;
}

// The first and last byte of a "bytes=<first>-<last>" range; none for any
// other form (the object is then answered whole).
std::optional<std::pair<std::uint64_t, std::uint64_t>> mock_byte_range(const S3HeaderMap& headers) {
  const auto range = headers.find("Range");
  if (range == headers.end()) return std::nullopt;
  std::string_view text = range->second;
  if (!text.starts_with("bytes=")) return std::nullopt;
  text.remove_prefix(6);
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  const auto a = std::from_chars(text.data(), text.data() + dash, first);
  const auto b = std::from_chars(text.data() + dash + 1, text.data() + text.size(), last);
  if (a.ec != std::errc() || a.ptr != text.data() + dash || b.ec != std::errc() ||
      b.ptr != text.data() + text.size() || last < first)
    return std::nullopt;
  return std::pair{first, last};
}

// Parameter name (not decoded) -> decoded value; a later name replaces an earlier one.
std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> params;
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    std::string name(piece.substr(0, eq));
    std::string value =
        eq == std::string_view::npos ? std::string() : percent_decode_text(piece.substr(eq + 1));
    params[std::move(name)] = std::move(value);
  }
  return params;
}

std::uint64_t read_offset(const std::map<std::string, std::string>& params) {
  auto it = params.find("continuation-token");
  if (it == params.end() || it->second.empty()) return 0;
  std::uint64_t value = 0;
  const char* first = it->second.data();
  const char* last = first + it->second.size();
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc{} || end != last) return 0;
  return value;
}

S3Response answer_listing(MockBucket& bucket, std::size_t page_size, std::string_view query) {
  const auto params = parse_query(query);
  const std::string prefix = params.contains("prefix") ? params.at("prefix") : std::string();
  const auto delimiter = params.find("delimiter");
  const std::uint64_t offset = read_offset(params);

  std::string body = "<ListBucketResult><IsTruncated>";
  auto objects = bucket.objects();
  if (delimiter != params.end() && delimiter->second == "/") {
    std::vector<std::string> prefixes;
    for (const auto& [key, bytes] : *objects) {
      if (!key.starts_with(prefix)) continue;
      auto through = slice_through_delimiter(std::string_view(key).substr(prefix.size()));
      if (!through) continue;
      std::string common = prefix + std::string(*through);
      if (!texts_contain(prefixes, common)) prefixes.push_back(std::move(common));
    }
    body.append("false</IsTruncated>");
    for (const auto& common : prefixes) {
      body.append("<CommonPrefixes><Prefix>")
          .append(escape_html_chars(common))
          .append("</Prefix></CommonPrefixes>");
    }
  } else {
    std::vector<const MockBucket::Objects::value_type*> keys;
    for (const auto& entry : *objects) {
      if (entry.first.starts_with(prefix)) keys.push_back(&entry);
    }
    const std::uint64_t n = keys.size();
    const std::uint64_t step = page_size == 0 ? 1 : page_size;
    const std::uint64_t end = std::min<std::uint64_t>(offset + step, n);
    const bool truncated = offset + step < n;
    body.append(truncated ? "true" : "false").append("</IsTruncated>");
    if (truncated)
      body.append("<NextContinuationToken>").append(decimal(end)).append("</NextContinuationToken>");
    // A token past the end (never handed out by the bucket) gives an empty page.
    for (std::uint64_t i = offset; i < end; ++i) {
      body.append("<Contents><Key>")
          .append(escape_html_chars(keys[i]->first))
          .append("</Key><Size>")
          .append(decimal(keys[i]->second.size()))
          .append("</Size></Contents>");
    }
  }
  body.append("</ListBucketResult>");
  S3Response response = status_only(200);
  response.body.assign(body.begin(), body.end());
  return response;
}

}  // namespace

std::optional<std::string_view> slice_through_delimiter(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return text.substr(0, slash + 1);
}

bool texts_contain(const std::vector<std::string>& texts, std::string_view text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

std::expected<S3Response, CoreError> MockBucket::send_s3_request(const S3Request& request) {
  return answer_mock_s3_request(*this, request);
}

std::expected<S3Response, CoreError> answer_mock_s3_request(MockBucket& bucket, const S3Request& request) {
  if (const std::uint64_t delay = bucket.delay_ms_for_request(); delay != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  if (!has_sigv4_headers(request.headers))
    return std::unexpected(CoreError::other(std::string(kMissingSigV4Headers)));
  const std::string_view query = request.url.encoded_query();
  if (request.method == "GET" && query.find("list-type=2") != std::string_view::npos) {
    return answer_listing(bucket, bucket.page_size_for_request(), query);
  }
  std::string_view path = request.url.encoded_path();
  if (path.starts_with(kPathPrefix)) path.remove_prefix(kPathPrefix.size());
  const std::string key = percent_decode_text(path);

  auto objects = bucket.objects();
  if (request.method == "GET") {
    auto it = objects->find(key);
    if (it == objects->end()) return status_only(404);
    // A range is answered as a bucket answers it: the bytes asked for, no more.
    if (const auto range = mock_byte_range(request.headers)) {
      const std::uint64_t size = it->second.size();
      if (range->first >= size) return status_only(416);
      const std::uint64_t end = std::min(range->second + 1, size);
      S3Response response = status_only(206);
      response.body.assign(it->second.begin() + static_cast<std::ptrdiff_t>(range->first),
                           it->second.begin() + static_cast<std::ptrdiff_t>(end));
      response.headers.emplace("Content-Range", "bytes " + decimal(range->first) + "-" + decimal(end - 1) +
                                                    "/" + decimal(size));
      return response;
    }
    S3Response response = status_only(200);
    response.body = it->second;
    return response;
  }
  if (request.method == "HEAD") {
    auto it = objects->find(key);
    if (it == objects->end()) return status_only(404);
    S3Response response = status_only(200);
    response.headers.emplace("Content-Length", decimal(it->second.size()));
    return response;
  }
  if (request.method == "PUT") {
    auto condition = request.headers.find("If-None-Match");
    if (condition != request.headers.end() && condition->second == "*") {
      if (bucket.no_conditional_writes_for_request()) return status_only(501);
      if (objects->contains(key)) return status_only(412);
    }
    (*objects)[key] = request.body;
    S3Response response = status_only(200);
    response.headers.emplace("ETag", std::string(kEtag));
    return response;
  }
  return status_only(400);
}

S3SyncConfig make_self_test_s3_config() {
  S3SyncConfig config;
  config.endpoint = "https://7d3e1a9c5b2f40e8a6c4d2b0f1e3a5c7.r2.bucket-host.test";
  config.region = "auto";
  config.bucket = "my-bucket";
  config.prefix = "notes-root";
  config.path_style = true;
  config.access_key_id = "QXRW_FAKE";
  config.soft_quota_bytes = 10'000'000'000;
  return config;
}

}  // namespace tarnix::desktop
