// One batch of editor saves into one vault write, on real vault files.
#include "desktop/controller/save_batch.hpp"
#include "core/vault/vault_state.hpp"
#include "desktop/page_protocol/editor_payloads.hpp"

#include "controller_fixture.hpp"

#include <fstream>
#include <iterator>

namespace tarnix::desktop::testing {
namespace {

struct BatchCase {
  std::string name;
  std::string stored;  // the payload plaintext the vault holds ("<damaged>": a payload that does not open)
  std::vector<PendingSave> batch;
  std::optional<std::string> error_prefix;  // failure expected: nothing written
  std::vector<std::string> titles_after;    // success: the titles stored, in order
  std::string sort_after = "updated";
};

Note five(int i) {
  return make_note("n" + std::to_string(i), "N" + std::to_string(i));
}

PendingSave snap(std::vector<Note> notes, std::string sort = "updated") {
  return PendingSave{snapshot_payload(notes, std::move(sort)), SaveKind::full_snapshot, {}};
}
PendingSave single(Note note, std::string sort = "updated") {
  return PendingSave{note_payload(note, std::move(sort)), SaveKind::single_note, {}};
}

std::vector<BatchCase> cases() {
  const std::string five_notes = state_json(notebook({five(1), five(2), five(3), five(4), five(5)}));
  Note no_id = make_note("", "Nameless");
  Note missing_id = make_note("x", "Missing");
  missing_id.id.reset();
  return {
      // Stored notes that do not read fail the batch: a page started without them would replace them all.
      {"damaged payload",
       "<damaged>",
       {snap({make_note("a", "A")})},
       std::string(kCouldNotReadStoredNotes),
       {}},
      {"repeated note id",
       R"({"notes":[{"id":"d","title":"1","body":"","created":1,"updated":1},)"
       R"({"id":"d","title":"2","body":"","created":1,"updated":1}],"sort":"updated"})",
       {snap({make_note("a", "A")})},
       std::string(kCouldNotReadStoredNotes),
       {}},
      {"text created",
       R"({"notes":[{"id":"d","title":"1","body":"","created":"1","updated":1}],"sort":"updated"})",
       {snap({make_note("a", "A")})},
       std::string(kCouldNotReadStoredNotes),
       {}},
      // The migration path and the empty payload still save.
      {"legacy text list", R"(["<p>old</p>"])", {snap({make_note("a", "A")})}, std::nullopt, {"A"}},
      {"legacy payload",
       R"({"legacyNotes":["<p>old</p>"],"legacyDate":5})",
       {snap({make_note("a", "A")})},
       std::nullopt,
       {"A"}},
      {"empty payload", "", {snap({make_note("a", "A")})}, std::nullopt, {"A"}},
      {"single note on empty notebook", "", {single(make_note("q", "Q"))}, std::nullopt, {"Q"}},
      {"single note replaces third of five",
       five_notes,
       {single(make_note("n3", "New3"), "title")},
       std::nullopt,
       {"N1", "N2", "New3", "N4", "N5"},
       "title"},
      {"id differing in case",
       five_notes,
       {single(make_note("N3", "X"))},
       std::string(kTargetNoteMissing),
       {}},
      {"empty id", five_notes, {single(no_id)}, std::string(kSingleNoteMissingId), {}},
      {"missing id", five_notes, {single(missing_id)}, std::string(kSingleNoteMissingId), {}},
      {"single note before state",
       R"(["<p>old</p>"])",
       {single(make_note("n1", "X"))},
       std::string(kSingleNoteBeforeState),
       {}},
      {"snapshot then single note",
       five_notes,
       {snap({make_note("a", "A"), make_note("b", "B")}), single(make_note("b", "B2"))},
       std::nullopt,
       {"A", "B2"}},
      {"second entry invalid",
       five_notes,
       {snap({make_note("a", "A")}), PendingSave{json::Value(7), SaveKind::single_note, {}}},
       std::string(kInvalidSingleNotePayload),
       {}},
      {"invalid snapshot",
       five_notes,
       {PendingSave{json::Value("x"), SaveKind::full_snapshot, {}}},
       std::string(kInvalidFullSnapshotPayload),
       {}},
      // A notebook the next open would refuse is never written.
      {"snapshot with a repeated id",
       five_notes,
       {snap({make_note("a", "A"), make_note("b", "B"), make_note("a", "A again")})},
       std::string(kCouldNotDecodeVaultState),
       {}},
      {"repeated id fixed by a later snapshot",
       five_notes,
       {snap({make_note("a", "A"), make_note("a", "A again")}), snap({make_note("a", "A")})},
       std::nullopt,
       {"A"}},
      {"snapshot with notes without id",
       five_notes,
       {snap({missing_id, missing_id})},
       std::nullopt,
       {"Missing", "Missing"}},
      {"empty batch readable", five_notes, {}, std::nullopt, {"N1", "N2", "N3", "N4", "N5"}},
      {"empty batch over legacy", R"(["<p>old</p>"])", {}, std::string(kEmptySaveBatch), {}},
  };
}

class SaveBatchTest : public ControllerTest {};

std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(SaveBatchTest, EdgeCases) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    auto path = dir / "case.tarnixvault";
    auto vault = make_vault(c.stored == "<damaged>" ? "" : c.stored, path);
    if (c.stored == "<damaged>") {
      vault.document.payload.back() ^= 0x01;  // fails authentication
      auto encoded = encode_vault_document(vault.document);
      ASSERT_TRUE(platform::write_file_atomically(path, bytes_of(*encoded), true));
    }
    auto before = read_vault_file(path);
    auto result = write_editor_save_batch(c.batch, vault.document, vault.key, path);
    if (c.error_prefix) {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().starts_with(*c.error_prefix)) << result.error();
      EXPECT_EQ(read_vault_file(path), before) << "the file must stay as it was";
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_vault_file(path), *result);
    EXPECT_NE(result->payload, vault.document.payload) << "sealed anew";
    EXPECT_EQ(result->id, vault.document.id);
    EXPECT_EQ(result->recovery, vault.document.recovery);
    auto stored = read_file_state(path, vault.key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(titles(*stored), c.titles_after);
    EXPECT_EQ(stored->sort, c.sort_after);
  }
}

