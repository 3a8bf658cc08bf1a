// The bucket client against the S3-compatible test server (real signatures).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "core/s3/bucket_usage.hpp"
#include "core/s3/key_layout.hpp"
#include "tests/integration/net/relay_process.hpp"
#include "tests/integration/s3/s3_fixture.hpp"
#include "tests/support/s3rver_process.hpp"

namespace tarnix {
namespace {

using namespace testing_support;

// Builds a record name from a number: 64 hexadecimal digits padded with zeros, a dot and the
// extension. For 7 and "tarnixblob" that is 63 zeros, then 7.tarnixblob. The buffer's 65
// characters are the 64 digits and the terminating zero. The padding makes names sort by number,
// which the listing test relies on when it expects name 0 first.
std::string hash_name(int i, std::string_view extension) {
  char digits[65];
  std::snprintf(digits, sizeof digits, "%064x", i);
  return std::string(digits) + "." + std::string(extension);
}

// One server process serves the whole suite, so objects put by one test are still there for the
// next. Tests that share the bucket "vaults" keep apart through different prefixes. SetUpTestSuite
// stores the result of the start even when it is empty; SetUp then fails each test with a message
// before its body could dereference it.
class S3rverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new std::optional<S3rverProcess>(
        S3rverProcess::start(TARNIX_NODE, TARNIX_SOURCE_DIR, {"vaults", "listing", "empty"}));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(*server_) << "the S3 test server did not start"; }

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string((*server_)->port()); }
  std::shared_ptr<S3Client> client(const std::string& bucket, const std::string& prefix,
                                   std::string_view secret = "S3RVER", S3WallClock clock = {}) {
    S3SyncConfig settings = local_settings(endpoint(), bucket);
    settings.prefix = prefix;
    return make_client(settings, secret, transport_, std::move(clock));
  }

  static std::optional<S3rverProcess>* server_;
  std::shared_ptr<S3Transport> transport_ = platform::make_s3_http_agent();
};

std::optional<S3rverProcess>* S3rverTest::server_ = nullptr;

TEST_F(S3rverTest, PutHeadGetAndRanges) {
  auto c = client("vaults", "objects");
  EXPECT_FALSE(c->head_checkpoint_object().value());
  const auto stored = c->put_sync_object("Checkpoint.tarnixvault", bytes_of("checkpoint bytes"));
  ASSERT_TRUE(stored) << core_error_text(stored.error());
  EXPECT_TRUE(stored->created);
  EXPECT_TRUE(stored->etag);
  EXPECT_TRUE(c->head_checkpoint_object().value());
  EXPECT_EQ(text_of(c->get_sync_object("Checkpoint.tarnixvault", 100).value()), "checkpoint bytes");
  const auto listed = c->list_sync_objects(SyncListScope::Checkpoint).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].size, 16);
  EXPECT_EQ(c->get_sync_object(hash_name(1, "tarnixblob"), 10).error().kind, CoreErrorKind::SyncUnavailable);

  const MediaId id = new_media_id();
  EXPECT_EQ(c->head_media_object(id).value(), std::nullopt);
  ASSERT_TRUE(c->put_media_object(id, bytes_of("0123456789")));
  EXPECT_EQ(c->head_media_object(id).value(), std::optional<std::uint64_t>(10));
  // The arguments are first byte and length, not first and last: 3 and 4 give bytes 3 to 6, and 8
  // and 2 end exactly with the object's tenth byte.
  EXPECT_EQ(text_of(c->get_media_range(id, 3, 4).value()), "3456");
  EXPECT_EQ(text_of(c->get_media_range(id, 8, 2).value()), "89");
}

TEST_F(S3rverTest, MultipartThenARangeAcrossTheBoundary) {
  auto c = client("vaults", "multipart");
  const MediaId id = new_media_id();
  const auto upload = c->create_media_upload(id);
  ASSERT_TRUE(upload) << core_error_text(upload.error());
  // S3 accepts a part under 5 MiB only as the last one, so the first part has exactly that size.
  // The capitals mark the seam: the range starts two bytes before it and must read a and A from
  // part one, B and b from part two.
  std::string first(5 * 1024 * 1024, 'a');
  first.back() = 'A';
  const std::string second = "Bbbbb";
  const auto e1 = c->upload_media_part(id, *upload, 1, bytes_of(first));
  const auto e2 = c->upload_media_part(id, *upload, 2, bytes_of(second));
  ASSERT_TRUE(e1 && e2);
  const std::vector<UploadedPart> parts = {{1, *e1, first.size()}, {2, *e2, second.size()}};
  const auto done = c->complete_media_upload(id, *upload, parts);
  ASSERT_TRUE(done) << core_error_text(done.error());
  EXPECT_EQ(c->head_media_object(id).value(), std::optional<std::uint64_t>(first.size() + second.size()));
  EXPECT_EQ(text_of(c->get_media_range(id, first.size() - 2, 4).value()), "aABb");
}

