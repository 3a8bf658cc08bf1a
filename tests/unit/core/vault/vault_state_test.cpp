/*
 * Covers what is done with the notebook inside a vault: parsing its payload, reading it with a
 * key, dropping its sync state and making the first notebook. Most tests seal a JSON text with
 * vault_with(), call the function under test and, where the payload should have changed, open the
 * result with payload_of() to compare plaintext. Where nothing should change, they compare whole
 * vaults. The vault's id matters throughout, because a note without an id gets one derived from it
 * and from the note's position.
 */
#include "core/vault/vault_state.hpp"

#include <gtest/gtest.h>

#include "core/util/crypto.hpp"
#include "core/util/hex.hpp"
#include "core/vault/notebook_payload.hpp"
#include "core/vault/vault.hpp"
#include "test_support.hpp"

namespace tarnix {
namespace {

using testing::bytes_of;

// Creating a vault takes a recovery phrase, but these tests open payloads with the key alone, so
// one fixed phrase will do.
constexpr std::string_view kStatePhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";

NotebookVault vault_with(std::string_view payload, const VaultKey& key) {
  return create_vault_document(bytes_of(payload), key, kStatePhrase).value();
}

// The key has to be the one the vault was sealed with; the result is unwrapped without a check.
std::string payload_of(const NotebookVault& vault, const VaultKey& key) {
  const auto plain = open_vault_payload(vault, key).value();
  return {plain.begin(), plain.end()};
}

TEST(ClearSyncState, RemovesOnlyTheSyncMember) {
  const VaultKey key = new_vault_key();
  const auto vault = vault_with(
      R"({"notes":[{"id":"a1","title":"T","body":"<p>x/y</p>","created":1,"updated":2}],"sort":"title",)"
      R"("sync":{"checkpoint":"abc","notes":{},"applied":["c1"]}})",
      key);
  const auto cleared = clear_vault_sync_state(vault, &key).value();
  // Only the payload is sealed anew. The recovery parts stay equal, so the recovery phrase of the
  // vault is not affected by clearing.
  EXPECT_NE(cleared.payload, vault.payload);
  EXPECT_EQ(cleared.recovery, vault.recovery);
  EXPECT_EQ(cleared.sealed_recovery, vault.sealed_recovery);
  // The notebook is parsed and written out again, not cut as text, so the members of the note come
  // back in alphabetical order and slashes as \/. Compare with this form, not with the input.
  EXPECT_EQ(
      payload_of(cleared, key),
      R"({"notes":[{"body":"<p>x\/y<\/p>","created":1,"id":"a1","title":"T","updated":2}],"sort":"title"})");
}

// Clearing never reports an error in these cases: it hands back a vault equal to the one it was
// given, sealed bytes included. A caller cannot tell from success alone that sync state was
// removed.
TEST(ClearSyncState, UnchangedCopies) {
  const VaultKey key = new_vault_key();
  const std::vector<std::string_view> payloads = {
      R"({"notes":[],"sort":"updated"})",  // no sync member
      "",                                  // the empty notebook
      R"(["<p>legacy</p>"])",              // a legacy payload form
      R"({"legacyNotes":["<p>a</p>"],"legacyDate":5})",
      "not json",
  };
  for (std::string_view p : payloads) {
    const auto vault = vault_with(p, key);
    EXPECT_EQ(clear_vault_sync_state(vault, &key).value(), vault) << p;
  }
  // This payload does have a sync member, so it would change if it could be opened. A null key and
  // a wrong key both leave it as it is.
  const auto synced =
      vault_with(R"({"notes":[],"sort":"updated","sync":{"checkpoint":"","notes":{},"applied":[]}})", key);
  EXPECT_EQ(clear_vault_sync_state(synced, nullptr).value(), synced);  // no key
  const VaultKey other = new_vault_key();
  EXPECT_EQ(clear_vault_sync_state(synced, &other).value(), synced);  // payload does not open
}

TEST(ClearSyncState, NotesGetTheirIdsAndRepeatedIdsLeaveTheVaultAlone) {
  const VaultKey key = new_vault_key();
  const auto no_id = vault_with(
      R"({"notes":[{"title":"T","body":"","created":1,"updated":2}],"sort":"s","sync":{"checkpoint":"",)"
      R"("notes":{},"applied":[]}})",
      key);
  // Writing the notebook back makes the derived id permanent: the note had none, and its id for
  // position 0 is now part of the payload.
  const auto cleared = clear_vault_sync_state(no_id, &key).value();
  EXPECT_EQ(payload_of(cleared, key), R"({"notes":[{"body":"","created":1,"id":")" +
                                          fallback_note_id(no_id.id, 0) +
                                          R"(","title":"T","updated":2}],"sort":"s"})");
  const auto repeated = vault_with(
      R"({"notes":[{"id":"a","title":"","body":"","created":1,"updated":1},{"id":"a","title":"","body":"",)"
      R"("created":1,"updated":1}],"sort":"s","sync":{"checkpoint":"","notes":{},"applied":[]}})",
      key);
  // The parser refuses repeated ids, so the vault comes back untouched, sync member included.
  EXPECT_EQ(clear_vault_sync_state(repeated, &key).value(), repeated);
}

