// The video scenarios on a real controller, media store and mock bucket. The
// scripted page imports the staged clip and saves the video note through the
// controller, as the real page does through its commands.
#include "desktop/self_test/video_steps.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/json/writer.hpp"
#include "desktop/controller/media_ingest.hpp"
#include "desktop/controller/save_queue.hpp"
#include "desktop/controller/sync_settings_store.hpp"
#include "desktop/self_test/page_scripts.hpp"
#include "desktop/self_test/sample_clip.hpp"
#include "desktop/self_test/smoke_driver.hpp"
#include "desktop/self_test/support_ops.hpp"
#include "desktop/self_test/upload_sync_steps.hpp"
#include "scenario_fixture.hpp"

namespace tarnix::desktop {
namespace {

using testing::make_note;
using testing::notebook;

constexpr std::string_view kPoster = "data:image/jpeg;base64,/9j/4AAQ";

// A file that can't be opened gives an empty vector, so a missing file shows up as a failed
// comparison with the clip and not as an exception.
std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opened in the notebook before each run and repeated in the page's snapshot, since a full
// snapshot that left it out would no longer describe the whole notebook.
const Note kOtherNote = make_note("a0000000000000000000000000000001", "Other");

// The page adds a note as a whole snapshot: the note it had, then the video note.
json::Value video_note_save(const std::string& media_id, std::string body) {
  // The note id is fixed, while the link to the stored clip is the media id in the video object.
  // That id exists only after the import.
  Note note = make_note("c0000000000000000000000000000003", "Sample clip", std::move(body));
  json::Value video;
  video.set("id", json::Value(media_id));
  video.set("type", json::Value("video/webm"));
  video.set("poster", json::Value(std::string(kPoster)));
  note.video = std::move(video);
  return testing::snapshot_payload({kOtherNote, note});
}

// The answer builders are public because the case tables call them through a VideoStepsTest
// reference. A test body belongs to a derived class, which can't reach protected members that way.
class VideoStepsTest : public ScenarioStepsTest {
 public:
  // The creation script's reply: the controller imports the staged clip.
  PageAnswer import_staged() {
    // Takes the staging token out of the script text, collects the paths staged under it and
    // imports them. The number parser stops at the first character that is not a digit, so
    // "notebookCreateVideoNotes(42, [" gives 42. Each failure is returned as a thrown page error
    // with its own text, so a broken step is named in the test output.
    return [this](const std::string& script) -> JsEvalResult {
      const std::string call = "notebookCreateVideoNotes(";
      const std::size_t at = script.find(call);
      if (at == std::string::npos) return thrown("no creation call");
      const std::uint64_t token = std::stoull(script.substr(at + call.size()));
      auto paths = controller->media().take_staged_media(token);
      if (!paths) return thrown("nothing staged");
      auto items =
          import_staged_videos(controller, *paths, token, std::make_shared<std::atomic<bool>>(false));
      if (!items || items->empty()) return thrown("import failed");
      // Kept for the later answers and for the tests, which need the id to find the stored file
      // and the bucket object.
      media_id = items->front().id;
      return json::Value(media_id);
    };
  }
  // The player script's reply: the page saves the edited video note.
  PageAnswer save_video_note(std::string body = "<p>Edited description #travel</p>") {
    // The body is copied in, but the media id is read through the fixture when the script runs. At
    // the time the answer is built no clip has been imported and the id is still empty.
    return [this, body](const std::string&) -> JsEvalResult {
      // The result of the save is not looked at here. If the note does not arrive, the scenario's
      // own check of the saved notes has to find out.
      enqueue_save(*controller, video_note_save(media_id, body), SaveKind::full_snapshot);
      json::Value value;
      value.set("poster", json::Value(true));
      return value;
    };
  }
  // One answer for each script in the order the scenario sends them: the legacy check, the
  // creation, the player page, the stream and the recording. The import must stand before the
  // save, which uses the id it sets.
  std::vector<PageAnswer> passing_page() {
    return {answer(json::Value(true)), import_staged(), save_video_note(), answer(json::Value(true)),
            answer(json::Value(true))};
  }
  // The parameter hides the inherited method of the same name, hence the explicit this.
  StepResult run_video(ScenarioRun& run) { return this->run(run_video_steps(run)); }

