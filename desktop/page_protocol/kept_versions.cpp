/*
 * Replaces the history entries of a payload that name a stored version with empty ones, then fills
 * those places from the stored note. take_kept_versions collects the marks, find_kept_versions
 * turns them into places in the stored note, and fill_kept_versions moves the versions over.
 * Finding must come before filling, because filling empties what it takes from the stored note.
 * Marks and sources belong together by index, and a mark's position holds only while the note's
 * history keeps the order it was sent in.
 */
#include "desktop/page_protocol/kept_versions.hpp"

#include <utility>

namespace tarnix::desktop {

namespace {

// A history entry that names a kept version: an object whose "kept" is an
// integer of -1 or more, with a text "title", an integer "date" and, when
// present, a text "device".
std::optional<KeptMark> kept_mark(const json::Value& entry, std::size_t position) {
  const json::Value* kept = entry.find("kept");
  // Without "kept" the entry is an ordinary version sent whole.
  if (!kept) return std::nullopt;
  const auto index = kept->as_i64();
  const json::Value* title = entry.find("title");
  const json::Value* date = entry.find("date");
  const json::Value* device = entry.find("device");
  // An entry that fails these checks gets no mark either, so it is not blanked and stays in the
  // payload as sent.
  if (!index || *index < -1 || !title || !title->is_string() || !date || !date->as_i64()) return std::nullopt;
  if (device && !device->is_string()) return std::nullopt;
  KeptMark mark;
  mark.position = position;
  mark.kept = *index;
  mark.title = *title->if_string();
  mark.date = *date->as_i64();
  // Left unset when absent, which matches only a stored version without a device; an empty text is
  // a different value.
  if (device) mark.device = *device->if_string();
  return mark;
}

std::vector<KeptMark> marks_of(const json::Value& note) {
  std::vector<KeptMark> marks;
  const json::Value* history = note.find("history");
  const json::Array* entries = history ? history->if_array() : nullptr;
  if (!entries) return marks;
  for (std::size_t i = 0; i < entries->size(); ++i)
    if (auto mark = kept_mark((*entries)[i], i)) marks.push_back(std::move(*mark));
  return marks;
}

// The version the record reader takes in the mark's place until it is filled.
json::Value empty_version() {
  json::Value version;
  version.set("title", "");
  version.set("body", "");
  version.set("date", 0);
  return version;
}

// Overwrites entries in place, so the array keeps its length and every mark's position stays
// right. Call it only for a note that marks_of found marks in: that is what makes "history" an
// array here.
void blank_marks(json::Value& note, std::span<const KeptMark> marks) {
  json::Array& entries = *note.find("history")->if_array();
  for (const KeptMark& mark : marks) entries[mark.position] = empty_version();
}

// The body takes no part in the comparison, since a mark does not carry one.
bool matches(const KeptMark& mark, const std::string& title, std::int64_t date,
             const std::optional<std::string>& device) {
  return mark.title == title && mark.date == date && mark.device == device;
}

}  // namespace

std::optional<KeptPayload> take_kept_versions(const json::Value& payload) {
  std::vector<std::pair<std::size_t, std::vector<KeptMark>>> found;
  if (const json::Value* note = payload.find("note")) {
    if (auto marks = marks_of(*note); !marks.empty()) found.emplace_back(0, std::move(marks));
  } else if (const json::Value* notes = payload.find("notes"); notes && notes->if_array()) {
    const json::Array& list = *notes->if_array();
    for (std::size_t i = 0; i < list.size(); ++i)
      if (auto marks = marks_of(list[i]); !marks.empty()) found.emplace_back(i, std::move(marks));
  }
  if (found.empty()) return std::nullopt;
  KeptPayload out{payload, std::move(found)};
  if (json::Value* note = out.payload.find("note")) {
    // With a single note, found holds exactly one element, so front() is that note's marks.
    blank_marks(*note, out.notes.front().second);
  } else {
    json::Array& list = *out.payload.find("notes")->if_array();
    for (const auto& [index, marks] : out.notes) blank_marks(list[index], marks);
  }
  return out;
}

std::optional<std::vector<KeptSource>> find_kept_versions(std::span<const KeptMark> marks,
                                                          const Note* stored) {
  if (!stored) return std::nullopt;
  const std::size_t count = stored->history ? stored->history->size() : 0;
  auto entry_matches = [&](const KeptMark& mark, std::ptrdiff_t index) {
    if (index < 0) return matches(mark, stored->title, stored->updated, stored->device);
    const NoteVersion& version = (*stored->history)[static_cast<std::size_t>(index)];
    return matches(mark, version.title, version.date, version.device);
  };
  std::vector<KeptSource> sources;
  // Slots are shifted by one to make room for index -1: with three history entries there are four
  // slots, and entry 2 uses slot 3.
  std::vector<bool> taken(count + 1, false);  // [0] is the note itself
  for (const KeptMark& mark : marks) {
    std::ptrdiff_t at = -2;
    // The bound is tested first because entry_matches indexes the history unchecked. The cast
    // keeps the comparison signed; against an unsigned count, -1 would turn into a huge number.
    // kept_mark has already refused anything below -1.
    if (mark.kept < static_cast<std::int64_t>(count) && entry_matches(mark, mark.kept)) {
      at = mark.kept;
    } else {
      // The vault's note changed since: the one entry that matches, if any.
      int found = 0;
      // If a history of A, B has become X, A, B, a mark for A with kept 0 fails at place 0 and is
      // found here at 1. The scan runs to the end rather than stopping at A, so that a second
      // match is noticed and refused.
      for (std::ptrdiff_t i = -1; i < static_cast<std::ptrdiff_t>(count); ++i) {
        if (!entry_matches(mark, i)) continue;
        at = i;
        ++found;
      }
      if (found != 1) return std::nullopt;
    }
    // Each stored version stands for one entry at most.
    if (taken[static_cast<std::size_t>(at + 1)]) return std::nullopt;
    // fill_kept_versions moves each source out, so a second mark on the same slot would receive an
    // emptied version.
    taken[static_cast<std::size_t>(at + 1)] = true;
    sources.push_back(KeptSource{at});
  }
  return sources;
}

// Expects the note to have a history and the sources to be those find_kept_versions returned for
// these same marks.
void fill_kept_versions(Note& note, std::span<const KeptMark> marks, std::span<const KeptSource> sources,
                        Note& stored) {
  auto& history = *note.history;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    NoteVersion& target = history[marks[i].position];
    if (sources[i].index < 0) {
      // The stored note's updated time becomes the version's date, the same pairing
      // find_kept_versions compared. Moving hands over the body without copying its text.
      target = NoteVersion{std::move(stored.title), std::move(stored.body), stored.updated,
                           std::move(stored.device)};
    } else {
      target = std::move((*stored.history)[static_cast<std::size_t>(sources[i].index)]);
    }
  }
}

}  // namespace tarnix::desktop
