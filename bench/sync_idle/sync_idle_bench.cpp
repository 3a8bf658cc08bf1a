// An idle poll run: the bucket holds 5,000 change records of a 10,000-note
// vault and nothing is new. Times run_bucket_sync (pull on) against the S3
// test server beside its floor measured in the same run: opening the vault
// payload and parsing it with Boost.JSON in plain memory, the checkpoint HEAD
// and the change listing alone. Prints the ratio (target <= 1.5x); the run
// repeats every 3 s while the user works.
#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/plain_vault.hpp"
#include "bench/support/timing.hpp"
#include "core/s3/s3_client.hpp"
#include "core/vault/notebook_payload.hpp"
#include "core/vault/vault.hpp"
#include "desktop/controller/bucket_sync.hpp"
#include "desktop/controller/sync_cursor_writeback.hpp"
#include "platform/net/http_s3_transport.hpp"
#include "tests/support/s3rver_process.hpp"

namespace {

using namespace tarnix;
using namespace tarnix::desktop;
using namespace tarnix::bench;
using Clock = std::chrono::steady_clock;

constexpr int kNotes = 10'000;
constexpr int kChanged = 5'000;
constexpr int kRounds = 5;

class FixedSecret final : public platform::SecretStore {
 public:
  platform::PlatformStatus store_secret(const VaultId&, std::string_view) override { return {}; }
  std::optional<SecureString> load_secret(const VaultId&) override { return SecureString("S3RVER"); }
  void delete_secret(const VaultId&) override {}
};

NotebookState notebook_of(int notes, int changed) {
  NotebookState state;
  state.sort = "updated";
  for (int i = 0; i < notes; ++i) {
    Note note;
    note.id = "note-" + std::to_string(i);
    note.title = "Note " + std::to_string(i) + (i < changed ? " (edited)" : "");
    note.body = "<p>Body of note " + std::to_string(i) + "</p>";
    note.created = 1;
    note.updated = i < changed ? 3 : 2;
    state.notes.push_back(std::move(note));
  }
  return state;
}

template <class F>
double seconds_of(F f) {
  auto start = Clock::now();
  f();
  return seconds_since(start);
}

}  // namespace

int main() {
  auto server = testing_support::S3rverProcess::start(TARNIX_NODE, TARNIX_SOURCE_DIR, {"bench"});
  if (!server) {
    std::fprintf(stderr, "the S3 test server did not start\n");
    return 1;
  }
  S3SyncConfig config;
  config.endpoint = "http://127.0.0.1:" + std::to_string(server->port());
  config.region = "us-east-1";
  config.bucket = "bench";
  config.prefix = "idle";
  config.path_style = true;
  config.access_key_id = "S3RVER";

  auto key = new_vault_key();
  std::string plain;
  write_notebook_state_json(notebook_of(kNotes, 0), plain);
  auto created =
      create_vault_with_new_phrase({reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()}, key);
  if (!created) return 1;
  NotebookVault vault = created->vault;
  const auto id = vault.id;
  const auto file =
      std::filesystem::temp_directory_path() / ("tarnix-sync-idle-" + std::to_string(::getpid()));
  auto secrets = std::make_shared<FixedSecret>();
  auto run = [&](bool pull) {
    return run_bucket_sync(BucketSyncInput{
        Wire{id, config, std::nullopt}, vault, key, secrets, pull, std::nullopt, {}, std::nullopt, {}});
  };

  // Set-up: the checkpoint, then 5,000 edited notes pushed as change records.
  auto first = run(false);
  if (!first.cursor) return std::fprintf(stderr, "%s\n", first.status_text.c_str()), 1;
  auto edited = notebook_of(kNotes, kChanged);
  edited.sync = first.cursor;
  vault = *seal_notebook_into(edited, vault, key, file, kVaultFileLimit);
  auto pushed = run(false);
  if (!pushed.cursor) return std::fprintf(stderr, "%s\n", pushed.status_text.c_str()), 1;
  edited.sync = pushed.cursor;
  vault = *seal_notebook_into(edited, vault, key, file, kVaultFileLimit);
  std::printf("notes: %d, change records stored: %zu\n", kNotes, pushed.stored_objects.size());

  std::vector<double> idle, floor;
  for (int round = 0; round < kRounds; ++round) {
    idle.push_back(seconds_of([&] {
      auto outcome = run(true);
      if (outcome.status_text != kUpToDateText || !outcome.stored_objects.empty())
        std::fprintf(stderr, "unexpected: %s\n", outcome.status_text.c_str());
    }));
    floor.push_back(seconds_of([&] {
      // Opened and read in plain memory, not with the program's own
      // buffers and reader, which the idle run measures.
      auto opened = open_payload_plainly(vault, key);
      if (!opened || !boost::json::parse(opened->text()).is_object())
        std::fprintf(stderr, "unexpected: the floor did not open the payload\n");
      S3Client client(config, SecureString("S3RVER"), platform::make_s3_http_agent(), id);
      (void)client.head_checkpoint_object();
      (void)client.list_sync_objects(SyncListScope::Changes);
    }));
  }
  std::filesystem::remove(file);
  const double ours = median(idle), base = median(floor);
  std::printf("idle run %.3f s, floor (open + HEAD + listing) %.3f s, ratio %.2f (target <= 1.5)\n", ours,
              base, ours / base);
  return 0;
}
