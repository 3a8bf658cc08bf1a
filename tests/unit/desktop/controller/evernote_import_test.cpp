// The Evernote import flow on a real runtime, real export files and real
// vault files, with the page played by the recording UiPort.
#include "desktop/controller/evernote_import.hpp"
#include "desktop/controller/save_failure.hpp"

#include <fstream>
#include <map>
#include <sstream>

#include "controller_fixture.hpp"
#include "core/json/base64.hpp"
#include "core/util/crypto.hpp"
#include "core/util/hex.hpp"
#include "core/vault/core_error.hpp"
#include "desktop/controller/save_queue.hpp"

namespace tarnix::desktop::testing {
namespace {

namespace fs = std::filesystem;

// Built from the source directory given at compile time, so the tests do not depend on the working
// directory. The tests below rely on its holding two notes, "Trip plan" and "Short", in that
// order.
const fs::path kSample = fs::path(TARNIX_SOURCE_DIR) / "tests/fixtures/enex/sample.enex";

// Binary mode lets vault files be compared byte for byte. A file that cannot be opened gives an
// empty string and not an error.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct EnexNote {
  std::string title;
  std::string body;  // the inside of en-note
};

// An export in the real format: declaration, DOCTYPE, attributes, ENML in CDATA.
std::string enex_text(const std::vector<EnexNote>& notes) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE en-export SYSTEM \"http://xml.evernote.com/pub/evernote-export4.dtd\">\n"
      "<en-export export-date=\"20240201T101010Z\" application=\"Evernote\" version=\"10.0\">\n";
  for (const auto& note : notes) {
    // Title and body are pasted in without escaping, so a title must already be valid XML and a
    // body must not contain the end of a CDATA section. The dates are the same for every note,
    // which makes two notes with equal title and body identical.
    out += "<note><title>" + note.title +
           "</title><content><![CDATA[<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\"><en-note>" +
           note.body +
           "</en-note>]]></content><created>20240131T235959Z</created>"
           "<updated>20240201T080000Z</updated></note>\n";
  }
  return out + "</en-export>\n";
}

// Holds the merge step until released.
struct MergeGate {
  // entered tells the test that the import has arrived, and release lets it go on. A promise can
  // be set once, so a gate serves a single import.
  std::promise<void> entered;
  std::promise<void> release;
  // Initialized from release, so it has to be declared after it. The future is taken once, at
  // construction, and on_merge waits on this shared copy.
  std::shared_future<void> released = release.get_future().share();
  void on_merge() {
    entered.set_value();
    released.wait();
  }
};

class EvernoteImportTest : public ControllerTest {
 protected:
  // The usual case is a page that agrees to a reload; tests of a refusal switch this off
  // themselves.
  EvernoteImportTest() { ui->can_reload = true; }

