// One edited note of a 10,000-note vault through `editor_save_note`'s road
// (queue, worker, single vault writer, seal, fsync'd atomic write), beside a
// plain fsync'd atomic write of the same number of bytes. Prints the medians,
// the ratio (target: at most 2x), each phase of the save done alone (open,
// read, id check, write JSON, seal, encode, write), the first save after the unlock
// (which reads the payload) and the peak resident memory of one save. Then the
// vault write a sync run makes before it stores records (their ids noted in the
// vault) and the save after it, against the save alone.
#include <sys/vfs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "bench/support/peak_memory.hpp"
#include "bench/support/timing.hpp"
#include "core/vault/notebook_payload.hpp"
#include "core/vault/vault.hpp"
#include "desktop/controller/save_queue.hpp"
#include "desktop/controller/sync_vault_write.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "platform/linux/atomic_file.hpp"

namespace {

using namespace tarnix;
using namespace tarnix::desktop;
using namespace tarnix::bench;
using Clock = std::chrono::steady_clock;

// Notes shaped like the JSON benchmark's: HTML bodies of 1.5-5.5 kB.
std::vector<Note> make_notes(std::size_t count) {
  static const char* words[] = {"lorem",       "ipsum",      "dolor", "sit",   "amet",
                                "caf\xc3\xa9", "\"quoted\"", "a/b",   "notes", "\xe2\x9c\x93"};
  std::mt19937 rng(1);
  std::vector<Note> notes;
  for (std::size_t i = 0; i < count; ++i) {
    Note n;
    char id[33];
    std::snprintf(id, sizeof id, "%032zx", i * 2654435761u);
    n.id = id;
    n.title = "Note " + std::to_string(i);
    std::size_t size = 1500 + rng() % 4000;
    n.body = "<div><p>";
    while (n.body.size() < size) {
      n.body += words[rng() % std::size(words)];
      n.body += (rng() % 12 == 0) ? "</p><p>" : " ";
    }
    n.body += "</p></div>";
    n.created = 1700000000000 + static_cast<std::int64_t>(i);
    n.updated = n.created;
    notes.push_back(std::move(n));
  }
  return notes;
}

std::string file_system_name(const std::filesystem::path& dir) {
  struct statfs info {};
  if (statfs(dir.c_str(), &info) != 0) return "unknown";
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53:
      return "ext2/3/4";
    case 0x01021994:
      return "tmpfs";
    case 0x794C7630:
      return "overlayfs";
    case 0x9123683E:
      return "btrfs";
    case 0x58465342:
      return "xfs";
    default: {
      char hex[32];
      std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(info.f_type));
      return hex;
    }
  }
}

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  auto dir = std::filesystem::path(tmp ? tmp : "/tmp") / ("tarnix-bench-save-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  NotebookState state;
  state.notes = make_notes(10'000);
  state.sort = "updated";
  std::string plain;
  write_notebook_state_json(state, plain);
  auto key = new_vault_key();
  auto created = create_vault_with_new_phrase(bytes_of(plain), key);
  if (!created) return 1;
  auto encoded = encode_vault_document(created->vault);
  if (!platform::write_file_atomically(vault_file_path(dir, false), bytes_of(*encoded), true)) return 1;

  ControllerServices services;
  services.data_dir = dir;
  services.runtime = platform::Runtime::start("bench", 2);
  services.blocking = std::make_shared<platform::BlockingPool>(2);
  services.clock = platform::system_clock();
  auto controller = new_controller(services, true);
  install_vault(*controller, VaultInstall{false, created->vault, key, plain, std::nullopt});

  auto flush = [&] {
    std::promise<bool> done;
    services.runtime->spawn(
        [](std::shared_ptr<Controller> c, std::promise<bool>& done) -> boost::asio::awaitable<void> {
          done.set_value(co_await flush_pending_saves(c, true));
        }(controller, done));
    return done.get_future().get();
  };

  // Only what the rounds need stays held by the benchmark.
  const std::size_t plain_size = plain.size();
  const std::size_t file_size = encoded->size();
  secure_zero(plain.data(), plain.capacity());
  plain = std::string();
  *encoded = std::string();
  created->vault = NotebookVault();

  auto save_one = [&](int round) {
    Note edited = state.notes[static_cast<std::size_t>(round) * 997 % state.notes.size()];
    edited.body += "<p>edit " + std::to_string(round) + "</p>";
    json::Object payload;
    payload.emplace("note", note_to_value(edited));
    payload.emplace("sort", json::Value("updated"));
    enqueue_save(*controller, json::Value(std::move(payload)), SaveKind::single_note);
    return flush();
  };

  constexpr int kRounds = 7;
  double first_ms = 0;
  std::vector<double> save_ms, base_ms, open_ms, parse_ms, ids_ms, json_ms, seal_ms, encode_ms, write_ms;
  for (int round = 0; round < kRounds + 1; ++round) {
    // The editor's save of one note; the first one after the unlock reads the payload.
    auto start = Clock::now();
    if (!save_one(round)) return 1;
    (round == 0 ? first_ms : save_ms.emplace_back()) = ms_since(start);

    // Each phase alone on the document just written.
    auto document = *controller->current_vault_document();
    auto t = Clock::now();
    auto opened = open_vault_payload(document, key);
    open_ms.push_back(ms_since(t));
    t = Clock::now();
    auto parsed = parse_notebook_state(*opened, document.id);
    parse_ms.push_back(ms_since(t));
    t = Clock::now();
    if (!check_notebook_ids(*parsed, document.id)) return 1;  // no id repeated, as the next open needs
    ids_ms.push_back(ms_since(t));
    t = Clock::now();
    SecureString text;  // as the save writes it: reserved for the last length, zeroed on release
    text.storage().reserve(plain_size + plain_size / 8 + 4096);
    write_notebook_state_json(*parsed, text.storage());
    json_ms.push_back(ms_since(t));
    t = Clock::now();
    auto sealed = reseal_vault_payload(document, text.bytes(), key);
    seal_ms.push_back(ms_since(t));
    t = Clock::now();
    auto bytes = encode_vault_document(*sealed);
    encode_ms.push_back(ms_since(t));
    t = Clock::now();
    if (!platform::write_file_atomically(dir / "phase.tarnixvault", bytes_of(*bytes), true)) return 1;
    write_ms.push_back(ms_since(t));

    // The floor: a plain fsync'd atomic write of as many bytes, no vault work.
    const std::string same_size(bytes->size(), 'x');
    t = Clock::now();
    if (!platform::write_file_atomically(dir / "plain.bin", bytes_of(same_size), true)) return 1;
    base_ms.push_back(ms_since(t));
  }

  std::printf("vault: 10000 notes, %.1f MB plaintext, %.1f MB file; file system: %s\n", plain_size / 1e6,
              file_size / 1e6, file_system_name(dir).c_str());
  std::printf("save one note (queue, worker, writer, seal, fsync'd write):   %8.1f ms (median of %d)\n",
              median(save_ms), kRounds);
  std::printf("plain fsync'd atomic write of the same number of bytes:       %8.1f ms\n", median(base_ms));
  std::printf("ratio: %.2fx (target <= 2x); %.1f ms against the floor's %.1f ms\n",
              median(save_ms) / median(base_ms), median(save_ms), median(base_ms));
  std::printf("first save after the unlock (opens and reads the payload):    %8.1f ms\n", first_ms);
  std::printf(
      "phases alone: open %.1f ms, read notebook %.1f ms, id check %.2f ms, write JSON %.1f ms, seal %.1f "
      "ms, "
      "encode %.1f ms, write+fsync %.1f ms\n",
      median(open_ms), median(parse_ms), median(ids_ms), median(json_ms), median(seal_ms), median(encode_ms),
      median(write_ms));
  const PeakResident peak = measure_peak_resident([&] { (void)save_one(kRounds + 1); });
  print_peak_resident("one save", peak, plain_size);

  // A push with changes writes the ids of its records into the vault first
  // (here 20), on the save's road: from the kept notebook, which the next
  // save starts from in turn.
  SyncRunTicket run;
  {
    auto locked = controller->state().lock();
    run = SyncRunTicket{*locked->open_ticket(), locked->sync_generation};
  }
  std::vector<double> note_ms, after_ms;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::string> ids;
    for (int k = 0; k < 20; ++k) {
      char id[65];
      std::snprintf(id, sizeof id, "%064x", round * 100 + k);
      ids.emplace_back(id);
    }
    auto t = Clock::now();
    if (!note_own_changes_in_vault(*controller, run, ids)) return 1;
    note_ms.push_back(ms_since(t));
    t = Clock::now();
    if (!save_one(kRounds + 2 + round)) return 1;
    after_ms.push_back(ms_since(t));
  }
  std::printf(
      "a push's record ids noted in the vault (sync vault write):     %8.1f ms; ratio to a save: %.2fx\n",
      median(note_ms), median(note_ms) / median(save_ms));
  std::printf(
      "the save after it:                                            %8.1f ms; ratio to a save: %.2fx\n",
      median(after_ms), median(after_ms) / median(save_ms));
  services.runtime->shutdown();
  services.blocking->join();
  std::filesystem::remove_all(dir);
  return 0;
}