// The sync cursor and the ids of the records the vault's sync runs are
// storing stay with the vault through every save.
TEST_F(SaveBatchTest, SnapshotKeepsTheSyncStateAndSanitizesBodiesAndHistory) {
  NotebookState state = notebook({make_note("a", "A")});
  state.sync = SyncCursor{};
  state.sync->checkpoint = std::string(64, 'a');
  state.own_changes = {std::string(64, 'b'), std::string(64, 'c')};
  auto path = dir / "sync.tarnixvault";
  auto vault = make_vault(state_json(state), path);
  ASSERT_TRUE(
      write_editor_save_batch(std::vector{single(make_note("a", "A1"))}, vault.document, vault.key, path));
  auto stored = read_file_state(path, vault.key);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->own_changes, state.own_changes);

  Note dirty = make_note("a", "A2", "<p>ok</p><script>alert(1)</script>");
  dirty.history =
      std::vector<NoteVersion>{NoteVersion{"old", "<p>h</p><script>x()</script>", 1, std::nullopt}};
  std::vector<PendingSave> batch = {PendingSave{snapshot_payload({dirty}), SaveKind::full_snapshot, {}}};
  ASSERT_TRUE(write_editor_save_batch(batch, *read_vault_file(path), vault.key, path));
  stored = read_file_state(path, vault.key);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->sync, state.sync);
  EXPECT_EQ(stored->own_changes, state.own_changes);
  ASSERT_EQ(stored->notes.size(), 1u);
  EXPECT_EQ(stored->notes[0].body.find("script"), std::string::npos);
  EXPECT_EQ((*stored->notes[0].history)[0].body.find("script"), std::string::npos);
}

