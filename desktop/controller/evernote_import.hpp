#pragma once
// Importing the notes of an Evernote export into the open vault: the editor
// must agree to be reloaded, the file is read and converted on the blocking
// pool, and the notes the vault does not have yet are added through the
// single vault writer, to the vault's current document.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/note.hpp"
#include "core/records/notebook_state.hpp"
#include "desktop/controller/controller.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kFinishEditingBeforeImport = "Finish editing before importing notes";
// The page gave no answer in time: the export was not read, nothing written.
inline constexpr std::string_view kEditorNoAnswerBeforeImport =
    "The notebook was busy and did not answer. Import the notes again.";
inline constexpr std::string_view kEvernoteImportFailed = "Evernote import failed: ";
inline constexpr std::string_view kPendingSavesIncomplete = "Pending note saves could not complete.";
inline constexpr std::string_view kImportNoVaultUnlocked = "No vault is unlocked.";
inline constexpr std::string_view kImportNoVaultKey = "No vault key available.";
inline constexpr std::string_view kVaultChangedDuringImport =
    "The vault changed during the import. No notes were imported.";
inline constexpr std::string_view kImportTaskEnded = "the task ended without a result";

// What the reader gave, in file order, and how many of those notes were added.
struct EvernoteImport {
  std::vector<Note> notes;
  std::size_t added = 0;
};

struct EvernoteImportSeams {
  // The sync that follows a save of the main vault.
  std::function<void(Controller&)> schedule_sync;
  // Tests: runs on the blocking pool after the vault was read, before the merge.
  std::function<void()> before_merge;
};

// The status line while the export at `path` is read and written: its file name.
std::string importing_text(const std::filesystem::path& path);

// The refusal of an import whose notes would make the vault file `size` bytes,
// over its `limit`: both sizes, and that nothing was added.
std::string import_too_large_text(std::uint64_t size, std::uint64_t limit);

// The refusal of an import whose note `title` holds an attachment of `size`
// bytes, larger than a note's attachment may be.
std::string import_attachment_too_large_text(std::string_view title, std::uint64_t size);

// Appends, in order, the notes whose id (the empty text for none) neither the
// notebook nor an earlier note of the list has, each through the note-field
// sanitizer; the notebook's sort and sync state stay. Answers the count added.
std::size_t append_new_notes(NotebookState& notebook, std::span<const Note> imported);

// The whole flow; answers the reader's result or the error text to show. When
// the open vault changed before the merge, nothing is written and the page,
// status line and sync are left alone.
boost::asio::awaitable<std::expected<EvernoteImport, std::string>> import_evernote_notes(
    std::shared_ptr<Controller> controller, std::filesystem::path path, EvernoteImportSeams seams = {});

}  // namespace tarnix::desktop
