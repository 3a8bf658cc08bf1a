// The unlock configuration file: loading, saving, the damaged-file keep and
// the local-unlock target.
#include "desktop/flows/unlock_config_store.hpp"

#include <sys/stat.h>

#include "flows_fixture.hpp"

namespace tarnix::desktop::testing {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(FlowsTest, MissingFileLoadsFreshWithoutWriting) {
  auto c = make_flow_controller();
  const VaultId id = new_vault_id();
  auto loaded = load_unlock_config(*c, id);
  EXPECT_EQ(loaded.config, initial_unlock_config(id));
  EXPECT_FALSE(loaded.read_error);
  EXPECT_EQ(c->state().lock()->unlock_config, loaded.config);
  // Loading gives the controller a fresh configuration but must not create the file; that is left
  // to a save.
  EXPECT_FALSE(fs::exists(unlock_config_path(dir)));
}

TEST_F(FlowsTest, UnusableFilesLoadFresh) {
  auto c = make_flow_controller();
  const VaultId id = new_vault_id();
  UnlockConfig other = initial_unlock_config(new_vault_id());
  UnlockConfig mine = initial_unlock_config(id);
  // The target makes this configuration differ from a fresh one, so a case that wrongly accepted
  // its file would be noticed.
  mine.biometric_target = BiometricTarget::Main;
  std::string v2 = *encode_unlock_config(mine);
  // The search text is 11 characters long, quotes and colon included, so the replacement swaps
  // just the version number. It relies on the encoder writing no blank after the colon.
  v2.replace(v2.find("\"version\":1"), 11, "\"version\":2");
  const std::string repeated = "{\"version\":1,\"version\":1}";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"foreign id", *encode_unlock_config(other)},
      {"version 2", v2},
      {"repeated member", repeated},
      {"not json", "{"},
      {"over 64 KiB", *encode_unlock_config(mine) + std::string(64 * 1024, ' ')},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    write_text(unlock_config_path(dir), text);
    auto loaded = load_unlock_config(*c, id);
    EXPECT_EQ(loaded.config, initial_unlock_config(id));
    EXPECT_FALSE(loaded.read_error);
  }
  // The unaltered text loads as it is, which shows that the cases above failed through their
  // changes and not through the base document.
  write_text(unlock_config_path(dir), *encode_unlock_config(mine));
  EXPECT_EQ(load_unlock_config(*c, id).config, mine);
}

TEST_F(FlowsTest, ReadErrorsAreReportedAndStopSaves) {
  for (int error : {EACCES, EIO}) {
    SCOPED_TRACE(error);
    auto c = make_flow_controller();
    const VaultId id = new_vault_id();
    UnlockConfig stored = initial_unlock_config(id);
    // The stored target differs from the fresh configuration that load returns. If the save went
    // ahead after a failed read, it would replace these settings with defaults, and the byte
    // comparison at the end would show it.
    stored.biometric_target = BiometricTarget::Main;
    const std::string bytes = *encode_unlock_config(stored);
    write_text(unlock_config_path(dir), bytes);
    faults.read_errors["unlock-config.json"] = errno_code(error);
    c->flow_slots().files = faults.files();

    auto loaded = load_unlock_config(*c, id);
    EXPECT_EQ(loaded.config, initial_unlock_config(id));
    EXPECT_EQ(loaded.read_error, "Could not read unlock settings: " + errno_code(error).message());

    auto saved = save_unlock_config(*c, loaded.config);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Could not read unlock settings: " + errno_code(error).message());
    EXPECT_EQ(read_text(unlock_config_path(dir)), bytes);
    faults.read_errors.clear();
  }
}

TEST_F(FlowsTest, SaveReplacesTheFileAndTheCopy) {
  auto c = make_flow_controller();
  const VaultId id = new_vault_id();
  // A sound file of another vault is simply replaced. The folder listing at the end shows that no
  // copy of it is kept, unlike with a damaged file.
  write_text(unlock_config_path(dir), *encode_unlock_config(initial_unlock_config(new_vault_id())));
  UnlockConfig config = load_unlock_config(*c, id).config;
  config.mac_allow_password_fallback = true;
  ASSERT_TRUE(save_unlock_config(*c, config));
  EXPECT_EQ(read_text(unlock_config_path(dir)), *encode_unlock_config(config));
  EXPECT_EQ(c->state().lock()->unlock_config, config);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"unlock-config.json"});
}

TEST_F(FlowsTest, DamagedFileIsKeptBesideBeforeTheFirstSave) {
  auto c = make_flow_controller();
  // The wall clock is fixed because the name of the kept file carries the time. 1,765,000,000
  // seconds leave 20,800 after whole days, which is 05:46:40 UTC and gives the ending T054640Z.
  clock->set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1'765'000'000)));
  const VaultId id = new_vault_id();
  write_text(unlock_config_path(dir), "{\"version\":1,\"main\":");
  UnlockConfig config = load_unlock_config(*c, id).config;
  ASSERT_TRUE(save_unlock_config(*c, config));
  const std::string kept = "unlock-config.json.unreadable-20251206T054640Z";
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"unlock-config.json", kept}));
  EXPECT_EQ(read_text(dir / kept), "{\"version\":1,\"main\":");
  struct stat info {};
  ASSERT_EQ(::stat((dir / kept).c_str(), &info), 0);
  // st_mode also holds the file type, so the mask leaves the permission bits: read and write for
  // the owner and nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ui->statuses().back(), "Unreadable unlock settings were kept as " + kept);
  // The next save finds a sound file and keeps nothing more.
  ASSERT_TRUE(save_unlock_config(*c, config));
  EXPECT_EQ(names_in(dir).size(), 2u);
}

