// The controller object, its transitions, the menu state, the start-up data
// and the vault lifecycle on real files.
#include "desktop/controller/controller.hpp"

#include "controller_fixture.hpp"
#include "core/json/reader.hpp"
#include "desktop/controller/attachment.hpp"
#include "desktop/controller/bootstrap.hpp"
#include "desktop/controller/flow_support.hpp"
#include "desktop/controller/sync_relay_hooks.hpp"
#include "desktop/controller/ui_state.hpp"
#include "desktop/controller/vault_lifecycle.hpp"
#include "desktop/page_protocol/editor_bootstrap.hpp"
#include "platform/relay/notify_relay.hpp"
#include "tests/unit/platform/relay/scripted_doubles.hpp"

namespace tarnix::desktop::testing {
namespace {

namespace asio = boost::asio;

// The draft flag given to make_controller must come back from is_launch_draft_mode in both rounds,
// while the vault document, the key and the last status are absent either way. The status part
// then shows two memories: the controller keeps the latest text, and the recording UI keeps both
// in the order they were set.
TEST_F(ControllerTest, FreshControllerAndStatusLine) {
  for (bool draft : {true, false}) {
    auto c = make_controller(draft);
    EXPECT_FALSE(c->is_decoy_active());
    EXPECT_FALSE(c->current_vault_document());
    EXPECT_FALSE(c->copy_vault_key());
    EXPECT_FALSE(c->last_status_text());
    EXPECT_EQ(c->is_launch_draft_mode(), draft);
    EXPECT_EQ(*c->settings_tab().lock(), "security");
  }
  auto c = make_controller();
  c->set_status("one");
  c->set_status("Saved locally");
  EXPECT_EQ(c->last_status_text(), "Saved locally");
  EXPECT_EQ(ui->statuses(), (std::vector<std::string>{"one", "Saved locally"}));
}

TEST_F(ControllerTest, InstallAndLockMoveTheVaultGeneration) {
  auto c = make_controller();
  // The body holds 1 << 20, or 1,048,576, characters, so the notebook JSON has to pass 1 MiB. With
  // a short note the capacity checks after the lock could pass without a large block having been
  // given back.
  Note large = make_note("a", "A");
  large.body = "<p>" + std::string(1 << 20, 'x') + "</p>";
  auto vault = open_vault(*c, false, notebook({large}));
  std::uint64_t generation = 0;
  std::uint64_t sync_generation = 0;
  {
    // The guard is confined to this block, so the test does not hold the state when
    // lock_vault_state changes it. The two generations are copied out for comparison with the
    // values after the lock.
    auto state = c->state().lock();
    EXPECT_GT(state->notebook_json.size(), 1u << 20);
    // Opening leaves the large text in notebook_json; copying it here gives the start-up text a
    // large buffer of its own that the lock must release as well.
    state->startup_notes_json = std::string(state->notebook_json.view());
    EXPECT_FALSE(state->launch_draft);
    generation = state->vault_generation;
    sync_generation = state->sync_generation;
    // These three fields are set by hand to values that differ from the cleared state, so the
    // checks after the lock show that the transition resets them and not that they were untouched.
    state->selected_note_id = "a";
    state->last_status = "x";
    state->closing = true;
  }
  EXPECT_GE(generation, 1u);
  lock_vault_state(*c);
  auto state = c->state().lock();
  EXPECT_FALSE(state->vault);
  EXPECT_FALSE(state->vault_key);
  EXPECT_TRUE(state->notebook_json.empty());
  // The room of the texts is given back, not kept zeroed for the next vault.
  EXPECT_LE(state->notebook_json.capacity(), std::string().capacity());
  // An empty std::string may report a capacity above zero for its built-in buffer, so the bound is
  // what such a string reports and not 0.
  EXPECT_LE(state->startup_notes_json.capacity(), std::string().capacity());
  EXPECT_FALSE(state->selected_note_id);
  EXPECT_FALSE(state->last_status);
  EXPECT_FALSE(state->closing);
  EXPECT_TRUE(state->launch_draft);
  // A single lock moves both counters by exactly one. A number read while the vault was open
  // therefore no longer matches, even if the same vault is opened again.
  EXPECT_EQ(state->sync_generation, sync_generation + 1);
  EXPECT_EQ(state->vault_generation, generation + 1);
}

TEST_F(ControllerTest, TasksSpawnOnTheCallersRuntimeOrTheFrameworks) {
  auto c = make_controller();
  auto own = [&] {
    std::promise<std::shared_ptr<platform::Runtime>> seen;
    // The promise is a parameter of the coroutine and not a capture: the lambda object is gone at
    // the end of this statement, while parameters live on in the coroutine frame. The reference
    // holds because own waits for the value before its local promise goes out of scope.
    auto handle = c->spawn_controller_task(
        [](std::promise<std::shared_ptr<platform::Runtime>>& seen) -> asio::awaitable<void> {
          seen.set_value(platform::Runtime::current());
          co_return;
        }(seen));
    EXPECT_EQ(handle.runtime(), runtime);
    return seen.get_future().get();
  };
  EXPECT_EQ(own(), runtime);
  // A task spawned from a coroutine that already runs on another runtime has to stay there, so the
  // handle must name flow_runtime and not the fixture's runtime. The inner handle stays inside the
  // flow coroutine; its runtime is what the promise carries out to the test.
  auto flow_runtime = platform::Runtime::start("flow", 1);
  std::promise<std::shared_ptr<platform::Runtime>> inner;
  flow_runtime->spawn([](std::shared_ptr<Controller> c,
                         std::promise<std::shared_ptr<platform::Runtime>>& inner) -> asio::awaitable<void> {
    auto handle = c->spawn_controller_task([]() -> asio::awaitable<void> { co_return; }());
    inner.set_value(handle.runtime());
    co_return;
  }(c, inner));
  EXPECT_EQ(inner.get_future().get(), flow_runtime);
  flow_runtime->shutdown();
}

// One row of the menu table. setup edits the state of a fresh controller, previous_file decides
// whether a previous vault lies on disk, and an item missing from enabled is simply not checked.
// progress is compared with the last triple the UI received, so a row that leaves it out demands
// three falses.
struct MenuCase {
  std::string name;
  std::function<void(ControllerState&)> setup;
  bool previous_file = false;
  std::map<std::string, bool> enabled;  // items checked in this case
  std::tuple<bool, bool, bool> progress{false, false, false};
};

TEST_F(ControllerTest, MenuStateAndSyncIndicator) {
  // Puts an empty vault and key straight into the state, without a vault file, which is enough for
  // the menu rules. launch_draft has to be cleared by hand because no install runs here.
  auto open = [](bool decoy) {
    return [decoy](ControllerState& s) {
      s.vault = NotebookVault{};
      s.vault_key = VaultKey{};
      s.launch_draft = false;
      s.decoy_active = decoy;
    };
  };
  // Runs base before more, so a row can take away what opening gave: the "key not loaded" row
  // opens the vault and then resets its key. Both callables are captured by value because the
  // returned setup outlives this call.
  auto with = [](auto base, auto more) {
    return [base, more](ControllerState& s) {
      base(s);
      more(s);
    };
  };
  const std::vector<MenuCase> cases = {
      {"no vault",
       [](ControllerState&) {},
       false,
       {{"settings", false},
        {"lock_vault", false},
        {"import_vault", false},
        {"export_vault", false},
        {"recovery_key", false},
        {"video_previews", true}}},
      {"main open",
       open(false),
       false,
       {{"settings", true},
        {"lock_vault", true},
        {"import_vault", true},
        {"export_vault", true},
        {"restore_previous", false},
        {"sync_now", false},
        {"recovery_key", true}}},
      {"previous vault on disk", open(false), true, {{"restore_previous", true}}},
      {"decoy open",
       open(true),
       true,
       {{"settings", true}, {"import_evernote", true}, {"lock_vault", true}, {"recovery_key", false}}},
      {"sync run",
       with(open(false),
            [](ControllerState& s) {
              // With just the first flag set, import and restore are off although this row has a
              // previous vault on disk, while export and settings stay on. The progress triple
              // becomes {false, true, false}.
              s.sync_running = {true, false, false, std::nullopt};
            }),
       true,
       {{"import_vault", false}, {"restore_previous", false}, {"export_vault", true}, {"settings", true}},
       {false, true, false}},
      {"background sync run",
       with(open(false),
            [](ControllerState& s) {
              // With all three flags set the import is still blocked, but the progress triple
              // moves from {false, true, false} to {false, false, true}, so this run is shown in a
              // different way from the one above.
              s.sync_running = {true, true, true, std::nullopt};
            }),
       false,
       {{"import_vault", false}},
       {false, false, true}},
      {"vault switch",
       with(open(false), [](ControllerState& s) { s.vault_switch_in_progress = true; }),
       false,
       {{"settings", false},
        {"import_evernote", false},
        {"lock_vault", false},
        {"import_vault", false},
        {"export_vault", false},
        {"recovery_key", true}},
       {false, true, true}},
      {"secret on screen",
       with(open(false), [](ControllerState& s) { s.sensitive_display_open = true; }),
       true,
       {{"lock_vault", false},
        {"recovery_key", false},
        {"import_vault", false},
        {"restore_previous", false},
        {"settings", true}}},
      {"key not loaded",
       with(open(false), [](ControllerState& s) { s.vault_key.reset(); }),
       false,
       {{"export_vault", true}, {"sync_settings", true}, {"settings", false}, {"import_vault", false}}},
  };
  for (const auto& mc : cases) {
    SCOPED_TRACE(mc.name);
    auto c = make_controller();
    // The guard is a temporary that ends with this statement, so the state is free again before
    // compute_menu_state reads the controller.
    mc.setup(*c->state().lock());
    // The rows share one directory. Without this removal the file made for "previous vault on
    // disk" would still be there for later rows that expect none.
    std::filesystem::remove(dir / kPreviousVaultFileName);
    if (mc.previous_file) make_vault("", dir / kPreviousVaultFileName);
    auto menu = compute_menu_state(*c);
    // The decoy row does put a previous vault on disk, yet the menu state must deny it: while a
    // decoy is open, nothing may hint at the other vault's files.
    if (menu.decoy_active) {
      EXPECT_FALSE(menu.previous_vault_exists);
    }
    for (const auto& [id, on] : mc.enabled) EXPECT_EQ(menu_item_enabled(id, menu), on) << id;
    publish_ui_state(*c);
    // The recording UI is shared by the rows and its lists keep growing, so only the last entry
    // belongs to the publish just made.
    EXPECT_EQ(ui->progress().back(), mc.progress);
    EXPECT_EQ(ui->menu_updates().back().first, menu.decoy_active);
  }
}

TEST_F(ControllerTest, BootstrapData) {
  auto c = make_controller();
  // Launch draft: no notes even with a notebook text.
  {
    // Vault, key and notebook text are all present while launch_draft stays true, so the missing
    // initial notes below can come from the draft mode alone.
    auto state = c->state().lock();
    state->vault = NotebookVault{};
    state->vault_key = VaultKey{};
    state->notebook_json = R"({"notes":[],"sort":"updated"})";
  }
  auto boot = build_editor_bootstrap(*c);
  EXPECT_TRUE(boot.launch_draft);
  EXPECT_FALSE(boot.initial_notes);
  EXPECT_FALSE(boot.selected_note_id);
  EXPECT_EQ(boot.platform, "linux");
  EXPECT_EQ(ui->menu_applies().size(), 1u);

  // The notebook carries a sync cursor and a script element, two things that must not reach the
  // page. The checks below want a notes member without a sync member, and no trace of the script
  // in the encoded text.
  SyncCursor cursor;
  cursor.checkpoint = std::string(64, 'b');
  NotebookState synced = notebook({make_note("a", "A", "<p>x</p><script>y()</script>")});
  synced.sync = cursor;
  auto vault = open_vault(*c, false, synced);
  Wire settings;
  // has_sync depends on the settings naming the vault that is open, so the id is taken from the
  // document just installed.
  settings.vault_id = vault.document.id;
  c->state().lock()->sync_settings = settings;
  boot = build_editor_bootstrap(*c);
  EXPECT_FALSE(boot.launch_draft);
  EXPECT_TRUE(boot.has_sync);
  ASSERT_TRUE(boot.initial_notes);
  auto initial = json::parse_value(*boot.initial_notes);
  ASSERT_TRUE(initial);
  EXPECT_TRUE(initial->find("notes"));
  EXPECT_FALSE(initial->find("sync"));
  std::string text;
  encode_editor_bootstrap(boot, text);
  EXPECT_EQ(text.find("script"), std::string::npos);
  EXPECT_EQ(ui->menu_applies().size(), 2u);

  // Settings of another vault, or a decoy vault: no sync.
  settings.vault_id = new_vault_id();
  c->state().lock()->sync_settings = settings;
  EXPECT_FALSE(build_editor_bootstrap(*c).has_sync);
  {
    // The settings get the open vault's id back, undoing the mismatch tested just before. That
    // leaves the decoy flag as the one reason for has_sync to be false, and it must hide a running
    // initial sync too.
    auto state = c->state().lock();
    state->decoy_active = true;
    state->initial_syncing = true;
    state->sync_settings->vault_id = state->vault->id;
  }
  boot = build_editor_bootstrap(*c);
  EXPECT_FALSE(boot.has_sync);
  EXPECT_FALSE(boot.initial_syncing);

  // Other notebook texts.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {R"(["<p>a</p><script>x</script>","<p>b</p>"])", "legacyNotes"},
      {"42", "42"},
      {"not json", "null"},
  };
  // An array of bodies must come out under legacyNotes with its script gone, a plain JSON value
  // such as 42 is written as it stands, and text that does not parse becomes null, so a damaged
  // notebook text does not stop the start-up.
  for (const auto& [notebook_text, expect] : texts) {
    c->state().lock()->notebook_json = notebook_text;
    auto b = build_editor_bootstrap(*c);
    std::string written;
    encode_editor_bootstrap(b, written);
    EXPECT_NE(written.find(expect), std::string::npos) << notebook_text << " -> " << written;
    EXPECT_EQ(written.find("script"), std::string::npos);
  }
}

// The start-up notes an unlock writes ahead are the reply's head and the
// notes written alone: sanitized, large bodies included.
TEST_F(ControllerTest, StartupReplyNotesAreTheHeadAndTheNotes) {
  auto c = make_controller();
  // 5 << 20 is 5,242,880 characters of base64 data. Together with the empty notebook and the note
  // with a script, this covers the empty, sanitized and large cases of the same equality.
  const std::string picture = "<p><img src=\"data:image/png;base64," + std::string(5 << 20, 'Q') + "\"></p>";
  for (const NotebookState& state :
       {notebook({}), notebook({make_note("a", "A", "<p>x</p><script>y()</script>")}),
        notebook({make_note("b", "Picture", picture), make_note("c", "C", "<b>c</b>")})}) {
    const std::string notes = write_startup_reply_notes(*c, state);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of several megabytes,
    // which EXPECT_EQ would do.
    EXPECT_TRUE(notes == startup_reply_head() + write_startup_notes(*c, state));
    EXPECT_EQ(notes.find("script"), std::string::npos);
  }
}

// The notebook text holders share one block; a text given to it is copied.
TEST_F(ControllerTest, NotebookTextHoldersShareOneBlock) {
  const std::string plain = R"({"notes":[],"sort":"updated"})";
  SecureBytes bytes = secure_bytes(bytes_of(plain));
  // The address is noted before the move, since bytes no longer owns the block afterwards. The
  // later pointer comparisons prove sharing, which equal contents alone could not.
  const std::uint8_t* block = bytes.data();
  NotebookText taken(std::move(bytes));
  EXPECT_EQ(taken.bytes().data(), block);
  const NotebookText held = taken;
  EXPECT_EQ(held.bytes().data(), block);
  // Reassigning one holder drops its own share of the block and nothing more: taken becomes empty
  // with capacity 0, while held still reads the full text.
  taken = NotebookText();
  EXPECT_TRUE(taken.empty());
  EXPECT_EQ(taken.capacity(), 0u);
  EXPECT_EQ(held, plain);
  const NotebookText copied(plain);
  EXPECT_NE(copied.bytes().data(), reinterpret_cast<const std::uint8_t*>(plain.data()));
  EXPECT_EQ(copied, plain);
  EXPECT_TRUE(NotebookText(SecureBytes()).empty());
}

// Notes written ahead are taken by the start-up with or without the reply's
// head before them, and the reply holds them whole either way.
TEST_F(ControllerTest, TheStartUpTakesNotesWrittenAheadWithOrWithoutTheHead) {
  auto c = make_controller();
  const NotebookState state = notebook({make_note("a", "A", "<p>x</p>")});
  auto vault = open_vault(*c, false, state);
  const std::string notes = write_startup_notes(*c, state);
  for (const std::string& head : {std::string(), startup_reply_head()}) {
    c->state().lock()->startup_notes_json = head + notes;
    EditorBootstrap boot = build_editor_bootstrap(*c);
    // The start-up notes how many bytes at the front of the stored text are the head: 0 in the
    // first round, head.size() in the second. In both rounds the reply must then begin with the
    // head followed directly by the notes.
    EXPECT_EQ(boot.initial_notes_head, head.size());
    const std::string reply = take_encoded_editor_bootstrap(boot);
    EXPECT_TRUE(reply.starts_with(startup_reply_head() + notes)) << reply;
  }
}

TEST_F(ControllerTest, ExportRefusesOwnFilesAndWritesACopyWithoutSyncState) {
  auto c = make_controller();
  NotebookState synced = notebook({make_note("a", "A")});
  synced.sync = SyncCursor{};
  auto vault = open_vault(*c, false, synced);
  std::filesystem::create_directories(dir / "sub");
  std::filesystem::create_symlink(dir / "notebook.tarnixvault", dir / "link.tarnixvault");
  // The vault file is named directly, by way of sub/.. and through a symlink, so comparing path
  // texts would miss two of the three. The directory sub has to exist for the second spelling to
  // resolve. The unlock configuration is refused in the same way.
  for (auto target : {dir / "notebook.tarnixvault", dir / "sub" / ".." / "notebook.tarnixvault",
                      dir / "link.tarnixvault", dir / "unlock-config.json"}) {
    EXPECT_EQ(export_vault_file(*c, target).error(), kExportOwnFile) << target;
  }
  auto out = dir / "sub" / "export.tarnixvault";
  ASSERT_TRUE(export_vault_file(*c, out));
  auto stored = read_file_state(out, vault.key);
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->sync);
  EXPECT_EQ(titles(*stored), std::vector<std::string>{"A"});

