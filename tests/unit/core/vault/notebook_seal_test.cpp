// The notebook sealed while it is written gives the very bytes of the
// notebook's JSON written whole and then sealed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "core/json/writer.hpp"
#include "core/records/notebook_state.hpp"
#include "core/util/text_bytes.hpp"
#include "core/vault/seal.hpp"
#include "core/vault/vault.hpp"
#include "test_support.hpp"

namespace tarnix {
namespace {

using testing::key_filled;
using testing::SequenceRandom;

// Texts of every kind the writer meets: long runs (sealed where they lie),
// escapes at piece edges, short texts gathered, a video with a double, a
// cursor and own changes.
NotebookState sample_notebook(std::size_t body_size) {
  NotebookState state;
  state.sort = "title \"quoted\"";
  Note picture;
  picture.id = "a0000000000000000000000000000000";
  picture.title = "Picture\twith tab";
  picture.body = "<p><img src=\"data:image/png;base64,";
  while (picture.body.size() < body_size) picture.body += "QUJD/+09";
  picture.body += "\"></p>\n<p>\x01 end \\ </p>";
  picture.created = 1;
  picture.updated = 2;
  picture.device = "Desk";
  picture.history.emplace();
  for (int v = 0; v < 3; ++v)
    picture.history->push_back(NoteVersion{"v" + std::to_string(v), picture.body + std::to_string(v), 10 + v,
                                           v == 1 ? std::nullopt : std::optional<std::string>("Desk")});
  json::Value video;
  video.set("id", "0123456789abcdef0123456789abcdef");
  video.set("duration", json::Value(12.5));
  picture.video = std::move(video);
  state.notes.push_back(std::move(picture));
  for (int i = 0; i < 40; ++i) {
    Note n;
    n.id = "n" + std::to_string(i);
    n.title = "Note \u00e9 " + std::to_string(i);
    n.body = std::string(static_cast<std::size_t>(i) * 997, 'x') + "</p>";
    state.notes.push_back(std::move(n));
  }
  SyncCursor cursor;
  cursor.checkpoint = "abc";
  cursor.notes.emplace("n1", SyncVersion{"n1", "r1", "d1", std::vector<std::string>{"r0"}});
  cursor.applied.insert("c1");
  state.sync = std::move(cursor);
  state.own_changes = {"c2", "c3"};
  return state;
}

NotebookVault sample_vault() {
  SequenceRandom random(3);
  return create_vault_document(testing::bytes_of("{}"), key_filled(7),
                               "legal winner thank year wave sausage worth useful legal winner thank yellow",
                               random)
      .value();
}

TEST(NotebookSeal, GivesTheBytesOfTheWholeTextSealed) {
  const NotebookVault vault = sample_vault();
  const VaultKey key = key_filled(7);
  // Bodies shorter and longer than the sealer's gathering buffer; size hints
  // from none to far too small (the sealed value grows) to about right.
  for (std::size_t body : {std::size_t{100}, std::size_t{70'000}, std::size_t{3'000'000}}) {
    const NotebookState state = sample_notebook(body);
    std::string text;
    write_notebook_state_json(state, text);
    for (std::size_t hint : {std::size_t{0}, std::size_t{1}, text.size()}) {
      SCOPED_TRACE(::testing::Message() << "body " << body << ", hint " << hint);
      SequenceRandom whole_random(9), streamed_random(9);
      auto whole = reseal_vault_payload(vault, text_bytes(text), key, whole_random);
      std::size_t text_size = 0;
      auto streamed = reseal_vault_notebook(vault, state, key, hint, &text_size, streamed_random);
      ASSERT_TRUE(whole && streamed);
      EXPECT_EQ(text_size, text.size());
      EXPECT_TRUE(std::equal(whole->payload.begin(), whole->payload.end(), streamed->payload.begin(),
                             streamed->payload.end()));
      EXPECT_EQ(encode_vault_document(*whole), encode_vault_document(*streamed));
      auto opened = open_vault_payload(*streamed, key);
      ASSERT_TRUE(opened);
      EXPECT_EQ(std::string(opened->begin(), opened->end()), text);
    }
  }
}

TEST(NotebookSeal, TheZeroingBufferGetsTheSameText) {
  for (std::size_t body : {std::size_t{10}, std::size_t{200'000}}) {
    const NotebookState state = sample_notebook(body);
    std::string text;
    write_notebook_state_json(state, text);
    SecureString secure;
    write_notebook_state_json(state, secure.storage());
    EXPECT_EQ(secure.view(), text);
  }
}

// The document handed out in pieces joins into encode_vault_document's text,
// for payloads ending on either side of the encoder's steps; its sizes are
// exact, the unescaped one the least it can be.
TEST(DocumentPieces, JoinIntoTheWholeDocument) {
  NotebookVault vault = sample_vault();
  constexpr std::size_t kStep = 3 * (std::size_t{1} << 18);
  std::uint32_t seed = 1;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, kStep - 1, kStep,
                           kStep + 1, 2 * kStep + 2}) {
    for (bool backup : {true, false}) {
      SCOPED_TRACE(::testing::Message()
                   << "payload " << size << (backup ? " with" : " without") << " backup");
      vault.payload.assign(size, 0);
      for (auto& b : vault.payload) b = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
      NotebookVault document = vault;
      if (!backup) document.sealed_recovery.reset();
      const std::string whole = encode_vault_document(document).value();
      std::string joined;
      std::size_t pieces = 0;
      EXPECT_TRUE(encode_vault_document_in_pieces(document, [&](std::string_view piece) {
        joined.append(piece);
        ++pieces;
        return true;
      }));
      EXPECT_EQ(joined, whole);
      EXPECT_GE(pieces, size / kStep);
      EXPECT_EQ(encoded_vault_document_size(document), whole.size());
      const std::size_t slashes = static_cast<std::size_t>(std::count(whole.begin(), whole.end(), '\\'));
      EXPECT_EQ(encoded_vault_document_size(document, true), whole.size() - slashes);
    }
  }
  // A refused piece stops the encoding.
  vault.payload.assign(3 * kStep, 7);
  int asked = 0;
  EXPECT_FALSE(encode_vault_document_in_pieces(vault, [&](std::string_view) { return ++asked < 2; }));
  EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace tarnix