  fs::path write_export(const std::string& name, const std::string& text) {
    auto path = dir / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // The sync step is replaced by a counter, so a test can tell how often a sync was asked for
  // without one running. The counter and the gate are captured as shared pointers, so the returned
  // seams stay usable apart from the fixture's members. Without a gate the merge step is not held.
  EvernoteImportSeams seams() {
    EvernoteImportSeams s;
    s.schedule_sync = [count = syncs](Controller&) { ++*count; };
    if (gate) s.before_merge = [gate = gate] { gate->on_merge(); };
    return s;
  }

  std::expected<EvernoteImport, std::string> import(const std::shared_ptr<Controller>& c,
                                                    const fs::path& path) {
    return run(import_evernote_notes(c, path, seams()));
  }

  // Starts the import with the merge held at the gate and waits until it is there.
  std::future<std::expected<EvernoteImport, std::string>> start_gated(const std::shared_ptr<Controller>& c,
                                                                      const fs::path& path) {
    // The gate must exist before seams() is called, since seams() adds the merge hook only when it
    // finds one.
    gate = std::make_shared<MergeGate>();
    auto s = seams();
    auto answer =
        std::async(std::launch::async, [this, c, path, s] { return run(import_evernote_notes(c, path, s)); });
    gate->entered.get_future().wait();
    return answer;
  }

  fs::path main_file() const { return vault_file_path(dir, false); }
  fs::path decoy_file() const { return vault_file_path(dir, true); }

  std::shared_ptr<std::atomic<int>> syncs = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<MergeGate> gate;
};

TEST_F(EvernoteImportTest, AddsTheNotesWritesPublishesReloadsAndReports) {
  auto c = make_controller();
  auto vault = open_vault(*c, false, notebook({make_note("a", "A")}));
  auto answer = import(c, kSample);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->notes.size(), 2u);
  EXPECT_EQ(answer->added, 2u);
  auto stored = read_file_state(main_file(), vault.key);
  ASSERT_TRUE(stored);
  // Imported notes go behind the ones already there, in file order, and the sort setting stays as
  // it was.
  EXPECT_EQ(titles(*stored), (std::vector<std::string>{"A", "Trip plan", "Short"}));
  EXPECT_EQ(stored->sort, "updated");
  // Document and notebook text published together.
  EXPECT_EQ(c->current_vault_document(), *read_vault_file(main_file()));
  // The text in memory must match what was written, since later saves and the start-up work from
  // it. A difference here would mean file and state had drifted apart.
  EXPECT_EQ(c->state().lock()->notebook_json, state_json(*stored));
  EXPECT_EQ(ui->reloads, 1);
  // The file's name at once, then the outcome.
  EXPECT_EQ(ui->statuses(), (std::vector<std::string>{"Importing \xE2\x80\x9C"
                                                      "sample.enex\xE2\x80\x9D\xE2\x80\xA6",
                                                      "Imported 2 notes"}));
  EXPECT_EQ(*syncs, 1);

  // The same file again adds nothing but still writes, reloads and reports.
  auto again = import(c, kSample);
  ASSERT_TRUE(again) << again.error();
  // notes counts what the file held and added counts what was new to the notebook: 2 and 0 on this
  // second pass. The status line reports the second number.
  EXPECT_EQ(again->notes.size(), 2u);
  EXPECT_EQ(again->added, 0u);
  EXPECT_EQ(titles(*read_file_state(main_file(), vault.key)),
            (std::vector<std::string>{"A", "Trip plan", "Short"}));
  EXPECT_EQ(ui->reloads, 2);
  EXPECT_EQ(ui->statuses().back(), "Imported 0 notes");
  EXPECT_EQ(*syncs, 2);
}

// A page that takes the notes keeps its list in view: it gets the notebook's
// notes as written and is not reloaded.
TEST_F(EvernoteImportTest, APageThatTakesTheNotesIsNotReloaded) {
  ui->takes_notes = true;
  auto c = make_controller();
  auto vault = open_vault(*c, false, notebook({make_note("a", "A")}));
  auto answer = import(c, kSample);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(ui->reloads, 0);
  const auto taken = ui->taken_notes();
  ASSERT_EQ(taken.size(), 1u);
  // The page receives the whole notebook including the old note A, not just the two imported ones,
  // so it can replace its list in one step.
  EXPECT_EQ(taken[0], read_file_state(main_file(), vault.key)->notes);
  EXPECT_EQ(ui->statuses().back(), "Imported 2 notes");
}

TEST_F(EvernoteImportTest, TwoNotesWithOneIdAddOnlyTheFirst) {
  auto c = make_controller();
  auto vault = open_vault(*c, false, notebook({}));
  // The first and third notes agree in title, body and dates and so end up with one id. Three
  // notes are read, two are added, and the status line says 2.
  auto path = write_export(
      "twice.enex",
      enex_text({{"Same", "<div>x</div>"}, {"Other", "<div>y</div>"}, {"Same", "<div>x</div>"}}));
  auto answer = import(c, path);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->notes.size(), 3u);
  EXPECT_EQ(answer->added, 2u);
  EXPECT_EQ(titles(*read_file_state(main_file(), vault.key)), (std::vector<std::string>{"Same", "Other"}));
  EXPECT_EQ(ui->statuses().back(), "Imported 2 notes");
}

