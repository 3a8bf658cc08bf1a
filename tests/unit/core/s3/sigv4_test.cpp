#include "core/s3/sigv4.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "core/s3/s3_url.hpp"
#include "core/s3/sigv4_key.hpp"
#include "core/util/crypto.hpp"
#include "core/util/hex.hpp"

namespace tarnix {
namespace {

using namespace std::chrono;

system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

S3Credentials credentials(std::string_view id, std::string_view secret) {
  return {std::string(id), SecureString(secret)};
}

TEST(SigV4, PublishedS3GetObjectExample) {
  const auto url = parse_web_url("https://examplebucket.s3.amazonaws.com/test.txt");
  ASSERT_TRUE(url);
  SigV4Trace trace;
  const S3HeaderMap signed_headers =
      sign_s3_request_v4("GET", *url, "us-east-1", "s3",
                         credentials("AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"),
                         {{"Range", "bytes=0-9"}}, {}, utc(2013, 5, 24, 0, 0, 0), &trace);
  EXPECT_EQ(signed_headers.at("Authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  EXPECT_EQ(signed_headers.at("Host"), "examplebucket.s3.amazonaws.com");
  EXPECT_EQ(signed_headers.at("x-amz-date"), "20130524T000000Z");
  EXPECT_EQ(signed_headers.at("x-amz-content-sha256"), kEmptyPayloadSha256);
  EXPECT_EQ(signed_headers.at("Range"), "bytes=0-9");
  EXPECT_EQ(signed_headers.size(), 5u);
}

TEST(SigV4, TestSuiteGetVanillaInnerSteps) {
  // The suite's request signs only host and x-amz-date; with a signed payload
  // the canonical request also carries x-amz-content-sha256, so the inner
  // steps are recomputed here from the suite's canonical request.
  const auto url = parse_web_url("https://example.amazonaws.com/");
  ASSERT_TRUE(url);
  const std::string canonical =
      "GET\n/\n\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n" +
      std::string(kEmptyPayloadSha256);
  const auto bytes = [](std::string_view s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  EXPECT_EQ(to_hex(crypto::sha256(bytes(canonical))),
            "bb579772317eb040ac9ed261061d46c1f17a8133879d6129b6e1c25292927e63");
  // The same key chain the signer uses, over the suite's string to sign.
  const std::string secret = "AWS4wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
  auto key = crypto::hmac_sha256(bytes(secret), bytes("20150830"));
  for (std::string_view step : {"us-east-1", "service", "aws4_request"})
    key = crypto::hmac_sha256(key, bytes(step));
  const std::string to_sign =
      "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n"
      "bb579772317eb040ac9ed261061d46c1f17a8133879d6129b6e1c25292927e63";
  EXPECT_EQ(to_hex(crypto::hmac_sha256(key, bytes(to_sign))),
            "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");

  // And the signer itself reproduces that string to sign and signature when
  // given the same canonical request: check its pieces.
  SigV4Trace trace;
  sign_s3_request_v4("GET", *url, "us-east-1", "service",
                     credentials("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"), {}, {},
                     utc(2015, 8, 30, 12, 36, 0), &trace);
  EXPECT_EQ(trace.canonical_request,
            "GET\n/\n\nhost:example.amazonaws.com\nx-amz-content-sha256:" + std::string(kEmptyPayloadSha256) +
                "\nx-amz-date:20150830T123600Z\n\nhost;x-amz-content-sha256;x-amz-date\n" +
                std::string(kEmptyPayloadSha256));
  EXPECT_TRUE(trace.string_to_sign.starts_with(
      "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n"));
  const std::string expected_tail = to_hex(crypto::sha256(bytes(trace.canonical_request)));
  EXPECT_TRUE(trace.string_to_sign.ends_with(expected_tail));
  EXPECT_EQ(trace.signature, to_hex(crypto::hmac_sha256(key, bytes(trace.string_to_sign))));
}

TEST(SigV4, HeaderCanonicalisation) {
  const auto url = parse_web_url("http://127.0.0.1:9000/b/k");
  ASSERT_TRUE(url);
  SigV4Trace trace;
  const S3HeaderMap in = {{"Content-Type", "  text/plain \t "}, {"X-Meta", "a  \t b"}, {"x-amz-date", "old"}};
  const std::vector<std::uint8_t> body = {'h', 'i'};
  const S3HeaderMap out = sign_s3_request_v4("put", *url, "r", "s3", credentials("id", "secret"), in, body,
                                             utc(2020, 1, 2, 3, 4, 5), &trace);
  EXPECT_NE(trace.canonical_request.find("content-type:text/plain\n"), std::string::npos);
  EXPECT_NE(trace.canonical_request.find("x-meta:a b\n"), std::string::npos);
  EXPECT_NE(trace.canonical_request.find("x-amz-date:20200102T030405Z\n"), std::string::npos);
  EXPECT_NE(trace.canonical_request.find("host:127.0.0.1:9000\n"), std::string::npos);
  EXPECT_TRUE(trace.canonical_request.starts_with("PUT\n/b/k\n\n"));
  EXPECT_EQ(trace.signed_headers, "content-type;host;x-amz-content-sha256;x-amz-date;x-meta");
  EXPECT_EQ(out.at("Content-Type"), "  text/plain \t ");  // sent unchanged
  EXPECT_EQ(out.at("x-amz-date"), "20200102T030405Z");
  EXPECT_EQ(out.at("x-amz-content-sha256"), to_hex(crypto::sha256(body)));
  EXPECT_EQ(out.at("Host"), "127.0.0.1:9000");
}

TEST(SigV4, DefaultPortsAreNotSigned) {
  for (const char* text : {"https://h.example:443/", "http://H.Example:80/", "https://h.example/"}) {
    const auto url = parse_web_url(text);
    ASSERT_TRUE(url) << text;
    const S3HeaderMap out =
        sign_s3_request_v4("GET", *url, "r", "s3", credentials("a", "b"), {}, {}, utc(2020, 1, 1, 0, 0, 0));
    EXPECT_EQ(out.at("Host"), "h.example") << text;
  }
}

TEST(SigV4, CanonicalUriAndQuery) {
  struct Row {
    const char* url;
    const char* uri;
    const char* query;
  };
  const Row rows[] = {
      {"https://h/a%20b/", "/a%20b/", ""},
      {"https://h/a%2Fb", "/a/b", ""},
      {"https://h//x//", "//x//", ""},
      {"https://h/?b=2&a=1&&a=0&", "/", "a=0&a=1&b=2"},
      {"https://h/?flag&x=a+b&y=%25zz&z=%2f", "/", "flag=&x=a%2Bb&y=%25zz&z=%2F"},
      {"https://h/?", "/", ""},
  };
  for (const Row& row : rows) {
    const auto url = parse_web_url(row.url);
    ASSERT_TRUE(url) << row.url;
    SigV4Trace trace;
    sign_s3_request_v4("GET", *url, "r", "s3", credentials("a", "b"), {}, {}, utc(2020, 1, 1, 0, 0, 0),
                       &trace);
    const std::string expected_start = "GET\n" + std::string(row.uri) + "\n" + row.query + "\n";
    EXPECT_TRUE(trace.canonical_request.starts_with(expected_start)) << row.url << "\n"
                                                                     << trace.canonical_request;
  }
}

TEST(SigV4, UriEncoding) {
  EXPECT_EQ(aws_uri_encode("a b/c~-._%+\xC3\xA9", false), "a%20b/c~-._%25%2B%C3%A9");
  EXPECT_EQ(aws_uri_encode("a/b", true), "a%2Fb");
  EXPECT_EQ(percent_decode_text("a%41%4a%zz%4"), "aAJ%zz%4");
  EXPECT_EQ(percent_decode_text("%FF+"), "\xEF\xBF\xBD+");
  EXPECT_EQ(percent_decode_text("%E2%82"), "\xEF\xBF\xBD");
}

}  // namespace
// A signing key kept for reuse signs as a fresh derivation would: the next
// day, another region, service or secret each take a key of their own.
TEST(SigV4, KeptSigningKeySignsAsADerivedOne) {
  struct Row {
    const char* secret;
    system_clock::time_point time;
    const char* region;
    const char* service;
  };
  const Row rows[] = {
      {"secret", utc(2020, 1, 1, 0, 0, 0), "r", "s3"},
      {"secret", utc(2020, 1, 1, 23, 59, 59), "r", "s3"},  // the same day: the kept key
      {"secret", utc(2020, 1, 2, 0, 0, 0), "r", "s3"},     // the next day
      {"secret", utc(2020, 1, 1, 12, 0, 0), "r", "s3"},    // back to the first day
      {"secret", utc(2020, 1, 1, 12, 0, 0), "r2", "s3"},
      {"secret", utc(2020, 1, 1, 12, 0, 0), "r2", "other"},
      {"secret2", utc(2020, 1, 1, 12, 0, 0), "r2", "other"},
      {"secret", utc(2020, 1, 1, 12, 0, 0), "r2", "other"},
  };
  const auto url = parse_web_url("https://h.example/bkt/key");
  ASSERT_TRUE(url);
  const std::vector<std::uint8_t> body{1, 2, 3};
  SigV4KeyCache keys;
  for (const Row& row : rows) {
    const S3HeaderMap fresh = sign_s3_request_v4("PUT", *url, row.region, row.service,
                                                 credentials("id", row.secret), {}, body, row.time);
    const S3HeaderMap kept =
        sign_s3_request_v4("PUT", *url, row.region, row.service, credentials("id", row.secret), {}, body,
                           row.time, nullptr, &keys);
    EXPECT_EQ(kept, fresh) << row.secret << " " << fresh.at("x-amz-date") << " " << row.region << " "
                           << row.service;
  }
}

}  // namespace tarnix
