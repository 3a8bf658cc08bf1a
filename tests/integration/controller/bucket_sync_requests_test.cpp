// The program's own sync run (the one the controller makes) against the S3
// test server through a proxy that counts the requests under way at once:
// the run stores several objects at a time, and stores every one.
#include <gtest/gtest.h>

#include "controller_fixture.hpp"
#include "core/relay/change_envelope.hpp"
#include "desktop/controller/bucket_sync.hpp"
#include "desktop/controller/sync_cursor_writeback.hpp"
#include "sync_fixture.hpp"
#include "tests/support/loopback_proxy.hpp"
#include "tests/support/s3rver_process.hpp"

namespace tarnix::desktop::testing {
namespace {

using namespace std::chrono_literals;

TEST(BucketSyncRequests, APushStoresSeveralChangeRecordsAtOnce) {
  auto s3 = testing_support::S3rverProcess::start(TARNIX_NODE, TARNIX_SOURCE_DIR, {"notebook"});
  ASSERT_TRUE(s3) << "the S3 test server did not start";
  // Each record's store waits until another is under way too, or 2 s: a run
  // that stores one at a time never has two.
  testing_support::LoopbackProxy proxy(s3->port(), 0ms,
                                       {[](std::string_view method, std::string_view target) {
                                          return method == "PUT" &&
                                                 target.find("/changes/") != std::string_view::npos;
                                        },
                                        2000ms});

  auto vault = make_vault(state_json(notebook({})));
  auto secrets = std::make_shared<MemorySecrets>();
  secrets->store_secret(vault.document.id, "S3RVER");
  S3SyncConfig config;
  config.endpoint = proxy.base_url();
  config.region = "us-east-1";
  config.bucket = "notebook";
  config.prefix = "requests";
  config.path_style = true;
  config.access_key_id = "S3RVER";

  auto run = [&] {
    return run_bucket_sync(BucketSyncInput{Wire{vault.document.id, config, std::nullopt},
                                           vault.document,
                                           vault.key,
                                           secrets,
                                           false,
                                           std::nullopt,
                                           nullptr,
                                           std::nullopt,
                                           {}});
  };
  // The first run stores the checkpoint; then twelve new notes are pushed.
  auto first = run();
  ASSERT_EQ(first.status_text, kPushedText);
  ASSERT_TRUE(first.cursor);
  std::vector<Note> notes;
  for (int i = 0; i < 12; ++i)
    notes.push_back(make_note("n" + std::to_string(i), "Note " + std::to_string(i)));
  NotebookState state = notebook(notes);
  state.sync = first.cursor;
  const auto file =
      std::filesystem::temp_directory_path() / ("tarnix-requests-" + std::to_string(::getpid()));
  auto written = seal_notebook_into(state, vault.document, vault.key, file, kVaultFileLimit);
  std::filesystem::remove(file);
  ASSERT_TRUE(written) << written.error();
  vault.document = *written;

  auto outcome = run();
  EXPECT_EQ(outcome.status_text, kPushedText);
  EXPECT_GT(proxy.most_held_in_flight(), 1u);
  std::size_t records = 0;
  for (const auto& object : outcome.stored_objects)
    records += change_id_from_object_name(object.name) ? 1 : 0;
  EXPECT_EQ(records, notes.size());
  ASSERT_TRUE(outcome.cursor);
  EXPECT_EQ(outcome.cursor->notes.size(), notes.size());
}

}  // namespace
}  // namespace tarnix::desktop::testing
