// Saves that name the pictures of a note's body the vault holds instead of
// sending them again, on real vault files: what is stored is exactly what the
// whole save stores, and a name that does not match leaves the save out.
#include "desktop/page_protocol/kept_content.hpp"

#include "controller_fixture.hpp"
#include "core/sync/object_id.hpp"
#include "desktop/controller/save_batch.hpp"

namespace tarnix::desktop::testing {
namespace {

// A picture's data URL: `fill` makes pictures of one length differ.
std::string picture_url(char fill, std::size_t length = 60000) {
  // The length counts the whole URL: the prefix takes 22 characters, so the default 60000 leaves
  // 59978 of `fill`. A length below 22 would wrap around in the unsigned subtraction.
  std::string url = "data:image/png;base64,";
  url.append(length - url.size(), fill);
  return url;
}

// The markup must stay character for character the same as the text pieces in `named_body`,
// because the tests compare a body joined from those pieces with the one built here.
std::string body_with(const std::string& text, const std::string& url) {
  return "<p>" + text + "</p><p><img src=\"" + url + "\" alt=\"shot.png\"></p><p>after</p>";
}

// The digest covers the URL text as it stands in the body, prefix included, not the decoded image
// bytes.
std::string hex_digest(const std::string& url) {
  return sha256_hex(std::string_view(url));
}

// Nothing is checked here, so the tests can also build wrong names with it, such as a zero length
// or a digest of the wrong letters.
json::Value picture_piece(std::uint64_t length, const std::string& digest) {
  json::Value piece;
  piece.set("length", length);
  piece.set("sha256", digest);
  return piece;
}

// The body of `text` with its picture named: the pieces the page sends.
json::Value named_body(const std::string& text, const std::string& url) {
  // The first `push_back` turns the empty value into an array. The picture is always piece 1,
  // between two texts, and the tests overwrite that index to put another name in its place.
  json::Value pieces;
  pieces.push_back("<p>" + text + "</p><p><img src=\"");
  pieces.push_back(picture_piece(url.size(), hex_digest(url)));
  pieces.push_back("\" alt=\"shot.png\"></p><p>after</p>");
  return pieces;
}

// The stored note: a picture in its body, another one in its version.
Note picture_note() {
  // The two pictures have the same length and differ only in their fill, so a name for 'V' can be
  // told from 'A' by its digest alone.
  Note note = make_note("p", "Trip", body_with("first", picture_url('A')));
  note.updated = 300;
  note.history = std::vector{NoteVersion{"Trip", body_with("older", picture_url('V')), 200, std::nullopt}};
  return note;
}

// The page's edit of it: new text around the same picture.
Note edited_picture_note() {
  // The history is left as stored, so the edit differs from the stored note only in body text and
  // date, and the picture 'A' is still there to be named.
  Note note = picture_note();
  note.body = body_with("second", picture_url('A'));
  note.updated = 400;
  return note;
}

// Only the body is replaced, by an array of pieces where a string stood. The id and the history
// stay whole, so a test that fails does so because of the body.
json::Value with_body(const Note& note, json::Value body) {
  json::Value value = note_to_value(note);
  value.set("body", std::move(body));
  return value;
}

json::Value note_save_payload(json::Value note) {
  json::Value payload;
  payload.set("note", std::move(note));
  payload.set("sort", "updated");
  return payload;
}

class KeptPicturesTest : public ControllerTest {
 protected:
  struct Written {
    // Starts as an error, so no vault has to be constructed before the batch has run.
    std::expected<NotebookVault, std::string> result = std::unexpected(std::string());
    std::optional<NotebookState> state;
    SaveAgain again;
  };
  // Writes the batch over a vault holding `stored` and reads the file back.
  Written write(const std::vector<Note>& stored, std::vector<PendingSave> batch) {
    // The counter gives each write of a test its own file, so a saved vault and its reference
    // never share one.
    auto path = dir / ("pictures" + std::to_string(++count_) + ".tarnixvault");
    auto vault = make_vault(state_json(notebook(stored)), path);
    WipedNotebookState kept_state;
    std::size_t json_size = 0;
    Written out;
    // The result is handed back instead of asserted here, because malformed payloads are expected
    // to fail.
    out.result = write_editor_save_batch(batch, vault.document, vault.key, path, kept_state, json_size,
                                         kVaultFileLimit, &out.again);
    // Read from the file and not taken from the result, so the tests see what is on disk even when
    // the batch was refused.
    out.state = read_file_state(path, vault.key);
    return out;
  }
  int count_ = 0;
};

TEST_F(KeptPicturesTest, ANamedPictureIsStoredAsTheWholeSaveStoresIt) {
  const Note edited = edited_picture_note();
  // First shows that a whole save stores the edit unchanged, which makes it a fair reference for
  // the named saves below.
  const auto whole = write({make_note("a", "A"), picture_note()},
                           {PendingSave{note_payload(edited), SaveKind::single_note, {}}});
  ASSERT_TRUE(whole.result) << whole.result.error();
  ASSERT_TRUE(whole.state);
  ASSERT_EQ(whole.state->notes[1], edited);
  const std::string url = picture_url('A');
  // A fourth piece names the same picture again after the closing text. The expected body gets the
  // bare URL appended to match, so one stored picture has to serve two names.
  json::Value twice = named_body("second", url);
  twice.push_back(picture_piece(url.size(), hex_digest(url)));
  Note twice_note = edited;
  twice_note.body += url;
  json::Value texts_only;
  // An array without any picture is valid too: its texts are joined with nothing between them.
  texts_only.push_back("<p>second</p>");
  texts_only.push_back("<p>more</p>");
  Note texts_note = edited;
  texts_note.body = "<p>second</p><p>more</p>";
  const std::vector<std::tuple<std::string, json::Value, Note>> cases = {
      {"one picture", named_body("second", url), edited},
      {"the same picture twice", twice, twice_note},
      {"texts only", texts_only, texts_note},
  };
  for (const auto& [name, body, expected] : cases) {
    SCOPED_TRACE(name);
    const auto saved =
        write({make_note("a", "A"), picture_note()},
              {PendingSave{note_save_payload(with_body(edited, body)), SaveKind::single_note, {}}});
    ASSERT_TRUE(saved.result) << saved.result.error();
    EXPECT_TRUE(saved.again.empty());
    ASSERT_TRUE(saved.state);
    // The reference is a whole save of the expected note over an equal vault. Comparing entire
    // states also catches a change to the other note.
    const auto reference = write({make_note("a", "A"), picture_note()},
                                 {PendingSave{note_payload(expected), SaveKind::single_note, {}}});
    ASSERT_TRUE(reference.state);
    EXPECT_EQ(*saved.state, *reference.state);
  }
  // A snapshot names them as well; in a batch, a later save names the
  // picture the earlier one stored.
  json::Value snapshot = snapshot_payload({make_note("b", "B"), edited});
  (*snapshot.find("notes")->if_array())[1] = with_body(edited, named_body("second", url));
  // Based on the note the snapshot carries, so the last write should hold the text "third" with
  // the same picture, next to the note "b" that only the snapshot brings.
  Note later = edited;
  later.body = body_with("third", url);
  const auto batch =
      write({picture_note()},
            {PendingSave{snapshot, SaveKind::full_snapshot, {}},
             PendingSave{
                 note_save_payload(with_body(later, named_body("third", url))), SaveKind::single_note, {}}});
  ASSERT_TRUE(batch.result) << batch.result.error();
  EXPECT_TRUE(batch.again.empty());
  ASSERT_TRUE(batch.state);
  EXPECT_EQ(batch.state->notes, (std::vector{make_note("b", "B"), later}));
}

// A name that does not match what the vault holds in that note's own body
// leaves its save out, changes nothing of that note and asks for it again;
// the rest of the batch stays.
TEST_F(KeptPicturesTest, APictureTheNoteDoesNotHoldLeavesItsSaveOut) {
  const Note edited = edited_picture_note();
  const std::string url = picture_url('A');
  // Swaps the picture's name and keeps the texts around it, so each case is wrong in the name
  // alone.
  auto with_piece = [&](std::uint64_t length, const std::string& digest) {
    json::Value body = named_body("second", url);
    (*body.if_array())[1] = picture_piece(length, digest);
    return with_body(edited, body);
  };
  Note fresh = edited;
  fresh.id = "new";
  // Held by note "a" in the loop below: the vault does have this picture, but not in the body of
  // the note being saved.
  const std::string other = picture_url('B');
  // The wrong length is one short, 59999. Four times the length, 240000, runs past the end of the
  // stored body of little more than 60000 characters.
  const std::vector<std::pair<std::string, json::Value>> refused = {
      {"another picture of the same length", with_piece(url.size(), hex_digest(picture_url('C')))},
      {"a wrong length", with_piece(url.size() - 1, hex_digest(url))},
      {"a length past the stored body", with_piece(url.size() * 4, hex_digest(url))},
      {"a wrong digest", with_piece(url.size(), std::string(64, '0'))},
      {"the picture of the note's version",
       with_piece(picture_url('V').size(), hex_digest(picture_url('V')))},
      {"the picture of another note", with_piece(other.size(), hex_digest(other))},
      {"a note the vault does not have", with_body(fresh, named_body("second", url))},
  };
  for (const auto& [name, note] : refused) {
    SCOPED_TRACE(name);
    Note holder = make_note("a", "A", body_with("other", other));
    // The second save is valid and renames "a" to "A2", which shows that leaving out the first
    // does not stop the batch.
    const auto saved = write({holder, picture_note()},
                             {PendingSave{note_save_payload(note), SaveKind::single_note, {}},
                              PendingSave{note_payload(make_note("a", "A2")), SaveKind::single_note, {}}});
    ASSERT_TRUE(saved.result) << saved.result.error();
    ASSERT_TRUE(saved.state);
    // The id comes from the case itself: "p" for all but the last, which asks for "new".
    EXPECT_EQ(saved.again.note_ids, std::vector<std::string>{std::string(*note.find("id")->as_string())});
    EXPECT_FALSE(saved.again.snapshot);
    EXPECT_EQ(saved.state->notes[0].title, "A2");
    EXPECT_EQ(saved.state->notes[1], picture_note());
  }
  // The stored note changed since (a sync): the picture in it is another one.
  Note synced = picture_note();
  synced.body = body_with("synced", other);
  json::Value snapshot = snapshot_payload({make_note("b", "B"), edited});
  (*snapshot.find("notes")->if_array())[1] = with_body(edited, named_body("second", url));
  const auto saved = write({synced}, {PendingSave{snapshot, SaveKind::full_snapshot, {}}});
  ASSERT_TRUE(saved.result) << saved.result.error();
  EXPECT_TRUE(saved.again.snapshot);
  ASSERT_TRUE(saved.state);
  // A snapshot is left out as a whole: even its note "b", which names nothing, is not added.
  EXPECT_EQ(saved.state->notes, std::vector{synced});
}

// A body in pieces of any other form makes the save invalid: nothing is written.
TEST_F(KeptPicturesTest, AMalformedNameIsRefused) {
  const Note edited = edited_picture_note();
  const std::string url = picture_url('A');
  const std::string digest = hex_digest(url);
  auto with_piece = [&](json::Value piece) {
    json::Value body = named_body("second", url);
    (*body.if_array())[1] = std::move(piece);
    return note_save_payload(with_body(edited, body));
  };
  // Length and digest are right here, so the unknown member is the only reason to refuse it.
  json::Value extra = picture_piece(url.size(), digest);
  extra.set("note", "a");
  json::Value signed_length;
  signed_length.set("length", std::int64_t{-60000});
  signed_length.set("sha256", digest);
  json::Value fraction;
  fraction.set("length", 60000.5);
  fraction.set("sha256", digest);
  json::Value no_digest;
  no_digest.set("length", std::uint64_t{url.size()});
  std::string upper = digest;
  // `std::toupper` needs a value in the range of unsigned char, hence the inner cast. Digits pass
  // through unchanged.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  json::Value too_long_body;
  // Each piece is half the limit and allowed alone; the three together reach one and a half times
  // the limit, so the sum has to be checked.
  for (int i = 0; i < 3; ++i) too_long_body.push_back(picture_piece(kMaxNamedBodyBytes / 2, digest));
  const std::vector<std::pair<std::string, json::Value>> malformed = {
      {"an unknown member", with_piece(extra)},
      {"a negative length", with_piece(signed_length)},
      {"a fractional length", with_piece(fraction)},
      {"no digest", with_piece(no_digest)},
      {"a short digest", with_piece(picture_piece(url.size(), digest.substr(2)))},
      {"an upper-case digest", with_piece(picture_piece(url.size(), upper))},
      {"a digest of other letters", with_piece(picture_piece(url.size(), std::string(64, 'g')))},
      {"a zero length", with_piece(picture_piece(0, digest))},
      {"a length past any vault", with_piece(picture_piece(kMaxNamedBodyBytes + 1, digest))},
      {"a number", with_piece(json::Value(std::uint64_t{5}))},
      {"a nested array", with_piece(named_body("x", url))},
      {"a body past any vault", note_save_payload(with_body(edited, too_long_body))},
  };
  for (const auto& [name, payload] : malformed) {
    SCOPED_TRACE(name);
    const auto saved = write({picture_note()}, {PendingSave{payload, SaveKind::single_note, {}}});
    // Unlike a well-formed name that finds no match, which succeeds and asks again, a malformed
    // one fails the write.
    ASSERT_FALSE(saved.result);
    EXPECT_TRUE(saved.result.error().starts_with(kInvalidSingleNotePayload)) << saved.result.error();
    ASSERT_TRUE(saved.state);
    EXPECT_EQ(saved.state->notes, std::vector{picture_note()});
  }
}

TEST_F(KeptPicturesTest, APayloadWithoutNamedPicturesIsNotCopied) {
  // The outer result tells whether the payload is well formed, the inner one whether it names any
  // picture. Here the first holds and the second is empty.
  const auto plain = take_kept_pictures(note_payload(edited_picture_note()));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(*plain);
  const auto taken = take_kept_pictures(
      note_save_payload(with_body(edited_picture_note(), named_body("x", picture_url('A')))));
  ASSERT_TRUE(taken && *taken);
  ASSERT_EQ((*taken)->bodies.size(), 1u);
  // Text, picture, text: the pieces around the name are taken along with it, since the body is
  // rebuilt from all three.
  EXPECT_EQ((*taken)->bodies[0].pieces.size(), 3u);
  EXPECT_TRUE(editor_note_update_from_value((*taken)->payload)) << "the reader takes the payload left";
}

}  // namespace
}  // namespace tarnix::desktop::testing
