// Saves that name the versions the vault holds instead of sending them again,
// on real vault files: what is stored is exactly what the whole save stores.
#include "desktop/page_protocol/kept_content.hpp"

#include "controller_fixture.hpp"
#include "desktop/controller/save_batch.hpp"

namespace tarnix::desktop::testing {
namespace {

// A body with a picture in it, as the page carries pictures.
std::string picture_body(const std::string& text) {
  return "<p>" + text + "</p><p><img src=\"data:image/png;base64," + std::string(40000, 'A') +
         "\" alt=\"shot.png\"></p>";
}

NoteVersion picture_version(std::string title, std::string text, std::int64_t date,
                            std::optional<std::string> device) {
  return NoteVersion{std::move(title), picture_body(text), date, std::move(device)};
}

// The stored note: its own text and two earlier versions, newest first.
Note stored_note() {
  Note note = make_note("p", "Trip", picture_body("third"));
  note.updated = 300;
  note.device = "Laptop";
  note.history = std::vector{picture_version("Trip", "second", 200, "Laptop"),
                             picture_version("Trip draft", "first", 100, std::nullopt)};
  return note;
}

// The page's edit of it: new text, the stored text now the newest version.
Note edited_note() {
  Note stored = stored_note();
  Note note = stored;
  note.body = picture_body("fourth");
  note.updated = 400;
  note.history->insert(note.history->begin(),
                       NoteVersion{stored.title, stored.body, stored.updated, stored.device});
  return note;
}

json::Value kept_entry(std::int64_t index, const NoteVersion& v) {
  json::Value entry;
  entry.set("kept", index);
  entry.set("title", v.title);
  entry.set("date", v.date);
  if (v.device) entry.set("device", *v.device);
  return entry;
}

// The note's value with the history entries at `positions` named as `indices`.
json::Value with_kept(const Note& note, const std::vector<std::pair<std::size_t, std::int64_t>>& named) {
  json::Value value = note_to_value(note);
  json::Array& history = *value.find("history")->if_array();
  for (const auto& [position, index] : named)
    history[position] = kept_entry(index, (*note.history)[position]);
  return value;
}

json::Value single_payload(json::Value note) {
  json::Value payload;
  payload.set("note", std::move(note));
  payload.set("sort", "updated");
  return payload;
}

class KeptVersionsTest : public ControllerTest {
 protected:
  struct Written {
    std::optional<NotebookState> state;
    SaveAgain again;
  };
  // Writes the batch over a vault holding `stored` and reads the file back.
  Written write(const std::vector<Note>& stored, std::vector<PendingSave> batch) {
    auto path = dir / ("kept" + std::to_string(++count_) + ".tarnixvault");
    auto vault = make_vault(state_json(notebook(stored)), path);
    WipedNotebookState kept_state;
    std::size_t json_size = 0;
    Written out;
    auto result = write_editor_save_batch(batch, vault.document, vault.key, path, kept_state, json_size,
                                          kVaultFileLimit, &out.again);
    EXPECT_TRUE(result) << (result ? "" : result.error());
    out.state = read_file_state(path, vault.key);
    return out;
  }
  int count_ = 0;
};

TEST_F(KeptVersionsTest, NamedVersionsAreStoredAsTheWholeSaveStoresThem) {
  const Note edited = edited_note();
  const auto whole = write({make_note("a", "A"), stored_note()},
                           {PendingSave{note_payload(edited), SaveKind::single_note, {}}});
  ASSERT_TRUE(whole.state);
  ASSERT_EQ(whole.state->notes[1], edited);
  // Named by position; by the stored note's own text (-1); and, after a sync
  // moved them, by the one version that matches.
  const std::vector<std::pair<std::string, std::vector<std::pair<std::size_t, std::int64_t>>>> namings = {
      {"all three", {{0, -1}, {1, 0}, {2, 1}}},
      {"only the oldest", {{2, 1}}},
      {"positions moved", {{1, 1}, {2, 0}}},
  };
  for (const auto& [name, named] : namings) {
    SCOPED_TRACE(name);
    const auto saved =
        write({make_note("a", "A"), stored_note()},
              {PendingSave{single_payload(with_kept(edited, named)), SaveKind::single_note, {}}});
    EXPECT_TRUE(saved.again.empty());
    ASSERT_TRUE(saved.state);
    EXPECT_EQ(*saved.state, *whole.state);
  }
}

TEST_F(KeptVersionsTest, ASnapshotNamesVersionsOfEachNote) {
  const Note edited = edited_note();
  const auto whole =
      write({stored_note()},
            {PendingSave{snapshot_payload({make_note("b", "B"), edited}), SaveKind::full_snapshot, {}}});
  json::Value payload = snapshot_payload({make_note("b", "B"), edited});
  (*payload.find("notes")->if_array())[1] = with_kept(edited, {{0, -1}, {1, 0}, {2, 1}});
  const auto saved = write({stored_note()}, {PendingSave{payload, SaveKind::full_snapshot, {}}});
  EXPECT_TRUE(saved.again.empty());
  ASSERT_TRUE(saved.state && whole.state);
  EXPECT_EQ(*saved.state, *whole.state);
}

// A named version the vault does not hold leaves its save out, changes
// nothing of that note, and asks for it again; the rest of the batch stays.
TEST_F(KeptVersionsTest, AVersionTheVaultDoesNotHoldLeavesItsSaveOut) {
  const Note edited = edited_note();
  json::Value unknown_title = with_kept(edited, {{1, 0}});
  (*unknown_title.find("history")->if_array())[1].set("title", "Another");
  json::Value twice = with_kept(edited, {{1, 0}, {2, 0}});
  (*twice.find("history")->if_array())[2] = kept_entry(0, (*edited.history)[1]);
  json::Value other_date = with_kept(edited, {{0, -1}});
  (*other_date.find("history")->if_array())[0].set("date", 301);
  Note fresh = edited;
  fresh.id = "new";
  const std::vector<std::pair<std::string, json::Value>> refused = {
      {"unknown title", unknown_title},
      {"one version named twice", twice},
      {"the note's own text at another date", other_date},
      {"a note the vault does not have", with_kept(fresh, {{1, 0}})},
  };
  for (const auto& [name, note] : refused) {
    SCOPED_TRACE(name);
    const auto saved = write({make_note("a", "A"), stored_note()},
                             {PendingSave{single_payload(note), SaveKind::single_note, {}},
                              PendingSave{note_payload(make_note("a", "A2")), SaveKind::single_note, {}}});
    ASSERT_TRUE(saved.state);
    EXPECT_EQ(saved.again.note_ids, std::vector<std::string>{std::string(*note.find("id")->as_string())});
    EXPECT_FALSE(saved.again.snapshot);
    EXPECT_EQ(saved.state->notes[0].title, "A2");
    EXPECT_EQ(saved.state->notes[1], stored_note());
  }
  json::Value snapshot = snapshot_payload({make_note("b", "B"), edited});
  (*snapshot.find("notes")->if_array())[1] = unknown_title;
  const auto saved = write({stored_note()}, {PendingSave{snapshot, SaveKind::full_snapshot, {}}});
  EXPECT_TRUE(saved.again.snapshot);
  ASSERT_TRUE(saved.state);
  EXPECT_EQ(saved.state->notes, std::vector{stored_note()});
}

// What was asked for again stays asked for until a later save of it is
// written: a whole save of the note settles the note, a snapshot settles all.
TEST_F(KeptVersionsTest, ALaterSaveSettlesWhatWasAskedForAgain) {
  const Note edited = edited_note();
  json::Value unknown_title = with_kept(edited, {{1, 0}});
  (*unknown_title.find("history")->if_array())[1].set("title", "Another");
  const auto left_out = [&] { return PendingSave{single_payload(unknown_title), SaveKind::single_note, {}}; };
  const auto whole = [&] { return PendingSave{note_payload(edited), SaveKind::single_note, {}}; };
  const auto other = [] {
    return PendingSave{note_payload(make_note("a", "A2")), SaveKind::single_note, {}};
  };
  const auto snapshot = [&] {
    return PendingSave{snapshot_payload({make_note("a", "A3"), edited}), SaveKind::full_snapshot, {}};
  };
  struct Case {
    const char* name;
    SaveAgain before;
    std::vector<PendingSave> batch;
    std::vector<std::string> ids;
    bool snapshot;
  };
  const Case cases[] = {
      {"left out, then the note whole", {}, {left_out(), whole()}, {}, false},
      {"left out, then another note", {}, {left_out(), other()}, {"p"}, false},
      {"left out, then a snapshot", {}, {left_out(), snapshot()}, {}, false},
      {"the note whole, then left out", {}, {whole(), left_out()}, {"p"}, false},
      {"asked before, the note whole", {{"p"}, false}, {whole()}, {}, false},
      {"asked before, another note", {{"p"}, false}, {other()}, {"p"}, false},
      {"asked before, left out again", {{"p"}, false}, {left_out()}, {"p"}, false},
      {"a snapshot asked before, a note whole", {{}, true}, {whole()}, {}, true},
      {"a snapshot asked before, a snapshot", {{"p"}, true}, {snapshot()}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir / "settle.tarnixvault";
    auto vault = make_vault(state_json(notebook({make_note("a", "A"), stored_note()})), path);
    WipedNotebookState kept_state;
    std::size_t json_size = 0;
    SaveAgain again = c.before;
    auto result = write_editor_save_batch(c.batch, vault.document, vault.key, path, kept_state, json_size,
                                          kVaultFileLimit, &again);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(again.note_ids, c.ids);
    EXPECT_EQ(again.snapshot, c.snapshot);
  }
}

// Two stored versions of the same content (title, body, date and device)
// are one to a name: either may be taken, so one moved since is still found.
// Two of different content the name fits are not: the save is left out.
TEST_F(KeptVersionsTest, AVersionHeldTwiceIsFoundOnlyWhenBothAreTheSame) {
  Note twice = stored_note();
  twice.history->push_back((*twice.history)[1]);
  Note differ = twice;
  differ.history->back().body = picture_body("another first");
  for (const auto& [name, stored, found] : std::vector<std::tuple<std::string, Note, bool>>{
           {"the same", twice, true}, {"different", differ, false}}) {
    SCOPED_TRACE(name);
    // The page's history: the stored note's text, then the stored history.
    Note edited = stored;
    edited.body = picture_body("fourth");
    edited.updated = 400;
    edited.history->insert(edited.history->begin(),
                           NoteVersion{stored.title, stored.body, stored.updated, stored.device});
    const auto whole = write({stored}, {PendingSave{note_payload(edited), SaveKind::single_note, {}}});
    // The two named at places past the stored history, as after a sync took versions away.
    json::Value named = with_kept(edited, {{2, 7}, {3, 8}});
    const auto saved = write({stored}, {PendingSave{single_payload(named), SaveKind::single_note, {}}});
    ASSERT_TRUE(saved.state && whole.state);
    if (found) {
      EXPECT_TRUE(saved.again.empty());
      EXPECT_EQ(*saved.state, *whole.state);
    } else {
      EXPECT_EQ(saved.again.note_ids, std::vector<std::string>{"p"});
      EXPECT_EQ(saved.state->notes, std::vector{stored});
    }
  }
}

// A history entry with "kept" that is not a name of its form makes the save
// invalid, as a malformed picture name does: nothing is written.
TEST_F(KeptVersionsTest, AMalformedNameIsRefused) {
  const Note edited = edited_note();
  auto with_entry = [&](json::Value entry) {
    json::Value note = with_kept(edited, {{0, -1}});
    (*note.find("history")->if_array())[1] = std::move(entry);
    return single_payload(std::move(note));
  };
  json::Value below = kept_entry(-2, (*edited.history)[1]);
  json::Value with_body = kept_entry(0, (*edited.history)[1]);
  with_body.set("body", (*edited.history)[1].body);
  json::Value text_index = kept_entry(0, (*edited.history)[1]);
  text_index.set("kept", "0");
  json::Value null_device = kept_entry(0, (*edited.history)[1]);
  null_device.set("device", json::Value());
  const std::vector<std::pair<std::string, json::Value>> malformed = {
      {"an index below -1", with_entry(below)},
      {"a body beside the name", with_entry(with_body)},
      {"an index as text", with_entry(text_index)},
      {"a null device", with_entry(null_device)},
  };
  for (const auto& [name, payload] : malformed) {
    SCOPED_TRACE(name);
    auto path = dir / ("malformed" + std::to_string(++count_) + ".tarnixvault");
    auto vault = make_vault(state_json(notebook({stored_note()})), path);
    WipedNotebookState kept_state;
    std::size_t json_size = 0;
    SaveAgain again;
    const std::vector<PendingSave> batch{PendingSave{payload, SaveKind::single_note, {}}};
    auto result = write_editor_save_batch(batch, vault.document, vault.key, path, kept_state, json_size,
                                          kVaultFileLimit, &again);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(kInvalidSingleNotePayload)) << result.error();
    const auto state = read_file_state(path, vault.key);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->notes, std::vector{stored_note()});
  }
}

TEST_F(KeptVersionsTest, APayloadWithoutNamedVersionsIsNotCopied) {
  const json::Value payload = note_payload(edited_note());
  const auto plain = take_kept_versions(payload);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(*plain);
  const auto taken = take_kept_versions(single_payload(with_kept(edited_note(), {{2, 1}})));
  ASSERT_TRUE(taken && *taken);
  ASSERT_EQ((*taken)->notes.size(), 1u);
  EXPECT_EQ((*taken)->notes[0].second[0].position, 2u);
  EXPECT_EQ((*taken)->notes[0].second[0].name.place, std::optional<std::size_t>(2));
  EXPECT_TRUE(editor_note_update_from_value((*taken)->payload)) << "the reader takes the payload left";
}

}  // namespace
}  // namespace tarnix::desktop::testing
