#pragma once
// The vault both picture benchmarks open: one note holding a large picture,
// with nine saved versions of it, and a few text notes; and the native
// unlock's steps as the open-library command takes them.
#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "bench/support/plain_vault.hpp"
#include "bench/support/run_on.hpp"
#include "bench/support/timing.hpp"
#include "core/json/base64.hpp"
#include "core/vault/notebook_payload.hpp"
#include "core/vault/pin.hpp"
#include "core/vault/vault.hpp"
#include "desktop/controller/bootstrap.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/flows/flow_files.hpp"
#include "desktop/flows/pin_login.hpp"
#include "desktop/flows/unlocked_vault.hpp"
#include "platform/base/paths.hpp"
#include "platform/linux/atomic_file.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "platform/runtime/runtime.hpp"

namespace tarnix::bench::picture {

using namespace tarnix::desktop;
namespace fs = std::filesystem;

constexpr int kVersions = 9;
// A 7 MB JPEG: 9.3 MB as a data URL in the body; the note and its nine
// versions make a 93 MB notebook and a 124 MB vault file. (A 10 MB JPEG
// with nine versions would pass the 128 MiB file limit.)
constexpr std::size_t kPictureBytes = 7'000'000;
constexpr int kTextNotes = 30;
constexpr const char* kPin = "2468";

inline std::string picture_data_url(std::size_t size) {
  std::vector<std::uint8_t> jpeg(size);
  std::mt19937_64 rng(7);
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t r = rng();
    std::memcpy(jpeg.data() + i, &r, std::min<std::size_t>(8, size - i));
  }
  jpeg[0] = 0xFF, jpeg[1] = 0xD8, jpeg[2] = 0xFF, jpeg[3] = 0xE0;
  jpeg[size - 2] = 0xFF, jpeg[size - 1] = 0xD9;
  return "data:image/jpeg;base64," + json::encode_base64(jpeg);
}

inline std::string text_body(std::mt19937& rng, std::size_t size) {
  std::string body = "<p>";
  while (body.size() < size) body += (rng() % 12 == 0) ? "</p><p>notes " : "lorem ipsum ";
  return body + "</p>";
}

// The picture note (with its versions, newest first) and a few text notes.
inline NotebookState make_notebook(bool with_picture) {
  std::mt19937 rng(1);
  const std::string picture = with_picture ? picture_data_url(kPictureBytes) : std::string();
  auto picture_body = [&](int version) {
    std::string body = "<p>Holiday, take " + std::to_string(version) + "</p>";
    if (with_picture) body += "<p><img src=\"" + picture + "\"></p>";
    return body + text_body(rng, 400);
  };
  NotebookState state;
  state.sort = "updated";
  const std::int64_t base = 1764194650000;
  Note note;
  note.id = "a0000000000000000000000000000000";
  note.title = "Holiday picture";
  note.body = picture_body(kVersions);
  note.created = base - 100000;
  note.updated = base;
  note.device = "Bench";
  note.history.emplace();
  for (int v = kVersions - 1; v >= 0; --v)
    note.history->push_back(
        NoteVersion{"Holiday picture", picture_body(v), base - 1000 * (kVersions - v), "Bench"});
  state.notes.push_back(std::move(note));
  for (int i = 1; i <= kTextNotes; ++i) {
    Note n;
    char id[33];
    std::snprintf(id, sizeof id, "%032x", i);
    n.id = id;
    n.title = "Note " + std::to_string(i);
    n.body = text_body(rng, 2000);
    n.created = n.updated = base - 60000 * i;
    state.notes.push_back(std::move(n));
  }
  return state;
}

struct Fixture {
  fs::path dir;
  NotebookState state;
  std::size_t plain_size = 0;
  NotebookVault vault;
  VaultKey key;
};