TEST(NotebookPayload, IdsAndRefusals) {
  VaultId id;
  // Bytes A0 to AF contain hex letters, so an id text in lower case would give another hash.
  for (std::uint8_t i = 0; i < 16; ++i) id.bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  // The upper-case id text, ":" and the position.
  EXPECT_EQ(fallback_note_id(id, 2),
            to_hex(crypto::sha256(bytes_of("A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEAF:2"))));
  // The id member is pasted in front of the title and has to end with a comma, or be left out
  // altogether.
  const auto note = [](std::string_view id_member) {
    std::string text = "{";
    text.append(id_member).append(R"("title":"","body":"","created":1,"updated":1})");
    return text;
  };
  // Ids go by position in the list, not by how many are missing: the third note is the second
  // without an id, yet it gets the one for position 2.
  const auto state = parse_notebook_state(
      bytes_of(R"({"notes":[)" + note("") + "," + note(R"("id":"",)") + "," + note("") + R"(],"sort":"x"})"),
      id);
  ASSERT_TRUE(state) << core_error_text(state.error());
  EXPECT_EQ(state->notes[0].id, fallback_note_id(id, 0));
  EXPECT_EQ(state->notes[1].id, "");  // an empty id is kept
  EXPECT_EQ(state->notes[2].id, fallback_note_id(id, 2));

  // A payload of no bytes is a valid, empty notebook sorted by "updated". A single space, in the
  // cases below, is a JSON error.
  const auto empty = parse_notebook_state({}, id).value();
  EXPECT_TRUE(empty.notes.empty());
  EXPECT_EQ(empty.sort, "updated");
  EXPECT_FALSE(empty.sync);

  struct Case {
    std::string payload;
    CoreErrorKind kind;
  };
  // The first note openly carries the id that the second, which has none, will be given for
  // position 1. The clash exists only once ids are filled in, so the check for repeats has to
  // cover derived ids as well.
  const std::string taken = R"("id":")" + fallback_note_id(id, 1) + R"(",)";
  const std::vector<Case> cases = {
      {" ", CoreErrorKind::Json},
      {R"({"notes":[]})", CoreErrorKind::Json},
      {R"({"notes":[)" + note(R"("id":"a",)") + "," + note(R"("id":"a",)") + R"(],"sort":""})",
       CoreErrorKind::SyncInvalidRevision},
      {R"({"notes":[)" + note(R"("id":"",)") + "," + note(R"("id":"",)") + R"(],"sort":""})",
       CoreErrorKind::SyncInvalidRevision},
      {R"({"notes":[)" + note(taken) + "," + note("") + R"(],"sort":""})",
       CoreErrorKind::SyncInvalidRevision},
  };
  for (const auto& c : cases) {
    const auto r = parse_notebook_state(bytes_of(c.payload), id);
    ASSERT_FALSE(r) << c.payload;
    EXPECT_EQ(r.error().kind, c.kind) << c.payload;
  }
}

