// No copy of a PIN, a vault key or a new recovery phrase is left in freed
// memory after a PIN login through the open-library flow and after a new
// vault's set-up, and no notebook text after any path that seals a notebook.
// A program of its own: it replaces the allocation functions.
#include <array>
#include <cstring>

#include "core/sync/object_id.hpp"
#include "desktop/controller/bootstrap.hpp"
#include "desktop/controller/evernote_import.hpp"
#include "desktop/controller/save_queue.hpp"
#include "desktop/controller/sync_apply.hpp"
#include "desktop/controller/sync_cursor_writeback.hpp"
#include "desktop/controller/vault_lifecycle.hpp"
#include "desktop/flows/open_library_command.hpp"
#include "desktop/flows/open_library_flow.hpp"
#include "desktop/flows/pin_login.hpp"
#include "desktop/flows/recovery_session.hpp"
#include "desktop/flows/unlocked_vault.hpp"
#include "desktop/shell/lock_flow.hpp"
#include "flow_script_port.hpp"
#include "flows_fixture.hpp"
#include "tests/support/freed_memory_watch.hpp"

namespace tarnix::desktop::testing {
namespace {

using tarnix::testing_support::unwiped_blocks;

constexpr std::string_view kPin = "73914682";

class FlowSecretsTest : public FlowsTest {
 protected:
  std::shared_ptr<Controller> controller() { return dialog_flow_controller(port); }
  // The login dialog is answered as the page does: the PIN checked while the
  // dialog is open, then "pin_verified". A weak reference: the controller
  // holds the port.
  void answer_login_with_pin(const std::shared_ptr<Controller>& c) {
    port->before_answer =
        [weak = std::weak_ptr<Controller>(c)](const DialogRequest&) -> boost::asio::awaitable<void> {
      auto reply = co_await dialog_login_pin(weak.lock(), std::string(kPin));
      EXPECT_TRUE(reply);
    };
    port->expect<LoginDialog>(choice("pin_verified"));
  }
  std::shared_ptr<FlowScriptPort> port = std::make_shared<FlowScriptPort>();
};

TEST_F(FlowSecretsTest, PinLoginLeavesNoPinOrKeyBehind) {
  auto setup = write_pin_setup(kPin);
  const auto key_bytes = setup.main.key.bytes();
  const std::string_view key_marker(reinterpret_cast<const char*>(key_bytes.data()), key_bytes.size());
  for (std::string_view marker : {kPin, key_marker}) {
    port = std::make_shared<FlowScriptPort>();
    auto c = controller();
    answer_login_with_pin(c);
    const int left = unwiped_blocks(marker, [&] {
      auto outcome = run(run_open_library_flow(c, {}));
      ASSERT_TRUE(outcome && *outcome);
      EXPECT_EQ((*outcome)->vault.id, setup.main.document.id);
    });
    EXPECT_EQ(left, 0);
  }
}

TEST_F(FlowSecretsTest, NewVaultSetUpLeavesNoPhraseBehind) {
  // The phrase is made inside the flow: the watch looks for the contents of
  // this buffer, which the words window fills as soon as it is shown.
  static std::array<char, 256> phrase{};
  std::memset(phrase.data(), 0x7f, phrase.size());
  std::size_t phrase_size = 64;
  port->on_save_recovery = [&] {
    auto shown = port->shown_words.back().view();
    std::memcpy(phrase.data(), shown.data(), shown.size());
    phrase_size = shown.size();
    port->shown_words.clear();
  };
  port->expect<SetupVaultDialog>(choice("create"));
  port->expect<SetupMainPinDialog>(DialogText{SecureString(kPin)});
  port->expect<SetupDecoyVaultDialog>(choice("skip"));
  port->expect<SetupBiometricTargetDialog>(DialogBiometricConfig{BiometricTarget::None, false});
  auto c = controller();
  // The marker's length is fixed before the run: a phrase has at least 12
  // words of at least 3 letters, so its first 47 bytes are unique enough.
  const int left = unwiped_blocks(std::string_view(phrase.data(), 47), [&] {
    auto outcome = run(run_open_library_flow(c, {}));
    ASSERT_TRUE(outcome && *outcome);
  });
  EXPECT_GE(phrase_size, 47u);
  EXPECT_EQ(left, 0);
  std::memset(phrase.data(), 0, phrase.size());
}

// The three prompts of the vault flows can hold the vault key or a pairing
// text while a vault is open (the verify-recovery prompt does so without a
// security window): the lock empties them all and leaves no copy in freed memory.
TEST_F(FlowSecretsTest, LockEmptiesEveryPromptAndLeavesNoSecretBehind) {
  constexpr std::string_view kPairingText = "TARNIXPAIR1.sealed-pairing-text-waiting-for-its-pin";
  for (bool watch_key : {true, false}) {
    SCOPED_TRACE(watch_key ? "vault key" : "pairing text");
    auto c = controller();
    auto vault = open_vault(*c, false, notebook({make_note("n1", "Old")}));
    const auto key_bytes = vault.key.bytes();
    const std::string_view key_marker(reinterpret_cast<const char*>(key_bytes.data()), key_bytes.size());
    const std::string plain = state_json(notebook({make_note("n1", "Old")}));
    put_prompt_slot(*c, UnlockedVault{secure_bytes(bytes_of(plain)), vault.document, vault.key, false});
    install_recovery_session(*c, RecoverySession{vault.document, vault.key});
    *c->pairing_pin_prompt().lock() = SecureString(kPairingText);

    const int left = unwiped_blocks(watch_key ? key_marker : kPairingText,
                                    [&] { EXPECT_EQ(run(run_lock_vault(c, {})), LockOutcome::Locked); });
    EXPECT_EQ(left, 0);
    EXPECT_FALSE(c->flow_slots().pin_unlock_result.lock()->has_value());
    EXPECT_FALSE(c->flow_slots().recovery_session.lock()->has_value());
    EXPECT_FALSE(c->pairing_pin_prompt().lock()->has_value());
    EXPECT_FALSE(c->copy_vault_key());
  }
}

// A save keeps the notebook it sealed so the next save need not read the vault
// again. It is plaintext: the lock leaves no copy of it in freed memory.
TEST_F(FlowSecretsTest, LockLeavesNoCopyOfTheNotebookKeptFromTheLastSave) {
  constexpr std::string_view kTitle = "A title long enough to live on the heap, kept after the save";
  constexpr std::string_view kBody = "A body long enough to live on the heap, kept after the save";
  for (std::string_view marker : {kTitle, kBody}) {
    SCOPED_TRACE(marker);
    auto c = controller();
    open_vault(*c, false, notebook({make_note("a", "A"), make_note("b", "B")}));
    enqueue_save(*c, note_payload(make_note("a", std::string(kTitle), "<p>" + std::string(kBody) + "</p>")),
                 SaveKind::single_note);
    ASSERT_TRUE(run(flush_pending_saves(c, true)));
    runtime->drain();

    const int left =
        unwiped_blocks(marker, [&] { EXPECT_EQ(run(run_lock_vault(c, {})), LockOutcome::Locked); });
    EXPECT_EQ(left, 0);
  }
}

// The stored note a save may name parts of: a picture in its body and an
// earlier version.
std::string kept_picture_url() {
  std::string url = "data:image/png;base64,";
  url.append(70000 - url.size(), 'Q');
  return url;
}

Note note_with_kept_parts() {
  Note note = make_note("a", "A", "<p>A</p><img src=\"" + kept_picture_url() + "\">");
  note.history = std::vector{NoteVersion{"Earlier", "<p>earlier</p>", 1, std::nullopt}};
  return note;
}

// A save of that note with `title` and `text`, naming its earlier version,
// and its picture too when `name_picture`.
json::Value save_naming_kept_parts(std::string_view title, std::string_view text, bool name_picture) {
  Note note = note_with_kept_parts();
  note.title = std::string(title);
  note.body = "<p>" + std::string(text) + "</p><img src=\"" + kept_picture_url() + "\">";
  json::Value payload = note_payload(note);
  json::Value& sent = *payload.find("note");
  json::Value kept;
  kept.set("kept", 0);
  kept.set("title", "Earlier");
  kept.set("date", 1);
  (*sent.find("history")->if_array())[0] = std::move(kept);
  if (name_picture) {
    const std::string url = kept_picture_url();
    json::Value picture;
    picture.set("length", static_cast<std::uint64_t>(url.size()));
    picture.set("sha256", sha256_hex(std::string_view(url)));
    json::Value pieces;
    pieces.push_back("<p>" + std::string(text) + "</p><img src=\"");
    pieces.push_back(std::move(picture));
    pieces.push_back("\">");
    sent.set("body", std::move(pieces));
  }
  return payload;
}

// A queued save holds the page's note text until it is released: written,
// superseded by a full snapshot, left stale by a switch of the vault, or
// dropped by a lock. Each release zeroes it, so none of these frees a copy of
// the text.
TEST_F(FlowSecretsTest, EverySaveReleasedLeavesNoCopyOfItsNoteText) {
  constexpr std::string_view kTitle = "A title long enough to live on the heap, sent with a save";
  constexpr std::string_view kBody = "A body long enough to live on the heap, sent with a save";
  struct Case {
    const char* name;
    // Queues the save holding the title and body (built outside the watch)
    // and ends once it is released.
    std::function<void(std::shared_ptr<Controller>, json::Value)> release;
    // The save's payload; none for a plain save of note "a".
    std::function<json::Value()> payload = {};
  };
  // Saves queued while a worker is marked running stay queued until the flush starts one.
  const auto hold_worker = [](Controller& c, bool held) { c.state().lock()->save_worker_running = held; };
  const Case cases[] = {
      {"written",
       [&](std::shared_ptr<Controller> c, json::Value payload) {
         enqueue_save(*c, std::move(payload), SaveKind::single_note);
         EXPECT_TRUE(run(flush_pending_saves(c, true)));
       }},
      {"written, naming an earlier version",
       [&](std::shared_ptr<Controller> c, json::Value payload) {
         enqueue_save(*c, std::move(payload), SaveKind::single_note);
         EXPECT_TRUE(run(flush_pending_saves(c, true)));
       },
       [&] { return save_naming_kept_parts(kTitle, kBody, false); }},
      {"written, naming an earlier version and a picture",
       [&](std::shared_ptr<Controller> c, json::Value payload) {
         enqueue_save(*c, std::move(payload), SaveKind::single_note);
         EXPECT_TRUE(run(flush_pending_saves(c, true)));
       },
       [&] { return save_naming_kept_parts(kTitle, kBody, true); }},
      {"superseded by a full snapshot",
       [&](std::shared_ptr<Controller> c, json::Value payload) {
         hold_worker(*c, true);
         enqueue_save(*c, std::move(payload), SaveKind::single_note);
         enqueue_save(*c, snapshot_payload({make_note("a", "A2"), make_note("b", "B")}),
                      SaveKind::full_snapshot);
         EXPECT_EQ(c->state().lock()->save_queue.size(), 1u);
         hold_worker(*c, false);
         EXPECT_TRUE(run(flush_pending_saves(c, true)));
       }},
      {"stale after a switch of the vault",
       [&](std::shared_ptr<Controller> c, json::Value payload) {
         hold_worker(*c, true);
         enqueue_save(*c, std::move(payload), SaveKind::single_note);
         open_vault(*c, false, notebook({make_note("c", "C")}));
         hold_worker(*c, false);
         EXPECT_TRUE(run(flush_pending_saves(c, true)));
         EXPECT_TRUE(c->state().lock()->save_queue.empty());
       }},
      {"dropped with the queue by a lock of the vault state",
       [&](std::shared_ptr<Controller> c, json::Value payload) {
         hold_worker(*c, true);
         enqueue_save(*c, std::move(payload), SaveKind::single_note);
         lock_vault_state(*c);
         EXPECT_TRUE(c->state().lock()->save_queue.empty());
         hold_worker(*c, false);
       }},
  };
  for (const Case& each : cases) {
    for (std::string_view marker : {kTitle, kBody}) {
      SCOPED_TRACE(std::string(each.name) + ", " + std::string(marker));
      auto c = controller();
      open_vault(*c, false, notebook({note_with_kept_parts(), make_note("b", "B")}));
      json::Value payload =
          each.payload
              ? each.payload()
              : note_payload(make_note("a", std::string(kTitle), "<p>" + std::string(kBody) + "</p>"));
      const int left = unwiped_blocks(marker, [&] {
        each.release(c, std::move(payload));
        runtime->drain();
      });
      EXPECT_EQ(left, 0);
    }
  }
}

// The editor's copy of the notebook text is plaintext too: the lock zeroes it,
// so nothing of it is left in freed memory when the next vault replaces it.
TEST_F(FlowSecretsTest, LockLeavesNoCopyOfTheEditorsNotebookText) {
  constexpr std::string_view kTitle = "A title long enough to live on the heap, in the editor's text";
  auto c = controller();
  open_vault(*c, false, notebook({make_note("a", std::string(kTitle)), make_note("b", "B")}));

  const int left = unwiped_blocks(kTitle, [&] {
    EXPECT_EQ(run(run_lock_vault(c, {})), LockOutcome::Locked);
    open_vault(*c, false, notebook({make_note("c", "C")}));
  });
  EXPECT_EQ(left, 0);
}

// The PIN login reads the payload as a notebook, and the open keeps that
// reading for the first save. It is plaintext: the lock drops it and leaves no
// copy of it in freed memory.
TEST_F(FlowSecretsTest, LockLeavesNoCopyOfTheNotebookKeptFromTheUnlock) {
  constexpr std::string_view kTitle = "A title long enough to live on the heap, read at the unlock";
  auto setup = write_pin_setup(
      kPin, std::nullopt, state_json(notebook({make_note("a", std::string(kTitle)), make_note("b", "B")})));
  auto c = controller();
  answer_login_with_pin(c);
  ASSERT_EQ(*run(editor_open_library(c, json::Value(json::Object{}), make_open_library_flow({}))),
            json::Value(true));
  runtime->drain();
  ASSERT_TRUE(c->vault_writer().lock()->kept_notebook.stands_for(setup.main.document));

  const int left =
      unwiped_blocks(kTitle, [&] { EXPECT_EQ(run(run_lock_vault(c, {})), LockOutcome::Locked); });
  EXPECT_EQ(left, 0);
  EXPECT_FALSE(c->vault_writer().lock()->kept_notebook.stands_for(setup.main.document));
}

// The controller keeps the unlocked payload's block as its notebook text: the
// page's start-ups read it where it is, and the lock zeroes it when it lets
// go of it.
TEST_F(FlowSecretsTest, TheUnlockedTextIsZeroedWhenTheLockLetsGoOfIt) {
  constexpr std::string_view kTitle = "A title long enough to live on the heap, handed over at the unlock";
  write_pin_setup(kPin, std::nullopt,
                  state_json(notebook({make_note("a", std::string(kTitle)), make_note("b", "B")})));
  auto c = controller();
  answer_login_with_pin(c);
  const int left = unwiped_blocks(kTitle, [&] {
    EXPECT_EQ(*run(editor_open_library(c, json::Value(json::Object{}), make_open_library_flow({}))),
              json::Value(true));
    runtime->drain();
    EXPECT_NE(c->state().lock()->notebook_json.view().find(kTitle), std::string_view::npos);
    for (int start_up = 0; start_up < 2; ++start_up) {  // notes written ahead, then the text read
      EditorBootstrap boot = build_editor_bootstrap(*c);
      EXPECT_TRUE(boot.initial_notes);
      wipe_initial_notes(boot);
    }
    EXPECT_EQ(run(run_lock_vault(c, {})), LockOutcome::Locked);
  });
  EXPECT_EQ(left, 0);
  EXPECT_TRUE(c->state().lock()->notebook_json.empty());
}

// A notebook text made from a text its caller lets go of zeroes that text;
// its own block is zeroed when the last holder lets go of it.
TEST_F(FlowSecretsTest, ANotebookTextLeavesNoCopyOfItsText) {
  constexpr std::string_view kTitle = "A title long enough to live on the heap, in a notebook text";
  const int left = unwiped_blocks(kTitle, [&] {
    std::string text;
    text.reserve(128);
    text.append(R"({"title":")").append(kTitle).append(R"("})");
    NotebookText kept(std::move(text));
    NotebookText held = kept;
    kept = NotebookText();
    EXPECT_NE(held.view().find(kTitle), std::string_view::npos);
  });
  EXPECT_EQ(left, 0);
}

// Every path that writes a whole notebook as JSON text to seal it: the text
// grows while it is written, and no buffer it outgrows may be freed with note
// text in it. The watch looks for the title as JSON escapes it, a form only
// the written text holds (the notes themselves hold the plain title).
constexpr std::string_view kQuotedTitle = R"(Field notes \"kept\" in quotes, long enough for the heap)";

NotebookState large_notebook() {
  std::vector<Note> notes{make_note("first", "Field notes \"kept\" in quotes, long enough for the heap")};
  for (int i = 0; i < 400; ++i)
    notes.push_back(make_note("n" + std::to_string(i), "Note " + std::to_string(i),
                              "<p>" + std::string(200, static_cast<char>('a' + i % 26)) + "</p>"));
  return notebook(std::move(notes));
}

TEST_F(FlowSecretsTest, SealingANotebookLeavesNoNoteTextInFreedMemory) {
  const NotebookState large = large_notebook();
  const std::string large_json = state_json(large);
  ASSERT_NE(large_json.find(kQuotedTitle), std::string::npos);
  const auto large_plain = std::make_shared<const std::string>(large_json);
  const std::filesystem::path enex =
      std::filesystem::path(TARNIX_SOURCE_DIR) / "tests/fixtures/enex/sample.enex";
  ui->can_reload = true;

  struct Case {
    const char* name;
    // Opens what the path needs (outside the watch) and gives the watched step.
    std::function<std::function<void()>(std::shared_ptr<Controller>)> prepare;
  };
  const Case cases[] = {
      {"sync write and cursor store",
       [&](std::shared_ptr<Controller> c) -> std::function<void()> {
         auto vault = open_vault(*c, false, notebook({}));
         return [this, vault, &large] {
           auto sealed = seal_notebook_into(large, vault.document, vault.key, dir / "sealed.tarnixvault",
                                            kVaultFileLimit);
           EXPECT_TRUE(sealed) << sealed.error();
         };
       }},
      {"notebook sealed into the open vault",
       [&](std::shared_ptr<Controller> c) -> std::function<void()> {
         open_vault(*c, false, notebook({}));
         const auto ticket = *c->state().lock()->open_ticket();
         return [c, ticket, &large] { EXPECT_TRUE(seal_and_write_vault_state(*c, ticket, large)); };
       }},
      {"pulled notes taken into the vault",
       [&](std::shared_ptr<Controller> c) -> std::function<void()> {
         const NotebookState local = notebook({make_note("a", "A")});
         auto vault = open_vault(*c, false, local);
         auto result = std::make_shared<SyncRunOutcome>();
         result->local_state = local;
         result->pushed_state = local;
         result->pulled_state = large;
         result->status_text = "S3 / R2 sync up to date";
         const std::uint64_t generation = c->state().lock()->sync_generation;
         return [this, c, result, vault, generation] {
           run([](std::shared_ptr<Controller> c, std::shared_ptr<SyncRunOutcome> result, TestVault vault,
                  std::uint64_t generation) -> boost::asio::awaitable<int> {
             co_await apply_sync_result(c, *result, generation, vault.key, vault.document.id, true, false);
             co_return 0;
           }(c, result, vault, generation));
           EXPECT_NE(c->state().lock()->notebook_json.view().find(kQuotedTitle), std::string::npos);
         };
       }},
      {"Evernote import",
       [&](std::shared_ptr<Controller> c) -> std::function<void()> {
         open_vault(*c, false, large);
         return [this, c, enex] {
           auto imported = run(import_evernote_notes(c, enex, EvernoteImportSeams{[](Controller&) {}, {}}));
           EXPECT_TRUE(imported) << imported.error();
         };
       }},
      {"launch draft merged into the opened vault",
       [&](std::shared_ptr<Controller> c) -> std::function<void()> {
         auto vault = make_vault(*large_plain, vault_file_path(dir, false));
         // The unlock hands over the payload and its reading, as the PIN login does;
         // the texts are shared so that no copy of them is freed in the watch.
         UnlockFlow unlock =
             [vault, large_plain](std::shared_ptr<Controller>) -> boost::asio::awaitable<UnlockOutcome> {
           auto read = parse_notebook_state_text(bytes_of(*large_plain));
           co_return std::optional<UnlockedVault>(UnlockedVault{secure_bytes(bytes_of(*large_plain)),
                                                                vault.document, vault.key, false,
                                                                WipedNotebookState(std::move(*read))});
         };
         json::Object draft;
         draft.emplace("note", note_to_value(make_note("d", "Draft")));
         auto payload = std::make_shared<json::Value>(std::move(draft));
         return [this, c, unlock, payload] {
           auto reply = run(editor_open_library(c, *payload, unlock));
           ASSERT_TRUE(reply) << reply.error();
           EXPECT_EQ(*reply, json::Value(true));
         };
       }},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    auto c = controller();
    auto step = each.prepare(c);
    const int left = unwiped_blocks(kQuotedTitle, [&] {
      step();
      runtime->drain();
    });
    EXPECT_EQ(left, 0);
  }
}

}  // namespace
}  // namespace tarnix::desktop::testing