TEST_F(SaveBatchTest, NeverWritesAVaultFileAboveTheLimit) {
  auto path = dir / "limit.tarnixvault";
  auto vault = make_vault(state_json(notebook({make_note("a", "A")})), path);
  auto before = read_vault_file(path);
  std::vector<PendingSave> batch = {snap({make_note("a", "A", std::string(4096, 'x'))})};
  auto refused = write_editor_save_batch(batch, vault.document, vault.key, path, 2048);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(kCouldNotWriteUpdatedVault)) << refused.error();
  EXPECT_EQ(read_vault_file(path), before);
  EXPECT_TRUE(write_editor_save_batch(batch, vault.document, vault.key, path, 1 << 20));
}

// The document is encoded as it is written: the file holds its whole text,
// up to a limit of exactly its size. One size more than the limit is refused
// with the size it would have had, before any file is made (its unescaped
// length is already too much) or on the way (only the escapes make it too
// long): either way the file is as it was and no temporary file is left.
TEST_F(SaveBatchTest, AVaultDocumentIsWrittenAsItIsEncoded) {
  auto path = dir / "pieces" / "doc.tarnixvault";
  TestVault vault = make_vault(state_json(notebook({make_note("a", "A")})));
  NotebookVault document = vault.document;
  document.payload.assign(3'000'000, 0xFF);  // base64 "////": every character escaped
  document.payload[0] = 0;
  const std::string whole = encode_vault_document(document).value();
  ASSERT_TRUE(write_vault_document(path, document, whole.size()));
  EXPECT_EQ(read_text_file(path), whole);

  NotebookVault other = document;
  other.payload[1] = 0xFE;
  const std::size_t size = encode_vault_document(other)->size();
  const std::size_t unescaped = encoded_vault_document_size(other, true);
  ASSERT_LT(unescaped + 1000, size);
  for (std::uint64_t limit :
       {std::uint64_t{size - 1}, std::uint64_t{unescaped + 10}, std::uint64_t{unescaped - 1}}) {
    SCOPED_TRACE(limit);
    std::uint64_t refused_size = 0;
    auto refused = write_vault_document(path, other, limit, &refused_size);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), core_error_text(CoreError(CoreErrorKind::VaultFileTooLarge)));
    EXPECT_EQ(refused_size, size);
    EXPECT_EQ(read_text_file(path), whole);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
  }
}

// A kept notebook stands for the stored payload: the batch starts from it and
// never opens the payload (here absent), and hands the new notebook back; a
// failed batch leaves nothing kept.
TEST_F(SaveBatchTest, StartsFromTheKeptNotebookAndHandsTheNewOneBack) {
  auto path = dir / "kept.tarnixvault";
  auto vault = make_vault(state_json(notebook({five(1), five(2), five(3)})), path);
  WipedNotebookState kept;
  std::size_t json_size = 0;
  auto first = write_editor_save_batch(std::vector{single(make_note("n2", "Second"))}, vault.document,
                                       vault.key, path, kept, json_size);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(titles(*kept), (std::vector<std::string>{"N1", "Second", "N3"}));
  EXPECT_EQ(json_size, open_vault_payload(*first, vault.key)->size());

  NotebookVault without_payload = *first;
  without_payload.payload.clear();
  auto second = write_editor_save_batch(std::vector{single(make_note("n3", "Third"))}, without_payload,
                                        vault.key, path, kept, json_size);
  ASSERT_TRUE(second) << second.error();
  auto stored = read_file_state(path, vault.key);
  ASSERT_TRUE(stored);
  EXPECT_EQ(titles(*stored), (std::vector<std::string>{"N1", "Second", "Third"}));
  EXPECT_EQ(titles(*kept), titles(*stored));

  auto failed = write_editor_save_batch(std::vector{single(make_note("zz", "Z"))}, without_payload, vault.key,
                                        path, kept, json_size);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), kTargetNoteMissing);
  EXPECT_FALSE(kept.has_value());
  EXPECT_EQ(titles(*read_file_state(path, vault.key)), titles(*stored)) << "nothing written";
}

