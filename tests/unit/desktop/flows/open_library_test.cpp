// The open-library command: its guard, the draft merge, the install and the
// sync calls that follow, with the unlock flow answered by the test.
#include "desktop/flows/open_library_command.hpp"

#include "desktop/controller/bootstrap.hpp"
#include "desktop/controller/save_queue.hpp"
#include "desktop/controller/startup_gate.hpp"
#include "desktop/controller/vault_lifecycle.hpp"
#include "desktop/flows/unlocked_vault.hpp"
#include "desktop/page_protocol/editor_payloads.hpp"
#include "flows_fixture.hpp"

namespace tarnix::desktop::testing {
namespace {
namespace fs = std::filesystem;
namespace asio = boost::asio;

class OpenLibraryTest : public FlowsTest {
 protected:
  std::shared_ptr<Controller> controller() {
    auto c = make_flow_controller(true);
    auto& hooks = c->flow_slots().hooks;
    hooks.load_sync_settings = [this](Controller&) {
      record("load_sync_settings");
      return folder_sync_found;
    };
    hooks.stop_poll_task = [this](Controller&) { record("stop_poll"); };
    hooks.restart_poll_task = [this](Controller&) { record("restart_poll"); };
    hooks.request_sync = [this](Controller&, bool f, bool b, bool bg) {
      record("request_sync " + std::to_string(f) + std::to_string(b) + std::to_string(bg));
    };
    hooks.disconnect_relay = [this](Controller&) { record("disconnect_relay"); };
    hooks.reset_media_state = [this](Controller&) { record("reset_media"); };
    hooks.run_launch_sync =
        [this](Controller&, const Wire&, const NotebookVault&, const VaultKey&,
               const LaunchNoteOwnChanges&) -> std::expected<std::optional<NotebookState>, std::string> {
      record("launch_sync");
      return pulled;
    };
    return c;
  }
  void record(std::string call) {
    std::lock_guard guard(mutex);
    calls.push_back(std::move(call));
  }

  // An unlock flow that hands over the vault of `path` opened with `key`.
  static UnlockFlow hand_over(TestVault vault, bool decoy, std::string plain) {
    return [vault = std::move(vault), decoy,
            plain](std::shared_ptr<Controller>) -> asio::awaitable<UnlockOutcome> {
      co_return std::optional<UnlockedVault>(
          UnlockedVault{secure_bytes(bytes_of(plain)), vault.document, vault.key, decoy});
    };
  }

  // The same, with the payload's reading as a notebook handed over too, as
  // the PIN login does (a reading of `reading` when given, to tell it apart).
  static UnlockFlow hand_over_read(TestVault vault, std::string plain, std::string reading = {}) {
    if (reading.empty()) reading = plain;
    return [vault = std::move(vault), plain,
            reading](std::shared_ptr<Controller>) -> asio::awaitable<UnlockOutcome> {
      auto read = parse_notebook_state_text(bytes_of(reading));
      EXPECT_TRUE(read);
      co_return std::optional<UnlockedVault>(UnlockedVault{secure_bytes(bytes_of(plain)), vault.document,
                                                           vault.key, false, WipedNotebookState(*read)});
    };
  }

  static json::Value draft(const Note& note) {
    json::Object object;
    object.emplace("note", note_to_value(note));
    return json::Value(std::move(object));
  }

  std::mutex mutex;
  std::vector<std::string> calls;
  bool folder_sync_found = false;
  std::optional<NotebookState> pulled;
};

TEST_F(OpenLibraryTest, MergesTheDraftIntoTheMainVault) {
  const std::string plain = state_json(notebook({make_note("a", "A")}));
  auto vault = make_vault(plain, vault_file_path(dir, false));
  auto c = controller();
  folder_sync_found = true;
  auto reply = run(editor_open_library(c, draft(make_note("d", "Draft")), hand_over(vault, false, plain)));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, json::Value(true));
  auto stored = read_file_state(vault_file_path(dir, false), vault.key);
  ASSERT_TRUE(stored);
  EXPECT_EQ(titles(*stored), (std::vector<std::string>{"A", "Draft"}));
  {
    auto state = c->state().lock();
    EXPECT_FALSE(state->launch_draft);
    EXPECT_FALSE(state->open_library_running);
    EXPECT_EQ(state->selected_note_id, "d");
    EXPECT_EQ(state->notebook_json, state_json(*stored));
    EXPECT_EQ(*state->vault, *read_vault_file(vault_file_path(dir, false)));
  }
  EXPECT_EQ(ui->reloads.load(), 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"load_sync_settings", "restart_poll"}));
  // The folder sync found is gone: the page is told once the vault is open.
  EXPECT_EQ(ui->notices(), (std::vector<std::pair<std::string, std::string>>{
                               {"folder_sync_removed", std::string(kFolderSyncRemoved)}}));
  // A second call once a vault is open does nothing.
  EXPECT_EQ(*run(editor_open_library(c, json::Value(json::Object{}), hand_over(vault, false, plain))),
            json::Value(false));
}

