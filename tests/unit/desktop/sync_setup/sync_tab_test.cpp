// Usage refresh, the connection test, disconnecting and "Sync Now".
#include <gtest/gtest.h>

#include "desktop/controller/sync_settings_store.hpp"
#include "desktop/sync_setup/sync_tab.hpp"
#include "setup_fixture.hpp"

namespace tarnix::desktop::testing {
namespace {

// A secret store that never lets go of a secret.
class KeepingSecrets final : public platform::SecretStore {
 public:
  platform::PlatformStatus store_secret(const VaultId&, std::string_view) override { return {}; }
  std::optional<SecureString> load_secret(const VaultId&) override { return SecureString("KEPT"); }
  void delete_secret(const VaultId&) override {}
};

class SyncTabTest : public SetupTest {
 protected:
  template <class T>
  T run_task(boost::asio::awaitable<T> task) {
    return run(std::move(task));
  }
  std::expected<UsageNotice, std::string> refresh() { return run(refresh_bucket_usage(c)); }
  std::expected<void, std::string> test(std::string typed,
                                        std::optional<S3SyncConfig> config = std::nullopt) {
    return run(test_s3_connection(c, config.value_or(bucket_config()), std::move(typed)));
  }
  void disconnect() {
    run([](std::shared_ptr<Controller> c) -> boost::asio::awaitable<int> {
      co_await disconnect_sync(c);
      co_return 0;
    }(c));
  }
  std::shared_ptr<Controller> c = make_setup_controller();
};

TEST_F(SyncTabTest, UsageRefusalsSendNothing) {
  EXPECT_EQ(refresh().error(), "No active vault.");
  auto vault = open_vault(*c, false, notebook({}));
  EXPECT_EQ(refresh().error(), "S3 sync is not configured for this vault.");
  c->state().lock()->sync_settings = settings_for(new_vault_id());
  EXPECT_EQ(refresh().error(), "Sync belongs to another vault.");
  c->state().lock()->sync_settings = settings_for(vault.document.id);
  EXPECT_EQ(refresh().error(), "Missing S3 secret access key in keychain/store.");
  open_vault(*c, true, notebook({}));
  EXPECT_EQ(refresh().error(), "Sync is unavailable.");
  EXPECT_TRUE(bucket->take_log().empty());
}

TEST_F(SyncTabTest, ARefreshKeepsTheUsageInMemoryAndFile) {
  auto vault = open_synced_vault(*c, notebook({}));
  put_checkpoint(vault);
  auto notice = refresh();
  ASSERT_TRUE(notice) << notice.error();
  auto usage = c->state().lock()->sync_settings->usage;
  ASSERT_TRUE(usage);
  EXPECT_GT(usage->checkpoint_bytes, 0);
  EXPECT_EQ(*notice, build_usage_notice(usage));
  EXPECT_NE(file_text(settings_path()).find("\"usage\""), std::string::npos);
}

TEST_F(SyncTabTest, AQuotaChangedDuringTheMeasurementKeepsTheNewSettingsAndTheOldQuota) {
  auto vault = open_synced_vault(*c, notebook({}));
  c->state().lock()->sync_settings->config.soft_quota_bytes = 100;
  bucket->before_request = [&](const testing_support::BucketRequest&) {
    c->state().lock()->sync_settings->config.soft_quota_bytes = 200;
  };
  ASSERT_TRUE(refresh());
  auto settings = *c->state().lock()->sync_settings;
  EXPECT_EQ(settings.config.soft_quota_bytes, 200);
  EXPECT_EQ(settings.usage->soft_quota_bytes, 100);
}

TEST_F(SyncTabTest, ADisconnectDuringTheMeasurementIsNotUndone) {
  auto vault = open_synced_vault(*c, notebook({}));
  ASSERT_TRUE(save_sync_config(*c, settings_for(vault.document.id)));
  bucket->before_request = [&](const testing_support::BucketRequest&) {
    (void)save_sync_config(*c, std::nullopt);
  };
  ASSERT_TRUE(refresh());
  EXPECT_FALSE(c->state().lock()->sync_settings);
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

TEST_F(SyncTabTest, AnUnwritableSettingsFileDoesNotFailTheRefresh) {
  auto vault = open_synced_vault(*c, notebook({}));
  std::filesystem::create_directories(settings_path());
  EXPECT_TRUE(refresh());
  EXPECT_TRUE(c->state().lock()->sync_settings->usage);
}

TEST_F(SyncTabTest, ConnectionTestSecrets) {
  EXPECT_EQ(test("   ").error(), "Enter the Secret Access Key.");
  EXPECT_TRUE(bucket->take_log().empty());
  EXPECT_TRUE(test("typed"));  // no vault: a random client vault id
  auto vault = open_vault(*c, false, notebook({}));
  c->state().lock()->sync_settings = settings_for(new_vault_id());
  EXPECT_EQ(test("").error(), "Enter the Secret Access Key.");
  secrets->store_secret(c->state().lock()->sync_settings->vault_id, "SECRET");
  EXPECT_TRUE(test(" \t"));
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
  open_vault(*c, true, notebook({}));
  EXPECT_EQ(test("typed").error(), "Sync is unavailable.");
  EXPECT_EQ(test("").error(), "Sync is unavailable.");
}

// A blank secret field stands for the stored secret only towards the stored
// server and bucket; a page naming another gets no request signed with it.
TEST_F(SyncTabTest, TheStoredSecretSignsOnlyForItsOwnEndpointAndBucket) {
  auto vault = open_vault(*c, false, notebook({}));
  secrets->store_secret(vault.document.id, "SECRET");
  auto unsaved = test("");
  ASSERT_FALSE(unsaved) << "no stored settings: no stored server";
  EXPECT_EQ(unsaved.error(), "Enter the Secret Access Key.");
  c->state().lock()->sync_settings = settings_for(vault.document.id);
  struct Case {
    const char* what;
    void (*change)(S3SyncConfig&);
    bool stored_secret_used;
  };
  const Case cases[] = {
      {"the stored settings", [](S3SyncConfig&) {}, true},
      {"another region and prefix",
       [](S3SyncConfig& config) {
         config.region = "eu-west-1";
         config.prefix = "elsewhere";
       },
       true},
      {"another endpoint", [](S3SyncConfig& config) { config.endpoint = "http://collector.example:9"; },
       false},
      {"another bucket", [](S3SyncConfig& config) { config.bucket = "other"; }, false},
  };
  for (const auto& each : cases) {
    S3SyncConfig config = bucket_config();
    each.change(config);
    bucket->take_log();
    auto tested = test(" ", config);
    if (each.stored_secret_used) {
      EXPECT_TRUE(tested) << each.what << ": " << tested.error();
    } else {
      ASSERT_FALSE(tested) << each.what;
      EXPECT_EQ(tested.error(), "Enter the Secret Access Key.") << each.what;
      EXPECT_TRUE(bucket->take_log().empty()) << each.what;
      EXPECT_TRUE(test("typed", config)) << each.what << ": a typed secret goes anywhere";
    }
  }
}

TEST_F(SyncTabTest, ARefusingBucketGivesTheClientsMessage) {
  bucket->fault = [](const testing_support::BucketRequest&) {
    return testing_support::BucketFault::Status500;
  };
  auto tested = test("typed");
  ASSERT_FALSE(tested);
  EXPECT_FALSE(tested.error().empty());
}

TEST_F(SyncTabTest, ADeclinedDisconnectChangesNothing) {
  auto vault = open_synced_vault(*c, notebook({}));
  ASSERT_TRUE(save_sync_config(*c, settings_for(vault.document.id)));
  dialogs->then_answer(DialogConfirmed{false});
  disconnect();
  ASSERT_EQ(dialogs->requests_of<ConfirmDisconnectSyncDialog>().size(), 1u);
  EXPECT_TRUE(c->state().lock()->sync_settings);
  EXPECT_TRUE(std::filesystem::exists(settings_path()));
  EXPECT_TRUE(secrets->load_secret(vault.document.id));
}

TEST_F(SyncTabTest, AConfirmedDisconnectForgetsBothVaultsSecretsAndTheFile) {
  auto vault = open_vault(*c, false, notebook({}));
  const auto other = new_vault_id();
  ASSERT_TRUE(save_sync_config(*c, settings_for(other)));
  secrets->store_secret(other, "A");
  secrets->store_secret(vault.document.id, "B");
  const auto generation = c->state().lock()->sync_generation;
  dialogs->then_answer(DialogConfirmed{true});
  disconnect();
  EXPECT_FALSE(c->state().lock()->sync_settings);
  EXPECT_EQ(c->state().lock()->sync_generation, generation + 1);
  EXPECT_FALSE(secrets->load_secret(other));
  EXPECT_FALSE(secrets->load_secret(vault.document.id));
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
  EXPECT_EQ(sync_ui->statuses().back(), "Sync disconnected");
  EXPECT_EQ(c->last_status_text(), "Sync disconnected");
}

TEST_F(SyncTabTest, ASettingsFileThatCannotBeRemovedIsReported) {
  auto vault = open_synced_vault(*c, notebook({}));
  std::filesystem::create_directories(settings_path() / "inside");  // a non-empty directory
  dialogs->then_answer(DialogConfirmed{true});
  disconnect();
  EXPECT_FALSE(c->state().lock()->sync_settings);
  const auto status = c->last_status_text().value_or("");
  EXPECT_TRUE(status.starts_with("Sync disconnected, but sync-settings.json could not be removed: "))
      << status;
  EXPECT_GT(status.size(), std::string_view(kDisconnectFileKept).size());
}

class KeptSecretTest : public SetupTest {
 protected:
  std::shared_ptr<Controller> make_keeping() {
    auto s = sync_services();
    s.dialogs = dialogs;
    s.secret_store = std::make_shared<KeepingSecrets>();
    return new_controller(s, false);
  }
};

TEST_F(KeptSecretTest, ASecretTheStoreKeepsIsReported) {
  auto c = make_keeping();
  auto vault = open_vault(*c, false, notebook({}));
  c->state().lock()->sync_settings = settings_for(vault.document.id);
  dialogs->then_answer(DialogConfirmed{true});
  run([](std::shared_ptr<Controller> c) -> boost::asio::awaitable<int> {
    co_await disconnect_sync(c);
    co_return 0;
  }(c));
  EXPECT_EQ(c->last_status_text(),
            "Sync disconnected, but the S3 secret could not be removed from the keyring.");
  EXPECT_FALSE(c->state().lock()->sync_settings);
}

TEST_F(SyncTabTest, SyncNowWithARefusingEditorAnswersAtOnce) {
  auto vault = open_synced_vault(*c, notebook({}));
  sync_ui->can_reload_answer = false;
  run([](std::shared_ptr<Controller> c) -> boost::asio::awaitable<int> {
    co_await sync_now_and_wait(c);
    co_return 0;
  }(c));
  EXPECT_EQ(run_count(), 0u);
  EXPECT_EQ(c->last_status_text(), "Finish editing before pulling changes");
}

TEST_F(SyncTabTest, SyncNowWaitsForTheRun) {
  auto vault = open_synced_vault(*c, notebook({make_note("n1", "One")}));
  sync_ui->can_reload_answer = true;
  std::atomic<bool> done{false};
  runtime->spawn([](std::shared_ptr<Controller> c, std::atomic<bool>* done) -> boost::asio::awaitable<void> {
    co_await sync_now_and_wait(c);
    *done = true;
  }(c, &done));
  // The idle check runs on the virtual clock: move it on until the command answers.
  ASSERT_TRUE(eventually([&] {
    advance(std::chrono::milliseconds(20));
    return done.load();
  }));
  EXPECT_EQ(run_count(), 1u);
  EXPECT_FALSE(running(*c));
}

}  // namespace
}  // namespace tarnix::desktop::testing
