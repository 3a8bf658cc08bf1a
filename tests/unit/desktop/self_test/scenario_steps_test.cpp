// The scenario steps after the editor checks, on a real controller, blocking
// pool and mock bucket, with the page replaced by scripted answers: each
// step's failure texts, what it leaves behind, and its passes.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "core/json/reader.hpp"
#include "desktop/controller/media_ingest.hpp"
#include "desktop/controller/save_queue.hpp"
#include "desktop/controller/sync_settings_store.hpp"
#include "desktop/page_protocol/debug_forms.hpp"
#include "desktop/self_test/mock_bucket.hpp"
#include "desktop/self_test/page_scripts.hpp"
#include "desktop/self_test/sample_clip.hpp"
#include "desktop/self_test/support_ops.hpp"
#include "desktop/self_test/upload_sync_steps.hpp"
#include "desktop/self_test/video_steps.hpp"
#include "scenario_fixture.hpp"

namespace tarnix::desktop {
namespace {

using testing::make_note;
using testing::notebook;

// Runs the upload, background sync and modal dialog steps and compares each step's error text with
// the expected one, an empty text meaning a pass. A case scripts the page's answers in the order
// the step asks for them, opens a vault with chosen notes, runs the step, and then looks at the
// scripts sent and the state left behind. Rounds of one test share the controller, so each must
// put a new `ScriptedPage` in place before it calls `scenario`, which fills and captures the
// current page. The notes must be opened before the step runs, as that also sets the run's key.
Note list_note(std::string body) {
  return make_note("a0000000000000000000000000000001", "List", std::move(body));
}

// ---- Step 8: editing during an upload ----

TEST_F(ScenarioStepsTest, UploadStepFailures) {
  // The scripted page edits nothing, so the stored note already carries the text that the real
  // page would have typed.
  const std::string edited = "<ol><li>Numbered item 750 edited during upload</li></ol>";
  struct Case {
    const char* name;
    std::string body;
    std::vector<PageAnswer> answers;
    std::string failure;  // empty: the step passes
    std::size_t scripts;
  };
  // The first answer is for the preparation, the second for the check during the upload. Only a
  // boolean true passes the preparation; the text "true" is refused and the step ends after one
  // script. The second answer must be the text "passed"; another text ends up in the message as
  // JSON, hence the inner quotes.
  const Case cases[] = {
      {"preparation refused", edited, {answer(json::Value(false))}, std::string(kPreparePublishFailed), 1},
      {"preparation returned a text",
       edited,
       {answer(json::Value("true"))},
       std::string(kPreparePublishFailed),
       1},
      {"preparation threw", edited, {answer(thrown("Error: no rows"))}, "Error: no rows", 1},
      {"no progress transition",
       edited,
       {answer(json::Value(true)), answer(json::Value("No upload progress transition"))},
       "Editing during publish failed: \"No upload progress transition\"",
       2},
      {"editor interrupted",
       edited,
       {answer(json::Value(true)),
        answer(json::Value("Upload interrupted the active editor or moved the caret"))},
       "Editing during publish failed: \"Upload interrupted the active editor or moved the caret\"",
       2},
      {"edit missing from the published note",
       "<ol><li>Numbered item 750</li></ol>",
       {answer(json::Value(true)), answer(json::Value("passed"))},
       std::string(kPublishedMismatch),
       2},
      {"passes", edited, {answer(json::Value(true)), answer(json::Value("passed"))}, "", 2},
  };
  for (const auto& c : cases) {
    page = std::make_shared<ScriptedPage>();
    // Emptied for each case, so the checkpoint looked for after the loop can come only from the
    // last one, the pass.
    bucket->objects()->clear();
    ScenarioRun run = scenario(c.answers);
    open_notes(run, {list_note(c.body), make_note("b0000000000000000000000000000002", "Other")});
    // The local `run` hides the fixture's method of the same name, so the call needs `this->`.
    StepResult result = this->run(run_upload_edit_step(run));
    EXPECT_EQ(result ? std::string() : result.error(), c.failure) << c.name;
    EXPECT_EQ(scripts().size(), c.scripts) << c.name;
    // The request delay must be back at 0 after failures as well, or it would slow down the
    // requests that follow.
    EXPECT_EQ(bucket->delay_ms_for_request(), 0u) << c.name;
    // Sync stays set up against the mock bucket, with the mock secret.
    auto target = current_sync_target(*controller);
    ASSERT_TRUE(target) << c.name;
    EXPECT_EQ(target->config, make_self_test_s3_config());
    // `open_notes` has set `vault_id` to this case's vault, so the secret is looked up under the
    // vault just used.
    auto secret = secrets->load_secret(vault_id);
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->view(), kSelfTestSecretAccessKey);
  }
  // The pass published the vault: the bucket holds its checkpoint.
  bool checkpoint = false;
  // Only the end of the key is compared, so the test doesn't depend on the folders in front of it.
  for (const auto& [key, bytes] : *bucket->objects())
    checkpoint = checkpoint || key.ends_with("/checkpoint.tarnixvault");
  EXPECT_TRUE(checkpoint);
}

TEST_F(ScenarioStepsTest, UploadStepHandsThePageTheStoredNotesAndAsksForItsCheck) {
  // The refused preparation ends the step at once, which leaves exactly one script to examine.
  ScenarioRun run = scenario({answer(json::Value(false))});
  // The quotes and the line break are escaped twice on their way to the page: once in the notes'
  // JSON, and once more when that JSON becomes a string literal in the script.
  const std::vector<Note> notes = {list_note("<p>a \"quoted\"\nline</p>")};
  open_notes(run, notes);
  (void)this->run(run_upload_edit_step(run));
  ASSERT_EQ(scripts().size(), 1u);
  EXPECT_EQ(scripts()[0], upload_edit_prepare_script(notes_to_json_text(notes)));
  EXPECT_NE(scripts()[0].find("const source = " + json_string_literal(notes_to_json_text(notes)) + ";"),
            std::string::npos);
}

TEST_F(ScenarioStepsTest, UploadStepWithoutAVaultTouchesNothing) {
  // `open_notes` is not called, so the controller has no vault. The step must notice this before
  // it sends a script or sets up sync.
  ScenarioRun run = scenario({});
  StepResult result = this->run(run_upload_edit_step(run));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kMissingVaultForPublish);
  EXPECT_TRUE(scripts().empty());
  EXPECT_FALSE(current_sync_target(*controller));
}