 protected:
  std::string media_id;
};

TEST_F(VideoStepsTest, APassingPageStoresUploadsEvictsAndExportsTheClip) {
  ScenarioRun run = scenario(passing_page());
  open_notes(run, {kOtherNote});
  // The bucket starts out slow and without conditional writes, and sync settings are already
  // saved. The run has to clear all three, which the checks on the delay, on the conditional
  // writes and on the sync target confirm.
  bucket->set_no_conditional_writes(true);
  bucket->set_delay_ms(5);
  ASSERT_TRUE(save_sync_config(*controller, Wire{vault_id, make_self_test_s3_config(), std::nullopt}));

  StepResult result = run_video(run);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(bucket->delay_ms_for_request(), 0u);
  EXPECT_FALSE(bucket->no_conditional_writes_for_request());
  // The scripts in their order, the media id put in as a JSON string.
  const auto sent = scripts();
  // Fatal, because the lines below index the list up to 4.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0], k_script_video_legacy_inline);
  EXPECT_NE(sent[1].find("[\"Sample clip.webm\"]"), std::string::npos);
  // The expected script can be built only now, as the id comes from the import during the run. The
  // next check makes sure the id really ended up inside quotes in the script.
  EXPECT_EQ(sent[2], video_id_script(k_script_video_page, media_id));
  EXPECT_NE(sent[2].find("const id = \"" + media_id + "\";"), std::string::npos);
  EXPECT_EQ(sent[3], video_id_script(k_script_video_stream, media_id));
  EXPECT_EQ(sent[4], k_script_video_record);
  // What the run leaves: the clip and the export in the data folder, the
  // object in the bucket, no local copy, no sync settings.
  const std::vector<std::uint8_t> clip(k_sample_clip.begin(), k_sample_clip.end());
  // The staged file and the export are both compared byte for byte with the built-in clip. With
  // the local copy gone and the object still in the bucket, the export shows that the clip can be
  // had again in full after eviction.
  EXPECT_EQ(file_bytes(dir / "Sample clip.webm"), clip);
  EXPECT_EQ(file_bytes(dir / "exported-video"), clip);
  EXPECT_TRUE(bucket->objects()->contains(video_bucket_key(vault_id, media_id)));
  EXPECT_FALSE(std::filesystem::exists(video_media_file_path(dir, vault_id, media_id)));
  EXPECT_FALSE(current_sync_target(*controller));
}

// Each case passes every step up to the one it breaks, so the script count tells how far the run
// went: 1 for the legacy check, 2 for the creation, up to 5 for the recording.
TEST_F(VideoStepsTest, EachCheckFailsWithItsText) {
  struct Case {
    const char* name;
    // Both columns are functions of the fixture. The page's answers must be built for the case
    // that is about to run, and the expected text is asked for only after the run.
    std::function<std::vector<PageAnswer>(VideoStepsTest&)> page;
    std::function<std::string(VideoStepsTest&)> failure;
    std::size_t scripts;
  };
  const auto fixed = [](std::string text) { return [text](VideoStepsTest&) { return text; }; };
  const Case cases[] = {
      {"legacy check refused", [](VideoStepsTest&) { return std::vector{answer(json::Value(false))}; },
       fixed(std::string(kLegacyVideoFailed)), 1},
      {"legacy check threw",
       [](VideoStepsTest&) { return std::vector{answer(thrown("Error: Load legacy note"))}; },
       fixed("Error: Load legacy note"), 1},
      {"creation gave a number",
       [](VideoStepsTest&) {
         // The creation script must give the media id as a string. A number is refused and quoted
         // in the failure text.
         return std::vector{answer(json::Value(true)), answer(json::Value(5u))};
       },
       fixed("Video note creation failed: 5"), 2},
      {"no stored media file",
       [](VideoStepsTest&) {
         // The id is well formed but nothing was imported under it, so the failure comes from
         // looking up the stored file. The page's reply alone is not enough.
         return std::vector{answer(json::Value(true)),
                            answer(json::Value("0123456789abcdef0123456789abcdef"))};
       },
       fixed("Encrypted video missing: No such file or directory"), 2},
      {"poster not captured",
       [](VideoStepsTest& t) {
         json::Value value;
         value.set("poster", json::Value(false));
         return std::vector{answer(json::Value(true)), t.import_staged(), answer(value)};
       },
       fixed("Video poster capture failed: {\"poster\":false}"), 3},
      {"note never saved",
       [](VideoStepsTest& t) {
         // The page claims success with a captured poster but saves nothing, which only the check
         // of the notebook can notice.
         json::Value value;
         value.set("poster", json::Value(true));
         return std::vector{answer(json::Value(true)), t.import_staged(), answer(value)};
       },
       fixed(std::string(kVideoNoteNotSaved)), 3},
      {"description not saved",
       [](VideoStepsTest& t) {
         // The note is saved with the right clip but without the edited description, so it is
         // found and then refused.
         return std::vector{answer(json::Value(true)), t.import_staged(), t.save_video_note("<p>Old</p>")};
       },
       [](VideoStepsTest&) { return std::string(kVideoSavedWithout); }, 3},
      {"stream refused",
       [](VideoStepsTest& t) {
         return std::vector{answer(json::Value(true)), t.import_staged(), t.save_video_note(),
                            answer(json::Value(false))};
       },
       fixed(std::string(kStreamedUnexpected)), 4},
      {"recording refused",
       [](VideoStepsTest& t) {
         // The reply is the string "true" and not the boolean, so a check that took any non-empty
         // value would wrongly pass it.
         return std::vector{answer(json::Value(true)), t.import_staged(), t.save_video_note(),
                            answer(json::Value(true)), answer(json::Value("true"))};
       },
       fixed(std::string(kRecordCheckFailed)), 5},
  };
  for (const auto& c : cases) {
    page = std::make_shared<ScriptedPage>();
    // The controller, the bucket and the data folder are shared by all cases. The page and the
    // media id are reset so that no script count or id is carried over from the case before.
    media_id.clear();
    ScenarioRun run = scenario(c.page(*this));
    open_notes(run, {kOtherNote});
    StepResult result = run_video(run);
    ASSERT_FALSE(result) << c.name;
    // Compares only the start, because some texts go on with details such as a dump of the note.
    EXPECT_TRUE(result.error().starts_with(c.failure(*this))) << c.name << ": " << result.error();
    EXPECT_EQ(scripts().size(), c.scripts) << c.name;
  }
}

TEST_F(VideoStepsTest, AStoredCopyHoldingTheClipInTheClearFails) {
  // The page hands out this id without importing anything, and the test puts a file of its own at
  // the path where the media store would keep it.
  const std::string id = "0123456789abcdef0123456789abcdef";
  ScenarioRun run = scenario({answer(json::Value(true)), answer(json::Value(id))});
  open_notes(run, {kOtherNote});
  // A store whose file format is right but whose content is the plain clip.
  const auto path = video_media_file_path(dir, vault_id, id);
  std::filesystem::create_directories(path.parent_path());
  // Four header bytes come before the clip, so the search has to look through the file and not
  // just at its first bytes.
  std::vector<std::uint8_t> leaky = {'T', 'A', 'R', 'N'};
  leaky.insert(leaky.end(), k_sample_clip.begin(), k_sample_clip.end());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(leaky.data()), leaky.size());
  StepResult result = run_video(run);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kVideoPlaintextFound);
}

