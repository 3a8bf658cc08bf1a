/*
 * Draws random JSON values and sync records from one seeded engine, building larger records out of
 * the smaller generators: a state holds notes and a cursor, and a cursor holds versions and a
 * revision index. Every draw advances the shared engine, so the result of a call depends on all
 * calls before it, and adding or reordering a draw changes the records that follow for the same
 * seed. Sizes stay small, while optional members, empty containers and extreme integers come up
 * often.
 */
#pragma once
// Random records for the round-trip properties of the record tests. A fixed
// seed per test keeps failures reproducible.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/records/note.hpp"
#include "core/records/notebook_state.hpp"
#include "core/sync/change_record.hpp"
#include "core/records/revision_index.hpp"
#include "core/records/sync_cursor.hpp"

namespace tarnix::testing {

class RecordGenerator {
 public:
  explicit RecordGenerator(std::uint64_t seed) : rng_(seed) {}

  bool coin() { return std::uniform_int_distribution<int>(0, 1)(rng_) == 1; }
  // Gives 0 to n - 1. n must be at least 1, since n - 1 would wrap round to the largest size for
  // 0.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  // Texts that exercise the escapes: quotes, reverse solidus, "/", control
  // characters, DEL, non-ASCII letters and U+2028.
  std::string text() {
    static const std::vector<std::string> pieces = {"a",
                                                    "Z",
                                                    "0",
                                                    " ",
                                                    "\"",
                                                    "\\",
                                                    "/",
                                                    "</script>",
                                                    "\n",
                                                    "\t",
                                                    "\x01",
                                                    "\x1f",
                                                    "\x7f",
                                                    "\xC3\xA9",
                                                    "\xE2\x80\xA8",
                                                    "\xF0\x9F\x93\x9D",
                                                    "<p>x</p>",
                                                    "{}",
                                                    "[",
                                                    "null"};
    std::string out;
    // Zero to five pieces, so the empty string turns up in about one text of six.
    const std::size_t n = below(6);
    for (std::size_t i = 0; i < n; ++i) out += pieces[below(pieces.size())];
    return out;
  }
  std::int64_t i64() {
    // Three draws in four land on zero or an end of the range, which a plain 64-bit draw would
    // almost never hit.
    switch (below(4)) {
      case 0:
        return 0;
      case 1:
        return INT64_MIN;
      case 2:
        return INT64_MAX;
      default:
        return static_cast<std::int64_t>(rng_());
    }
  }
  template <class T, class Make>
  std::optional<T> maybe(Make make) {
    // An absent value does not call make, so it uses up no further draws. T has to be named by the
    // caller because it can't be deduced from make.
    if (coin()) return std::nullopt;
    return make();
  }
  std::vector<std::string> texts(std::size_t max) {
    // The + 1 makes max itself reachable: texts(3) gives 0 to 3 entries.
    std::vector<std::string> out(below(max + 1));
    for (auto& t : out) t = text();
    return out;
  }

  json::Value value(int depth = 0) {
    // Cases 6 and 7 are the containers. They can be drawn at depths 0 to 2; at depth 3 only the
    // six scalar cases remain, which bounds the recursion.
    switch (below(depth > 2 ? 6 : 8)) {
      case 0:
        return json::Value();
      case 1:
        return json::Value(coin());
      case 2:
        return json::Value::from_u64(rng_());
      case 3:
        // Always negative and free of overflow: the shift leaves 0 to INT64_MAX, so a draw of 0
        // gives -1 and INT64_MAX gives INT64_MIN.
        return json::Value::from_i64(-static_cast<std::int64_t>(rng_() >> 1) - 1);
      case 4:
        // Eighths are exact in binary, so no rounding enters here: 5 gives 0.625, and the largest
        // draw, 999, gives 124.875.
        return json::Value(static_cast<double>(below(1000)) / 8.0);
      case 5:
        return json::Value(text());
      case 6: {
        json::Array a;
        for (std::size_t i = below(4); i > 0; --i) a.push_back(value(depth + 1));
        return json::Value(std::move(a));
      }
      default: {
        json::Object o;
        // A repeated key replaces the earlier entry, so the object can end up smaller than the
        // drawn count.
        for (std::size_t i = below(4); i > 0; --i) o.insert_or_assign(text(), value(depth + 1));
        return json::Value(std::move(o));
      }
    }
  }

  NoteVersion version() {
    return NoteVersion{text(), text(), i64(), maybe<std::string>([&] { return text(); })};
  }
  Note note() {
    Note n;
    n.id = maybe<std::string>([&] { return text(); });
    n.title = text();
    n.body = text();
    n.created = i64();
    n.updated = i64();
    n.device = maybe<std::string>([&] { return text(); });
    // A present history may hold no versions, which keeps "empty" and "absent" apart as two cases
    // to round-trip.
    n.history = maybe<std::vector<NoteVersion>>([&] {
      std::vector<NoteVersion> h(below(3));
      for (auto& v : h) v = version();
      return h;
    });
    // A video that is JSON null would read back as absent, so it is never null.
    n.video = maybe<json::Value>([&] {
      json::Value v = value();
      return v.is_null() ? json::Value(true) : v;
    });
    return n;
  }
  RevisionIndexEntry entry() { return RevisionIndexEntry{text(), texts(3), coin()}; }
  RevisionIndex index() {
    RevisionIndex r;
    // Keeps the low 32 bits of the draw, so negative versions occur too.
    r.version = static_cast<std::int32_t>(rng_());
    for (std::size_t i = below(4); i > 0; --i) r.seeds.insert_or_assign(text(), text());
    for (std::size_t i = below(4); i > 0; --i) r.changes.insert_or_assign(text(), entry());
    return r;
  }
  SyncVersion sync_version() {
    return SyncVersion{text(), text(), text(), maybe<std::vector<std::string>>([&] { return texts(3); })};
  }
  SyncCursor cursor() {
    SyncCursor c;
    c.checkpoint = text();
    for (std::size_t i = below(4); i > 0; --i) c.notes.insert_or_assign(text(), sync_version());
    for (const std::string& id : texts(4)) c.applied.insert(id);
    c.revision_index = maybe<RevisionIndex>([&] { return index(); });
    return c;
  }
  ChangeRecord change() {
    ChangeRecord r;
    r.note_id = text();
    // parent and parents are drawn independently, so a record may carry both, either or neither.
    r.parent = maybe<std::string>([&] { return text(); });
    r.parents = maybe<std::vector<std::string>>([&] { return texts(3); });
    r.note = maybe<Note>([&] { return note(); });
    r.resolves_conflict = maybe<bool>([&] { return coin(); });
    return r;
  }
  NotebookState state() {
    NotebookState s;
    for (std::size_t i = below(4); i > 0; --i) s.notes.push_back(note());
    s.sort = text();
    s.sync = maybe<SyncCursor>([&] { return cursor(); });
    return s;
  }

 private:
  // Copying a generator copies this engine state, and both copies then produce the same sequence.
  std::mt19937_64 rng_;
};

}  // namespace tarnix::testing