  // With the decoy open, the main vault's path still answers kExportOwnFile while a free path
  // answers kExportUnavailable. The check for own files therefore comes before the decoy check,
  // and swapping them would change the first answer.
  c->state().lock()->decoy_active = true;
  EXPECT_EQ(export_vault_file(*c, dir / "notebook.tarnixvault").error(), kExportOwnFile);
  EXPECT_EQ(export_vault_file(*c, dir / "other.tarnixvault").error(), kExportUnavailable);
  lock_vault_state(*c);
  EXPECT_EQ(export_vault_file(*c, dir / "other.tarnixvault").error(), kNoVaultUnlocked);
}

TEST_F(ControllerTest, SelfTestVaultIsCreatedOnlyWhenNotFound) {
  auto c = make_controller(false);
  auto made = create_self_test_vault(*c);
  // The result has two layers: an error, or success with possibly no vault inside. The message
  // reads error() only when made is false, because calling it on a result that holds a value is
  // not allowed.
  ASSERT_TRUE(made && *made) << (made ? "" : made.error());
  auto stored = read_file_state(dir / "notebook.tarnixvault", (*made)->key);
  ASSERT_TRUE(stored);
  EXPECT_EQ(titles(*stored), (std::vector<std::string>{"Older startup fixture", "Welcome to Notebook"}));
  activate_vault(*c, false, (*made)->document, (*made)->key, (*made)->notebook_json, std::nullopt);
  EXPECT_FALSE(c->is_launch_draft_mode());
  EXPECT_TRUE(c->current_vault_document());
  // An existing file is read, not replaced; without a local unlock there is no vault.
  auto before = read_vault_file(dir / "notebook.tarnixvault");
  // The second call succeeds but brings no vault, which callers must tell apart from an error.
  // Comparing the stored document before and after shows that the existing file was left alone.
  auto again = create_self_test_vault(*c);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(read_vault_file(dir / "notebook.tarnixvault"), before);
}

