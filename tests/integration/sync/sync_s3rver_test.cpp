// Two devices syncing one vault through the S3-compatible test server, with
// real signatures: the first device uploads the checkpoint, the second adopts
// it, both edit, an attachment travels and a deletion reaches the other side.
// (The server has no conditional writes; concurrency is tested in memory.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>

#include "core/s3/s3_client.hpp"
#include "core/sync/object_id.hpp"
#include "core/sync/recording_sync_store.hpp"
#include "core/sync/sync_runner.hpp"
#include "platform/net/http_s3_transport.hpp"
#include "tests/support/s3rver_process.hpp"
#include "tests/unit/core/sync/engine_fixture.hpp"

namespace tarnix {
namespace {

using namespace sync_test;

constexpr std::string_view kGif = "data:image/gif;base64,R0lGODlhAQABAAAAACw=";

class SyncOverS3rver : public ::testing::Test {
 protected:
  void SetUp() override {
    server = testing_support::S3rverProcess::start(TARNIX_NODE, TARNIX_SOURCE_DIR, {"notebook"});
    ASSERT_TRUE(server) << "the S3 test server did not start";
    S3SyncConfig settings;
    settings.endpoint = "http://127.0.0.1:" + std::to_string(server->port());
    settings.bucket = "notebook";
    settings.prefix = "team";
    settings.path_style = true;
    settings.access_key_id = "S3RVER";
    client = std::make_shared<S3Client>(settings, SecureString("S3RVER"), platform::make_s3_http_agent(),
                                        test_vault_id());
  }

  // One run through a fresh recording store, as the sync run makes it.
  NotebookState run(const TempFolder& cache, const NotebookState& state,
                    std::vector<WrittenObject>* written = nullptr) {
    auto recording = std::make_shared<RecordingSyncStore>(client);
    const auto result = sync_run(make_context(recording, cache.path()), state);
    EXPECT_TRUE(result) << (result ? "" : core_error_text(result.error()));
    if (written) *written = recording->take_written();
    return result.value_or(state);
  }

  std::optional<testing_support::S3rverProcess> server;
  std::shared_ptr<S3Client> client;
  TempFolder cache_a, cache_b;
};

TEST_F(SyncOverS3rver, TwoDevicesShareEditsAttachmentsAndDeletions) {
  NotebookState a =
      state_of({make_note("n1", "First", "<p>one</p>", 1, 1), make_note("n2", "Second", "two", 2, 2)});
  std::vector<WrittenObject> written;
  a = run(cache_a, a, &written);
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written[0].name, kCheckpointObjectName);
  const auto checkpoint = client->get_sync_object(kCheckpointObjectName, kCheckpointByteLimit).value();
  EXPECT_EQ(a.sync->checkpoint, sha256_hex(checkpoint));

  NotebookState b = run(cache_b, state_of({}));
  EXPECT_EQ(b.notes, a.notes);

  a.notes[0].body = "<p>one, edited on A</p><img src=\"" + std::string(kGif) + "\">";
  a.notes[0].updated = 10;
  b.notes[1].title = "Second, renamed on B";
  b.notes[1].updated = 11;
  a = run(cache_a, a);
  b = run(cache_b, b);
  a = run(cache_a, a);
  EXPECT_EQ(a.notes, b.notes);
  EXPECT_EQ(b.notes[0].body, a.notes[0].body);
  EXPECT_EQ(a.notes[1].title, "Second, renamed on B");
  // The bucket holds the attachment as a sealed blob, never in the clear.
  const auto listed = client->list_sync_objects(SyncListScope::All).value();
  std::size_t blobs = 0;
  for (const auto& o : listed) {
    blobs += is_hashed_object_name(o.name, kBlobExtension);
    if (o.name != kCheckpointObjectName) {
      const auto bytes = client->get_sync_object(o.name, kBlobObjectLimit).value();
      EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()).find("R0lGOD"),
                std::string_view::npos);
    }
  }
  EXPECT_EQ(blobs, 1u);

  b.notes.erase(b.notes.begin());
  b = run(cache_b, b);
  a = run(cache_a, a);
  ASSERT_EQ(a.notes.size(), 1u);
  EXPECT_EQ(a.notes[0].id, "n2");

  // A quiet run stores nothing.
  run(cache_a, a, &written);
  EXPECT_TRUE(written.empty());
}

