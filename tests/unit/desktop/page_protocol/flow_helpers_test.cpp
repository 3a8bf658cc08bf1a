/*
 * Checks how notebook states and note lists are compared, and what texts are made for errors and
 * debug output. The comparison tests build small states from JSON or by changing one member of a
 * copied base, so a result can be put down to that one change. The text tests compare against
 * written-out strings, and for dialog responses they also check that typed secrets stay out of the
 * output.
 */
#include "desktop/page_protocol/flow_helpers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/page_protocol/debug_forms.hpp"
#include "tests/support/bytes.hpp"
#include "tests/support/sample_notes.hpp"

namespace tarnix::desktop {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using testing::bytes;

// EXPECT_TRUE reports a failed read but does not stop the test, so an empty state is returned
// rather than dereferencing a result that holds nothing.
NotebookState state(std::string_view text) {
  auto s = read_notebook_state_json(bytes(text));
  EXPECT_TRUE(s.has_value()) << text;
  return s ? std::move(*s) : NotebookState{};
}

Note note(std::string id) {
  return testing::sample_note(std::move(id));
}

TEST(NotebookStatesDiffer, ComparesNotesSortAndCursor) {
  // The enclosing braces are left out so that each state below can add its own sort and sync
  // members. The two notes differ in id alone.
  constexpr std::string_view kNotes = R"("notes":[{"id":"a","title":"t","body":"b","created":1,"updated":2},)"
                                      R"({"id":"b","title":"t","body":"b","created":1,"updated":2}])";
  const NotebookState base = state("{" + std::string(kNotes) + R"(,"sort":"updated"})");
  EXPECT_FALSE(notebook_states_differ(base, base));

  NotebookState with_cursor = base;
  with_cursor.sync = SyncCursor{"c", {}, {}, std::nullopt};
  // Checked in both directions, since a comparison that looked for a cursor on one side only would
  // pass one of these and fail the other.
  EXPECT_TRUE(notebook_states_differ(base, with_cursor));
  EXPECT_TRUE(notebook_states_differ(with_cursor, base));

  // The order of the applied entries carries no meaning: x,y and y,x must count as the same state.
  const NotebookState applied_xy =
      state("{" + std::string(kNotes) +
            R"(,"sort":"updated","sync":{"checkpoint":"c","notes":{},"applied":["x","y"]}})");
  const NotebookState applied_yx =
      state("{" + std::string(kNotes) +
            R"(,"sort":"updated","sync":{"checkpoint":"c","notes":{},"applied":["y","x"]}})");
  EXPECT_FALSE(notebook_states_differ(applied_xy, applied_yx));

  NotebookState other_sort = base;
  other_sort.sort = "title";
  EXPECT_TRUE(notebook_states_differ(base, other_sort));

  // For notes the order does count, unlike for applied entries.
  NotebookState swapped = base;
  std::swap(swapped.notes[0], swapped.notes[1]);
  EXPECT_TRUE(notebook_states_differ(base, swapped));

  // The copy was read with a sync member, so its cursor can be reached; checkpoint and applied
  // entries stay equal.
  NotebookState other_index = applied_xy;
  other_index.sync->revision_index = RevisionIndex{2, {}, {}};
  EXPECT_TRUE(notebook_states_differ(applied_xy, other_index));
}

TEST(NoteListsDiffer, AbsentDiffersEvenFromEmpty) {
  EXPECT_TRUE(note_lists_differ(std::nullopt, {}));
  EXPECT_FALSE(note_lists_differ(std::vector<Note>{}, {}));
  EXPECT_FALSE(note_lists_differ(std::vector<Note>{note("a")}, {note("a")}));
  EXPECT_TRUE(note_lists_differ(std::vector<Note>{note("a")}, {note("b")}));
  // The lists agree up to the end of the first, so comparing shared positions alone would miss the
  // added note.
  EXPECT_TRUE(note_lists_differ(std::vector<Note>{note("a")}, {note("a"), note("b")}));
}

TEST(ErrorTexts, CoreAndPlatformMessages) {
  const CoreError conflict(CoreErrorKind::SyncConflict);
  EXPECT_EQ(core_error_to_string(conflict),
            "The local vault and the synced vault have different histories. Both copies are preserved.");
  EXPECT_EQ(core_error_into_string(CoreError::other("verbatim")), "verbatim");
  EXPECT_EQ(core_error_into_string(CoreError::json("bad")), "JSON error: bad");

  // The message of an error code is worded by the standard library, so the expected text is built
  // from it.
  const std::error_code full = std::make_error_code(std::errc::no_space_on_device);
  EXPECT_EQ(format_export_failed(platform::PlatformError::io(full)), "Export failed: " + full.message());
  EXPECT_EQ(format_export_failed(platform::PlatformError::message("disk gone")), "Export failed: disk gone");
}

TEST(DebugForms, DialogResponsesNeverShowTypedSecrets) {
  EXPECT_EQ(debug_dialog_response(DialogCancelled{}), "Cancelled");
  EXPECT_EQ(debug_dialog_response(DialogConfirmed{true}), "Confirmed { confirmed: true }");
  EXPECT_EQ(debug_dialog_response(DialogChoice{"merge"}), R"(Choice { action: "merge" })");
  EXPECT_EQ(debug_dialog_response(DialogBiometricConfig{BiometricTarget::Decoy, true}),
            "BiometricConfig { target: Decoy, allow_password_fallback: true }");

  // Comparing the whole text shows that not even the length of the value gets out.
  const std::string pin = debug_dialog_response(DialogText{SecureString("482913")});
  EXPECT_EQ(pin, "Text { value: <redacted> }");

  S3SyncConfig config;
  config.bucket = "notes";
  config.access_key_id = "AKIDEXAMPLE";
  const std::string s3 =
      debug_dialog_response(DialogS3Configured{config, SecureString("wJalrXUtnFEMI/K7MDENG")});
  EXPECT_THAT(s3, HasSubstr("S3Configured { config: S3SyncConfig"));
  EXPECT_THAT(s3, HasSubstr("typed_secret: <redacted> }"));
  // Searches the whole output for the start of the secret, so a copy cut short after that part is
  // caught too.
  EXPECT_THAT(s3, Not(HasSubstr("wJalrXUtnFEMI")));
}

TEST(DebugForms, VaultChoiceAndMediaStatus) {
  EXPECT_EQ(debug_vault_choice(BiometricTarget::None), "None");
  EXPECT_EQ(debug_vault_choice(BiometricTarget::Main), "Main");
  EXPECT_EQ(debug_media_status(MediaStatus{"m1", MediaAvailability::Uploading, 0.5}),
            R"(MediaStatus { id: "m1", state: "uploading", progress: Some(0.5) })");
  EXPECT_EQ(debug_media_status(MediaStatus{"m1", MediaAvailability::Remote, std::nullopt}),
            R"(MediaStatus { id: "m1", state: "remote", progress: None })");
}

}  // namespace
}  // namespace tarnix::desktop