// The notebook is sealed while its text is written: the payload holds exactly
// the notebook's JSON as written whole, for a first save (read from the file)
// and for later ones from the kept notebook, the last one's text far longer
// than the one before (the sealed value grows past its reserve).
TEST_F(SaveBatchTest, ThePayloadIsTheNotebooksJsonAsWrittenWhole) {
  auto path = dir / "whole.tarnixvault";
  NotebookState stored = notebook({five(1), five(2)});
  stored.own_changes = {"c1"};
  auto vault = make_vault(state_json(stored), path);
  WipedNotebookState kept;
  std::size_t json_size = 0;
  NotebookVault document = vault.document;
  for (std::size_t picture : {std::size_t{200'000}, std::size_t{300}, std::size_t{3'000'000}}) {
    SCOPED_TRACE(picture);
    Note note = make_note("n2", "Picture \"2\"");
    note.body = "<p><img src=\"data:image/jpeg;base64," + std::string(picture, 'A') + "\"></p><p>a\\b</p>";
    note.history = std::vector<NoteVersion>{NoteVersion{"Before", note.body, 5, "Desk"}};
    auto written =
        write_editor_save_batch(std::vector{single(note)}, document, vault.key, path, kept, json_size);
    ASSERT_TRUE(written) << written.error();
    ASSERT_TRUE(kept.has_value());
    std::string whole;
    write_notebook_state_json(*kept, whole);
    auto opened = open_vault_payload(*read_vault_file(path), vault.key);
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::string(opened->begin(), opened->end()), whole);
    EXPECT_EQ(json_size, whole.size());
    EXPECT_NE(whole.find(std::string(picture, 'A')), std::string::npos);
    document = *written;
  }
}

// The kept notebook is never read back, so nothing else would notice a
// snapshot in which two notes share an id: it is refused, the file keeps the
// last notebook and still opens.
TEST_F(SaveBatchTest, ASnapshotWithARepeatedIdIsRefusedOverTheKeptNotebook) {
  auto path = dir / "repeated.tarnixvault";
  auto vault = make_vault(state_json(notebook({five(1), five(2)})), path);
  WipedNotebookState kept;
  std::size_t json_size = 0;
  auto first = write_editor_save_batch(std::vector{single(make_note("n2", "Second"))}, vault.document,
                                       vault.key, path, kept, json_size);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(kept.has_value());
  const auto before = read_vault_file(path);

  NotebookVault without_payload = *first;
  without_payload.payload.clear();
  // A note without an id counts with the id the reading would give it.
  Note nameless = make_note("", "Nameless");
  nameless.id.reset();
  const Note taken = make_note(fallback_note_id(vault.document.id, 0), "Taken");
  for (const auto& repeated :
       {std::vector{five(1), five(2), make_note("n1", "Copy")}, std::vector{nameless, taken}}) {
    auto refused = write_editor_save_batch(std::vector{snap(repeated)}, without_payload, vault.key, path,
                                           kept, json_size);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::string(kCouldNotDecodeVaultState) +
                                   core_error_text(CoreError(CoreErrorKind::SyncInvalidRevision)));
    EXPECT_FALSE(kept.has_value());
    EXPECT_EQ(read_vault_file(path), before) << "nothing written";
    // The batch fails again from the stored payload, which it now reads.
    without_payload = *first;
  }
  auto stored = read_file_state(path, vault.key);
  ASSERT_TRUE(stored) << "the file on disk still opens";
  EXPECT_EQ(titles(*stored), (std::vector<std::string>{"N1", "Second"}));
}

}  // namespace
}  // namespace tarnix::desktop::testing