// A video note, a picture, a file attachment and data URLs that do not end
// right at a quote all come back byte for byte on the other device.
TEST_F(SyncOverS3rver, NoteBodiesWithVideosAndAttachmentsRoundTripExactly) {
  const std::string pdf = "data:application/pdf;base64,JVBERi0xLjQKJcfsj6IK";
  const std::string text = "data:text/plain;base64,aGVsbG8gd29ybGQ=";
  const std::string body =
      "<p>clip</p><video data-media-id=\"0123456789abcdef0123456789abcdef\" controls></video>"
      "<img src=\"" +
      std::string(kGif) +
      "\">"
      "<a href=\"" +
      pdf +
      "\" data-attachment-name=\"doc.pdf\">doc.pdf</a>"
      "<a href=\"" +
      text +
      "#note\">with a fragment</a>"
      "<p>inline " +
      text + " text, and an unquoted <a href=" + text + ">link</a></p>";
  NotebookState a = state_of({make_note("n1", "Media", body, 1, 1)});
  a = run(cache_a, a);
  NotebookState b = run(cache_b, state_of({}));
  ASSERT_EQ(b.notes.size(), 1u);
  EXPECT_EQ(b.notes[0].body, body);

  b.notes[0].body = body + "<p>edited on B</p>";
  b.notes[0].updated = 5;
  b = run(cache_b, b);
  a = run(cache_a, a);
  EXPECT_EQ(a.notes, b.notes);
  EXPECT_EQ(a.notes[0].body, body + "<p>edited on B</p>");
}

// A device that was away while another imported 34 notes with a 3 MB picture
// each (more than one pull may expand) gets them all in a few runs, each run
// going on from the cursor the one before stored. Under the sanitizers the
// pictures and the plaintext budget are scaled down together; with
// TARNIX_FULL_PULL_BUDGET=1 in the environment the test runs at full size.
TEST_F(SyncOverS3rver, ADeviceThatWasAwayGetsManyPictureNotesInAFewRuns) {
  const bool full = std::getenv("TARNIX_FULL_PULL_BUDGET") != nullptr;
  const std::uint64_t scale = full ? 1 : 32;
  constexpr int kNotes = 34;
  const std::size_t picture_bytes = 3'000'000 / scale;
  auto picture = [&](int seed) {
    // Base64 digits of a picture of `picture_bytes` bytes, distinct per note.
    std::string digits;
    digits.reserve(picture_bytes / 3 * 4);
    std::uint32_t x = 977u * static_cast<std::uint32_t>(seed + 1);
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < picture_bytes / 3 * 4; ++i) {
      x = x * 1'664'525u + 1'013'904'223u;
      digits.push_back(kDigits[(x >> 24) % 64]);
    }
    return "<div><img src=\"data:image/jpeg;base64," + digits + "\"></div>";
  };

  NotebookState a = run(cache_a, state_of({make_note("n0", "Welcome", "<p>hi</p>", 1, 1)}));
  NotebookState b = run(cache_b, state_of({}));
  for (int i = 0; i < kNotes; ++i)
    a.notes.push_back(make_note("evernote-" + std::to_string(1000 + i), "Imported " + std::to_string(i),
                                picture(i), 100 + i, 100 + i));
  a = run(cache_a, a);

  SyncBudgets budgets;
  budgets.plaintext /= scale;
  budgets.bytes /= scale;
  int runs = 0;
  for (std::size_t left = 1; left > 0 && runs < 10; ++runs) {
    auto recording = std::make_shared<RecordingSyncStore>(client);
    SyncContext context = make_context(recording, cache_b.path());
    context.budgets = budgets;
    context.runner = make_bucket_sync_runner();
    auto base = prepare_sync_base(context, b);
    ASSERT_TRUE(base);
    auto pushed = push_local_changes(context, *base);
    ASSERT_TRUE(pushed);
    PullRemainder remainder;
    auto pulled = pull_remote_changes(context, *pushed, false, &remainder);
    ASSERT_TRUE(pulled) << core_error_text(pulled.error());
    EXPECT_GT(pulled->notes.size(), b.notes.size()) << "run " << runs << " brought nothing";
    b = std::move(*pulled);
    left = remainder.change_records;
  }
  std::cout << kNotes << " notes with a picture of " << picture_bytes << " bytes arrived in " << runs
            << " runs\n";
  EXPECT_GE(runs, 2) << "the pictures should pass one run's budget";
  EXPECT_LE(runs, 3);
  std::map<std::string, Note> got, sent;
  for (const Note& note : b.notes) got.emplace(*note.id, note);
  for (const Note& note : a.notes) sent.emplace(*note.id, note);
  EXPECT_EQ(got.size(), kNotes + 1u);
  EXPECT_TRUE(got == sent) << "the notes differ from those sent";
  // Up to date: the next run brings nothing and takes the quick return.
  const NotebookState again = run(cache_b, b);
  EXPECT_EQ(again.sync, b.sync);
}

}  // namespace
}  // namespace tarnix
