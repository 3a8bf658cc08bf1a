/*
 * Pins down the exact JSON text of the replies and events made for the page: member names, their
 * order, and whether an absent value is written as null or left out. Most tests pass a record and
 * its encoder through one helper and compare the whole string, so a changed order or an added
 * space fails. The editor bootstrap has a second way of being encoded, which reuses the text of
 * its notes and empties them; it must give the same bytes as the plain encoder.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "desktop/page_protocol/editor_bootstrap.hpp"
#include "desktop/page_protocol/legacy_payloads.hpp"
#include "desktop/page_protocol/media_replies.hpp"
#include "desktop/page_protocol/page_events.hpp"
#include "desktop/page_protocol/spot_check_reply.hpp"

namespace tarnix::desktop {
namespace {

// Runs any encoder of the form write(record, out) on a fresh string, so that free functions and
// their records can be checked in one expression.
template <class T, class Write>
std::string text(const T& record, Write write) {
  std::string out;
  write(record, out);
  return out;
}

TEST(EditorBootstrapText, NoVaultOpenWritesAllElevenMembersInOrder) {
  EditorBootstrap b;
  b.device_name = "desk";
  // The locale is set once here but written twice, as the reply's own member and inside
  // dateLocale. The two parts without a value are written as null, not left out.
  b.date_locale = platform::DateLocaleConfig{"en-GB", std::nullopt, "gregory", std::nullopt};
  EXPECT_EQ(
      text(b, encode_editor_bootstrap),
      R"({"platform":"linux","launchDraft":false,"initialNotes":null,"selectedNoteId":null,)"
      R"("initialSyncing":false,"hasSync":false,"deviceName":"desk","locale":"en-GB",)"
      R"("dateLocale":{"locale":"en-GB","hourCycle":null,"calendar":"gregory","mediumDatePattern":null},)"
      R"("showVideoPreviews":false,"canRecordVideo":false})");
}

TEST(EditorBootstrapText, InitialNotesObjectsComeOutInNameOrder) {
  EditorBootstrap b;
  b.launch_draft = true;
  // The quote in the id must come out escaped, or it would end the JSON string early.
  b.selected_note_id = "n\"1";
  b.has_sync = true;
  b.initial_syncing = true;
  b.show_video_previews = true;
  b.can_record_video = true;
  b.date_locale = platform::DateLocaleConfig{"de-DE", "h23", "gregory", "dd.MM.y"};
  json::Value notes;
  json::Value note;
  // Members are set in the reverse of name order, so the expected text can come only from sorting
  // them.
  note.set("updated", 2);
  note.set("title", "T/");
  note.set("body", "b");
  notes.set("sort", "updated");
  notes.set("notes", json::Array{note});
  // The notes are held as finished JSON text. They must go into the reply as an object, not as a
  // quoted string.
  b.initial_notes = json::value_text(notes);
  EXPECT_EQ(
      text(b, encode_editor_bootstrap),
      R"({"platform":"linux","launchDraft":true,)"
      R"("initialNotes":{"notes":[{"body":"b","title":"T/","updated":2}],"sort":"updated"},)"
      R"("selectedNoteId":"n\"1","initialSyncing":true,"hasSync":true,"deviceName":"","locale":"de-DE",)"
      R"("dateLocale":{"locale":"de-DE","hourCycle":"h23","calendar":"gregory","mediumDatePattern":"dd.MM.y"},)"
      R"("showVideoPreviews":true,"canRecordVideo":true})");
  EXPECT_TRUE(json::parse_value(text(b, encode_editor_bootstrap)).has_value());

  // Made around the notes' own text, the reply is the same, and the notes
  // are taken; so too when the notes were written after a reply's head, this
  // bootstrap's or another's.
  const std::string own_head = editor_bootstrap_head("linux", true);
  EXPECT_TRUE(text(b, encode_editor_bootstrap).starts_with(own_head));
  std::string expected;
  encode_editor_bootstrap(b, expected);
  // The last head says launchDraft is false while the bootstrap says true. The reply must follow
  // the bootstrap, so a head that does not fit cannot simply be kept.
  for (const std::string& head : {std::string(), own_head, editor_bootstrap_head("linux", false)}) {
    EditorBootstrap headed = b;
    headed.initial_notes = head + *b.initial_notes;
    // Tells the encoder how many bytes at the front of the notes text are head and not notes.
    headed.initial_notes_head = head.size();
    // The plain encoding has to come first, because taking the reply empties the notes it is made
    // from.
    EXPECT_EQ(text(headed, encode_editor_bootstrap), expected) << head;
    EXPECT_EQ(take_encoded_editor_bootstrap(headed), expected) << head;
    EXPECT_FALSE(headed.initial_notes);
    // The head length goes back to zero with the notes, so it never counts bytes of a text that is
    // gone.
    EXPECT_EQ(headed.initial_notes_head, 0u);
  }
  // The loop worked on copies, so the base still has its notes and they are removed here to cover
  // the reply with null in their place.
  EditorBootstrap without = b;
  without.initial_notes.reset();
  std::string expected_without;
  encode_editor_bootstrap(without, expected_without);
  EXPECT_EQ(take_encoded_editor_bootstrap(without), expected_without);
}

TEST(EventTexts, SyncProgressRpcAndNotice) {
  EXPECT_EQ(text(SyncProgressEvent{true, false, true}, sync_progress_to_text),
            R"({"hasSync":true,"syncing":false,"blockEditing":true})");
  EXPECT_EQ(text(set_closing_request(true), rpc_request_to_text),
            R"({"id":0,"method":"setClosing","args":true})");
  // A call without arguments still has the args member, written as null.
  EXPECT_EQ(text(EditorRpcRequest{3, std::string(kRpcCanReload), json::Value()}, rpc_request_to_text),
            R"({"id":3,"method":"canReload","args":null})");
  // The arguments pass through the value form, which sorts by name, so the date precedes the notes
  // here.
  EXPECT_EQ(text(EditorRpcRequest{4, std::string(kRpcMigrateLegacy), legacy_notes_to_value({{"a"}, 5})},
                 rpc_request_to_text),
            R"({"id":4,"method":"migrateLegacy","args":{"legacyDate":5,"legacyNotes":["a"]}})");
  // The expected text is a raw string: the quotes and the newline of the message each appear as a
  // backslash and a letter or quote.
  EXPECT_EQ(text(DialogNoticeEvent{"import_error", "Bad \"file\"\n"}, dialog_notice_to_text),
            R"({"kind":"import_error","message":"Bad \"file\"\n"})");
  EXPECT_EQ(
      text(DialogNoticeEvent{std::string(kNoticeUnlockRequired), std::string(kNoticeUnlockRequiredMessage)},
           dialog_notice_to_text),
      R"({"kind":"unlock_required","message":"Vault unlock requires recovery phrase or PIN."})");
}

TEST(MediaStatusText, ProgressOnlyWhenPresentAndNeverNonFinite) {
  const std::string id(32, 'a');
  for (MediaAvailability state : {MediaAvailability::Local, MediaAvailability::Remote,
                                  MediaAvailability::Waiting, MediaAvailability::Unavailable}) {
    EXPECT_EQ(text(MediaStatus{id, state, std::nullopt}, media_status_to_text),
              R"({"id":")" + id + R"(","state":")" + std::string(media_state_text(state)) + R"("})");
  }
  // Zero progress is a value and is written, with its decimal part; absent progress leaves the
  // member out.
  EXPECT_EQ(text(MediaStatus{"m", MediaAvailability::Uploading, 0.0}, media_status_to_text),
            R"({"id":"m","state":"uploading","progress":0.0})");
  EXPECT_EQ(text(MediaStatus{"m", MediaAvailability::Uploading, 0.25}, media_status_to_text),
            R"({"id":"m","state":"uploading","progress":0.25})");
  // JSON has no form for NaN or infinity, so null stands in. The member stays, which keeps this
  // apart from absent progress.
  EXPECT_EQ(text(MediaStatus{"m", MediaAvailability::Uploading, std::nan("")}, media_status_to_text),
            R"({"id":"m","state":"uploading","progress":null})");
  EXPECT_EQ(text(MediaStatus{"m", MediaAvailability::Uploading, std::numeric_limits<double>::infinity()},
                 media_status_to_text),
            R"({"id":"m","state":"uploading","progress":null})");

  const std::vector<MediaStatus> list = {{"a", MediaAvailability::Local, std::nullopt},
                                         {"b", MediaAvailability::Uploading, 1.0}};
  std::string out;
  encode_media_status_list(list, out);
  EXPECT_EQ(out, R"([{"id":"a","state":"local"},{"id":"b","state":"uploading","progress":1.0}])");
  out.clear();
  encode_media_status_list({}, out);
  EXPECT_EQ(out, "[]");
}

TEST(MediaItemText, TextAndValueForms) {
  const MediaItem item{"id1", "Cl\xC3\xA9ment.mp4", "video/mp4", 12};
  EXPECT_EQ(text(item, media_item_to_text),
            "{\"id\":\"id1\",\"name\":\"Cl\xC3\xA9ment.mp4\",\"mime\":\"video/mp4\",\"size\":12}");
  std::string out;
  // The value form sorts by name and puts mime before name; the text form has them the other way
  // round.
  json::write_canonical_json(media_item_to_value(item), false, out);
  EXPECT_EQ(out, "{\"id\":\"id1\",\"mime\":\"video/mp4\",\"name\":\"Cl\xC3\xA9ment.mp4\",\"size\":12}");
  out.clear();
  const std::vector<MediaItem> items = {item, MediaItem{"id2", "b", "video/webm", 0}};
  encode_media_item_list(items, out);
  EXPECT_EQ(out, "[" + text(item, media_item_to_text) +
                     R"(,{"id":"id2","name":"b","mime":"video/webm","size":0}])");
}

TEST(StagedMediaText, NullWhenNothingStaged) {
  EXPECT_EQ(text(std::optional<StagedMedia>(), staged_media_to_text), "null");
  // The token is the largest unsigned 64-bit number. Passing it through a double would round it up
  // by one, so the exact digits show that it is written as an integer.
  EXPECT_EQ(text(std::optional<StagedMedia>(StagedMedia{18446744073709551615u, {"\xE2\x82\xAC.mov", "b"}}),
                 staged_media_to_text),
            "{\"token\":18446744073709551615,\"names\":[\"\xE2\x82\xAC.mov\",\"b\"]}");
}

TEST(MediaPickResultText, ThreeShapes) {
  EXPECT_EQ(text(MediaPickResult{MediaPickNone{}}, encode_media_pick_result), R"({"kind":"none"})");
  EXPECT_EQ(text(MediaPickResult{MediaPickVideo{7, "v.mp4", 99}}, encode_media_pick_result),
            R"({"kind":"video","token":7,"name":"v.mp4","size":99})");
  // No copy was given, so the member is left out and not written as null, unlike the failed index
  // of a batch result.
  EXPECT_EQ(text(MediaPickResult{MediaPickFile{8, "a.pdf", "application/pdf"}}, encode_media_pick_result),
            R"({"kind":"file","token":8,"name":"a.pdf","mime":"application/pdf"})");
  EXPECT_EQ(
      text(MediaPickResult{MediaPickFile{9, "p.jpg", "image/jpeg", "data:image/jpeg;base64,/9j/"}},
           encode_media_pick_result),
      R"({"kind":"file","token":9,"name":"p.jpg","mime":"image/jpeg","copy":"data:image/jpeg;base64,/9j/"})");
}

TEST(BatchResultText, OkOrWhichWordFailed) {
  EXPECT_EQ(text(BatchResult{true, std::nullopt}, encode_batch_result), R"({"ok":true,"failedIndex":null})");
  // Index 0 is a real position and must not be taken for none, which is written as null.
  EXPECT_EQ(text(BatchResult{false, 0}, encode_batch_result), R"({"ok":false,"failedIndex":0})");
  EXPECT_EQ(text(BatchResult{false, 1}, encode_batch_result), R"({"ok":false,"failedIndex":1})");
}

}  // namespace
}  // namespace tarnix::desktop
