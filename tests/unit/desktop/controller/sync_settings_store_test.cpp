// Loading, migrating and updating "sync-settings.json" in the controller.
#include <fstream>
#include <thread>

#include "core/s3/sync_settings.hpp"
#include "platform/base/paths.hpp"
#include "sync_fixture.hpp"

namespace tarnix::desktop::testing {
namespace {

// These tests work on real files in the test's folder: they place a current or legacy file, call
// the store, then compare the file, the settings in memory and the generation. Expected text comes
// from the same writer the settings format uses, so files are compared byte for byte.
class SettingsStoreTest : public SyncTest {
 protected:
  std::filesystem::path current() { return platform::sync_settings_path(dir); }
  std::filesystem::path legacy() { return platform::folder_sync_path(dir); }
  void put(const std::filesystem::path& path, std::string_view text) {
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the store reads it.
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string text_of(const Wire& settings) {
    std::string out;
    write_sync_settings_json(settings, out);
    return out;
  }
  // A missing file reads as an empty string, so tests that care about the difference check
  // exists() as well.
  std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  Wire wire(std::string bucket) {
    auto w = settings_for(VaultId{});
    w.config.bucket = std::move(bucket);
    return w;
  }
};

TEST_F(SettingsStoreTest, LoadingCases) {
  struct Row {
    std::string name;
    std::optional<std::string> current_text, legacy_text;
    // The expected result of load_sync_settings. It is true for a retired folder record, not for
    // usable settings: the row "both" loads "current" and still expects false.
    bool found;
    std::optional<std::string> bucket;  // of the loaded settings
    bool unreadable_status;
    bool current_exists, legacy_exists;
  };
  const std::string folder = R"({"kind":"folder","path":"/x"})";
  // A good current file wins and the legacy one is removed. A broken current file falls back to
  // the legacy settings but still shows the status. One byte over the limit, with no legacy file,
  // leaves no settings and the file in place. Retired records are removed.
  const std::vector<Row> rows = {
      {"neither", std::nullopt, std::nullopt, false, std::nullopt, false, false, false},
      {"retired kind", folder, std::nullopt, true, std::nullopt, false, false, false},
      {"legacy only", std::nullopt, text_of(wire("legacy")), false, "legacy", false, true, false},
      {"both", text_of(wire("current")), text_of(wire("legacy")), false, "current", false, true, false},
      {"current broken", std::string("{not json"), text_of(wire("legacy")), false, "legacy", true, true,
       false},
      {"current too large", std::string(kSyncSettingsReadLimit + 1, ' '), std::nullopt, false, std::nullopt,
       true, true, false},
      {"legacy retired", std::nullopt, folder, true, std::nullopt, false, false, false},
  };
  for (const auto& row : rows) {
    // The rows share one folder, so what the last row left must go first.
    std::filesystem::remove(current());
    std::filesystem::remove(legacy());
    if (row.current_text) put(current(), *row.current_text);
    if (row.legacy_text) put(legacy(), *row.legacy_text);
    auto c = make_sync_controller();
    EXPECT_EQ(load_sync_settings(*c), row.found) << row.name;
    auto settings = current_sync_target(*c);
    EXPECT_EQ(settings ? std::optional<std::string>(settings->config.bucket) : std::nullopt, row.bucket)
        << row.name;
    EXPECT_EQ(c->last_status_text() == std::optional<std::string>(std::string(kCouldNotReadSyncSettings)),
              row.unreadable_status)
        << row.name;
    EXPECT_EQ(std::filesystem::exists(current()), row.current_exists) << row.name;
    EXPECT_EQ(std::filesystem::exists(legacy()), row.legacy_exists) << row.name;
  }
  // The migrated file is the compact record with its leading kind, no newline.
  std::filesystem::remove(current());
  put(legacy(), text_of(wire("legacy")));
  auto c = make_sync_controller();
  load_sync_settings(*c);
  EXPECT_EQ(read(current()), text_of(wire("legacy")));
  EXPECT_TRUE(read(current()).starts_with(R"({"kind":"s3",)"));
  EXPECT_FALSE(read(current()).ends_with("\n"));
}

TEST_F(SettingsStoreTest, RecordedOutcomeAddsUsage) {
  auto c = make_sync_controller();
  auto settings = wire("b");
  settings.config.soft_quota_bytes = 1000;
  c->state().lock()->sync_settings = settings;
  clock->set_wall(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000)));
  const std::string change(64, 'a');