// The page that starts once the vault is open shows the handed-over draft;
// the start-ups after it (an import, a pull, a restore reload the page) are
// not sent back to it: the page keeps the note it had open.
TEST_F(OpenLibraryTest, TheDraftIsOpenedByTheFirstStartUpOnly) {
  const std::string plain = state_json(notebook({make_note("a", "A")}));
  auto vault = make_vault(plain, vault_file_path(dir, false));
  auto c = controller();
  ASSERT_EQ(*run(editor_open_library(c, draft(make_note("d", "Draft")), hand_over(vault, false, plain))),
            json::Value(true));
  EXPECT_EQ(build_editor_bootstrap(*c).selected_note_id, "d");
  for (int reload = 0; reload < 2; ++reload) {
    const auto boot = build_editor_bootstrap(*c);
    EXPECT_FALSE(boot.selected_note_id) << *boot.selected_note_id;
    ASSERT_TRUE(boot.initial_notes);  // the notes still come
  }
}

// The unlocked payload's block becomes the controller's notebook text as it
// is, not copied; a later start-up reads from it the very reply the first
// start-up got from the notes written ahead.
TEST_F(OpenLibraryTest, TheUnlockedPayloadBecomesTheNotebookTextUncopied) {
  const std::string plain =
      state_json(notebook({make_note("a", "A", "<p>x</p><script>y()</script>"), make_note("b", "B")}));
  auto vault = make_vault(plain, vault_file_path(dir, false));
  auto c = controller();
  const std::uint8_t* block = nullptr;
  UnlockFlow unlock = [&](std::shared_ptr<Controller>) -> asio::awaitable<UnlockOutcome> {
    auto read = parse_notebook_state_text(bytes_of(plain));
    EXPECT_TRUE(read);
    SecureBytes payload = secure_bytes(bytes_of(plain));
    block = payload.data();
    co_return std::optional<UnlockedVault>(
        UnlockedVault{std::move(payload), vault.document, vault.key, false, WipedNotebookState(*read)});
  };
  ASSERT_EQ(*run(editor_open_library(c, json::Value(json::Object{}), unlock)), json::Value(true));
  {
    auto state = c->state().lock();
    EXPECT_EQ(state->notebook_json, plain);
    EXPECT_EQ(state->notebook_json.bytes().data(), block);
    EXPECT_FALSE(state->startup_notes_json.empty());
  }
  EditorBootstrap first = build_editor_bootstrap(*c);  // the notes written ahead
  EXPECT_TRUE(c->state().lock()->startup_notes_json.empty());
  EditorBootstrap second = build_editor_bootstrap(*c);  // read from the notebook text
  std::string first_reply = take_encoded_editor_bootstrap(first);
  std::string second_reply = take_encoded_editor_bootstrap(second);
  EXPECT_EQ(first_reply, second_reply);
  EXPECT_NE(first_reply.find(R"("title":"A")"), std::string::npos);
  EXPECT_EQ(first_reply.find("script"), std::string::npos);
  wipe_and_release(first_reply);
  wipe_and_release(second_reply);
  EXPECT_EQ(c->state().lock()->notebook_json.bytes().data(), block);
}

TEST_F(OpenLibraryTest, EmptyDraftOpensWithoutWriting) {
  const std::string plain = state_json(notebook({make_note("a", "A")}));
  auto vault = make_vault(plain, vault_file_path(dir, false));
  const std::string before = read_text(vault_file_path(dir, false));
  for (auto payload : {json::Value(json::Object{}), *json::parse_value("{\"note\":null}")}) {
    auto c = controller();
    ASSERT_EQ(*run(editor_open_library(c, payload, hand_over(vault, false, plain))), json::Value(true));
    EXPECT_EQ(read_text(vault_file_path(dir, false)), before);
    EXPECT_EQ(c->state().lock()->notebook_json, plain);
    EXPECT_FALSE(c->state().lock()->selected_note_id);
  }
  EXPECT_TRUE(ui->notices().empty());  // no folder sync was found
}