TEST(AppendNewNotes, KeepsFirstOfEachIdAndSanitizes) {
  // make_note sets an id, so it is removed again to get a note without one.
  auto unnamed = [](std::string title) {
    Note note = make_note("", std::move(title));
    note.id.reset();
    return note;
  };
  struct Case {
    std::vector<Note> existing;
    std::vector<Note> imported;
    std::vector<std::string> titles;
  };
  // In the first row two imported notes without an id count as having the same one, so N2 is
  // dropped. In the fourth row the notebook's own note has no id either, yet N is added: a missing
  // id in the notebook blocks nothing. In the second row the old x wins over the imported x.
  const std::vector<Case> cases = {
      {{}, {unnamed("N1"), unnamed("N2")}, {"N1"}},
      {{make_note("x", "Old")}, {make_note("x", "New"), make_note("y", "Y")}, {"Old", "Y"}},
      {{}, {make_note("a", "A"), make_note("a", "A2"), make_note("b", "B")}, {"A", "B"}},
      {{unnamed("Kept")}, {unnamed("N")}, {"Kept", "N"}},  // ids of the notebook only count when present
      {{make_note("x", "Old")}, {}, {"Old"}},
  };
  for (const auto& row : cases) {
    NotebookState state = notebook(row.existing, "title");
    const std::size_t before = state.notes.size();
    // The return value is the number of notes really appended. In the second row that is 2 titles
    // minus 1 note before, so 1, although two notes were offered.
    EXPECT_EQ(append_new_notes(state, row.imported), row.titles.size() - before);
    EXPECT_EQ(titles(state), row.titles);
    EXPECT_EQ(state.sort, "title");
  }
  // Appending is also where imported bodies are sanitized: both the script element and the onclick
  // attribute must be gone from the stored note.
  NotebookState state;
  append_new_notes(state,
                   std::vector<Note>{make_note("s", "S", "<p onclick=\"x()\">t</p><script>x()</script>")});
  EXPECT_EQ(state.notes[0].body.find("script"), std::string::npos) << state.notes[0].body;
  EXPECT_EQ(state.notes[0].body.find("onclick"), std::string::npos) << state.notes[0].body;
}

TEST_F(EvernoteImportTest, RefusedReloadLeavesTheFileUnread) {
  ui->can_reload = false;
  auto c = make_controller();
  open_vault(*c, false, notebook({make_note("a", "A")}));
  const std::string before = read_bytes(main_file());
  // A file that would fail to read: the answer shows it was never opened.
  auto answer = import(c, dir / "missing.enex");
  // The answer ends with a full stop and the status line does not, so the two texts are checked
  // separately.
  EXPECT_EQ(answer.error(), "Finish editing before importing notes.");
  EXPECT_EQ(ui->statuses(), std::vector<std::string>{"Finish editing before importing notes"});
  EXPECT_EQ(read_bytes(main_file()), before);
  EXPECT_EQ(ui->reloads, 0);
  EXPECT_EQ(*syncs, 0);
}

// A page that gave no answer in time said nothing of editing: the line says
// it was busy, never "Finish editing", and nothing is read or written.
TEST_F(EvernoteImportTest, APageThatGivesNoAnswerIsNotTakenForEditing) {
  ui->silent = true;
  auto c = make_controller();
  open_vault(*c, false, notebook({make_note("a", "A")}));
  const std::string before = read_bytes(main_file());
  auto answer = import(c, dir / "missing.enex");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kEditorNoAnswerBeforeImport);
  EXPECT_EQ(ui->statuses(), std::vector<std::string>{std::string(kEditorNoAnswerBeforeImport)});
  EXPECT_EQ(read_bytes(main_file()), before);
  EXPECT_EQ(ui->reloads, 0);
  EXPECT_EQ(*syncs, 0);

  // Once it answers again, the same file imports.
  ui->silent = false;
  answer = import(c, kSample);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->added, 2u);
}