TEST(PublishedNotes, SameNotesInTheSameOrder) {
  const Note first = list_note("<ol><li>Numbered item 750 edited during upload</li></ol>");
  const Note second = make_note("b0000000000000000000000000000002", "Other");
  NotebookState stored = notebook({first, second});
  struct Case {
    const char* name;
    std::vector<Note> pulled;
    bool ok;
  };
  // Equality covers order and count: swapped notes, a missing one and a repeated one all fail.
  const Case cases[] = {
      {"equal", {first, second}, true},
      {"other order", {second, first}, false},
      {"one missing", {first}, false},
      {"one more", {first, second, second}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_published_notes(stored, notebook(c.pulled)).has_value(), c.ok) << c.name;
  }
  // Both sides are identical here and the check still fails, because the text of the edit is
  // missing: equal notes alone don't prove that the edit was published.
  NotebookState unedited = notebook({list_note("<p>Numbered item 750</p>"), second});
  auto result = check_published_notes(unedited, unedited);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kPublishedMismatch);
}

// ---- Step 9: background sync during an edit ----

TEST_F(ScenarioStepsTest, BackgroundSyncStep) {
  struct Case {
    const char* name;
    std::vector<Note> notes;
    std::vector<PageAnswer> answers;
    std::string failure;
  };
  // With no note stored, the step fails with its own text and not with the page's "no scripted
  // answer".
  const Case cases[] = {
      {"no stored note", {}, {}, std::string(kMissingActiveNote)},
      {"page threw",
       {list_note("<p>x</p>")},
       {answer(thrown("Error: Background sync interrupted active editor"))},
       "Error: Background sync interrupted active editor"},
      // The value is not examined; only a thrown error fails.
      {"any value passes", {list_note("<p>x</p>")}, {answer(json::Value(false))}, ""},
  };
  for (const auto& c : cases) {
    page = std::make_shared<ScriptedPage>();
    ScenarioRun run = scenario(c.answers);
    open_notes(run, c.notes);
    StepResult result = this->run(run_background_sync_step(run));
    EXPECT_EQ(result ? std::string() : result.error(), c.failure) << c.name;
  }
  // `page` was replaced in each round, so this sees only the last case's script.
  ASSERT_EQ(scripts().size(), 1u);
  EXPECT_EQ(scripts()[0], background_sync_script(list_note("<p>x</p>")));
}

