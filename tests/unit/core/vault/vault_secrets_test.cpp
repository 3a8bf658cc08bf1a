// Decrypted notes and near-misses of recovery words must not stay behind in
// freed memory. These tests watch every block the program frees through
// operator delete and count those that still hold a marker text, which
// reaches memory only by being decoded from an escaped JSON string (or, for
// the recovery words, only inside the error under test).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/records/notebook_state.hpp"
#include "core/util/large_buffer.hpp"
#include "core/util/secure.hpp"
#include "core/util/text_bytes.hpp"
#include "core/vault/core_error.hpp"
#include "core/vault/notebook_vault.hpp"
#include "core/vault/vault.hpp"
#include "core/vault/vault_state.hpp"
#include "tests/support/freed_memory_watch.hpp"

using tarnix::testing_support::unwiped_blocks;

namespace tarnix {
namespace {

// "ZQ#MARK" written with an escape, so the sealed text never holds the marker.
constexpr std::string_view kMarker = "ZQ#MARK";
#define ESCAPED_MARKER "\\u005aQ#MARK"

constexpr std::string_view kSecretsPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";

TEST(VaultSecrets, ClearingSyncStateLeavesNoPlaintextInFreedMemory) {
  // Short texts live inside the note records, long ones in blocks of their own;
  // the bodies are long enough that a growing output outgrows its buffer often.
  std::string notes;
  for (int i = 0; i < 40; ++i) {
    if (i > 0) notes += ",";
    notes += R"({"id":"n)" + std::to_string(i) + R"(","title":")" ESCAPED_MARKER R"(","body":"<p>)" +
             std::string(100 + 37 * i, 'b') + " " ESCAPED_MARKER R"(</p>","created":1,"updated":2,)" +
             R"("history":[{"title":"old","body":"<p>earlier )" ESCAPED_MARKER R"(</p>","date":1}],)" +
             R"("video":{"id":"0123456789abcdef0123456789abcdef","name":")" ESCAPED_MARKER R"("}})";
  }
  const std::string payload = R"({"notes":[)" + notes + R"(],"sort":"title","sync":{"checkpoint":"abc",)" +
                              R"("notes":{},"applied":["c1"]}})";
  ASSERT_EQ(payload.find(kMarker), std::string::npos);
  const VaultKey key = new_vault_key();
  const NotebookVault vault = create_vault_document(text_bytes(payload), key, kSecretsPhrase).value();

  std::optional<NotebookVault> cleared;
  EXPECT_EQ(unwiped_blocks(kMarker,
                           [&] {
                             auto result = clear_vault_sync_state(vault, &key);
                             ASSERT_TRUE(result);
                             cleared = std::move(*result);
                           }),
            0);
  ASSERT_TRUE(cleared);
  const SecureBytes plain = open_vault_payload(*cleared, key).value();
  const std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
  EXPECT_EQ(text.find("\"sync\""), std::string_view::npos);
  EXPECT_NE(text.find(kMarker), std::string_view::npos);  // the notes are all there
}

// A payload's plaintext of several megabytes lives in a block of its own on
// huge page bounds; it is zeroed whole when released, its last bytes too.
TEST(VaultSecrets, LargePlaintextIsZeroedWhole) {
  std::string payload(kLargeBufferSize + 12345, 'a');
  payload.replace(0, kMarker.size(), kMarker);
  payload.replace(payload.size() - kMarker.size(), kMarker.size(), kMarker);
  const VaultKey key = new_vault_key();
  const NotebookVault vault = create_vault_document(text_bytes(payload), key, kSecretsPhrase).value();
  EXPECT_EQ(unwiped_blocks(kMarker,
                           [&] {
                             const SecureBytes plain = open_vault_payload(vault, key).value();
                             ASSERT_EQ(plain.size(), payload.size());
                             EXPECT_EQ(
                                 reinterpret_cast<std::uintptr_t>(plain.data()) % (std::size_t{2} << 20), 0u);
                             EXPECT_TRUE(std::equal(plain.begin(), plain.end(), payload.begin()));
                           }),
            0);
}

TEST(VaultSecrets, MovedFromErrorsKeepNoRecoveryWords) {
  // Words of up to 15 bytes live inside the string object itself. "x" comes
  // first so that the marker is the part a move leaves in the old object.
  const std::string word = std::string("x").append(kMarker);
  ASSERT_LE(word.size(), 15u);
  EXPECT_EQ(unwiped_blocks(kMarker,
                           [&] {
                             auto held =
                                 std::make_unique<CoreError>(CoreError::unknown_recovery_words({word}));
                             CoreError moved = std::move(*held);
                             held.reset();  // frees the moved-from error's block
                             EXPECT_EQ(moved.sample, word);
                           }),
            0);
  EXPECT_EQ(unwiped_blocks(kMarker,
                           [&] {
                             auto held =
                                 std::make_unique<CoreError>(CoreError::unknown_recovery_words({word}));
                             auto target = std::make_unique<CoreError>(CoreError(CoreErrorKind::Io));
                             *target = std::move(*held);
                             held.reset();
                             EXPECT_EQ(target->sample, word);
                             // Assigning over an error that holds words wipes them first.
                             *target = CoreError(CoreErrorKind::Crypto);
                             target.reset();
                           }),
            0);
  // The moved-from object itself holds nothing of the word any more.
  CoreError source = CoreError::unknown_recovery_words({word});
  CoreError taken = std::move(source);
  const std::string_view rest(source.sample.data(), source.sample.capacity());
  EXPECT_EQ(rest.find(kMarker), std::string_view::npos);
}

