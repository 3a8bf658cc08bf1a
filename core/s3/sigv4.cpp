/*
 * Signs an S3 request with AWS Signature Version 4 and returns the caller's headers joined by
 * those the signature needs. The signing function fixes the time stamps, payload hash and host,
 * builds the canonical request, hashes it into the string to sign and authenticates that with a
 * key bound to day, region and service. Paths and queries are decoded first and encoded afresh, so
 * an already escaped URL is not escaped twice. The server rebuilds the same text from what it
 * receives, so any change to spelling, order or separators breaks the match.
 */
#include "core/s3/sigv4.hpp"

#include <algorithm>
#include <ctime>
#include <map>
#include <utility>
#include <vector>

#include "core/s3/s3_settings.hpp"
#include "core/s3/s3_url.hpp"
#include "core/s3/sigv4_key.hpp"
#include "core/util/ascii_text.hpp"
#include "core/util/crypto.hpp"
#include "core/util/hex.hpp"
#include "core/util/text_bytes.hpp"

namespace tarnix {
namespace {

// Replaces every ill-formed UTF-8 sequence by U+FFFD (maximal subparts).
std::string repair_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // The lead byte sets how many bytes follow and may narrow the range of the first of them: 0xE0
    // and 0xF0 exclude overlong forms, 0xED excludes surrogates, and 0xF4 excludes values above
    // U+10FFFF. Bytes 0x80 to 0xC1 and 0xF5 upwards cannot start a sequence.
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    std::size_t j = 1;
    for (; j <= need && i + j < in.size(); ++j) {
      const auto c = static_cast<unsigned char>(in[i + j]);
      const unsigned char l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
      if (c < l || c > h) break;
    }
    // `j` counts the accepted bytes including the lead. For E2 82 41 it stops at 2, so one U+FFFD
    // replaces E2 82 and 41 is read again on its own. It is at least 1, so the loop always
    // advances.
    if (j == need + 1) {
      out.append(in.substr(i, need + 1));
      i += need + 1;
    } else {
      out += "\xEF\xBF\xBD";
      i += j;
    }
  }
  return out;
}

// Header values are signed trimmed, with inner runs of spaces and tabs as one space.
std::string canonical_header_value(std::string_view value) {
  const std::string_view trimmed = trim_s3_text(value);
  std::string out;
  bool in_run = false;
  for (char c : trimmed) {
    // The first blank of a run writes the space and the rest are skipped: "a \t b" becomes "a b".
    if (c == ' ' || c == '\t') {
      if (!in_run) out.push_back(' ');
      in_run = true;
    } else {
      out.push_back(c);
      in_run = false;
    }
  }
  return out;
}

// Encodes piece by piece so that the separators stay bare. "/my%20key" is decoded and comes out as
// "/my%20key", not "/my%2520key"; empty pieces survive, so "/a//b" keeps both slashes.
std::string canonical_uri(boost::urls::url_view url) {
  const std::string_view path = url.encoded_path();
  if (path.empty()) return "/";
  const std::string decoded = percent_decode_text(path);
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = decoded.find('/', start);
    const std::string_view piece = std::string_view(decoded).substr(
        start, slash == std::string::npos ? std::string::npos : slash - start);
    out += aws_uri_encode(piece, true);
    if (slash == std::string::npos) break;
    out.push_back('/');
    start = slash + 1;
  }
  return out;
}

// Every parameter gets an equals sign, even one without a value: "b=2&a" becomes "a=&b=2".
std::string canonical_query(boost::urls::url_view url) {
  if (!url.has_query()) return {};
  const std::string_view query = url.encoded_query();
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  // `start` may equal the size after a trailing "&"; the piece is then empty and skipped.
  while (start <= query.size()) {
    const std::size_t amp = query.find('&', start);
    const std::string_view piece =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      const std::string_view name = piece.substr(0, eq);
      const std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
      pairs.emplace_back(aws_uri_encode(percent_decode_text(name), true),
                         aws_uri_encode(percent_decode_text(value), true));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  // Sorts after encoding, because the signature scheme orders the encoded names, then the values.
  std::stable_sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += name;
    out.push_back('=');
    out += value;
  }
  return out;
}

// The port appears only when it is not the scheme's default, as in "localhost:9000". The same
// string is signed and returned as Host.
std::string signing_host(boost::urls::url_view url) {
  std::string host = ascii_lower(url.encoded_host());
  if (const auto port = non_default_port(url)) host += ":" + std::to_string(*port);
  return host;
}

struct Stamps {
  std::string date;      // YYYYMMDD
  std::string amz_date;  // YYYYMMDDTHHMMSSZ
};