TEST_F(S3rverTest, ListingsOverMoreThanAThousandObjects) {
  auto c = client("listing", " /team/notes/ ");
  // An S3 listing page holds at most 1,000 keys, so 1,003 changes force the client to continue
  // onto a second page.
  constexpr int kChanges = 1003;
  for (int i = 0; i < kChanges; ++i)
    ASSERT_TRUE(c->put_sync_object(hash_name(i, "tarnixchange"), bytes_of("ch")));
  ASSERT_TRUE(c->put_sync_object(hash_name(7, "tarnixblob"), bytes_of("blob!")));
  ASSERT_TRUE(c->put_sync_object("Checkpoint.tarnixvault", bytes_of("cp")));
  const MediaId media = new_media_id();
  ASSERT_TRUE(c->put_media_object(media, bytes_of("media")));

  const auto changes = c->list_sync_objects(SyncListScope::Changes);
  ASSERT_TRUE(changes) << core_error_text(changes.error());
  ASSERT_EQ(changes->size(), static_cast<std::size_t>(kChanges));
  EXPECT_EQ((*changes)[0].name, hash_name(0, "tarnixchange"));
  EXPECT_TRUE((*changes)[0].etag);
  EXPECT_TRUE((*changes)[0].last_modified_ms);

  const auto all = c->list_sync_objects(SyncListScope::All).value();
  // The 3 beyond the changes are the blob, the checkpoint and the media object. Usage counts the
  // media object as a blob, hence 2 blobs of 5 + 5 bytes, while the changes add up to 1,003 times
  // 2 bytes. The 1000 passed in comes back as the soft quota and does not cap the measuring,
  // although the objects exceed it.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kChanges) + 3);
  const auto usage = c->measure_bucket_usage(1000).value();
  EXPECT_EQ(usage.change_count, kChanges);
  EXPECT_EQ(usage.changes_bytes, 2 * kChanges);
  EXPECT_EQ(usage.checkpoint_bytes, 2);
  EXPECT_EQ(usage.blob_count, 2);
  EXPECT_EQ(usage.blobs_bytes, 10);
  EXPECT_EQ(usage.soft_quota_bytes, 1000);

  // Discovery: this vault and another one under the same prefix, once each.
  S3SyncConfig other_settings = c->settings();
  const json::VaultId other = *json::VaultId::parse("11111111-2222-3333-4444-555555555555");
  // The copied settings keep bucket and prefix, so the two clients differ in the vault id alone.
  // The first vault holds over a thousand objects and must still be reported as a single id.
  S3Client other_client(other_settings, SecureString("S3RVER"), transport_, other);
  ASSERT_TRUE(other_client.put_sync_object("Checkpoint.tarnixvault", bytes_of("x")));
  const auto ids = list_bucket_vault_ids(c->settings(), SecureString("S3RVER"), transport_).value();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(std::find(ids.begin(), ids.end(), test_vault_id()), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), other), ids.end());

  EXPECT_TRUE(check_bucket_access(*c));
  EXPECT_TRUE(check_bucket_access(*client("empty", "")));
}

TEST_F(S3rverTest, ErrorTexts) {
  // The server computes the signature from its own secret, so a wrong one is found only there and
  // comes back as an error code.
  const auto wrong = check_bucket_access(*client("vaults", "", "not-the-secret"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(
      core_error_text(wrong.error()),
      "Access denied by S3 / R2 (SignatureDoesNotMatch). Check your access keys and bucket permissions.");

  const auto missing = check_bucket_access(*client("no-such-bucket", ""));
  ASSERT_FALSE(missing);
  EXPECT_EQ(core_error_text(missing.error()),
            "Bucket or object not found on S3 / R2. Check the bucket name and endpoint.");
}

TEST_F(S3rverTest, RegionAutoIsAccepted) {
  S3SyncConfig settings = local_settings(endpoint(), "vaults");
  settings.prefix = "auto-region";
  settings.region = "auto";
  S3Client c(settings, SecureString("S3RVER"), transport_, test_vault_id());
  ASSERT_TRUE(c.put_sync_object(hash_name(3, "tarnixblob"), bytes_of("b")));
  EXPECT_EQ(text_of(c.get_sync_object(hash_name(3, "tarnixblob"), 10).value()), "b");
}

class S3rverTlsTest : public ::testing::Test {};

// Three clients meet one TLS server with one thing changed at a time: the first trusts the test CA
// and uses the certificate's name, the second has the same settings but the system's trust store,
// the third trusts the CA but connects by address. The last two fail while the connection is set
// up, before any S3 answer, so the kind is Network.
TEST_F(S3rverTlsTest, TrustAndHostNameAreChecked) {
  const auto pki = test::make_test_pki();
  ASSERT_TRUE(pki);
  auto server = S3rverProcess::start(TARNIX_NODE, TARNIX_SOURCE_DIR, {"secure"},
                                     S3rverProcess::Tls{pki->server_key.string(), pki->server_cert.string()});
  ASSERT_TRUE(server);
  const std::string port = std::to_string(server->port());
  platform::HttpAgentOptions trusting;
  trusting.ca_file = pki->ca_cert.string();
  auto trusted = std::make_shared<platform::HttpS3Transport>(trusting);

  S3Client good(local_settings("https://localhost:" + port, "secure"), SecureString("S3RVER"), trusted,
                test_vault_id());
  const auto ok = check_bucket_access(good);
  EXPECT_TRUE(ok) << (ok ? "" : core_error_text(ok.error()));

  // The system store does not know the test CA.
  S3Client untrusted(good.settings(), SecureString("S3RVER"), platform::make_s3_http_agent(),
                     test_vault_id());
  const auto refused = check_bucket_access(untrusted);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, CoreErrorKind::Network);

  // The certificate names localhost, not 127.0.0.1.
  S3Client wrong_host(local_settings("https://127.0.0.1:" + port, "secure"), SecureString("S3RVER"), trusted,
                      test_vault_id());
  const auto mismatch = check_bucket_access(wrong_host);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind, CoreErrorKind::Network);
  std::filesystem::remove_all(pki->dir);
}

}  // namespace
}  // namespace tarnix
