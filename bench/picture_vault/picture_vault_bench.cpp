// A note holding a large picture, with nine saved versions of it, through the
// native side's own roads:
//  - save: one edit of that note as the page posts it (`editor_save_note`,
//    the note with its saved versions named by their places in the stored
//    history; and, for information, with every version sent whole), from the
//    arguments' text through the
//    command's reading, the queue, the worker and the single vault writer to
//    the fsync'd file, beside sealing and writing the vault's bytes alone
//    (seal, encode, fsync'd atomic write) (target: at most 2x);
//  - unlock: the right PIN through the login command, the vault installed as
//    the open-library command installs it, and the start-up data the page
//    asks for after its reload, written as the reply's text, beside the
//    floor of one derivation, the AES-GCM open and a Boost.JSON parse of the
//    payload (target: at most 2x).
// Prints each as "picture note <figure>: <ratio>x (target <= <t>x)", each
// phase alone, the same roads on the same vault without the picture, and the
// peak resident memory of one save and one unlock.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench/picture_vault/picture_fixture.hpp"
#include "bench/support/peak_memory.hpp"
#include "bench/support/timing.hpp"
#include "core/json/writer.hpp"
#include "core/sanitize/note_fields.hpp"
#include "desktop/controller/save_queue.hpp"
#include "desktop/page_protocol/editor_bootstrap.hpp"
#include "desktop/page_protocol/editor_payloads.hpp"
#include "desktop/page_protocol/kept_content.hpp"
#include "desktop/shell/command_args.hpp"
#include "desktop/shell/command_table.hpp"

namespace {

using namespace tarnix;
using namespace tarnix::desktop;
using namespace tarnix::bench;
using namespace tarnix::bench::picture;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
struct Bench {
  std::shared_ptr<platform::Runtime> runtime = platform::Runtime::start("bench", 2);
  std::shared_ptr<platform::BlockingPool> pool = std::make_shared<platform::BlockingPool>(2);

  std::shared_ptr<Controller> controller(const fs::path& dir) {
    ControllerServices s;
    s.data_dir = dir;
    s.runtime = runtime;
    s.blocking = pool;
    s.clock = platform::system_clock();
    return new_controller(std::move(s), true);
  }