TEST_F(ControllerTest, CancelCloseAndShutdown) {
  auto c = make_controller();
  c->state().lock()->closing = true;
  cancel_close(*c);
  EXPECT_FALSE(c->state().lock()->closing);
  EXPECT_EQ(ui->closing(), std::vector<bool>{false});
  EXPECT_FALSE(ui->progress().empty());
  shutdown_controller(*c);  // nothing running: completes
  // An hour's sleep stands in for a poll that is still waiting, so the shutdown has to end the
  // task and clear its slot instead of waiting for it to finish.
  auto poll = runtime->spawn([](platform::Clock& clock) -> asio::awaitable<void> {
    co_await platform::sleep_for(clock, std::chrono::hours(1));
  }(*clock));
  c->state().lock()->poll_task.emplace(std::move(poll));
  shutdown_controller(*c);
  runtime->drain();
  EXPECT_FALSE(c->state().lock()->poll_task);
}

// When the relay leaves its room, the poll and the sync-after-save task are
// already gone (neither can join the room again) and media work has ended.
TEST_F(ControllerTest, ShutdownEndsBackgroundWorkBeforeLeavingTheRelay) {
  auto scheduler = std::make_shared<platform::testing::ManualScheduler>();
  auto connector = std::make_shared<platform::testing::ScriptedConnector>();
  auto s = services();
  s.relay = platform::create_notify_relay(connector, scheduler, [] { return 0.5; });
  auto c = new_controller(s, false);
  auto sleeper = [](platform::Clock& clock) -> asio::awaitable<void> {
    co_await platform::sleep_for(clock, std::chrono::hours(1));
  };
  {
    auto state = c->state().lock();
    state->poll_task.emplace(runtime->spawn(sleeper(*clock)));
    state->sync_after_save_task.emplace(runtime->spawn(sleeper(*clock)));
  }
  std::array<std::uint8_t, 32> key{};
  key.fill(7);
  auto id = json::VaultId::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  s.relay->connect_relay_room(*build_relay_room("wss://relay.example.test", *id, VaultKey(key)));
  // The scripted connection has not been opened, so the relay is still connecting. This is checked
  // first so that the Disconnected seen later is known to be a change made by the shutdown.
  ASSERT_EQ(s.relay->get_relay_connection_state(), platform::RelayConnectionState::Connecting);

  // The defaults are the failing values: if the listener did not run, poll and sync_after_save
  // would stay true and the checks would fail. times also catches a second disconnect.
  struct Seen {
    bool poll = true;
    bool sync_after_save = true;
    bool media_closed = false;
    int times = 0;
  } seen;
  // The snapshot is taken inside the status callback, at the moment the relay leaves its room.
  // Reading the same fields after shutdown_controller returns would show the final state but not
  // the order.
  s.relay->set_relay_status_listener([&seen, c](platform::RelayConnectionState now) {
    if (now != platform::RelayConnectionState::Disconnected) return;
    auto state = c->state().lock();
    seen = Seen{state->poll_task.has_value(), state->sync_after_save_task.has_value(),
                c->media().closed().load(), seen.times + 1};
  });
  shutdown_controller(*c);
  // The old listener refers to the local seen and holds the controller strongly, so it is replaced
  // before either is done with.
  s.relay->set_relay_status_listener([](platform::RelayConnectionState) {});
  EXPECT_EQ(seen.times, 1);
  EXPECT_FALSE(seen.poll);
  EXPECT_FALSE(seen.sync_after_save);
  EXPECT_TRUE(seen.media_closed);
  EXPECT_TRUE(connector->last()->is_closed());
}

