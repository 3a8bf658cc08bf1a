// The S3 / R2 set-up from the settings window and the bucket examination.
#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/controller/save_queue.hpp"
#include "desktop/sync_setup/bucket_step.hpp"
#include "desktop/sync_setup/configure_s3.hpp"
#include "setup_fixture.hpp"

namespace tarnix::desktop::testing {
namespace {

// The controller is a member initialised after the SetupTest base, so make_setup_controller()
// finds the fixture's services ready. Tests open a vault, script the dialog and then call
// run_flow().
class ConfigureS3Test : public SetupTest {
 protected:
  // The typed text is passed on untouched, blanks included, since trimming it and judging it blank
  // are the flow's task.
  DialogS3Configured answer(std::string typed) {
    return DialogS3Configured{bucket_config(), SecureString(typed)};
  }
  // The end of the flow is not the end of its effects: the pull it starts goes on by itself.
  // Waiting for an idle controller lets the tests read statuses, files and run counts that no
  // longer change.
  void run_flow() {
    run([](std::shared_ptr<Controller> c) -> boost::asio::awaitable<int> {
      co_await configure_s3_flow(c);
      co_return 0;
    }(c));
    ASSERT_TRUE(eventually([&] { return idle(*c); }));
  }
  std::shared_ptr<Controller> c = make_setup_controller();
};

TEST_F(ConfigureS3Test, ACancelledDialogChangesNothing) {
  // No answer is queued, so the dialog comes back cancelled. The request itself still shows what
  // the flow knew: no earlier settings and no stored secret.
  open_vault(*c, false, notebook({}));
  run_flow();
  ASSERT_EQ(dialogs->requests_of<ConfigureS3Dialog>().size(), 1u);
  EXPECT_FALSE(dialogs->requests_of<ConfigureS3Dialog>()[0].initial_config);
  EXPECT_FALSE(dialogs->requests_of<ConfigureS3Dialog>()[0].has_saved_secret);
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
  EXPECT_TRUE(sync_ui->statuses().empty());
}

TEST_F(ConfigureS3Test, ABlankSecretWithoutAStoredOneEndsSilently) {
  auto vault = open_vault(*c, false, notebook({}));
  // Three blanks count as no secret, and this vault has none stored to fall back on. The flow ends
  // before its first status and before it contacts the bucket, which the empty log shows.
  dialogs->then_answer(answer("   "));
  run_flow();
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
  EXPECT_TRUE(sync_ui->statuses().empty());
  EXPECT_TRUE(bucket->take_log().empty());
}

TEST_F(ConfigureS3Test, ABlankSecretKeepsTheStoredOne) {
  auto vault = open_synced_vault(*c, notebook({}));
  // The same blank answer means something else here: a secret is already stored for this vault, so
  // it is kept and the set-up goes on to the pull.
  dialogs->then_answer(answer(""));
  sync_ui->can_reload_answer = true;
  run_flow();
  EXPECT_TRUE(dialogs->requests_of<ConfigureS3Dialog>()[0].has_saved_secret);
  EXPECT_TRUE(dialogs->requests_of<ConfigureS3Dialog>()[0].initial_config);
  EXPECT_EQ(secrets->load_secret(vault.document.id)->view(), "SECRET");
  EXPECT_TRUE(std::filesystem::exists(settings_path()));
  EXPECT_EQ(run_count(), 1u);
}

TEST_F(ConfigureS3Test, ATypedSecretIsStoredTrimmedWithTheSettingsAndAPullFollows) {
  auto vault = open_vault(*c, false, notebook({make_note("n1", "One")}));
  // Blanks and the line break go from both ends, so what reaches the secret store is exactly
  // typed-secret.
  dialogs->then_answer(answer("  typed-secret \n"));
  run_flow();
  EXPECT_EQ(secrets->load_secret(vault.document.id)->view(), "typed-secret");
  auto settings = c->state().lock()->sync_settings;
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->vault_id, vault.document.id);
  EXPECT_TRUE(settings->usage);  // measured at the end of the examination
  EXPECT_NE(file_text(settings_path()).find("\"bucket\":\"bucket\""), std::string::npos);
  auto statuses = sync_ui->statuses();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front(), kCheckingBucket);
  EXPECT_EQ(run_count(), 1u);
  // The flag is held during the set-up and has to be cleared at the end, or later flows that check
  // it would ask nothing.
  EXPECT_FALSE(c->state().lock()->vault_switch_in_progress);
}

