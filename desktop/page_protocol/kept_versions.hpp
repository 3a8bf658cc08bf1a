#pragma once
// Earlier versions a save names instead of sending them again. A note body
// may carry pictures of many megabytes, and each saved version keeps its own
// copy; sending every version with every save would carry them all across
// again at each typing save. So in a saved note's "history" an entry may be
//   {"kept": i, "title": t, "date": d, "device": v}   ("device" only when the version has one)
// which stands for entry i of the history of the note with the same id that
// the vault holds, or, with i = -1, for that note's own title, body, updated
// time (as the date) and device. The title, date and device must match what
// the vault holds there; when they do not (the vault's note changed since the
// page last saved it, by a sync), another entry of that note that matches
// them all is taken, provided there is exactly one. A kept entry that finds
// none leaves its save out: the page is asked to send that note (or that
// snapshot) again in full. The stored form never changes: a kept entry is
// written as the whole version it stands for.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/records/note.hpp"

namespace tarnix::desktop {

struct KeptMark {
  std::size_t position = 0;  // in the history the page sent
  std::int64_t kept = 0;     // index in the stored history, -1 for the stored note itself
  std::string title;
  std::int64_t date = 0;
  std::optional<std::string> device;
};

// A payload ({note, sort} or {notes, sort}) with its kept entries replaced by
// empty versions, so the record readers take it, and the marks by note (0 for
// the single note of {note, sort}, else the note's position in "notes").
struct KeptPayload {
  json::Value payload;
  std::vector<std::pair<std::size_t, std::vector<KeptMark>>> notes;
};

// nullopt (and no copy made) when the payload names no kept entry.
std::optional<KeptPayload> take_kept_versions(const json::Value& payload);

// Where each mark's version is in `stored`, or nullopt when one is not there.
struct KeptSource {
  std::ptrdiff_t index = -1;  // in the stored history, -1 for the stored note itself
};
std::optional<std::vector<KeptSource>> find_kept_versions(std::span<const KeptMark> marks,
                                                          const Note* stored);

// Puts the found versions in the note's history at the marks' positions,
// moving them out of `stored` (which the caller replaces or drops next).
void fill_kept_versions(Note& note, std::span<const KeptMark> marks, std::span<const KeptSource> sources,
                        Note& stored);

}  // namespace tarnix::desktop