TEST_F(EvernoteImportTest, EachFailureAnswersItsTextAndChangesNothing) {
  struct Case {
    const char* name;
    // Runs on a fresh controller, brings it into the state the row is about and returns the file
    // to import. statuses lists what must follow the importing line; when it is empty, the answer
    // itself is expected there.
    std::function<fs::path(Controller&)> setup;
    std::string text;  // the whole answer, or its start when it ends with ": "
    std::vector<std::string> statuses;
  };
  const std::vector<Case> cases = {
      {"missing file",
       [this](Controller& c) {
         open_vault(c, false, notebook({make_note("a", "A")}));
         return dir / "missing.enex";
       },
       "Evernote import failed: ",
       {}},
      {"not an export",
       [this](Controller& c) {
         open_vault(c, false, notebook({make_note("a", "A")}));
         return write_export("bad.enex", "<en-export><note>");
       },
       "Evernote import failed: Could not parse Evernote export: ",
       {}},
      {"no vault", [](Controller&) { return kSample; }, "No vault is unlocked.", {}},
      {"no key",
       [this](Controller& c) {
         open_vault(c, false, notebook({make_note("a", "A")}));
         c.state().lock()->vault_key.reset();
         return kSample;
       },
       "No vault key available.",
       {}},
      {"saves left unwritten",
       [this](Controller& c) {
         open_vault(c, false, notebook({make_note("a", "A")}));
         // The save is pushed straight into the queue, without enqueue_save, so no worker is
         // started for it here. It carries the open vault's ticket and therefore belongs to this
         // vault; the import has to deal with it before it may merge.
         auto state = c.state().lock();
         state->save_queue.push_back(
             PendingSave{note_payload(make_note("a", "A1")), SaveKind::single_note, *state->open_ticket()});
         return kSample;
       },
       "Pending note saves could not complete.",
       {std::string(kCouldNotSaveNotes)}},
      {"payload not a notebook",
       [this](Controller& c) {
         // The vault file itself is well formed and its key fits, but the payload inside is
         // cut-off JSON. The import therefore gets as far as decoding the notebook before it
         // fails.
         auto vault = make_vault("[1,2", vault_file_path(dir, false));
         install_vault(c, VaultInstall{false, vault.document, vault.key, "", std::nullopt});
         return kSample;
       },
       "Could not decode vault state: ",
       {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // The rows share the fixture's directory and UI, so both are renewed. The new UI has to be in
    // place before make_controller, so that this row's controller does not report to the old one.
    fs::remove_all(dir);
    fs::create_directories(dir);
    ui = std::make_shared<RecordingUi>();
    ui->can_reload = true;
    auto c = make_controller();
    auto path = row.setup(*c);
    // Taken after setup, because setup is what writes the vault. In the "no vault" row there is no
    // file, and the empty string stands for that before and after.
    const std::string before = fs::exists(main_file()) ? read_bytes(main_file()) : "";
    const auto document = c->current_vault_document();
    auto answer = import(c, path);
    ASSERT_FALSE(answer);
    // A text ending in a colon and a space is a prefix followed by a cause. The size check insists
    // that some cause really follows it.
    if (row.text.ends_with(": ")) {
      EXPECT_TRUE(answer.error().starts_with(row.text)) << answer.error();
      EXPECT_GT(answer.error().size(), row.text.size());
    } else {
      EXPECT_EQ(answer.error(), row.text);
    }
    // The file's name at once; then the failure in its place, unless
    // something else was said meanwhile.
    auto statuses = ui->statuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), importing_text(path));
    statuses.erase(statuses.begin());
    EXPECT_EQ(statuses, row.statuses.empty() ? std::vector<std::string>{answer.error()} : row.statuses);
    EXPECT_EQ(ui->reloads, 0);
    EXPECT_EQ(*syncs, 0);
    EXPECT_EQ(fs::exists(main_file()) ? read_bytes(main_file()) : "", before);
    EXPECT_EQ(c->current_vault_document(), document);
  }
}