// Into `dir` when given (a program's data folder), else a folder of its own.
inline Fixture write_fixture(bool with_picture, fs::path dir = {}) {
  Fixture f;
  f.dir = !dir.empty() ? std::move(dir)
                       : fs::temp_directory_path() / ("tarnix-bench-picture-" + std::to_string(::getpid()) +
                                                      (with_picture ? "-picture" : "-text"));
  fs::remove_all(f.dir);
  fs::create_directories(f.dir);
  f.state = make_notebook(with_picture);
  std::string json;
  write_notebook_state_json(f.state, json);
  f.plain_size = json.size();
  f.key = new_vault_key();
  f.vault = create_vault_with_new_phrase(bytes_of(json), f.key)->vault;
  if (!platform::write_file_atomically(platform::vault_file_path(f.dir),
                                       bytes_of(*encode_vault_document(f.vault)), true))
    std::printf("unexpected: the fixture was not written\n");
  auto config = initial_unlock_config(f.vault.id);
  config.main.pin_slot = *create_pin_slot(PinRole::Main, f.vault.id, f.key, kPin, system_random());
  std::ofstream(platform::unlock_config_path(f.dir), std::ios::binary) << *encode_unlock_config(config);
  return f;
}

// The native side of one unlock, as the open-library command takes it: the
// right PIN through the login command, the start-up notes written ahead from
// the notebook the login read, the install (the payload's block handed over
// as the controller's text). False when the PIN did not open.
// `phases`, when given, gets the milliseconds of each step.
struct UnlockPhases {
  double login = 0, startup_notes = 0, install = 0;
  double released = 0;  // what the unlock left given back (its payload went to the controller)
};
inline bool unlock_and_install(platform::Runtime& runtime, const std::shared_ptr<Controller>& c,
                               UnlockPhases* phases = nullptr) {
  auto t = SteadyClock::now();
  auto reply = run_on(runtime, dialog_login_pin(c, kPin));
  auto opened = take_prompt_slot(*c);
  if (!reply || !opened) return false;
  if (phases) phases->login = ms_since(t);
  t = SteadyClock::now();
  WipedNotebookState kept;
  if (opened->notebook.has_value() && complete_notebook_ids(*opened->notebook, opened->vault.id))
    kept = std::move(opened->notebook);
  std::string startup_notes;
  if (kept.has_value()) startup_notes = write_startup_reply_notes(*c, *kept);
  if (phases) phases->startup_notes = ms_since(t);
  t = SteadyClock::now();
  install_vault(
      *c, VaultInstall{false, std::move(opened->vault), opened->key, NotebookText(std::move(opened->payload)),
                       std::nullopt, std::move(kept), std::move(startup_notes)});
  if (phases) phases->install = ms_since(t);
  t = SteadyClock::now();
  opened.reset();
  if (phases) phases->released = ms_since(t);
  return true;
}

// The unlock's floor, milliseconds of each step, in plain memory (never the
// program's own buffers, readers or cipher code, which the unlock measures).
// `floor_round` takes the sealed vault as held in memory: one PIN
// derivation, the AES-GCM open and a Boost.JSON parse of the payload.
// `floor_round_from_file` takes it from its file, as an unlock must: reading
// the file and decoding its payload's base64 come first.
struct FloorPhases {
  double read = 0, derive = 0, open = 0, parse = 0;
  double total() const { return read + derive + open + parse; }
};
inline void floor_steps(std::span<const std::uint8_t> sealed, const json::VaultId& id, const VaultKey& key,
                        FloorPhases& phases) {
  auto t = SteadyClock::now();
  std::array<std::uint8_t, 16> salt{};
  (void)pbkdf2_pin_kdf().derive(bytes_of(kPin), salt, kPinIterations);
  phases.derive = ms_since(t);
  t = SteadyClock::now();
  auto plain = open_payload_plainly(sealed, id, key);
  phases.open = ms_since(t);
  if (!plain) {
    std::printf("unexpected: the floor did not open the payload\n");
    return;
  }
  t = SteadyClock::now();
  auto parsed = boost::json::parse(plain->text());
  phases.parse = ms_since(t);
  if (!parsed.is_object()) std::printf("unexpected payload\n");
}
inline FloorPhases floor_round(const Fixture& f) {
  FloorPhases phases;
  floor_steps(f.vault.payload, f.vault.id, f.key, phases);
  return phases;
}
inline FloorPhases floor_round_from_file(const Fixture& f) {
  FloorPhases phases;
  const auto t = SteadyClock::now();
  auto file = read_file_plainly(platform::vault_file_path(f.dir));
  auto sealed = file ? decode_payload_plainly(file->text()) : std::nullopt;
  phases.read = ms_since(t);
  if (!sealed) {
    std::printf("unexpected: the vault file did not read\n");
    return phases;
  }
  file.reset();
  floor_steps(sealed->bytes(), f.vault.id, f.key, phases);
  return phases;
}

}  // namespace tarnix::bench::picture