TEST(ReadVaultState, NotebookOrTheStepThatFailed) {
  const VaultKey key = new_vault_key();
  const auto vault =
      vault_with(R"({"notes":[{"title":"T","body":"b","created":1,"updated":2}],"sort":"title"})", key);
  // The id passed last is the one that missing note ids are derived from, as the check on the
  // first note shows.
  const auto state = read_vault_state(vault, key, vault.id);
  ASSERT_TRUE(state) << state.error();
  ASSERT_EQ(state->notes.size(), 1u);
  EXPECT_EQ(state->notes[0].id, fallback_note_id(vault.id, 0));
  EXPECT_EQ(state->sort, "title");

  struct Case {
    std::string payload;
    bool other_key;
    std::string_view prefix;
  };
  // The first payload is valid and fails only because of the key; the other two open and then fail
  // to decode. The prefix tells a caller which step it was.
  for (const auto& row :
       std::vector<Case>{{R"({"notes":[],"sort":"title"})", true, kCouldNotOpenVault},
                         {"[1,2", false, kCouldNotDecodeVaultState},
                         {R"({"notes":[{"id":"a"},{"id":"a"}]})", false, kCouldNotDecodeVaultState}}) {
    const auto document = vault_with(row.payload, key);
    const VaultKey other = new_vault_key();
    const auto read = read_vault_state(document, row.other_key ? other : key, document.id);
    ASSERT_FALSE(read) << row.payload;
    EXPECT_TRUE(read.error().starts_with(row.prefix)) << read.error();
    // Some detail has to follow the prefix, so the cause is not lost.
    EXPECT_GT(read.error().size(), row.prefix.size());
  }
}

TEST(WelcomeNotebook, OneNoteWithShortcuts) {
  const NotebookState state = welcome_notebook_state(std::string("Desk"), 1'700'000'000'000);
  EXPECT_EQ(state.sort, "updated");
  EXPECT_FALSE(state.sync);
  ASSERT_EQ(state.notes.size(), 1u);
  const Note& note = state.notes[0];
  // The new note has no id yet. Reading the notebook back from a vault would fill in the fallback
  // for position 0.
  EXPECT_FALSE(note.id);
  EXPECT_FALSE(note.history);
  EXPECT_FALSE(note.video);
  EXPECT_EQ(note.title, "Welcome to Tarnixleaf");
  EXPECT_EQ(note.created, 1'700'000'000'000);
  EXPECT_EQ(note.updated, 1'700'000'000'000);
  EXPECT_EQ(note.device, "Desk");
  // rfind with a start of 0 can match only at the front, so this checks that the body starts with
  // the text. The three escaped bytes are an em dash in UTF-8.
  EXPECT_EQ(note.body.rfind("<p>Welcome to <strong>Tarnixleaf</strong> \xE2\x80\x94 private notes", 0), 0u);
  EXPECT_NE(note.body.find("filter instantly with <strong>Ctrl K</strong>.</li>"), std::string::npos);
  EXPECT_NE(
      note.body.find("Start a new note anytime with <strong>Ctrl N</strong>, or press <strong>E</strong> to "
                     "edit this note.</p>"),
      std::string::npos);
  // The whole text, pinned by its hash.
  EXPECT_EQ(note.body.size(), 956u);
  EXPECT_EQ(to_hex(crypto::sha256(bytes_of(note.body))),
            "972dfc3ce88497ebaa4f61ae419223689b0f38d000ea7dbe493350b1412e1aff");
  // Without a device name the field stays absent and is not filled with a default.
  EXPECT_FALSE(welcome_notebook_state(std::nullopt, 0).notes[0].device);
}

}  // namespace
}  // namespace tarnix
