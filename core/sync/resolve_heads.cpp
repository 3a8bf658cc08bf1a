/*
 * Merges competing versions of one note into a single note. Candidates are ranked newest first,
 * and the first supplies title, body, date and device. The other candidates and the histories of
 * all of them are pooled, stripped of repeats and sorted into the merged history. Every choice
 * rests on content or head id, so input order does not matter.
 */
#include "core/sync/resolve_heads.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "core/sync/note_digest.hpp"
#include "core/sync/object_id.hpp"

namespace tarnix {
namespace {

// Equal update times fall back to the larger head id; without that tie-break the winner would
// depend on the sort.
bool newer_first(const HeadCandidate* a, const HeadCandidate* b) {
  if (a->note.updated != b->note.updated) return a->note.updated > b->note.updated;
  return a->head_id > b->head_id;
}

NoteVersion trimmed_version(const NoteVersion& version) {
  NoteVersion out = version;
  out.device = trimmed_device(version.device);
  return out;
}

// Same title, body and date as the winner, and devices not both present and different.
bool repeats_winner(const NoteVersion& v, const Note& winner,
                    const std::optional<std::string>& winner_device) {
  if (v.title != winner.title || v.body != winner.body || v.date != winner.updated) return false;
  // A version without a device repeats a winner from A, while one from B does not and stays in the
  // history.
  return !(v.device && winner_device && *v.device != *winner_device);
}

}  // namespace

std::expected<ResolvedNote, CoreError> resolve_note_heads(std::string_view note_id,
                                                          const std::vector<HeadCandidate>& candidates) {
  if (candidates.empty()) return std::unexpected(CoreError(CoreErrorKind::SyncUnavailable));
  // A lone candidate passes through as it is: its device is not trimmed and its history is neither
  // deduplicated nor sorted.
  if (candidates.size() == 1) return ResolvedNote{candidates.front().note, candidates.front().head_id};

  std::vector<const HeadCandidate*> order;
  order.reserve(candidates.size());
  for (const HeadCandidate& c : candidates) order.push_back(&c);
  std::sort(order.begin(), order.end(), newer_first);
  const Note& winner = order.front()->note;
  const std::optional<std::string> winner_device = trimmed_device(winner.device);

  std::int64_t created = 0;
  bool have_created = false;
  for (const HeadCandidate* c : order) {
    // Zero or negative creation times count as unknown: 0, 500 and 300 give 300. If none is
    // positive, the winner's own value stands.
    if (c->note.created > 0 && (!have_created || c->note.created < created)) {
      created = c->note.created;
      have_created = true;
    }
  }
  if (!have_created) created = winner.created;

  std::vector<NoteVersion> collected;
  for (std::size_t i = 1; i < order.size(); ++i) {
    const Note& loser = order[i]->note;
    collected.push_back(NoteVersion{loser.title, loser.body, loser.updated, trimmed_device(loser.device)});
  }
  for (const HeadCandidate* c : order) {
    if (!c->note.history) continue;
    for (const NoteVersion& v : *c->note.history) collected.push_back(trimmed_version(v));
  }

  // Group by (title, body, date): one version per distinct device name, or a
  // single device-less version when no member of the group has a device.
  struct Group {
    std::set<std::string> devices;
    bool without_device = false;
  };
  using Key = std::tuple<std::string_view, std::string_view, std::int64_t>;
  // The keys view text inside `collected`, so that vector must not change while the groups are in
  // use.
  std::map<Key, Group> groups;
  for (const NoteVersion& v : collected) {
    if (repeats_winner(v, winner, winner_device)) continue;
    Group& g = groups[Key{v.title, v.body, v.date}];
    if (v.device)
      g.devices.insert(*v.device);
    else
      g.without_device = true;
  }

  struct Kept {
    NoteVersion version;
    std::string digest;
  };
  std::vector<Kept> kept;
  for (const auto& [key, group] : groups) {
    const auto& [title, body, date] = key;
    // Named devices displace a device-less copy: the same text and date from none, A and B gives
    // two versions, A and B.
    if (group.devices.empty()) {
      kept.push_back({NoteVersion{std::string(title), std::string(body), date, std::nullopt}, {}});
    } else {
      for (const std::string& device : group.devices)
        kept.push_back({NoteVersion{std::string(title), std::string(body), date, device}, {}});
    }
  }
  for (Kept& k : kept) k.digest = sha256_hex(note_version_canonical_json(k.version));
  // Newest first, with the digest deciding between equal dates so the history order is
  // reproducible.
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    if (a.version.date != b.version.date) return a.version.date > b.version.date;
    return a.digest < b.digest;
  });

  Note merged;
  merged.id = std::string(note_id);
  merged.title = winner.title;
  merged.body = winner.body;
  merged.updated = winner.updated;
  merged.created = created;
  merged.device = winner_device;
  if (!kept.empty()) {
    merged.history.emplace();
    merged.history->reserve(kept.size());
    for (Kept& k : kept) merged.history->push_back(std::move(k.version));
  }
  for (const HeadCandidate* c : order) {
    // The newest candidate that has a video supplies it, so a winner without one does not lose it.
    if (c->note.video) {
      merged.video = c->note.video;
      break;
    }
  }
  return ResolvedNote{std::move(merged), order.front()->head_id};
}

}  // namespace tarnix