TEST(VaultSecrets, OpenedPayloadsLeaveNoPlaintextInFreedMemory) {
  // The plaintext buffer is not zero-filled before the decryption writes it;
  // whether the tag then verifies or not, every byte of it is wiped when it
  // is let go. The marker reaches the buffer only by being decrypted (the
  // text sealed here stays alive), and the large case takes a payload-sized
  // block.
  const VaultKey key = new_vault_key();
  for (const std::size_t size : {std::size_t{200}, std::size_t{5} << 20}) {
    std::string text(size, 'p');
    text.replace(size / 2, kMarker.size(), kMarker);
    const NotebookVault vault = create_vault_document(text_bytes(text), key, kSecretsPhrase).value();
    NotebookVault tampered = vault;
    tampered.payload.back() ^= 1;
    for (const NotebookVault* document : std::initializer_list<const NotebookVault*>{&vault, &tampered}) {
      EXPECT_EQ(unwiped_blocks(kMarker,
                               [&] {
                                 auto plain = open_vault_payload(*document, key);
                                 EXPECT_EQ(plain.has_value(), document == &vault);
                               }),
                0)
          << size << (document == &vault ? " bytes, opened" : " bytes, tampered");
    }
  }
}

// A sync write-back writes the notebook's text into a plain string, seals it
// and zeroes that string: the string must not have outgrown (and freed) a
// buffer on the way. Texts of every length, so a string that grew would have.
TEST(VaultSecrets, WrittenNotebookTextLeavesNoPlaintextInFreedMemory) {
  NotebookState state;
  state.sort = "updated";
  for (int i = 0; i < 300; ++i) {
    Note note;
    note.id = "n" + std::to_string(i);
    note.title = i % 2 ? "t" : std::string(kMarker);
    note.body =
        "<p>" + std::string(static_cast<std::size_t>(13 * i), 'b') + " " + std::string(kMarker) + "</p>";
    note.created = note.updated = i;
    if (i % 7 == 0)
      note.history = std::vector<NoteVersion>{{"old", std::string(kMarker) + "\"quoted\"", 1, {}}};
    state.notes.push_back(std::move(note));
  }
  std::string written;
  EXPECT_EQ(unwiped_blocks(kMarker,
                           [&] {
                             std::string text;
                             write_notebook_state_json(state, text);
                             written = text;
                             secure_zero(text.data(), text.capacity());
                           }),
            0);
  EXPECT_NE(written.find(kMarker), std::string::npos);
  secure_zero(written.data(), written.capacity());
}

// A save seals the notebook while its text is written: the short pieces
// gathered for the cipher, and a text written into a zeroing buffer, leave
// nothing behind. A tiny size hint makes the sealed value grow on the way.
TEST(VaultSecrets, NotebookSealedAsWrittenLeavesNoPlaintextInFreedMemory) {
  NotebookState state;
  state.sort = std::string(kMarker);
  for (int i = 0; i < 200; ++i) {
    Note note;
    note.id = "n" + std::to_string(i);
    note.title = std::string(kMarker) + std::to_string(i);
    note.body = "<p>" + std::string(static_cast<std::size_t>(997 * i), 'b') + " " + std::string(kMarker) +
                "\t</p>";
    note.created = note.updated = i;
    if (i % 9 == 0) {
      json::Value video;
      video.set("id", "0123456789abcdef0123456789abcdef");
      video.set("name", std::string(kMarker));
      video.set("duration", json::Value(123456789.125));
      note.video = std::move(video);
    }
    state.notes.push_back(std::move(note));
  }
  const VaultKey key = new_vault_key();
  const NotebookVault vault = create_vault_document(text_bytes("{}"), key, kSecretsPhrase).value();
  std::optional<NotebookVault> sealed;
  EXPECT_EQ(unwiped_blocks(kMarker,
                           [&] {
                             auto result = reseal_vault_notebook(vault, state, key, 1);
                             ASSERT_TRUE(result);
                             sealed = std::move(*result);
                             SecureString text;
                             write_notebook_state_json(state, text.storage());
                           }),
            0);
  auto opened = open_vault_payload(*sealed, key);
  ASSERT_TRUE(opened);
  EXPECT_NE(std::string_view(reinterpret_cast<const char*>(opened->data()), opened->size()).find(kMarker),
            std::string_view::npos);
  wipe_notebook_state(state);
}

}  // namespace
}  // namespace tarnix