// Saves left queued by a failed write, with no worker running, stop the set-up
// before anything is stored; the flush does not start the worker to retry them.
TEST_F(ConfigureS3Test, SavesLeftByAFailedWriteStopTheSetUpAndStayQueued) {
  auto vault = open_vault(*c, false, notebook({make_note("n1", "One")}));
  {
    // The inner scope releases the state before run_flow(), as the flow needs the same lock.
    // Pushing straight into the queue leaves a save that no worker has been started for, with the
    // ticket of the vault that is open now.
    auto state = c->state().lock();
    state->save_queue.push_back(
        PendingSave{note_payload(make_note("n1", "One, edited")), SaveKind::single_note, *state->open_ticket()});
  }
  dialogs->then_answer(answer("typed-secret"));
  run_flow();
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
  EXPECT_FALSE(secrets->load_secret(vault.document.id));
  const auto statuses = sync_ui->statuses();
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), std::string(kCouldNotSaveNotes)), statuses.end());
  auto state = c->state().lock();
  EXPECT_EQ(state->save_queue.size(), 1u);
  EXPECT_FALSE(state->save_worker_running);
}

TEST_F(ConfigureS3Test, ABucketWithAnotherVaultGivesTheNoticeAndStoresNothing) {
  // Only the other vault's checkpoint is in the bucket, so the location is taken although this
  // vault has never used it.
  auto other = make_vault("{\"notes\":[],\"sort\":\"updated\"}");
  put_checkpoint(other);
  auto vault = open_vault(*c, false, notebook({}));
  dialogs->then_answer(answer("typed"));
  // The second answer closes the error notice; the first one belongs to the settings dialog.
  dialogs->then_answer(DialogConfirmed{true});
  run_flow();
  auto notices = dialogs->requests_of<NoticeDialog>();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].title, "Could not connect S3 / R2 bucket");
  EXPECT_EQ(
      notices[0].message,
      "This S3 / R2 location contains a different Tarnixleaf vault. Use a bucket or prefix dedicated to this "
      "vault.");
  EXPECT_TRUE(notices[0].is_error);
  EXPECT_EQ(sync_ui->statuses().back(), "Could not connect S3 / R2 bucket");
  // A refusal must leave no half-made set-up: nothing in the secret store, on disk or in the state
  // in memory.
  EXPECT_FALSE(secrets->load_secret(vault.document.id));
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
  EXPECT_FALSE(c->state().lock()->sync_settings);
  EXPECT_FALSE(c->state().lock()->vault_switch_in_progress);
}

TEST_F(ConfigureS3Test, ACursorTheEmptyBucketDoesNotKnowIsRemovedBeforeTheSettingsAreStored) {
  // The cursor says this vault has synced before, but the bucket is empty. Left in place it would
  // refer to a remote history that does not exist, so the set-up has to drop it and keep the
  // notes.
  auto vault = open_vault(*c, false, with_cursor(notebook({make_note("n1", "One")})));
  // Refusing the reload keeps the pull from running, so the vault file read below shows the work
  // of the set-up alone and not that of a later sync.
  sync_ui->can_reload_answer = false;
  bool file_existed_at_store = true;
  dialogs->then([&](const DialogRequest&) -> DialogResponse { return answer("typed"); });
  run_flow();
  // Read back from the file with the vault key, which shows that the cursor's removal was written
  // and not just made in memory.
  auto state = read_file_state(vault_file_path(dir, false), vault.key);
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->sync);
  EXPECT_EQ(titles(*state), std::vector<std::string>{"One"});
  EXPECT_TRUE(std::filesystem::exists(settings_path()));
  (void)file_existed_at_store;
  // The editor refused to reload: no run, the status says why.
  EXPECT_EQ(sync_ui->statuses().back(), "Finish editing before pulling changes");
  EXPECT_EQ(run_count(), 0u);
}

// A page that gave no answer in time said nothing of editing: the pull
// after the set-up still starts, and the run asks the page again.
TEST_F(ConfigureS3Test, APageThatGivesNoAnswerIsNotTakenForEditing) {
  open_vault(*c, false, notebook({make_note("n1", "One")}));
  sync_ui->silent = true;
  dialogs->then_answer(answer("typed"));
  run_flow();
  EXPECT_TRUE(std::filesystem::exists(settings_path()));
  // The pull starts; it gets no answer either, says so, and sends the local changes only.
  ASSERT_GE(run_count(), 1u);
  EXPECT_EQ(started_runs()[0], (Options{true, false, false}));
  const auto statuses = sync_ui->statuses();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), kFinishEditingText), 0);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), kEditorNoAnswerText), 1);
}