// A vault still holding notes of an older form: the page converts them before
// the draft joins them, and the converted notebook is what is stored.
TEST_F(OpenLibraryTest, LegacyNotesAreConvertedBeforeTheDraftIsMerged) {
  struct Case {
    const char* name;
    std::string plain;
    std::vector<std::string> texts;
    std::int64_t date;  // 0: the wall time of the open
  };
  const Case cases[] = {
      {"legacy notes object",
       R"({"legacyNotes":["<p>one</p>","<p>two</p>"],"legacyDate":1700000000000})",
       {"<p>one</p>", "<p>two</p>"},
       1700000000000},
      {"list of texts", R"(["<p>only</p>"])", {"<p>only</p>"}, 0},
  };
  const auto now = static_cast<std::int64_t>(now_unix_millis(clock->wall_now()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui = std::make_shared<RecordingUi>();
    auto vault = make_vault(c.plain, vault_file_path(dir, false));
    auto opened = controller();
    ASSERT_EQ(
        *run(editor_open_library(opened, draft(make_note("d", "Draft")), hand_over(vault, false, c.plain))),
        json::Value(true));
    const std::int64_t date = c.date ? c.date : now;
    EXPECT_EQ(ui->migrations(),
              (std::vector<std::pair<std::vector<std::string>, std::int64_t>>{{c.texts, date}}));
    auto stored = read_file_state(vault_file_path(dir, false), vault.key);
    ASSERT_TRUE(stored);
    std::vector<std::string> expected = c.texts;
    expected.push_back("Draft");
    EXPECT_EQ(titles(*stored), expected);
    EXPECT_EQ(stored->notes.front().created, date);
    EXPECT_EQ(opened->state().lock()->notebook_json, state_json(*stored));
  }
}

// The self-test run opens its fixture vault in place of the unlock flow; one
// that cannot be unlocked on this device asks for the usual unlock.
TEST_F(OpenLibraryTest, SelfTestVaultThatCannotBeUnlockedAsksForTheUnlock) {
  auto vault = make_vault(state_json(notebook({make_note("a", "A")})), vault_file_path(dir, false));
  auto s = services();
  s.local_unlock = local_unlock;
  s.self_test = true;
  auto c = new_controller(std::move(s), true);
  UnlockFlow never = [](std::shared_ptr<Controller>) -> asio::awaitable<UnlockOutcome> {
    ADD_FAILURE() << "the self-test run does not ask the unlock flow";
    co_return std::optional<UnlockedVault>();
  };
  EXPECT_EQ(*run(editor_open_library(c, draft(make_note("d", "Draft")), never)), json::Value(false));
  EXPECT_EQ(ui->notices(), (std::vector<std::pair<std::string, std::string>>{
                               {"unlock_required", "Vault unlock requires recovery phrase or PIN."}}));
  EXPECT_TRUE(c->is_launch_draft_mode());
  EXPECT_FALSE(c->current_vault_document());
}

TEST_F(OpenLibraryTest, RefusalsLeaveNoVaultBehind) {
  auto vault = make_vault("", vault_file_path(dir, false));
  auto c = controller();
  auto bad = run(editor_open_library(c, json::Value(std::uint64_t{5}), hand_over(vault, false, "")));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Invalid openLibrary payload: "));
  UnlockFlow cancel = [](std::shared_ptr<Controller>) -> asio::awaitable<UnlockOutcome> {
    co_return std::optional<UnlockedVault>();
  };
  EXPECT_EQ(*run(editor_open_library(c, json::Value(json::Object{}), cancel)), json::Value(false));
  UnlockFlow fail = [](std::shared_ptr<Controller> c) -> asio::awaitable<UnlockOutcome> {
    // A flow that left a vault behind before failing.
    auto state = c->state().lock();
    state->vault = NotebookVault{};
    state->vault_key = VaultKey{};
    co_return std::unexpected(std::string("flow failed"));
  };
  EXPECT_EQ(run(editor_open_library(c, json::Value(json::Object{}), fail)).error(), "flow failed");
  auto state = c->state().lock();
  EXPECT_FALSE(state->vault);
  EXPECT_FALSE(state->vault_key);
  EXPECT_TRUE(state->launch_draft);
  EXPECT_FALSE(state->open_library_running);
  EXPECT_EQ(calls, (std::vector<std::string>{"reset_media", "reset_media", "reset_media"}));
}

TEST_F(OpenLibraryTest, ASecondOpenWhileTheFirstWaitsAnswersFalse) {
  auto vault = make_vault("", vault_file_path(dir, false));
  auto c = controller();
  auto go = std::make_shared<platform::Wakeup>();
  auto started = std::make_shared<std::promise<void>>();
  UnlockFlow waiting = [go, started, vault](std::shared_ptr<Controller>) -> asio::awaitable<UnlockOutcome> {
    started->set_value();
    co_await platform::wait_for(go);
    co_return std::optional<UnlockedVault>(UnlockedVault{{}, vault.document, vault.key, false});
  };
  auto first = std::async(std::launch::async,
                          [&] { return run(editor_open_library(c, json::Value(json::Object{}), waiting)); });
  started->get_future().wait();
  EXPECT_EQ(*run(editor_open_library(c, json::Value(json::Object{}), hand_over(vault, false, ""))),
            json::Value(false));
  go->fire();
  EXPECT_EQ(*first.get(), json::Value(true));
}

TEST_F(OpenLibraryTest, ADraftWithATakenIdGetsAFreshOne) {
  const std::string plain = state_json(notebook({make_note("d", "Old")}));
  auto vault = make_vault(plain, vault_file_path(dir, false));
  auto c = controller();
  ASSERT_EQ(*run(editor_open_library(c, draft(make_note("d", "Draft")), hand_over(vault, false, plain))),
            json::Value(true));
  auto stored = read_file_state(vault_file_path(dir, false), vault.key);
  ASSERT_EQ(stored->notes.size(), 2u);
  const auto& id = stored->notes[1].id;
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 32u);
  EXPECT_NE(*id, "d");
  EXPECT_EQ(c->state().lock()->selected_note_id, id);
}