// No notes are opened, so there is no vault. The delay of 7 must survive, which shows the bucket
// was not reset, and the clip must not have been written to the data folder. The page has no
// answers because no script is expected to matter.
TEST_F(VideoStepsTest, WithoutAVaultNothingIsTouched) {
  ScenarioRun run = scenario({});
  bucket->set_delay_ms(7);
  StepResult result = run_video(run);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kMissingVaultForVideo);
  EXPECT_EQ(bucket->delay_ms_for_request(), 7u);
  EXPECT_FALSE(std::filesystem::exists(dir / "Sample clip.webm"));
}

// After the editor steps: steps 8 to 11, then the golden checks, each only
// once everything before it has passed.
TEST_F(VideoStepsTest, TheDriversTailRunsTheScenariosThenTheGoldenChecks) {
  // None of the scripted answers makes this edit, so the notebook is opened with the edited text
  // already in it.
  const Note edited = make_note("b0000000000000000000000000000002", "List",
                                "<ol><li>Numbered item 750 edited during upload</li></ol>");
  struct Case {
    const char* name;
    bool scenarios_pass;
    bool golden_broken;
    std::string failure;
  };
  // The first case breaks both a scenario and a golden vector and expects the scenario's text,
  // which shows the order of the two.
  const Case cases[] = {
      {"a scenario fails first", false, true, std::string(kPreparePublishFailed)},
      {"a golden check fails last", true, true, "NotifyRelay room_id golden vector mismatch"},
      {"all pass", true, false, ""},
  };
  for (const auto& c : cases) {
    page = std::make_shared<ScriptedPage>();
    // Four answers for the scenarios before the video, then the five of the video page, which
    // gives the 9 scripts expected below. With false as the first answer the run stops after 1.
    std::vector<PageAnswer> answers = {answer(json::Value(c.scenarios_pass)), answer(json::Value("passed")),
                                       answer(json::Value(true)), answer(json::Value(true))};
    for (auto& video : passing_page()) answers.push_back(std::move(video));
    ScenarioRun run = scenario(answers, std::make_shared<AnsweringDialogs>(DialogCancelled{}));
    open_notes(run, {edited, kOtherNote});
    GoldenParts parts = real_golden_parts();
    if (c.golden_broken) {
      // The real function is copied into the lambda before the member is overwritten. Calling the
      // member from inside would make the lambda call itself.
      parts.room_id = [real = parts.room_id](const VaultKey& key, const json::VaultId& id) {
        return real(key, id) + "0";
      };
    }
    StepResult result = this->run(finish_notebook_smoke_test(run.self_test, run.app, controller, run.dialogs,
                                                             parts, real_store_golden_parts(), run.key));
    EXPECT_EQ(result ? std::string() : result.error(), c.failure) << c.name;
    // The case with the broken golden vector also reaches 9, since every page script has been sent
    // by the time that vector is checked.
    EXPECT_EQ(scripts().size(), c.scenarios_pass ? 9u : 1u) << c.name;
  }
}

