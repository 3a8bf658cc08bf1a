/*
 * Cleans the user's bucket settings at the moment they are used, each rule working on the stored
 * text without changing it. The signing region builds on the endpoint rules: a blank one is chosen
 * from the finished endpoint URL's host.
 */
#include "core/s3/s3_settings.hpp"

#include "core/s3/s3_url.hpp"
#include "core/vault/unicode_text.hpp"

namespace tarnix {
namespace {

// The prefix must be given in lower case: only the text's letters are folded.
bool starts_with_ascii_ci(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view trim_s3_text(std::string_view text) {
  return unicode::trim_white_space(text);
}

std::string s3_endpoint_url(const S3SyncConfig& settings) {
  std::string_view text = trim_s3_text(settings.endpoint);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.empty()) return {};
  if (starts_with_ascii_ci(text, "http://") || starts_with_ascii_ci(text, "https://"))
    return std::string(text);
  return "https://" + std::string(text);
}

std::string s3_bucket_name(const S3SyncConfig& settings) {
  return std::string(trim_s3_text(settings.bucket));
}

std::string s3_key_prefix(const S3SyncConfig& settings) {
  // White space goes first and is not trimmed again, so "/ a /" gives " a "; slashes inside the
  // prefix stay.
  std::string_view text = trim_s3_text(settings.prefix);
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

std::string s3_signing_region(const S3SyncConfig& settings) {
  const std::string_view region = trim_s3_text(settings.region);
  if (!region.empty()) return std::string(region);
  return is_r2_endpoint(s3_endpoint_url(settings)) ? "auto" : "us-east-1";
}

bool is_r2_endpoint(std::string_view endpoint) {
  const std::string_view trimmed = trim_s3_text(endpoint);
  std::string text(trimmed);
  if (!starts_with_ascii_ci(trimmed, "http://") && !starts_with_ascii_ci(trimmed, "https://"))
    text = "https://" + text;
  const auto url = parse_web_url(text);
  if (!url || !url->has_authority() || url->encoded_host().empty()) return false;
  const std::string host = url->host();  // lower-cased by parse_web_url
  if (host == kR2StorageDomain) return true;
  // The byte before the domain must be a dot, so a host with another letter directly in front of
  // it is refused; the size test keeps that index in range.
  return host.size() > kR2StorageDomain.size() && host.ends_with(kR2StorageDomain) &&
         host[host.size() - kR2StorageDomain.size() - 1] == '.';
}

}  // namespace tarnix
