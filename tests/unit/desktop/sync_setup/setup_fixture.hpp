#pragma once
// The sync fixture with a scripted dialog port and helpers to fill the
// in-memory bucket with vault folders.
#include <fstream>

#include "core/s3/s3_client.hpp"
#include "core/sync/checkpoint.hpp"
#include "core/vault/vault.hpp"
#include "platform/base/paths.hpp"
#include "setup_dialogs.hpp"
#include "sync_fixture.hpp"

namespace tarnix::desktop::testing {

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class SetupTest : public SyncTest {
 protected:
  std::shared_ptr<Controller> make_setup_controller() {
    auto s = sync_services();
    s.dialogs = dialogs;
    auto made = new_controller(s, false);
    observed = made;
    return made;
  }
  std::filesystem::path settings_path() { return platform::sync_settings_path(dir); }

  // The vault's checkpoint in the in-memory bucket.
  void put_checkpoint(const TestVault& vault) {
    auto client =
        std::make_shared<S3Client>(bucket_config(), SecureString("SECRET"), bucket, vault.document.id);
    SyncContext context{std::nullopt, client, vault.document.id, vault.key, {}, nullptr, {}};
    ASSERT_TRUE(upload_checkpoint(context, vault.document));
  }

  static NotebookState with_cursor(NotebookState state) {
    SyncCursor cursor;
    cursor.checkpoint = std::string(64, 'a');
    state.sync = cursor;
    return state;
  }

  std::shared_ptr<SetupDialogs> dialogs = std::make_shared<SetupDialogs>();
};

}  // namespace tarnix::desktop::testing