TEST_F(EvernoteImportTest, DecoyImportWritesTheAuxFileAndSchedulesNoSync) {
  auto c = make_controller();
  auto vault = open_vault(*c, true, notebook({make_note("d", "D")}));
  auto answer = import(c, kSample);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(titles(*read_file_state(decoy_file(), vault.key)),
            (std::vector<std::string>{"D", "Trip plan", "Short"}));
  // The main vault's file must not appear as a side effect. The page is still reloaded for a
  // decoy, but the sync counter stays at 0.
  EXPECT_FALSE(fs::exists(main_file()));
  EXPECT_EQ(ui->statuses().back(), "Imported 2 notes");
  EXPECT_EQ(ui->reloads, 1);
  EXPECT_EQ(*syncs, 0);
}

TEST_F(EvernoteImportTest, LockOrSwitchDuringTheImportWritesNothing) {
  for (const bool lock : {true, false}) {
    SCOPED_TRACE(lock ? "lock" : "switch");
    fs::remove_all(dir);
    fs::create_directories(dir);
    ui = std::make_shared<RecordingUi>();
    ui->can_reload = true;
    auto c = make_controller();
    auto main = open_vault(*c, false, notebook({make_note("a", "A")}));
    // The decoy file exists from the start; the switch installs it.
    auto decoy_json = state_json(notebook({make_note("d", "D")}));
    // Both files are on disk before the import starts, so each can be compared afterwards. An
    // import that chose its target by whichever vault is open at the end would change the decoy
    // file.
    auto decoy = make_vault(decoy_json, decoy_file());
    const std::string main_before = read_bytes(main_file());
    const std::string decoy_before = read_bytes(decoy_file());

    // The import has begun under the main vault and now stands just before its merge. Changing the
    // vault at this point tests the check made at the merge, not the one made at the start.
    auto answer = start_gated(c, kSample);
    if (lock)
      lock_vault_state(*c);
    else
      install_vault(*c, VaultInstall{true, decoy.document, decoy.key, decoy_json, std::nullopt});
    // This has to come before answer.get(), which would otherwise wait for an import that is
    // itself waiting at the gate.
    gate->release.set_value();
    auto result = answer.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The vault changed during the import. No notes were imported.");
    EXPECT_EQ(read_bytes(main_file()), main_before);
    EXPECT_EQ(read_bytes(decoy_file()), decoy_before);
    EXPECT_EQ(ui->reloads, 0);
    // The line the import said gives way, and the vault open now hears
    // nothing of the other one's import.
    const std::vector<std::string> said = lock ? std::vector<std::string>{importing_text(kSample)}
                                               : std::vector<std::string>{importing_text(kSample), ""};
    EXPECT_EQ(ui->statuses(), said);
    EXPECT_NE(c->last_status_text(), std::optional<std::string>(importing_text(kSample)));
    EXPECT_EQ(*syncs, 0);
    // After a switch, the decoy's document and text must be exactly those just installed, so the
    // abandoned import has not published its own over them.
    if (!lock) {
      EXPECT_EQ(c->current_vault_document(), decoy.document);
      EXPECT_EQ(c->state().lock()->notebook_json, decoy_json);
    }
    gate.reset();
  }
}

