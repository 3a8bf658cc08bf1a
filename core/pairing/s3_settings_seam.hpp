#pragma once
// SEAM: the bucket settings rules of the S3 client (endpoint as a full URL,
// trimmed bucket name, signing region). The pairing document writes its
// settings through these; when the S3 client's own rules land in core/s3,
// these forward to them and this file goes away.

#include <string>

#include "core/s3/settings_records.hpp"

namespace tarnix::pairing_seam {

// Trimmed, trailing "/" removed, "https://" in front unless it already starts
// with "http://" or "https://" (any case); empty when blank.
std::string s3_endpoint_url(const S3SyncConfig& config);
// Trimmed.
std::string s3_bucket_name(const S3SyncConfig& config);
// Trimmed region, or "auto" for an R2 endpoint and "us-east-1" otherwise.
std::string s3_signing_region(const S3SyncConfig& config);

}  // namespace tarnix::pairing_seam
