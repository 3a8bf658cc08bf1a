// The bucket secret is used for every request; no copy of it may outlive a
// request in freed memory or show in any text. The watch counts freed blocks
// that still hold the secret; the secret reaches memory only through zeroing
// storage, built character by character.
#include <gtest/gtest.h>

#include <string>

#include "core/s3/s3_client.hpp"
#include "core/s3/s3_executor.hpp"
#include "core/s3/sigv4.hpp"
#include "tests/support/freed_memory_watch.hpp"
#include "tests/unit/core/s3/fake_transport.hpp"

namespace tarnix {
namespace {

using testing_support::unwiped_blocks;
using testing_support::xml_answer;

// The literal sits in static storage, which is never freed, so it does not add to the count
// itself.
constexpr std::string_view kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYZQSECRETMARK";

SecureString built_secret() {
  SecureString secret;
  for (char c : kSecret) secret.storage().push_back(c);
  return secret;
}

S3SyncConfig settings() {
  S3SyncConfig config;
  config.endpoint = "https://s3.example.com";
  config.bucket = "bkt";
  config.access_key_id = "AKID";
  return config;
}

// Control for the test below: a plain string this long keeps its characters on the heap and frees
// them unwiped, so the watch must report it. Without this, a count of zero would prove nothing.
TEST(S3Secret, WatchSeesAPlainCopy) {
  const int found = unwiped_blocks(kSecret, [] {
    const SecureString secret = built_secret();
    auto copy = std::make_unique<std::string>(secret.view());
    copy.reset();
  });
  EXPECT_GE(found, 1);
}

TEST(S3Secret, NoCopyOutlivesARequest) {
  auto transport = std::make_shared<testing_support::FakeTransport>();
  std::vector<S3Request> sent;
  // An ASSERT that fails in here leaves only the lambda; sent then stays empty and the size check
  // after it fails too.
  const int found = unwiped_blocks(kSecret, [&] {
    auto client = std::make_unique<S3Client>(settings(), built_secret(), transport,
                                             *json::VaultId::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
    // The transport hands out answers from the front, so their order must match the calls below:
    // list, head, put. The 403 takes the client through its error path.
    transport->answers.push_back(xml_answer(200, "<ListBucketResult/>"));
    transport->answers.push_back(xml_answer(403, "<Error><Code>SignatureDoesNotMatch</Code></Error>"));
    transport->answers.push_back(xml_answer(201, ""));
    ASSERT_TRUE(client->list_sync_objects(SyncListScope::All));
    const auto denied = client->head_checkpoint_object();
    ASSERT_FALSE(denied);
    EXPECT_EQ(core_error_text(denied.error()).find(kSecret), std::string::npos);
    ASSERT_TRUE(client->put_sync_object("Checkpoint.tarnixvault", std::vector<std::uint8_t>{1, 2, 3}));
    // Signing is also run directly, with credentials that are destroyed inside the watched block.
    const S3Credentials credentials{"AKID", built_secret()};
    (void)sign_s3_request_v4("GET", transport->sent.back().url, "r", "s3", credentials, {}, {},
                             std::chrono::system_clock::now());
    // The requests are copied out for the checks below. The originals and the client are then
    // released while the watch still runs, so that their blocks are counted.
    sent = transport->sent;
    transport->sent.clear();
    client.reset();
  });
  EXPECT_EQ(found, 0);
  ASSERT_EQ(sent.size(), 3u);
  for (const S3Request& request : sent) {
    EXPECT_EQ(std::string(request.url.buffer()).find(kSecret), std::string::npos);
    for (const auto& [name, value] : request.headers) EXPECT_EQ(value.find(kSecret), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace tarnix