TEST_F(EvernoteImportTest, SaveQueuedDuringTheImportSurvivesBesideTheImportedNotes) {
  auto c = make_controller();
  auto vault = open_vault(*c, false, notebook({make_note("a", "A")}));
  auto answer = start_gated(c, kSample);
  // The save arrives while the import is held at its merge. It must be written without waiting for
  // the import, and the check below finds the edited note alone in the file.
  enqueue_save(*c, note_payload(make_note("a", "A edited")), SaveKind::single_note);
  while (c->state().lock()->save_worker_running) std::this_thread::yield();
  EXPECT_EQ(titles(*read_file_state(main_file(), vault.key)), std::vector<std::string>{"A edited"});
  gate->release.set_value();
  auto result = answer.get();
  ASSERT_TRUE(result) << result.error();
  auto stored = read_file_state(main_file(), vault.key);
  // "A edited" beside the two imported notes shows that the merge works on the notebook as it is
  // at that moment. Merging into a copy taken at the start would bring back the old title "A".
  EXPECT_EQ(titles(*stored), (std::vector<std::string>{"A edited", "Trip plan", "Short"}));
  EXPECT_EQ(c->state().lock()->notebook_json, state_json(*stored));
  EXPECT_EQ(ui->statuses().back(), "Imported 2 notes");
}

TEST_F(EvernoteImportTest, ImportCrossingTheVaultLimitWritesNothing) {
  const NotebookState start = notebook({make_note("a", "A")});
  // The same notebook is written to a scratch file first to learn how large its vault is.
  make_vault(state_json(start), dir / "sized.tarnixvault");
  const std::string sized = read_bytes(dir / "sized.tarnixvault");
  // Room for the vault as it is, not for the imported attachments.
  auto s = services();
  // The margin is 512 bytes above the measured size: the vault can be opened and written as it is,
  // while the sample's attachments take it over the limit.
  s.vault_write_limit = sized.size() + 512;
  auto c = new_controller(s, true);
  auto vault = open_vault(*c, false, start);
  const std::string opened = read_bytes(main_file());
  const std::string json_before(c->state().lock()->notebook_json.view());
  auto answer = import(c, kSample);
  ASSERT_FALSE(answer);
  // Both sizes, and not the vault reader's "too large to be a vault" text.
  EXPECT_TRUE(answer.error().starts_with("Evernote import failed: with these notes the vault would be "))
      << answer.error();
  EXPECT_TRUE(answer.error().ends_with(", over its limit of " + megabytes_text(s.vault_write_limit) +
                                       ". No notes were imported."))
      << answer.error();
  EXPECT_EQ(read_bytes(main_file()), opened);
  EXPECT_EQ(c->current_vault_document(), vault.document);
  EXPECT_EQ(c->state().lock()->notebook_json, json_before);
  EXPECT_EQ(ui->reloads, 0);
  // The failure text follows the importing line, and the user sees the same words that the caller
  // gets.
  EXPECT_EQ(ui->statuses(), (std::vector<std::string>{importing_text(kSample), answer.error()}));
  EXPECT_EQ(*syncs, 0);
}

// Every data URL of a body by the MD5 of its decoded bytes.
std::map<std::string, int> data_url_digests(const std::string& body) {
  std::map<std::string, int> out;
  const std::string marker = ";base64,";
  for (std::size_t at = body.find(marker); at != std::string::npos; at = body.find(marker, at + 1)) {
    const std::size_t start = at + marker.size();
    // The payload runs from the marker to the closing quote of the attribute. Decoding is strict,
    // and data that does not decode is left out, so a damaged attachment shows up as a missing
    // digest.
    auto bytes = json::decode_base64_strict(body.substr(start, body.find('"', start) - start));
    if (bytes) ++out[to_hex(crypto::md5(*bytes))];
  }
  return out;
}