// The relay outlives the controller (the program shares it); its listeners
// hold the controller weakly and do nothing once it is gone.
TEST_F(ControllerTest, RelayListenersFiringAfterTheControllerIsReleasedDoNothing) {
  auto scheduler = std::make_shared<platform::testing::ManualScheduler>();
  auto connector = std::make_shared<platform::testing::ScriptedConnector>();
  auto s = services();
  s.relay = platform::create_notify_relay(connector, scheduler, [] { return 0.5; });
  auto c = new_controller(s, false);
  install_relay_listeners(c);
  std::weak_ptr<Controller> weak = c;
  // This drops the test's strong reference. If a listener held another one, weak would not expire
  // and the next check would fail before any event is fired.
  c.reset();
  EXPECT_TRUE(weak.expired());

  std::array<std::uint8_t, 32> key{};
  key.fill(9);
  auto id = json::VaultId::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  s.relay->connect_relay_room(*build_relay_room("wss://relay.example.test", *id, VaultKey(key)));
  connector->last()->open();  // status listener: connecting, then connected
  scheduler->advance(0.15);   // change listener: the notice after an open
  connector->last()->fail();  // status listener: disconnected
  // Work that the events put on the runtime has to run before the empty lists below mean anything.
  runtime->drain();
  EXPECT_TRUE(ui->statuses().empty());
  EXPECT_TRUE(ui->progress().empty());
  s.relay->disconnect_relay();
}

