// Installing bucket settings and saving the instant-sync choice.
#include <gtest/gtest.h>

#include <fstream>

#include "core/vault/vault.hpp"
#include "desktop/controller/sync_relay_hooks.hpp"
#include "desktop/sync_setup/instant_sync_view.hpp"
#include "desktop/sync_setup/sync_config_apply.hpp"
#include "platform/base/paths.hpp"
#include "sync_fixture.hpp"

namespace tarnix::desktop::testing {
namespace {

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ApplyTest : public SyncTest {
 protected:
  std::filesystem::path settings_path() { return platform::sync_settings_path(dir); }
  std::shared_ptr<Controller> c = make_sync_controller(false);
};

TEST_F(ApplyTest, ApplyWritesFileThenMemoryAndMovesGeneration) {
  auto vault = open_vault(*c, false, notebook({}));
  const auto before = c->state().lock()->sync_generation;
  auto settings = settings_for(vault.document.id);
  ASSERT_TRUE(apply_sync_config(*c, settings));
  EXPECT_EQ(c->state().lock()->sync_settings, settings);
  EXPECT_EQ(c->state().lock()->sync_generation, before + 1);
  std::string expected;
  write_sync_settings_json(settings, expected);
  EXPECT_EQ(file_text(settings_path()), expected);
}

TEST_F(ApplyTest, ApplyForAnotherVaultRemovesOnlyThePreviousVaultsSecret) {
  auto vault = open_vault(*c, false, notebook({}));
  const auto other = new_vault_id();
  c->state().lock()->sync_settings = settings_for(other);
  secrets->store_secret(other, "OLD");
  secrets->store_secret(vault.document.id, "NEW");
  ASSERT_TRUE(apply_sync_config(*c, settings_for(vault.document.id)));
  EXPECT_FALSE(secrets->load_secret(other));
  ASSERT_TRUE(apply_sync_config(*c, settings_for(vault.document.id)));
  EXPECT_TRUE(secrets->load_secret(vault.document.id));
}

TEST_F(ApplyTest, FailedWriteKeepsOldSettingsAndTheirSecret) {
  auto vault = open_vault(*c, false, notebook({}));
  const auto other = new_vault_id();
  c->state().lock()->sync_settings = settings_for(other);
  secrets->store_secret(other, "OLD");
  std::filesystem::create_directories(settings_path());  // a directory where the file goes
  auto applied = apply_sync_config(*c, settings_for(vault.document.id));
  ASSERT_FALSE(applied);
  EXPECT_TRUE(applied.error().starts_with("Could not save sync settings: ")) << applied.error();
  EXPECT_EQ(c->state().lock()->sync_settings, settings_for(other));
  ASSERT_TRUE(secrets->load_secret(other));
  EXPECT_EQ(secrets->load_secret(other)->view(), "OLD");
}

TEST_F(ApplyTest, InstantSyncChoicesAreStoredAndShown) {
  auto vault = open_synced_vault(*c, notebook({}));
  struct Case {
    bool enabled;
    std::string typed;
    std::optional<std::string> stored;
    bool view_enabled;
    std::string custom;
  };
  const Case cases[] = {
      {false, "", "off", false, ""},
      {true, "   ", std::nullopt, true, ""},
      {true, "wss://relay.example.test//", "wss://relay.example.test", true, "wss://relay.example.test"},
      {true, "ws://127.0.0.1:9000/", "ws://127.0.0.1:9000", true, "ws://127.0.0.1:9000"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.typed);
    auto view = save_instant_sync_settings(*c, k.enabled, k.typed);
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->enabled, k.view_enabled);
    EXPECT_EQ(view->custom_url, k.custom);
    EXPECT_EQ(view->invalid_url, std::nullopt);
    EXPECT_EQ(c->state().lock()->sync_settings->config.notify_url, k.stored);
    const auto text = file_text(settings_path());
    EXPECT_EQ(text.find("notifyUrl") != std::string::npos, k.stored.has_value()) << text;
  }
  EXPECT_EQ(save_instant_sync_settings(*c, false, "")->status_text, kInstantSyncOffText);
}

TEST_F(ApplyTest, RefusalsComeInOrderAndTheUrlFirst) {
  const std::string invalid =
      "Enter a relay URL starting with wss://, or leave it blank to use the default relay.";
  EXPECT_EQ(save_instant_sync_settings(*c, true, "http://x").error(), invalid);
  EXPECT_EQ(save_instant_sync_settings(*c, true, "").error(), "No active vault.");
  auto vault = open_vault(*c, false, notebook({}));
  EXPECT_EQ(save_instant_sync_settings(*c, true, "").error(), "S3 sync is not configured.");
  c->state().lock()->sync_settings = settings_for(new_vault_id());
  EXPECT_EQ(save_instant_sync_settings(*c, true, "").error(), "S3 sync belongs to a different vault.");
  open_vault(*c, true, notebook({}));
  EXPECT_EQ(save_instant_sync_settings(*c, true, "").error(), "Sync is unavailable.");
  EXPECT_EQ(save_instant_sync_settings(*c, true, "ws://example.test").error(), invalid);
}

TEST_F(ApplyTest, FailedInstantSyncWriteLeavesMemory) {
  auto vault = open_synced_vault(*c, notebook({}));
  std::filesystem::create_directories(settings_path());
  EXPECT_FALSE(save_instant_sync_settings(*c, false, ""));
  EXPECT_EQ(c->state().lock()->sync_settings->config.notify_url, std::nullopt);
}

TEST_F(ApplyTest, AStoredUrlThatNoLongerValidatesIsShownAsInvalid) {
  auto view = build_instant_sync_view(*c, "http://old.example.test");
  EXPECT_FALSE(view.enabled);
  EXPECT_EQ(view.custom_url, "http://old.example.test");
  EXPECT_EQ(view.invalid_url, "Invalid relay URL");
  std::string json;
  write_instant_sync_view_json(view, json);
  const auto at = [&](std::string_view key) { return json.find(key); };
  EXPECT_LT(at("\"enabled\""), at("\"customUrl\""));
  EXPECT_LT(at("\"customUrl\""), at("\"defaultUrl\""));
  EXPECT_LT(at("\"defaultUrl\""), at("\"invalidUrl\""));
  EXPECT_LT(at("\"invalidUrl\""), at("\"statusText\""));
}

TEST_F(ApplyTest, SavingACustomRelayRejoinsTheRelay) {
  auto vault = open_synced_vault(*c, notebook({}));
  c->state().lock()->main_focused = true;
  ASSERT_TRUE(save_instant_sync_settings(*c, true, "ws://127.0.0.1:9/"));
  EXPECT_GE(connector->connects(), 1u);
  EXPECT_EQ(connector->urls.back().rfind("ws://127.0.0.1:9", 0), 0u) << connector->urls.back();
  c->state().lock()->poll_task.reset();
}

}  // namespace
}  // namespace tarnix::desktop::testing