  bool flush(const std::shared_ptr<Controller>& c) {
    return run_on(*runtime, [](std::shared_ptr<Controller> c) -> boost::asio::awaitable<bool> {
      co_return co_await flush_pending_saves(c, true);
    }(c));
  }
};

// How the page posts the note's saved versions: each in full, or each named
// by its place in the stored history (unchanged versions are not sent again).
enum class SaveForm { whole_history, kept_versions };

// The history entry that names stored version `index` of `note`.
json::Value kept_entry(const NoteVersion& version, std::size_t index) {
  json::Value entry;
  entry.set("kept", static_cast<std::int64_t>(index));
  entry.set("title", version.title);
  entry.set("date", version.date);
  if (version.device) entry.set("device", *version.device);
  return entry;
}

// The arguments' text of one edit of the picture note, as the page posts it.
std::string save_note_args(const Note& note, int round, SaveForm form = SaveForm::whole_history) {
  Note edited = note;
  edited.body += "<p>edit " + std::to_string(round) + "</p>";
  edited.updated += round + 1;
  json::Value note_value = note_to_value(edited);
  if (form == SaveForm::kept_versions && note.history) {
    json::Array kept;
    for (std::size_t i = 0; i < note.history->size(); ++i) kept.push_back(kept_entry((*note.history)[i], i));
    note_value.set("history", json::Value(std::move(kept)));
  }
  json::Object payload;
  payload.emplace("note", std::move(note_value));
  payload.emplace("sort", json::Value("updated"));
  json::Object args;
  args.emplace("payload", json::Value(std::move(payload)));
  std::string text;
  json::append_value(text, json::Value(std::move(args)));
  return text;
}

// One save: the window thread's share (reading the arguments, queueing),
// then the worker to the fsync'd file.
bool save_round(Bench& b, const std::shared_ptr<Controller>& c, const std::string& args_text) {
  auto args = read_command_args_text(*find_command("editor_save_note"), args_text);
  if (!args) return false;
  enqueue_save(*c, args->take_json("payload"), SaveKind::single_note);
  return b.flush(c);
}

// One unlock: the right PIN, the install, the start-up data's reply text.
struct UnlockRound {
  std::size_t reply_size = 0;
  UnlockPhases phases;
  double start_up_data = 0;  // the page's request to the reply's text
  double reply_released = 0;
};

UnlockRound unlock_round(Bench& b, const std::shared_ptr<Controller>& c) {
  UnlockRound out;
  if (!unlock_and_install(*b.runtime, c, &out.phases)) return out;
  const auto t = Clock::now();
  EditorBootstrap boot = build_editor_bootstrap(*c);
  std::string text = take_encoded_editor_bootstrap(boot);  // as the command answers
  out.start_up_data = ms_since(t);
  out.reply_size = text.size();
  const auto sent = Clock::now();
  text = std::string();  // as the reply is given back once sent
  out.reply_released = ms_since(sent);
  return out;
}

// Medians of one form's saves and of the floor beside each.
struct SaveTimes {
  double save_ms = 0, floor_ms = 0, seal_ms = 0, encode_ms = 0, write_ms = 0;
};

SaveTimes time_saves(Bench& b, const std::shared_ptr<Controller>& c, const Fixture& f,
                     const Note& picture_note, SaveForm form) {
  std::vector<double> save_ms, floor_ms, seal_ms, encode_ms, write_ms;
  for (int r = 0; r < kRounds + 1; ++r) {
    const std::string args = save_note_args(picture_note, r, form);
    auto t = Clock::now();
    if (!save_round(b, c, args)) std::printf("unexpected: the save failed\n");
    if (r > 0) save_ms.push_back(ms_since(t));
    // The floor: the same plaintext sealed, encoded and written, in plain
    // memory with OpenSSL's cipher and base64 (not the program's own).
    auto document = *c->current_vault_document();
    auto plain = open_payload_plainly(document, f.key);
    if (!plain) std::printf("unexpected: the floor did not open the payload\n");
    t = Clock::now();
    auto sealed = plain ? seal_payload_plainly(plain->bytes(), document.id, f.key) : std::nullopt;
    const double sealed_at = ms_since(t);
    const PlainBytes bytes =
        encode_base64_plainly(sealed ? sealed->bytes() : std::span<const std::uint8_t>());
    const double encoded_at = ms_since(t);
    if (!platform::write_file_atomically(f.dir / "floor.tarnixvault", bytes.bytes(), true))
      std::printf("unexpected: the floor's write failed\n");
    if (r > 0) {
      floor_ms.push_back(ms_since(t));
      seal_ms.push_back(sealed_at);
      encode_ms.push_back(encoded_at - sealed_at);
      write_ms.push_back(floor_ms.back() - encoded_at);
    }
  }
  return SaveTimes{median(save_ms), median(floor_ms), median(seal_ms), median(encode_ms), median(write_ms)};
}

struct Figures {
  double save_ms = 0, save_floor_ms = 0, unlock_ms = 0, unlock_floor_ms = 0;
  double kept_save_ms = 0, kept_save_floor_ms = 0;
  std::size_t file_size = 0, reply_size = 0;
};

Figures run(Bench& b, bool with_picture, bool phases) {
  Fixture f = write_fixture(with_picture);
  Figures out;
  out.file_size = fs::file_size(platform::vault_file_path(f.dir));
  auto c = b.controller(f.dir);
  std::printf("\n%s: %zu notes, %.1f MB notebook, %.1f MB vault file\n",
              with_picture ? "with the picture note" : "the same vault without the picture",
              f.state.notes.size(), f.plain_size / 1e6, out.file_size / 1e6);

  // Unlock first: it installs the vault the saves write to.
  std::vector<double> unlock_ms, floor_ms, login_ms, notes_ms, install_ms, reply_ms, released_ms;
  for (int r = 0; r < kRounds + 1; ++r) {
    lock_vault_state(*c);  // not timed: what the last round opened is dropped and zeroed
    auto t = Clock::now();
    const UnlockRound round = unlock_round(b, c);
    out.reply_size = round.reply_size;
    if (out.reply_size == 0) std::printf("unexpected: the right PIN did not open\n");
    if (r > 0) {
      unlock_ms.push_back(ms_since(t));
      login_ms.push_back(round.phases.login);
      notes_ms.push_back(round.phases.startup_notes);
      install_ms.push_back(round.phases.install);
      reply_ms.push_back(round.start_up_data);
      released_ms.push_back(round.phases.released + round.reply_released);
    }
    t = Clock::now();
    floor_round(f);
    if (r > 0) floor_ms.push_back(ms_since(t));
  }
  out.unlock_ms = median(unlock_ms);
  out.unlock_floor_ms = median(floor_ms);
  std::printf("unlock to the start-up data's reply (%.1f MB):  %8.1f ms (median of %d)\n",
              out.reply_size / 1e6, out.unlock_ms, kRounds);
  std::printf("derivation + AES-GCM open + Boost.JSON parse:   %8.1f ms\n", out.unlock_floor_ms);
  std::printf(
      "unlock phases: login (derivation, file read, open, notebook read) %.1f ms, start-up notes written "
      "ahead %.1f ms, install %.1f ms, start-up data's reply on the window thread %.1f ms, what the "
      "unlock left and the reply given back %.1f ms\n",
      median(login_ms), median(notes_ms), median(install_ms), median(reply_ms), median(released_ms));

  const Note picture_note = f.state.notes.front();
  const SaveTimes whole = time_saves(b, c, f, picture_note, SaveForm::whole_history);
  out.save_ms = whole.save_ms;
  out.save_floor_ms = whole.floor_ms;
  std::printf(
      "save one edit, whole history posted (arguments read, queue, worker, seal, fsync'd write): %8.1f ms "
      "(median of %d)\n",
      whole.save_ms, kRounds);
  const SaveTimes kept = time_saves(b, c, f, picture_note, SaveForm::kept_versions);
  out.kept_save_ms = kept.save_ms;
  out.kept_save_floor_ms = kept.floor_ms;
  std::printf(
      "save one edit, saved versions named (arguments read, queue, worker, seal, fsync'd write): %8.1f ms "
      "(median of %d)\n",
      kept.save_ms, kRounds);
  std::printf(
      "seal, encode and fsync'd write of the same notebook: %8.1f ms (%.1f ms beside the other form)\n",
      kept.floor_ms, whole.floor_ms);
  std::printf("the floor's phases: seal %.1f ms, encode %.1f ms, fsync'd write %.1f ms\n", kept.seal_ms,
              kept.encode_ms, kept.write_ms);

  if (phases) {
    for (SaveForm form : {SaveForm::whole_history, SaveForm::kept_versions}) {
      const bool named = form == SaveForm::kept_versions;
      const std::string args = save_note_args(picture_note, 99, form);
      auto t = Clock::now();
      auto read = read_command_args_text(*find_command("editor_save_note"), args);
      const double read_ms = ms_since(t);
      json::Value payload = read->take_json("payload");
      t = Clock::now();
      auto taken = take_kept_versions(payload);
      std::optional<KeptPayload> kept = taken ? std::move(*taken) : std::nullopt;
      auto update = editor_note_update_from_value(kept ? kept->payload : payload);
      const double record_ms = ms_since(t);
      t = Clock::now();
      sanitize_note_fields(update->note);
      const double sanitize_ms = ms_since(t);
      NotebookState state = f.state;
      if (kept) {
        t = Clock::now();
        auto sources = find_kept_versions(kept->notes.front().second, &state.notes.front());
        if (sources)
          fill_kept_versions(update->note, kept->notes.front().second, *sources, state.notes.front());
        std::printf("  kept versions filled in %.1f ms\n", ms_since(t));
      }
      state.notes.front() = std::move(update->note);
      t = Clock::now();
      std::string text;
      write_notebook_state_json(state, text);
      const double json_ms = ms_since(t);
      std::printf(
          "save phases alone, %s: arguments read (on the window thread, %.1f MB) %.1f ms, "
          "note record %.1f ms, sanitizing the note's posted texts %.1f ms, notebook JSON %.1f ms\n",
          named ? "saved versions named" : "whole history posted", args.size() / 1e6, read_ms, record_ms,
          sanitize_ms, json_ms);
      const PeakResident save_peak = measure_peak_resident([&] { (void)save_round(b, c, args); });
      print_peak_resident(named ? "one save, saved versions named" : "one save, whole history posted",
                          save_peak, f.plain_size);
    }
    lock_vault_state(*c);
    const PeakResident unlock_peak = measure_peak_resident([&] { (void)unlock_round(b, c); });
    print_peak_resident("one unlock", unlock_peak, f.plain_size);
  }
  c.reset();
  fs::remove_all(f.dir);
  return out;
}

}  // namespace

int main() {
  Bench b;
  const Figures picture = run(b, true, true);
  const Figures text = run(b, false, false);
  std::printf("\nwithout the picture: save %.1f ms (floor %.1f ms), unlock %.1f ms (floor %.1f ms)\n",
              text.save_ms, text.save_floor_ms, text.unlock_ms, text.unlock_floor_ms);
  std::printf("picture note one save -> fsync'd file: %.2fx (target <= 2x); %.1f ms, floor %.1f ms\n",
              picture.kept_save_ms / picture.kept_save_floor_ms, picture.kept_save_ms,
              picture.kept_save_floor_ms);
  std::printf(
      "picture note save with the whole history posted: %.2fx (target <= 2x); %.1f ms, floor %.1f ms\n",
      picture.save_ms / picture.save_floor_ms, picture.save_ms, picture.save_floor_ms);
  std::printf(
      "picture note unlock to start-up data (the native side): %.2fx (target <= 2x); %.1f ms, floor %.1f "
      "ms\n",
      picture.unlock_ms / picture.unlock_floor_ms, picture.unlock_ms, picture.unlock_floor_ms);
  b.runtime->shutdown();
  b.pool->join();
  return 0;
}