TEST(BackgroundSyncNotes, TheStoredNoteThenThePhonesNote) {
  const Note first = list_note("<p>x</p>");
  // The stored note comes first and unchanged, so the note being edited is part of what the sync
  // brings in; the second note is new.
  const auto incoming = background_sync_incoming(first);
  ASSERT_EQ(incoming.size(), 2u);
  EXPECT_EQ(incoming[0], first);
  const Note remote{"bg-sync-other", "Synced from phone", "<p>Remote note</p>", 10, 20,
                    "Pixel",         std::nullopt,        std::nullopt};
  EXPECT_EQ(incoming[1], remote);
  const std::string script = background_sync_script(first);
  EXPECT_NE(script.find("const activeID = \"a0000000000000000000000000000001\";"), std::string::npos);
  // A note without an id is edited under the empty id.
  Note unnamed = first;
  unnamed.id.reset();
  EXPECT_NE(background_sync_script(unnamed).find("const activeID = \"\";"), std::string::npos);
}

// ---- Step 10: the modal dialog ----

TEST_F(ScenarioStepsTest, ModalDialogStep) {
  struct Case {
    const char* name;
    DialogResponse response;
    JsEvalResult keys;
    std::string failure;
  };
  // Two results have to agree: the dialog must come back as cancelled and the page's key check
  // must return true. The second case breaks only the first condition, the last two only the
  // second.
  const Case cases[] = {
      {"cancelled", DialogCancelled{}, json::Value(true), ""},
      {"confirmed", DialogConfirmed{true}, json::Value(true),
       std::string(kExpectedCancelled) + debug_dialog_response(DialogConfirmed{true})},
      {"keys refused", DialogCancelled{}, json::Value(false), "Modal keyboard check failed: false"},
      {"keys threw", DialogCancelled{}, thrown("Error: Host modal dialog did not open"),
       "Error: Host modal dialog did not open"},
  };
  for (const auto& c : cases) {
    page = std::make_shared<ScriptedPage>();
    auto dialogs = std::make_shared<AnsweringDialogs>(c.response);
    // The step runs without an opened vault; it needs only the dialogs and the page.
    ScenarioRun run = scenario({answer(c.keys)}, dialogs);
    StepResult result = this->run(run_modal_dialog_step(run));
    EXPECT_EQ(result ? std::string() : result.error(), c.failure) << c.name;
    ASSERT_EQ(scripts().size(), 1u);
    EXPECT_EQ(scripts()[0], k_script_modal_dialog_keys);
    // `c.keys` is tested first because an error result must not be dereferenced. For the other
    // answers the test makes no claim about the recorded request.
    if (c.keys && json::Value(true) == *c.keys) {
      std::lock_guard guard(dialogs->mutex);
      ASSERT_EQ(dialogs->requests.size(), 1u) << c.name;
      // `get_if` gives null when another kind of dialog was requested, so this line also checks
      // the kind.
      const auto* request = std::get_if<ConfirmDisconnectSyncDialog>(&dialogs->requests[0]);
      ASSERT_NE(request, nullptr);
      EXPECT_FALSE(request->is_macos);
    }
  }
}

}  // namespace
}  // namespace tarnix::desktop