TEST(SavedVideoNote, TheFirstNoteWithAVideoIsTheOneChecked) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  const auto with_video = [&](std::string body, std::string video_id, std::string type, bool poster) {
    Note note = make_note("n", "t", std::move(body));
    json::Value video;
    video.set("id", json::Value(std::move(video_id)));
    video.set("type", json::Value(std::move(type)));
    if (poster) video.set("poster", json::Value(std::string(kPoster)));
    note.video = std::move(video);
    return note;
  };
  const Note good = with_video("<p>Edited description #travel</p>", id, "video/webm", true);
  struct Case {
    const char* name;
    std::vector<Note> notes;
    std::string failure;
  };
  const Note stale = with_video("<p>Old</p>", id, "video/webm", true);
  // Notes without a video are skipped, and the first one with a video decides. In the stale case a
  // good note follows but is not reached, and the text ends with a dump of the stale one.
  const Case cases[] = {
      {"passes", {make_note("a", "plain"), good}, ""},
      {"no video note", {make_note("a", "plain")}, std::string(kVideoNoteNotSaved)},
      {"an earlier stale video note", {stale, good}, std::string(kVideoSavedWithout) + debug_note(stale)},
      {"other id",
       {with_video("<p>Edited description</p>", "ff", "video/webm", true)},
       std::string(kVideoSavedWithout)},
      {"other type",
       {with_video("<p>Edited description</p>", id, "video/mp4", true)},
       std::string(kVideoSavedWithout)},
      {"no poster",
       {with_video("<p>Edited description</p>", id, "video/webm", false)},
       std::string(kVideoSavedWithout)},
  };
  for (const auto& c : cases) {
    auto result = check_saved_video_note(notebook(c.notes), id);
    if (c.failure.empty()) {
      EXPECT_TRUE(result) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_TRUE(result.error().starts_with(c.failure)) << c.name << ": " << result.error();
    }
  }
}

TEST(VideoPaths, MediaStoreFileAndBucketKey) {
  // Given in upper case on purpose: the file path and the bucket key both use the lower-case form,
  // so they name the same vault however its id was typed.
  auto id = json::VaultId::parse("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
  ASSERT_TRUE(id);
  EXPECT_EQ(video_media_file_path("/data", *id, "0123456789abcdef0123456789abcdef"),
            "/data/media/3f2504e0-4f89-11d3-9a0c-0305e82c3301/0123456789abcdef0123456789abcdef.tarnixmedia");
  EXPECT_EQ(video_bucket_key(*id, "0123456789abcdef0123456789abcdef"),
            "notes-root/tarnix-v1/3f2504e0-4f89-11d3-9a0c-0305e82c3301/media/"
            "0123456789abcdef0123456789abcdef.tarnixmedia");
  // No double underscore may be left in the script, which would mean a placeholder was not filled
  // in.
  EXPECT_EQ(video_create_script(42).find("__"), std::string::npos);
  EXPECT_NE(video_create_script(42).find("notebookCreateVideoNotes(42, [\"Sample clip.webm\"])"),
            std::string::npos);
}

}  // namespace
}  // namespace tarnix::desktop