  // Three outcomes that must write nothing: an empty list, a generation that is not the present 0,
  // and one that arrives while the decoy is active.
  record_sync_outcome(*c, {}, 0);
  EXPECT_FALSE(std::filesystem::exists(current()));
  record_sync_outcome(*c, {{change + ".tarnixchange", 500}}, 7);  // another generation
  c->state().lock()->decoy_active = true;
  record_sync_outcome(*c, {{change + ".tarnixchange", 500}}, 0);
  c->state().lock()->decoy_active = false;
  EXPECT_FALSE(std::filesystem::exists(current()));
  EXPECT_FALSE(current_sync_target(*c)->usage);

  const auto before = clock->steady_now();
  // Time has to move, or the later check that the last activity is newer could not hold.
  advance(std::chrono::seconds(5));
  record_sync_outcome(*c, {{change + ".tarnixchange", 500}}, 0);
  auto usage = current_sync_target(*c)->usage;
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->changes_bytes, 500);
  EXPECT_EQ(usage->change_count, 1);
  EXPECT_EQ(usage->total_bytes, 500);
  EXPECT_EQ(usage->soft_quota_bytes, 1000);
  EXPECT_EQ(usage->measured_at, clock->wall_millis());
  EXPECT_GT(c->state().lock()->last_activity, before);
  auto stored = parse_sync_settings(bytes_of(read(current())));
  // Parsing must succeed and must also yield a record; these are two separate layers of the
  // result.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->usage, usage);

  // Usage adds up over outcomes: changes grow from 500 to 520 bytes and from one to two, and with
  // the 100 checkpoint bytes the total is 620.
  record_sync_outcome(*c, {{"Checkpoint.tarnixvault", 100}, {change + ".tarnixchange", 20}}, 0);
  usage = current_sync_target(*c)->usage;
  EXPECT_EQ(usage->checkpoint_bytes, 100);
  EXPECT_EQ(usage->change_count, 2);
  EXPECT_EQ(usage->total_bytes, 620);
}

TEST_F(SettingsStoreTest, SaveSyncConfigReplacesFileMemoryAndGeneration) {
  auto c = make_sync_controller();
  ASSERT_TRUE(save_sync_config(*c, wire("new")));
  EXPECT_EQ(read(current()), text_of(wire("new")));
  EXPECT_EQ(c->state().lock()->sync_generation, 1u);
  // Saving no settings is a disconnect: it removes the file and raises the generation just as a
  // new configuration does.
  ASSERT_TRUE(save_sync_config(*c, std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(current()));
  EXPECT_FALSE(current_sync_target(*c));
  EXPECT_EQ(c->state().lock()->sync_generation, 2u);
  // A run of the first generation records nothing now.
  record_sync_outcome(*c, {{std::string(64, 'b') + ".tarnixchange", 1}}, 1);
  EXPECT_FALSE(std::filesystem::exists(current()));
}

TEST_F(SettingsStoreTest, SaveSyncConfigFailureChangesNothing) {
  auto c = make_sync_controller();
  // The folder is not empty, so it cannot simply be replaced by a file and the save has to fail.
  std::filesystem::create_directories(current() / "occupied");  // a folder where the file goes
  auto saved = save_sync_config(*c, wire("new"));
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with(kCouldNotSaveSyncSettings));
  EXPECT_FALSE(current_sync_target(*c));
  // The generation stays at 0, so a run already under way can still record its outcome.
  EXPECT_EQ(c->state().lock()->sync_generation, 0u);
}

TEST_F(SettingsStoreTest, DisconnectRacingARunsOutcomeLeavesNoFile) {
  for (int round = 0; round < 40; ++round) {
    auto c = make_sync_controller();
    ASSERT_TRUE(save_sync_config(*c, wire("b")));
    // Read before the threads start, so the outcome is valid if it comes first and outdated if the
    // disconnect does. The order to rule out is a generation check, then the disconnect, then the
    // write, which would bring the file back; many rounds give it a chance to occur.
    const auto generation = c->state().lock()->sync_generation;
    std::thread run([&] {
      record_sync_outcome(*c, {{std::string(64, 'c') + ".tarnixchange", 9}}, generation);
    });
    std::thread disconnect([&] { (void)save_sync_config(*c, std::nullopt); });
    // Both threads are joined before the ASSERTs, which may leave the test: destroying a thread
    // that is still joinable ends the program.
    run.join();
    disconnect.join();
    ASSERT_FALSE(current_sync_target(*c));
    ASSERT_FALSE(std::filesystem::exists(current())) << "round " << round;
  }
}

}  // namespace
}  // namespace tarnix::desktop::testing
