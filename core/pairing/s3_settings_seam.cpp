/*
 * Turns the bucket settings of an S3SyncConfig into strings, leaving the config unchanged. The
 * signing region builds on the endpoint rule: the host is taken from the finished URL, not from
 * the raw setting, so an endpoint typed without a scheme still has the "://" that the host search
 * needs.
 */
#include "core/pairing/s3_settings_seam.hpp"

#include "core/vault/unicode_text.hpp"

namespace tarnix::pairing_seam {
namespace {

constexpr std::string_view kR2StorageDomain = "r2.cloudflarestorage.com";

// Only `text` is folded, so `prefix` must be given in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The host of an endpoint URL: after "://", before any "/", "?", "#", and
// without user information or port.
std::string endpoint_host(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // User information goes before the port is cut, since it may hold a colon itself: "u:p@h:9000"
  // becomes "h:9000", then "h".
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  // A bracketed IPv6 host has colons of its own, so it is kept whole, with any port after it.
  if (!rest.empty() && rest.front() != '[') rest = rest.substr(0, rest.find(':'));
  return lower_ascii(rest);
}

}  // namespace

std::string s3_endpoint_url(const S3SyncConfig& config) {
  std::string_view endpoint = unicode::trim_white_space(config.endpoint);
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.remove_suffix(1);
  if (endpoint.empty()) return {};
  if (starts_with_ignoring_case(endpoint, "http://") || starts_with_ignoring_case(endpoint, "https://")) {
    return std::string(endpoint);
  }
  return "https://" + std::string(endpoint);
}

std::string s3_bucket_name(const S3SyncConfig& config) {
  return std::string(unicode::trim_white_space(config.bucket));
}

std::string s3_signing_region(const S3SyncConfig& config) {
  const std::string_view region = unicode::trim_white_space(config.region);
  if (!region.empty()) return std::string(region);
  const std::string host = endpoint_host(s3_endpoint_url(config));
  // The dot check keeps lookalike domains out: "acct.r2.cloudflarestorage.com" has '.' at index 29
  // - 24 - 1 = 4 and matches, "myr2.cloudflarestorage.com" does not. The strict size test comes
  // first so that this index cannot wrap below zero. A blank endpoint gives an empty host and so
  // "us-east-1".
  const bool r2 = host == kR2StorageDomain ||
                  (host.size() > kR2StorageDomain.size() && host.ends_with(kR2StorageDomain) &&
                   host[host.size() - kR2StorageDomain.size() - 1] == '.');
  return r2 ? "auto" : "us-east-1";
}

}  // namespace tarnix::pairing_seam