TEST_F(ControllerTest, AttachmentReadIsRefusedWhileClosing) {
  auto c = make_controller();
  // The directory part is cut at backslashes even though the test platform is Linux, leaving
  // a.txt. The payload aGk= decodes to the two bytes of "hi"; the next read lacks the base64
  // marker and is refused.
  auto ok = read_attachment(*c, "C:\\docs\\a.txt", "data:text/plain;base64,aGk=");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->file_name, "a.txt");
  EXPECT_EQ(ok->bytes, (std::vector<std::uint8_t>{'h', 'i'}));
  EXPECT_EQ(read_attachment(*c, "a", "data:text/plain,hi").error(), kCouldNotReadAttachment);
  c->state().lock()->closing = true;
  // The URL is invalid as well, so the answer shows the order of checks: closing is tested before
  // the data is looked at.
  EXPECT_EQ(read_attachment(*c, "a", "not even a url").error(), kWindowClosing);
}

TEST(FlowSupportTest, TextHelpersAndMappers) {
  // Malformed escapes such as %zz, or a % at the end, stay as they are, and hex digits work in
  // lower case. The bytes C3 A9 are joined into one UTF-8 character, while FF, which is not valid
  // UTF-8, becomes the replacement character EF BF BD.
  const std::vector<std::pair<std::string, std::string>> decoded = {
      {"a%20b", "a b"},        {"%zz%4", "%zz%4"}, {"%C3%A9", "\xC3\xA9"},
      {"%FF", "\xEF\xBF\xBD"}, {"100%", "100%"},   {"%2f", "/"}};
  for (const auto& [in, out] : decoded) EXPECT_EQ(percent_decode_text(in), out) << in;
  // Text that is already escaped is escaped again, so &amp; turns into &amp;amp;. A caller must
  // therefore pass raw text, and once.
  EXPECT_EQ(escape_html_chars("a<b&c>d&amp;"), "a&lt;b&amp;c&gt;d&amp;amp;");
  for (auto error : {platform::PlatformError::not_found(), platform::PlatformError::canceled(),
                     platform::PlatformError::message("x")}) {
    EXPECT_EQ(map_decoy_key_unwrap_error(std::unexpected(error)).error(), kCouldNotUnwrapDecoyKey);
  }
  EXPECT_TRUE(map_vault_config_read_error(std::unexpected(CoreError::other("bad")))
                  .error()
                  .starts_with(kCouldNotReadVaultConfig));
  auto flag = std::make_shared<std::atomic<bool>>(false);
  EXPECT_TRUE(recording_not_cancelled(flag));
  flag->store(true);
  EXPECT_FALSE(recording_not_cancelled(flag));
  // Each call makes a new directory on disk, so two runs do not share data, and the test has to
  // remove both itself.
  auto first = create_self_test_data_dir();
  auto second = create_self_test_data_dir();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(std::filesystem::is_directory(*first));
  EXPECT_TRUE(std::filesystem::is_directory(*second));
  std::filesystem::remove_all(*first);
  std::filesystem::remove_all(*second);
}

}  // namespace
}  // namespace tarnix::desktop::testing
