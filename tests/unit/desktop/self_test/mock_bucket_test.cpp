// The self-test's in-memory bucket: its edge cases, request by request.
#include "desktop/self_test/mock_bucket.hpp"

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

namespace tarnix::desktop {
namespace {

// Sends hand-built requests through `answer_mock_s3_request` and compares status, headers and body
// with the expected ones. `request` fills in the signing headers, `send` unwraps the answer, `put`
// stores an object by the same route and `text` makes the body comparable. Each test builds its
// own bucket, so objects, page size and switches don't carry over to the next. A url given to
// `request` must be a valid absolute URI, because the parse result is dereferenced at once.
S3Request request(std::string method, std::string_view url, S3HeaderMap extra = {}, std::string body = {}) {
  S3Request r;
  r.method = std::move(method);
  r.url = boost::urls::url(*boost::urls::parse_uri(url));
  r.headers = {{"Authorization", "AWS4-HMAC-SHA256 Credential=QXRW_FAKE/x"},
               {"x-amz-date", "20260102T000000Z"},
               {"x-amz-content-sha256", "UNSIGNED"}};
  // Written after the defaults, so an extra header can replace one of them, as the test with
  // another Authorization scheme does.
  for (auto& [name, value] : extra) r.headers[name] = value;
  r.body.assign(body.begin(), body.end());
  return r;
}

std::string text(const S3Response& response) {
  return std::string(response.body.begin(), response.body.end());
}

// Path-style address: the bucket name is the first path segment, and the final slash lets a test
// append a key or a query directly.
constexpr std::string_view kBase = "https://acct.r2.bucket-host.test/my-bucket/";

// A function that returns a value can't use ASSERT, so a refused request is recorded as a failure
// and yields an empty response, on which the caller's checks still run.
S3Response send(MockBucket& bucket, const S3Request& r) {
  auto answer = answer_mock_s3_request(bucket, r);
  EXPECT_TRUE(answer.has_value());
  return answer ? *answer : S3Response{};
}

// The key goes into the url as written, so the caller must percent-encode it where needed.
void put(MockBucket& bucket, std::string_view key, std::string body = "x") {
  EXPECT_EQ(send(bucket, request("PUT", std::string(kBase) + std::string(key), {}, std::move(body))).status,
            200);
}

TEST(MockBucket, PagesAListingWithContinuationTokens) {
  MockBucket bucket;
  for (auto key : {"p/a", "p/b", "p/c", "q/z"}) put(bucket, key, "12345");
  // Three keys match `p/`, so size 1 gives three pages. The token is the number of matches to
  // skip: the first page hands out 1, and token 2 skips `p/a` and `p/b`, leaving `p/c` as the last
  // page with no further token.
  bucket.set_page_size(1);
  // Here the prefix is sent as `p%2F`, below as `p/`; both must select the same keys.
  EXPECT_EQ(
      text(send(bucket, request("GET", std::string(kBase) + "?list-type=2&prefix=p%2F"))),
      "<ListBucketResult><IsTruncated>true</IsTruncated><NextContinuationToken>1</NextContinuationToken>"
      "<Contents><Key>p/a</Key><Size>5</Size></Contents></ListBucketResult>");
  EXPECT_EQ(
      text(send(bucket, request("GET", std::string(kBase) + "?list-type=2&prefix=p/&continuation-token=2"))),
      "<ListBucketResult><IsTruncated>false</IsTruncated>"
      "<Contents><Key>p/c</Key><Size>5</Size></Contents></ListBucketResult>");
  bucket.set_page_size(0);  // behaves as 1
  EXPECT_NE(text(send(bucket, request("GET", std::string(kBase) + "?list-type=2&prefix=p/")))
                .find("<NextContinuationToken>1<"),
            std::string::npos);
  // A token past the end gives an empty page, never a crash.
  EXPECT_EQ(
      text(send(bucket, request("GET", std::string(kBase) + "?list-type=2&prefix=p/&continuation-token=99"))),
      "<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>");
}

TEST(MockBucket, ADelimiterListingGivesEachSubFolderOnceAndNoContents) {
  MockBucket bucket;
  // `root/a/1` and `root/a/2` fold into one folder. `root/top` has no slash after the prefix, so
  // it gives no folder, and `other/c/1` lies outside the prefix.
  for (auto key : {"root/a/1", "root/a/2", "root/b/1", "root/top", "other/c/1"}) put(bucket, key);
  // If the page size counted here, the second folder would be cut off and the listing marked as
  // truncated.
  bucket.set_page_size(1);  // ignored
  EXPECT_EQ(
      text(send(bucket, request("GET", std::string(kBase) + "?list-type=2&prefix=root/&delimiter=%2F"))),
      "<ListBucketResult><IsTruncated>false</IsTruncated>"
      "<CommonPrefixes><Prefix>root/a/</Prefix></CommonPrefixes>"
      "<CommonPrefixes><Prefix>root/b/</Prefix></CommonPrefixes></ListBucketResult>");
}

TEST(MockBucket, KeysAreEscapedInListings) {
  MockBucket bucket;
  // The path decodes to `a&b<c>`. The key is stored in that form and escaped again only when the
  // listing is written.
  put(bucket, "a%26b%3Cc%3E");
  EXPECT_EQ(text(send(bucket, request("GET", std::string(kBase) + "?list-type=2"))),
            "<ListBucketResult><IsTruncated>false</IsTruncated>"
            "<Contents><Key>a&amp;b&lt;c&gt;</Key><Size>1</Size></Contents></ListBucketResult>");
}

TEST(MockBucket, ConditionalCreatesAndTheUnsupportedSwitch) {
  MockBucket bucket;
  const S3HeaderMap create{{"If-None-Match", "*"}};
  auto first = send(bucket, request("PUT", std::string(kBase) + "k", create, "one"));
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.headers, (S3HeaderMap{{"ETag", "\"self-test-etag\""}}));
  // The key exists by now, so the conditional create fails and "two" is not stored: the later GET
  // still returns "one".
  EXPECT_EQ(send(bucket, request("PUT", std::string(kBase) + "k", create, "two")).status, 412);
  bucket.set_no_conditional_writes(true);
  // The switch refuses the condition itself, although `new` doesn't exist yet. The plain PUT that
  // follows goes through.
  EXPECT_EQ(send(bucket, request("PUT", std::string(kBase) + "new", create)).status, 501);
  EXPECT_EQ(send(bucket, request("PUT", std::string(kBase) + "new", {}, "plain")).status, 200);
  auto got = send(bucket, request("GET", std::string(kBase) + "k"));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(text(got), "one");
  auto head = send(bucket, request("HEAD", std::string(kBase) + "new"));
  // HEAD reports the 5 bytes of "plain" but sends no body.
  EXPECT_EQ(head.headers, (S3HeaderMap{{"Content-Length", "5"}}));
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(send(bucket, request("GET", std::string(kBase) + "missing")).status, 404);
  EXPECT_EQ(send(bucket, request("HEAD", std::string(kBase) + "missing")).status, 404);
  // `k` exists, so the 400 is about the method and not about the key.
  EXPECT_EQ(send(bucket, request("DELETE", std::string(kBase) + "k")).status, 400);
}

// A range read gets the bytes asked for, as from a real bucket: the client
// takes no more than its range from any answer.
TEST(MockBucket, ARangeIsAnsweredWithItsBytes) {
  MockBucket bucket;
  put(bucket, "clip", "0123456789");
  struct Row {
    const char* range;
    unsigned status;
    std::string body;
  };
  // The object has offsets 0 to 9 and both ends of a range are inclusive. 2-4 gives three bytes,
  // 8-20 is cut at offset 9, and 10-12 starts past the end and gets 416. A reversed or open-ended
  // range is ignored, and the whole object comes back with 200.
  const Row rows[] = {{"bytes=2-4", 206, "234"},  {"bytes=8-20", 206, "89"}, {"bytes=10-12", 416, ""},
                      {"bytes=4-2", 200, "0123456789"}, {"bytes=3-", 200, "0123456789"}};
  for (const Row& row : rows) {
    const S3Response answer = send(bucket, request("GET", std::string(kBase) + "clip", {{"Range", row.range}}));
    EXPECT_EQ(answer.status, row.status) << row.range;
    EXPECT_EQ(text(answer), row.body) << row.range;
  }
}

TEST(MockBucket, EveryRequestNeedsTheSigV4Headers) {
  MockBucket bucket;
  for (auto missing : {"Authorization", "x-amz-date", "x-amz-content-sha256"}) {
    // `k` is never stored, yet the outcome is an error and not a 404, so the headers are checked
    // before the lookup. The second url shows the same for listings.
    for (auto url : {std::string(kBase) + "k", std::string(kBase) + "?list-type=2"}) {
      S3Request r = request("GET", url);
      r.headers.erase(missing);
      auto answer = answer_mock_s3_request(bucket, r);
      ASSERT_FALSE(answer.has_value()) << missing;
      EXPECT_EQ(answer.error().kind, CoreErrorKind::Other);
      EXPECT_EQ(answer.error().text, kMissingSigV4Headers);
    }
  }
  // The scheme name is one digit short: a header that is present but names another scheme is
  // refused too.
  S3Request other_scheme = request("GET", std::string(kBase) + "k", {{"Authorization", "AWS4-HMAC-SHA25 x"}});
  EXPECT_FALSE(answer_mock_s3_request(bucket, other_scheme).has_value());
}

TEST(MockBucket, AVirtualHostedPathIsUsedWhole) {
  MockBucket bucket;
  put(bucket, "doc");
  // The bucket name is in the host here, so no path segment is removed and the key keeps its
  // slash: `/doc` is a different object from `doc`.
  EXPECT_EQ(send(bucket, request("GET", "https://my-bucket.acct.r2.bucket-host.test/doc")).status, 404);
  EXPECT_TRUE(bucket.objects()->contains("doc"));
  EXPECT_EQ(send(bucket, request("PUT", "https://my-bucket.acct.r2.bucket-host.test/doc", {}, "v")).status,
            200);
  EXPECT_TRUE(bucket.objects()->contains("/doc"));
}

TEST(MockBucket, SelfTestSettings) {
  const S3SyncConfig config = make_self_test_s3_config();
  EXPECT_TRUE(config.endpoint.starts_with("https://"));
  EXPECT_EQ(config.region, "auto");
  EXPECT_EQ(config.bucket, "my-bucket");
  EXPECT_EQ(config.prefix, "notes-root");
  // Path-style addressing puts the bucket name in the path, the form that `kBase` uses too.
  EXPECT_TRUE(config.path_style);
  EXPECT_EQ(config.access_key_id, "QXRW_FAKE");
  // Ten billion is more than 32 bits can hold, so the field must be wider than that.
  EXPECT_EQ(config.soft_quota_bytes, 10'000'000'000);
  EXPECT_FALSE(config.notify_url.has_value());
}

}  // namespace
}  // namespace tarnix::desktop