TEST_F(FlowsTest, FailedWriteLeavesFileAndCopy) {
  auto c = make_flow_controller();
  const VaultId id = new_vault_id();
  UnlockConfig first = initial_unlock_config(id);
  ASSERT_TRUE(save_unlock_config(*c, first));
  auto files = faults.files();
  // The rename is the step that puts the new text in place, so a failure there must leave the old
  // file whole. The controller's copy must stay at the first configuration too, or memory and disk
  // would disagree.
  files.atomic.rename = [](const fs::path&, const fs::path&) { return errno_code(EIO); };
  c->flow_slots().files = files;
  UnlockConfig second = first;
  second.mac_allow_password_fallback = true;
  auto saved = save_unlock_config(*c, second);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Could not save unlock settings: " + errno_code(EIO).message());
  EXPECT_EQ(read_text(unlock_config_path(dir)), *encode_unlock_config(first));
  EXPECT_EQ(c->state().lock()->unlock_config, first);
}

// One row of the target table. An empty `error` means the call must succeed, `stored` is the
// target left in the configuration, and `keys_after` counts the keys left from a start of one:
// "none" removes it and ends at 0, "main" removes and enrolls and ends at 1.
struct TargetCase {
  std::string name;
  BiometricTarget target;
  bool with_decoy_entry;
  bool with_decoy_key;
  std::optional<platform::PlatformError> enroll_error;
  std::optional<std::string> error;
  BiometricTarget stored;
  int keys_after;
};

TEST_F(FlowsTest, LocalUnlockTargetTable) {
  const std::vector<TargetCase> cases = {
      {"none", BiometricTarget::None, true, true, {}, {}, BiometricTarget::None, 0},
      {"main", BiometricTarget::Main, false, false, {}, {}, BiometricTarget::Main, 1},
      {"decoy", BiometricTarget::Decoy, true, true, {}, {}, BiometricTarget::Decoy, 1},
      {"decoy without entry",
       BiometricTarget::Decoy,
       false,
       false,
       {},
       "Enable the decoy vault before targeting biometrics at it.",
       BiometricTarget::None,
       0},
      {"decoy without key",
       BiometricTarget::Decoy,
       true,
       false,
       {},
       "Decoy key is unavailable.",
       BiometricTarget::None,
       0},
      {"cancelled", BiometricTarget::Main, false, false, platform::PlatformError::canceled(),
       platform::display_platform_error(platform::PlatformError::canceled()), BiometricTarget::None, 0},
      {"entitlement", BiometricTarget::Main, false, false, platform::PlatformError::entitlement_required(),
       "Biometric unlock requires a build signed with a provisioning profile that grants Keychain access.",
       BiometricTarget::None, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    RecordingLocalUnlock unlock;
    UnlockConfig config = initial_unlock_config(new_vault_id());
    const VaultKey main_key = new_vault_key();
    std::optional<VaultKey> decoy_key;
    const VaultId decoy_id = new_vault_id();
    // The entry and the key are set independently, so each can be missing by itself and give its
    // own message. An empty PIN slot will do here, as no PIN is opened.
    if (tc.with_decoy_entry) config.decoy = DecoyUnlockEntry{decoy_id, PinSlot{}, {}};
    if (tc.with_decoy_key) decoy_key = new_vault_key();
    // A key stored earlier for the main vault is always removed first.
    unlock.keys[config.main.vault_id] = main_key;
    unlock.enroll_error = tc.enroll_error;
    auto result = set_local_unlock_target(unlock, config, main_key, decoy_key, tc.target, true);
    EXPECT_EQ(result ? std::optional<std::string>() : result.error(), tc.error);
    EXPECT_EQ(config.biometric_target, tc.stored);
    // The fallback flag passed as true must be stored in every row, also in those where the target
    // is refused.
    EXPECT_TRUE(config.mac_allow_password_fallback);
    EXPECT_EQ(static_cast<int>(unlock.keys.size()), tc.keys_after);
    // The removal comes first even when the target is then refused, so a failed change leaves no
    // key behind and the target reads None.
    EXPECT_EQ(unlock.calls.front(), "remove " + format_vault_id(config.main.vault_id));
  }
}

TEST_F(FlowsTest, TargetingMainTwiceKeepsOneKey) {
  RecordingLocalUnlock unlock;
  UnlockConfig config = initial_unlock_config(new_vault_id());
  const VaultKey key = new_vault_key();
  ASSERT_TRUE(set_local_unlock_target(unlock, config, key, std::nullopt, BiometricTarget::Main, false));
  ASSERT_TRUE(set_local_unlock_target(unlock, config, key, std::nullopt, BiometricTarget::Main, false));
  EXPECT_EQ(unlock.keys.size(), 1u);
  const std::string id = format_vault_id(config.main.vault_id);
  // Each call removes before it enrolls, so choosing the same target again renews the key and does
  // not add a second one.
  EXPECT_EQ(unlock.calls,
            (std::vector<std::string>{"remove " + id, "enroll " + id, "remove " + id, "enroll " + id}));
}

}  // namespace
}  // namespace tarnix::desktop::testing