TEST_F(OpenLibraryTest, DecoyDraftDropsTheSyncCursorAndStopsSync) {
  NotebookState with_cursor = notebook({make_note("a", "A")});
  with_cursor.sync = SyncCursor{};
  const std::string plain = state_json(with_cursor);
  auto vault = make_vault(plain, vault_file_path(dir, true));
  auto c = controller();
  ASSERT_EQ(*run(editor_open_library(c, draft(make_note("d", "Draft")), hand_over(vault, true, plain))),
            json::Value(true));
  auto stored = read_file_state(vault_file_path(dir, true), vault.key);
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->sync);
  EXPECT_EQ(titles(*stored), (std::vector<std::string>{"A", "Draft"}));
  EXPECT_FALSE(fs::exists(vault_file_path(dir, false)));
  EXPECT_TRUE(c->is_decoy_active());
  EXPECT_EQ(calls, (std::vector<std::string>{"stop_poll", "disconnect_relay"}));
}

TEST_F(OpenLibraryTest, LaunchSyncRunsForANeverSyncedVaultOfTheSettings) {
  const std::string plain = state_json(notebook({make_note("a", "A")}));
  auto vault = make_vault(plain, vault_file_path(dir, false));
  for (bool same_vault : {true, false}) {
    SCOPED_TRACE(same_vault);
    calls.clear();
    auto c = controller();
    Wire settings;
    settings.vault_id = same_vault ? vault.document.id : new_vault_id();
    c->state().lock()->sync_settings = settings;
    pulled = notebook({make_note("a", "A"), make_note("r", "Remote")});
    ASSERT_EQ(*run(editor_open_library(c, draft(make_note("d", "Draft")), hand_over(vault, false, plain))),
              json::Value(true));
    auto stored = read_file_state(vault_file_path(dir, false), vault.key);
    if (same_vault) {
      EXPECT_EQ(titles(*stored), (std::vector<std::string>{"A", "Remote", "Draft"}));
      EXPECT_EQ(calls, (std::vector<std::string>{"launch_sync", "restart_poll", "request_sync 110"}));
      EXPECT_TRUE(c->state().lock()->initial_syncing);
    } else {
      EXPECT_EQ(titles(*stored), (std::vector<std::string>{"A", "Draft"}));
      EXPECT_EQ(calls, (std::vector<std::string>{"restart_poll"}));
    }
    make_vault(plain, vault_file_path(dir, false));
    vault = make_vault(plain, vault_file_path(dir, false));
  }
}

