#pragma once
// Rules that turn the user's bucket settings into an endpoint URL, a bucket
// name, a key prefix and a signing region. None of them fails.

#include <string>
#include <string_view>

#include "core/s3/settings_records.hpp"

namespace tarnix {

// The domain under which Cloudflare R2 serves account endpoints.
inline constexpr std::string_view kR2StorageDomain = "r2.cloudflarestorage.com";

// Removes characters with the Unicode White_Space property at both ends.
std::string_view trim_s3_text(std::string_view text);

// The endpoint trimmed, without trailing "/"; "https://" put in front unless
// it begins with "http://" or "https://" (any letter case, kept as written).
// Empty when nothing is left.
std::string s3_endpoint_url(const S3SyncConfig& settings);
// The bucket text, trimmed.
std::string s3_bucket_name(const S3SyncConfig& settings);
// The prefix trimmed, then every "/" removed from both ends.
std::string s3_key_prefix(const S3SyncConfig& settings);
// The region trimmed; when blank, "auto" for an R2 endpoint, else "us-east-1".
std::string s3_signing_region(const S3SyncConfig& settings);
// Whether the endpoint's host is the R2 storage domain or a name under it.
bool is_r2_endpoint(std::string_view endpoint);

}  // namespace tarnix