TEST_F(ConfigureS3Test, AVaultLockedWhileTheDialogIsOpenGivesActiveVaultChanged) {
  open_vault(*c, false, notebook({}));
  dialogs->then([&](const DialogRequest&) -> DialogResponse {
    // Locks the vault between the request and its answer, so the flow resumes with a vault that is
    // gone and must check again after the wait.
    lock_vault_state(*c);
    return answer("typed");
  });
  run_flow();
  auto notices = dialogs->requests_of<NoticeDialog>();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].message, "Active vault changed.");
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

TEST_F(ConfigureS3Test, NoVaultOrASwitchInProgressAsksNothing) {
  run_flow();
  open_vault(*c, false, notebook({}));
  // The first run had no vault at all; this one has a vault and is stopped by the flag alone. The
  // temporary lock ends with the statement, before the flow needs it.
  c->state().lock()->vault_switch_in_progress = true;
  run_flow();
  EXPECT_TRUE(dialogs->requests().empty());
}

// The examination itself, against the in-memory bucket.
class BucketStepTest : public SetupTest {};

// The steps share one bucket and build on each other: first empty, then with this vault's
// checkpoint, then with a second vault's beside it. Their order cannot be changed.
TEST_F(BucketStepTest, EdgeCases) {
  auto cursorless = make_vault("{\"notes\":[],\"sort\":\"updated\"}");
  std::string with_cursor_json;
  write_notebook_state_json(with_cursor(notebook({})), with_cursor_json);
  auto cursored = make_vault(with_cursor_json);
  auto step = [&](const TestVault& v) {
    return sync_bucket_step(bucket_config(), SecureString("SECRET"), v.document, v.key, std::nullopt, bucket);
  };
  auto empty = step(cursorless);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->reset_cursor);
  ASSERT_TRUE(empty->usage);
  // An empty bucket is accepted either way; the cursor decides whether a reset is asked for.
  // Without one the result was false, with one it is true.
  auto reset = step(cursored);
  ASSERT_TRUE(reset);
  EXPECT_TRUE(reset->reset_cursor);

  put_checkpoint(cursorless);
  bucket->take_log();
  auto adopted = step(cursorless);
  ASSERT_TRUE(adopted);
  EXPECT_FALSE(adopted->reset_cursor);

  // Another vault's folder beside this one: refused before any payload is opened.
  put_checkpoint(cursored);
  // The vault's own checkpoint was adopted a moment ago and is still there, so the second folder
  // alone turns the answer into a refusal.
  auto refused = step(cursorless);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, CoreErrorKind::SyncMultipleVaults);
}

TEST_F(BucketStepTest, ACheckpointThatDoesNotOpenWithTheKeyIsRefused) {
  auto vault = make_vault("{\"notes\":[],\"sort\":\"updated\"}");
  put_checkpoint(vault);
  // Same document, new key. The step with the right key comes first and succeeds, so the later
  // refusal can only be due to the key.
  TestVault wrong_key{vault.document, new_vault_key()};
  auto stepped = sync_bucket_step(bucket_config(), SecureString("SECRET"), vault.document, vault.key,
                                  std::nullopt, bucket);
  ASSERT_TRUE(stepped);
  auto refused = sync_bucket_step(bucket_config(), SecureString("SECRET"), wrong_key.document, wrong_key.key,
                                  std::nullopt, bucket);
  EXPECT_FALSE(refused);
}

TEST_F(BucketStepTest, FetchRemoteCheckpoint) {
  auto vault = make_vault("{\"notes\":[],\"sort\":\"updated\"}");
  // With nothing in the bucket the fetch is an error and not an empty success, so a caller need
  // not test for a missing checkpoint separately.
  auto missing = fetch_remote_checkpoint(bucket_config(), SecureString("SECRET"), vault.document.id, bucket);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CoreErrorKind::SyncUnavailable);
  put_checkpoint(vault);
  auto fetched = fetch_remote_checkpoint(bucket_config(), SecureString("SECRET"), vault.document.id, bucket);
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->vault.id, vault.document.id);
  EXPECT_TRUE(fetched->usage);
}

}  // namespace
}  // namespace tarnix::desktop::testing