TEST_F(EvernoteImportTest, ImagesAndAttachmentsSurviveTheRoundTrip) {
  auto c = make_controller();
  auto vault = open_vault(*c, false, notebook({}));
  ASSERT_TRUE(import(c, kSample));
  auto stored = read_file_state(main_file(), vault.key);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->notes.size(), 2u);
  // The first stored note is the one with the files. Its image must be an img element and its
  // document a link, and the & in the document's name must be escaped inside the attribute.
  const std::string& body = stored->notes[0].body;
  EXPECT_NE(body.find("<img alt=\"map.png\" src=\"data:image/png;base64,"), std::string::npos) << body;
  EXPECT_NE(body.find("<a data-attachment=\"ticket &amp; seat.pdf\" href=\"data:application/pdf;base64,"),
            std::string::npos)
      << body;
  auto digests = data_url_digests(body);
  // Looking up an absent digest in the map gives 0, so a lost or altered file fails here, and so
  // does one that was embedded twice.
  EXPECT_EQ(digests["475046bf3108d2f62a38acdeed9bdfcc"], 1);
  EXPECT_EQ(digests["b4f625ac8a9eae1ad6a73d7670517539"], 1);
}

// An export whose note holds one PNG of `bytes` bytes.
std::string enex_with_picture(const std::string& title, std::size_t bytes) {
  std::vector<std::uint8_t> data(bytes);
  // i * 7 alone would repeat every 256 bytes; adding i / 4096 shifts the pattern from one
  // 4,096-byte block to the next. Byte 0 is 0 and byte 4096 is 1. The data is no real image; only
  // the declared type says so.
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  const std::string hash = to_hex(crypto::md5(data));
  // The en-media element refers to its resource by the MD5 of the decoded data, so the hash is
  // computed from the same bytes that are encoded below.
  std::string text =
      enex_text({{title, "<div>Scan</div><en-media hash=\"" + hash + "\" type=\"image/png\"/>"}});
  const std::string resource =
      "<resource><data encoding=\"base64\">" + json::encode_base64(data) +
      "</data><mime>image/png</mime><resource-attributes><file-name>scan.png</file-name>"
      "</resource-attributes></resource></note>";
  // enex_text has no place for a resource, so the last closing note tag, 7 characters long, is
  // replaced by the resource followed by a new closing tag. That puts the resource inside the
  // note.
  text.replace(text.rfind("</note>"), 7, resource);
  return text;
}

// The largest picture a note may hold is imported; one larger could never be
// carried to the vault's other devices and would stop every sync run, so the
// export is refused with the note's title and the picture's size, and the
// vault file stays as it was.
TEST_F(EvernoteImportTest, APictureLargerThanANoteMayHoldRefusesTheImport) {
  struct Case {
    std::size_t bytes;
    bool imported;
  };
  // 24 times 1,048,576 is 25,165,824, so the first size lies 1,024 bytes below 24 MB as the
  // message counts it. The second is exactly 25 times 1,048,576, which is why the refusal speaks
  // of 25 MB.
  for (const Case& t : {Case{25'164'800, true}, Case{26'214'400, false}}) {
    SCOPED_TRACE(t.bytes);
    *syncs = 0;
    auto c = make_controller();
    auto vault = open_vault(*c, false, notebook({make_note("a", "A")}));
    // Read after open_vault has written this round's own vault, so the comparison in the second
    // round does not involve the picture imported in the first.
    const std::string before = read_bytes(main_file());
    auto answer = import(c, write_export("scan.enex", enex_with_picture("Scan", t.bytes)));
    auto stored = read_file_state(main_file(), vault.key);
    ASSERT_TRUE(stored);
    if (t.imported) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(titles(*stored), (std::vector<std::string>{"A", "Scan"}));
      continue;
    }
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "Evernote import failed: the note \"Scan\" has an attachment of 25 MB, and attachments must be "
              "24 MB or smaller. No notes were imported.");
    EXPECT_EQ(read_bytes(main_file()), before);
    EXPECT_EQ(*syncs, 0);
  }
}

}  // namespace
}  // namespace tarnix::desktop::testing