// The notebook the unlock read from the payload is kept for the first save,
// which then need not read the vault again; once another writer has changed
// the vault, the save reads the vault as it now is.
TEST_F(OpenLibraryTest, TheFirstSaveStartsFromTheUnlockReadingOnlyWhileItStandsForTheVault) {
  // The second note has no id: the kept reading has its fallback id, as a
  // reading of the stored payload would.
  Note unnamed = make_note("", "B");
  unnamed.id.reset();
  const std::string plain = state_json(notebook({make_note("a", "A"), unnamed}));
  struct Case {
    const char* name;
    bool other_writer;
    std::vector<std::string> saved;
  };
  const Case cases[] = {
      {"no other write", false, {"A2", "B"}},
      {"another writer first", true, {"A2", "C"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto vault = make_vault(plain, vault_file_path(dir, false));
    auto c = controller();
    ASSERT_EQ(*run(editor_open_library(c, json::Value(json::Object{}), hand_over_read(vault, plain))),
              json::Value(true));
    EXPECT_TRUE(c->vault_writer().lock()->kept_notebook.stands_for(vault.document));
    if (k.other_writer) {
      const auto ticket = c->state().lock()->open_ticket();
      ASSERT_TRUE(ticket);
      ASSERT_TRUE(
          seal_and_write_vault_state(*c, *ticket, notebook({make_note("a", "A"), make_note("c", "C")})));
    }
    enqueue_save(*c, note_payload(make_note("a", "A2")), SaveKind::single_note);
    ASSERT_TRUE(run(flush_pending_saves(c, true)));
    auto stored = read_file_state(vault_file_path(dir, false), vault.key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(titles(*stored), k.saved);
    if (!k.other_writer) {
      EXPECT_EQ(stored->notes[1].id, fallback_note_id(vault.document.id, 1));
    }
  }
}

// The page's start-up after the unlock gets its notes written ahead from the
// unlock's reading: the same text as the start-up reads from the notebook
// text itself, sanitized, with the fallback ids, after the start-up reply's
// head; the next start-up reads the text again and gets the same notes.
TEST_F(OpenLibraryTest, TheStartUpAfterTheUnlockGetsTheNotesWrittenAhead) {
  Note unnamed = make_note("", "B");
  unnamed.id.reset();
  unnamed.body = "<p>B</p><script>x()</script>";
  Note pictured = make_note("a", "A");
  pictured.body =
      "<p>A</p><img src=\"data:image/png;base64," + std::string(1 << 20, 'Q') + "\"><script>y()</script>";
  pictured.history = std::vector<NoteVersion>{{"old", pictured.body + "<b>1</b>", 3, std::nullopt}};
  const std::string plain = state_json(notebook({pictured, unnamed}));
  auto vault = make_vault(plain, vault_file_path(dir, false));
  auto c = controller();
  ASSERT_EQ(*run(editor_open_library(c, json::Value(json::Object{}), hand_over_read(vault, plain))),
            json::Value(true));
  EXPECT_FALSE(c->state().lock()->startup_notes_json.empty());
  EditorBootstrap first = build_editor_bootstrap(*c);
  EXPECT_TRUE(c->state().lock()->startup_notes_json.empty());
  EditorBootstrap second = build_editor_bootstrap(*c);
  ASSERT_TRUE(first.initial_notes);
  ASSERT_TRUE(second.initial_notes);
  // The notes written ahead follow the reply's head, so the reply is made around them in place.
  ASSERT_EQ(first.initial_notes_head, startup_reply_head().size());
  EXPECT_TRUE(first.initial_notes->starts_with(startup_reply_head()));
  EXPECT_EQ(second.initial_notes_head, 0u);
  EXPECT_TRUE(std::string_view(*first.initial_notes).substr(first.initial_notes_head) ==
              *second.initial_notes);
  EXPECT_EQ(first.initial_notes->find("script"), std::string::npos);
  EXPECT_NE(first.initial_notes->find(fallback_note_id(vault.document.id, 1)), std::string::npos);
  EXPECT_NE(first.initial_notes->find(std::string(1 << 20, 'Q')), std::string::npos);
}

// The page reloads while its notes are still being written; its start-up,
// asked at once, waits for the install and gets the opened vault's notes and
// the note to open: with a draft merged and with notes written ahead.
TEST_F(OpenLibraryTest, TheStartUpAskedAtTheReloadWaitsForTheInstall) {
  const std::string plain = state_json(notebook({make_note("a", "A")}));
  auto vault = make_vault(plain, vault_file_path(dir, false));
  for (const bool with_draft : {true, false}) {
    SCOPED_TRACE(with_draft ? "draft merged" : "notes written ahead");
    auto c = controller();
    std::optional<EditorBootstrap> answered;
    bool waited = false;
    ui->on_reload = [&] {
      EXPECT_TRUE(c->is_launch_draft_mode());  // not installed yet
      waited = wait_for_startup(*c, [&] { answered = build_editor_bootstrap(*c); });
    };
    auto payload = with_draft ? draft(make_note("d", "Draft")) : json::Value(json::Object{});
    auto flow = with_draft ? hand_over(vault, false, plain) : hand_over_read(vault, plain);
    ASSERT_EQ(*run(editor_open_library(c, payload, flow)), json::Value(true));
    ui->on_reload = nullptr;
    EXPECT_TRUE(waited);
    ASSERT_TRUE(answered);
    EXPECT_FALSE(answered->launch_draft);
    ASSERT_TRUE(answered->initial_notes);
    EXPECT_NE(answered->initial_notes->find("\"A\""), std::string::npos);
    EXPECT_EQ(answered->selected_note_id, with_draft ? std::optional<std::string>("d") : std::nullopt);
    EXPECT_FALSE(wait_for_startup(*c, [] {}));  // nothing holds it any more
  }
}

// A notebook with a repeated id cannot stand for the payload: nothing is kept,
// and the save refuses as it does when it reads the vault itself.
TEST_F(OpenLibraryTest, AReadingWithARepeatedIdIsNotKept) {
  const std::string plain = state_json(notebook({make_note("a", "A"), make_note("a", "B")}));
  auto vault = make_vault(plain, vault_file_path(dir, false));
  auto c = controller();
  ASSERT_EQ(*run(editor_open_library(c, json::Value(json::Object{}), hand_over_read(vault, plain))),
            json::Value(true));
  EXPECT_FALSE(c->vault_writer().lock()->kept_notebook.stands_for(vault.document));
}

// A draft joins the login's reading of the payload rather than a second
// reading: the same notebook is stored, a repeated id is refused with the
// same text, and a reading told apart from the payload shows which was used.
TEST_F(OpenLibraryTest, TheDraftJoinsTheLoginsReadingOfThePayload) {
  Note unnamed = make_note("", "B");
  unnamed.id.reset();
  const std::string plain = state_json(notebook({make_note("a", "A"), unnamed}));
  const std::string repeated = state_json(notebook({make_note("a", "A"), make_note("a", "B")}));
  // One vault for both runs: the fallback id depends on the vault id.
  const auto vault = make_vault(plain, vault_file_path(dir, false));
  const std::string file = read_text(vault_file_path(dir, false));
  std::vector<NotebookState> stored;
  std::vector<std::string> refusals;
  for (bool read : {false, true}) {
    SCOPED_TRACE(read ? "reading handed over" : "payload only");
    write_text(vault_file_path(dir, false), file);
    auto c = controller();
    auto reply =
        run(editor_open_library(c, draft(make_note("d", "Draft")),
                                read ? hand_over_read(vault, plain) : hand_over(vault, false, plain)));
    ASSERT_TRUE(reply) << reply.error();
    auto state = read_file_state(vault_file_path(dir, false), vault.key);
    ASSERT_TRUE(state);
    stored.push_back(std::move(*state));

    auto twice = make_vault(repeated, vault_file_path(dir, false));
    auto refused =
        run(editor_open_library(controller(), draft(make_note("d", "Draft")),
                                read ? hand_over_read(twice, repeated) : hand_over(twice, false, repeated)));
    ASSERT_FALSE(refused);
    refusals.push_back(refused.error());
  }
  EXPECT_EQ(titles(stored[1]), (std::vector<std::string>{"A", "B", "Draft"}));
  EXPECT_EQ(stored[0], stored[1]);
  EXPECT_TRUE(refusals[1].starts_with("Could not decode vault state: ")) << refusals[1];
  EXPECT_EQ(refusals[0], refusals[1]);

  write_text(vault_file_path(dir, false), file);
  const std::string reading = state_json(notebook({make_note("r", "From the login")}));
  ASSERT_TRUE(run(editor_open_library(controller(), draft(make_note("d", "Draft")),
                                      hand_over_read(vault, plain, reading))));
  auto state = read_file_state(vault_file_path(dir, false), vault.key);
  ASSERT_TRUE(state);
  EXPECT_EQ(titles(*state), (std::vector<std::string>{"From the login", "Draft"}));
}

}  // namespace
}  // namespace tarnix::desktop::testing