// Works in UTC and rounds down, so five seconds into 2 January 1970 gives "19700102" and
// "19700102T000005Z". Both stamps come from one time point and cannot disagree on the day.
Stamps stamps_of(std::chrono::system_clock::time_point t) {
  const auto days = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd{days};
  const std::chrono::hh_mm_ss hms{std::chrono::floor<std::chrono::seconds>(t - days)};
  char date[32];
  char time[16];
  std::snprintf(date, sizeof date, "%04d%02u%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  std::snprintf(time, sizeof time, "T%02d%02d%02dZ", static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return {date, std::string(date) + time};
}

}  // namespace

// Works on bytes, so "a b/ü" in UTF-8 becomes "a%20b%2F%C3%BC" when slashes are encoded. The hex
// digits must be upper case for the signature to match.
std::string aws_uri_encode(std::string_view text, bool encode_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || (c == '/' && !encode_slash);
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string percent_decode_text(std::string_view text) {
  return repair_utf8(percent_decode_bytes(text));
}

// `url` and `body` must be what is really sent, since both are covered by the signature. `trace`
// and `key_cache` may be null.
S3HeaderMap sign_s3_request_v4(std::string_view method, boost::urls::url_view url, std::string_view region,
                               std::string_view service, const S3Credentials& credentials,
                               const S3HeaderMap& headers, std::span<const std::uint8_t> body,
                               std::chrono::system_clock::time_point signing_time, SigV4Trace* trace,
                               SigV4KeyCache* key_cache) {
  const Stamps stamps = stamps_of(signing_time);
  const std::string payload_hash =
      body.empty() ? std::string(kEmptyPayloadSha256) : to_hex(crypto::sha256(body));
  const std::string host = signing_host(url);

  // The map sorts by lower-case name, as the canonical form demands. Names differing only in case
  // fall together, and the later one wins.
  std::map<std::string, std::string> canonical;
  for (const auto& [name, value] : headers) {
    const std::string key = ascii_lower(trim_s3_text(name));
    if (key.empty()) continue;
    canonical[key] = canonical_header_value(value);
  }
  // Set after the loop so that these values replace any the caller passed under the same names.
  canonical["host"] = host;
  canonical["x-amz-date"] = stamps.amz_date;
  canonical["x-amz-content-sha256"] = payload_hash;

  std::string canonical_headers;
  std::string signed_headers;
  for (const auto& [name, value] : canonical) {
    canonical_headers += name + ":" + value + "\n";
    if (!signed_headers.empty()) signed_headers.push_back(';');
    signed_headers += name;
  }

  // Each header line already ends in a newline, so the one added after them produces the empty
  // line the format requires.
  const std::string canonical_request = ascii_upper(method) + "\n" + canonical_uri(url) + "\n" +
                                        canonical_query(url) + "\n" + canonical_headers + "\n" +
                                        signed_headers + "\n" + payload_hash;
  const std::string scope =
      stamps.date + "/" + std::string(region) + "/" + std::string(service) + "/aws4_request";
  const std::string string_to_sign = "AWS4-HMAC-SHA256\n" + stamps.amz_date + "\n" + scope + "\n" +
                                     to_hex(crypto::sha256(text_bytes(canonical_request)));

  // The key is bound to the same day, region and service as the scope above; if they differed, the
  // signature would not verify.
  crypto::Sha256Digest key =
      key_cache != nullptr
          ? key_cache->key_for(credentials.secret_access_key, stamps.date, region, service)
          : derive_sigv4_signing_key(credentials.secret_access_key, stamps.date, region, service);
  auto raw_signature = crypto::hmac_sha256(key, text_bytes(string_to_sign));
  // Clears this function's copy of the key as soon as the HMAC is done.
  secure_zero(key.data(), key.size());
  const std::string signature = to_hex(raw_signature);
  secure_zero(raw_signature.data(), raw_signature.size());

  const std::string authorization = "AWS4-HMAC-SHA256 Credential=" + credentials.access_key_id + "/" + scope +
                                    ", SignedHeaders=" + signed_headers + ", Signature=" + signature;

  // Works on a copy, so the caller's map is unchanged. The host, stamp and hash added are the very
  // strings that were signed.
  S3HeaderMap out = headers;
  out["Host"] = host;
  out["x-amz-date"] = stamps.amz_date;
  out["x-amz-content-sha256"] = payload_hash;
  out["Authorization"] = authorization;
  if (trace != nullptr)
    *trace = {canonical_request, string_to_sign, signed_headers, signature, authorization};
  return out;
}

}  // namespace tarnix
