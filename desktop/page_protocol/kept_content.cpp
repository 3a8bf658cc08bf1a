/*
 * Lets the page name content the native side already stores instead of sending it again: a picture
 * by length and SHA-256, a note version by title, date and device. The take functions run before
 * the payload is read into records; they copy it, pull the names out and leave plain values in
 * their place. The names are then looked up in the stored note through KeptContent, and the
 * content is joined or moved in. KeptContent holds views into the stored note, so that note must
 * outlive it and stay unchanged while it is used.
 */
#include "desktop/page_protocol/kept_content.hpp"

#include <cstring>

#include "core/util/crypto.hpp"
#include "core/util/secure.hpp"

namespace tarnix::desktop {

namespace {

constexpr std::string_view kDataPrefix = "data:";

// Takes lowercase digits only; an uppercase digest is refused, so a digest has just one accepted
// spelling.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool same_content(const HeldContent& a, const HeldContent& b) {
  return a.title == b.title && a.date == b.date && a.device == b.device && a.body == b.body;
}

// ----- Names read from the page's message -----

// {"length": n, "sha256": h}, nothing else.
std::optional<ContentName> picture_name(const json::Value& piece) {
  const json::Object* members = piece.if_object();
  // Exactly two members, both of which must be found below, leaves no room for an unknown one.
  if (!members || members->size() != 2) return std::nullopt;
  const json::Value* length = piece.find("length");
  const json::Value* digest = piece.find("sha256");
  if (!length || !digest || !length->is_u64() || length->written_as_minus_zero()) return std::nullopt;
  const std::string* hex = digest->if_string();
  if (!hex || hex->size() != 64) return std::nullopt;
  DigestKey key;
  key.length = *length->if_u64();
  // A picture has to be longer than the 5 bytes of "data:", so 6 is the smallest length accepted.
  if (key.length <= kDataPrefix.size() || key.length > kMaxNamedBodyBytes) return std::nullopt;
  // Two hex digits make one byte: "a3" gives 10 * 16 + 3 = 163.
  for (std::size_t i = 0; i < 32; ++i) {
    const int high = hex_value((*hex)[2 * i]);
    const int low = hex_value((*hex)[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    key.sha256[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return ContentName{std::move(key), std::nullopt};
}

// {"kept": i, "title": t, "date": d} with "device": v when the version has
// one, nothing else; i is -1 or more.
std::optional<ContentName> version_name(const json::Value& entry) {
  const json::Object* members = entry.if_object();
  const json::Value* kept = entry.find("kept");
  const json::Value* title = entry.find("title");
  const json::Value* date = entry.find("date");
  const json::Value* device = entry.find("device");
  // The expected count depends on whether "device" is there, so a member of any other name makes
  // the count wrong and the entry is refused.
  if (!members || !kept || !title || !date || members->size() != (device ? 4u : 3u)) return std::nullopt;
  const auto index = kept->as_i64();
  const auto when = date->as_i64();
  if (!index || *index < -1 || !title->is_string() || !when) return std::nullopt;
  if (device && !device->is_string()) return std::nullopt;
  VersionKey key(*title->if_string(), *when,
                 device ? std::optional<std::string>(*device->if_string()) : std::nullopt);
  // -1 (the stored note itself) is place 0; unsigned arithmetic wraps it there.
  return ContentName{std::move(key), static_cast<std::size_t>(*index) + 1};
}

// The pieces of a body array, or the reason they are refused.
std::expected<std::vector<BodyPiece>, std::string> pieces_of(const json::Array& entries) {
  std::vector<BodyPiece> pieces;
  pieces.reserve(entries.size());
  std::uint64_t total = 0;
  for (const json::Value& entry : entries) {
    if (const std::string* text = entry.if_string()) {
      total += text->size();
      pieces.emplace_back(*text);
    } else if (auto name = picture_name(entry)) {
      total += std::get<DigestKey>(name->key).length;
      pieces.emplace_back(std::move(*name));
    } else {
      return std::unexpected(std::string("a body piece is neither a text nor a named picture"));
    }
    // Checked after each piece, so the sum is within the limit before the next one is added. Named
    // pictures count with their claimed length, although their bytes are not here yet.
    if (total > kMaxNamedBodyBytes) return std::unexpected(std::string("a body in pieces is too long"));
  }
  return pieces;
}

// The note's history entries that name kept versions, or the reason one is refused.
std::expected<std::vector<KeptMark>, std::string> marks_of(const json::Value& note) {
  std::vector<KeptMark> marks;
  const json::Value* history = note.find("history");
  const json::Array* entries = history ? history->if_array() : nullptr;
  // A missing history, or one that is not an array, yields no marks and no error here.
  if (!entries) return marks;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    // Entries without "kept" were sent in full and stay as they are. Marks therefore come out in
    // rising position order.
    if (!(*entries)[i].find("kept")) continue;
    auto name = version_name((*entries)[i]);
    if (!name) return std::unexpected(std::string("a kept version's name is not of its form"));
    marks.push_back(KeptMark{i, std::move(*name)});
  }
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

// The notes of a payload, each with the one it may name content for: the
// single note of {note, sort} as 0, else each of "notes" by position.
template <class Visit>
void for_each_sent_note(const json::Value& payload, Visit&& visit) {
  // "note" wins when both members are present. sent_note below makes the same choice, so an index
  // given here finds the same note there.
  if (const json::Value* note = payload.find("note")) {
    visit(std::size_t{0}, *note);
  } else if (const json::Value* notes = payload.find("notes"); notes && notes->if_array()) {
    const json::Array& list = *notes->if_array();
    for (std::size_t i = 0; i < list.size(); ++i) visit(i, list[i]);
  }
}

// Call it only with an index that for_each_sent_note gave for the same payload or a copy of it;
// nothing is checked here.
json::Value& sent_note(json::Value& payload, std::size_t index) {
  if (json::Value* single = payload.find("note")) return *single;
  return (*payload.find("notes")->if_array())[index];
}

}  // namespace

// This may also run on a key that was moved from, whose strings still have a valid buffer and
// capacity.
VersionKey::~VersionKey() {
  secure_zero(title.data(), title.capacity());
  if (device) secure_zero(device->data(), device->capacity());
}

// Only the text pieces are zeroed here; named pictures hold just a length and a digest.
NamedBody::~NamedBody() {
  for (BodyPiece& piece : pieces)
    if (auto* text = std::get_if<std::string>(&piece)) secure_zero(text->data(), text->capacity());
}

// ----- The matcher -----

KeptContent::KeptContent(std::vector<HeldContent> held) : held_(std::move(held)), digests_(held_.size()) {}

KeptContent KeptContent::versions_of(const Note& stored) {
  std::vector<HeldContent> held;
  auto device = [](const std::optional<std::string>& d) {
    return d ? std::optional<std::string_view>(*d) : std::nullopt;
  };
  // The stored note takes place 0 and history entry i takes place i + 1, so a history of 3 gives 4
  // contents. version_name and find_kept_versions count on this order.
  held.push_back(HeldContent{stored.title, stored.body, stored.updated, device(stored.device)});
  if (stored.history)
    for (const NoteVersion& version : *stored.history)
      held.push_back(HeldContent{version.title, version.body, version.date, device(version.device)});
  return KeptContent(std::move(held));
}

KeptContent KeptContent::pictures_of(std::string_view stored_body) {
  std::vector<HeldContent> held;
  const char* data = stored_body.data();
  const std::size_t size = stored_body.size();
  // Example: in {"src":"data:abc"} the opening quotation mark is at 7, so the value starts at 8,
  // ends before 16 and is 8 bytes long. The search then goes on from 17.
  for (std::size_t at = stored_body.find("\"data:"); at != std::string_view::npos;
       at = stored_body.find("\"data:", at + 1)) {
    const std::size_t start = at + 1;
    const void* end = std::memchr(data + start, '"', size - start);
    // With no further quotation mark in the text, no later value can begin either.
    if (!end) break;
    const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(end) - data) - start;
    held.push_back(HeldContent{{}, stored_body.substr(start, length), 0, std::nullopt});
    at = start + length;  // the value's closing quotation mark
  }
  return KeptContent(std::move(held));
}

bool KeptContent::matches(const ContentName& name, std::size_t index) {
  const HeldContent& held = held_[index];
  if (const auto* digest = std::get_if<DigestKey>(&name.key)) {
    // The length is compared first, so only contents of the right size are hashed. Each digest is
    // kept in digests_, so looking up several names hashes a content once at most.
    if (held.body.size() != digest->length) return false;
    if (!digests_[index])
      digests_[index] =
          crypto::sha256({reinterpret_cast<const std::uint8_t*>(held.body.data()), held.body.size()});
    return *digests_[index] == digest->sha256;
  }
  const VersionKey& version = std::get<VersionKey>(name.key);
  const std::optional<std::string_view> device =
      version.device ? std::optional<std::string_view>(*version.device) : std::nullopt;
  // The body takes no part, so versions with different bodies can match the same name; find
  // settles that case. A version without a device matches only a name without one.
  return held.title == version.title && held.date == version.date && held.device == device;
}

ContentMatch KeptContent::find(const ContentName& name) {
  // A match at the named place is taken at once, even if other contents match too. Picture names
  // carry no place and always go through the search.
  if (name.place && *name.place < held_.size() && matches(name, *name.place))
    return ContentFound{*name.place};
  // Not where the page last saw it: the one content that matches, anywhere.
  ContentMatch found;
  // Duplicates with equal content give the first index, since either would do. Two matches that
  // differ in any compared part give no result rather than a guess.
  for (std::size_t i = 0; i < held_.size(); ++i) {
    if (!matches(name, i)) continue;
    if (!found) {
      found = ContentFound{i};
    } else if (!same_content(held_[found->index], held_[i])) {
      return std::nullopt;  // it could stand for either
    }
  }
  return found;
}

// ----- Pictures -----

std::expected<std::optional<KeptPictures>, std::string> take_kept_pictures(const json::Value& payload) {
  // The first pass only looks, so a payload without a body in pieces is not copied. That case
  // returns an empty optional, while a refused piece returns an error.
  std::vector<std::size_t> found;
  for_each_sent_note(payload, [&](std::size_t index, const json::Value& note) {
    const json::Value* body = note.find("body");
    if (body && body->is_array()) found.push_back(index);
  });
  if (found.empty()) return std::optional<KeptPictures>();
  KeptPictures out{payload, {}};
  for (std::size_t index : found) {
    json::Value& body = *sent_note(out.payload, index).find("body");
    auto pieces = pieces_of(*body.if_array());
    if (!pieces) {
      json::wipe_value(out.payload);  // the copy holds note text
      return std::unexpected(std::move(pieces.error()));
    }
    out.bodies.push_back(NamedBody{index, std::move(*pieces)});
    json::wipe_value(body);  // its texts are note text, copied into the pieces
    // An empty text keeps the body a string for the record reader; the real body is to be joined
    // from the pieces. Only the copy changes, the caller's payload does not.
    body = json::Value("");
  }
  return std::optional<KeptPictures>(std::move(out));
}

// Works in two passes: the first resolves every name and adds up the size, the second builds the
// body. A single name with no clear match gives up the whole body, so no partial one is returned.
std::optional<std::string> join_kept_pictures(std::span<const BodyPiece> pieces,
                                              const std::string& stored_body) {
  std::optional<KeptContent> held;  // made when the first name needs it
  std::vector<std::string_view> found;
  std::size_t total = 0;
  for (const BodyPiece& piece : pieces) {
    if (const auto* text = std::get_if<std::string>(&piece)) {
      total += text->size();
      continue;
    }
    if (!held) held = KeptContent::pictures_of(stored_body);
    const ContentMatch match = held->find(std::get<ContentName>(piece));
    if (!match) return std::nullopt;
    found.push_back((*held)[match->index].body);
    total += found.back().size();
  }
  std::string body;
  // For "a", a picture of 100 bytes and "b" this reserves 102. The text then never outgrows its
  // buffer, which would leave copies of it in freed memory.
  body.reserve(total);
  std::size_t next = 0;
  for (const BodyPiece& piece : pieces) {
    if (const auto* text = std::get_if<std::string>(&piece)) {
      body += *text;
    } else {
      // Found pictures were stored in piece order, so a running index pairs them with their names
      // again.
      body += found[next++];
    }
  }
  return body;
}

// ----- Versions -----

std::expected<std::optional<KeptPayload>, std::string> take_kept_versions(const json::Value& payload) {
  std::vector<std::pair<std::size_t, std::vector<KeptMark>>> found;
  std::string refused;
  for_each_sent_note(payload, [&](std::size_t index, const json::Value& note) {
    // The visitor cannot stop the loop, so after the first refusal the remaining notes are passed
    // over and that reason is kept.
    if (!refused.empty()) return;
    auto marks = marks_of(note);
    if (!marks) {
      refused = std::move(marks.error());
    } else if (!marks->empty()) {
      found.emplace_back(index, std::move(*marks));
    }
  });
  if (!refused.empty()) return std::unexpected(std::move(refused));
  if (found.empty()) return std::optional<KeptPayload>();
  KeptPayload out{payload, std::move(found)};
  for (const auto& [index, marks] : out.notes) {
    json::Array& entries = *sent_note(out.payload, index).find("history")->if_array();
    // Replacing the entry in place keeps the array's length, so the mark's position still points
    // to the right version once the note is read.
    for (const KeptMark& mark : marks) entries[mark.position] = empty_version();
  }
  return std::optional<KeptPayload>(std::move(out));
}

// Gives one source per mark, in the same order, or nothing at all if any mark cannot be served. It
// changes nothing in the stored note, so a refusal leaves that note whole.
std::optional<std::vector<KeptSource>> find_kept_versions(std::span<const KeptMark> marks,
                                                          const Note* stored) {
  if (!stored) return std::nullopt;
  KeptContent held = KeptContent::versions_of(*stored);
  std::vector<KeptSource> sources;
  std::vector<bool> taken(held.size(), false);
  for (const KeptMark& mark : marks) {
    const ContentMatch match = held.find(mark.name);
    if (!match) return std::nullopt;
    // Each stored version stands for one entry at most (it is moved there);
    // another one of the same content does as well.
    std::optional<std::size_t> at;
    // If two marks both match place 2, the first takes it. The second needs another untaken place
    // with the same title, date, device and body, or the whole lookup fails.
    if (!taken[match->index]) at = match->index;
    for (std::size_t i = 0; i < held.size() && !at; ++i)
      if (!taken[i] && same_content(held[i], held[match->index])) at = i;
    if (!at) return std::nullopt;
    taken[*at] = true;
    // Turns a place back into a history index: place 0 becomes -1, the stored note itself, and
    // place 3 becomes history entry 2.
    sources.push_back(KeptSource{static_cast<std::ptrdiff_t>(*at) - 1});
  }
  return sources;
}

// The sources must come from find_kept_versions for these same marks and this stored note,
// unchanged since. The note must have been read from the payload with the placeholders, so that
// its history exists and has the marked positions.
void fill_kept_versions(Note& note, std::span<const KeptMark> marks, std::span<const KeptSource> sources,
                        Note& stored) {
  auto& history = *note.history;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    NoteVersion& target = history[marks[i].position];
    if (sources[i].index < 0) {
      // The stored note becomes a history version here, with its "updated" time as the version's
      // date.
      target = NoteVersion{std::move(stored.title), std::move(stored.body), stored.updated,
                           std::move(stored.device)};
    } else {
      // Moving avoids copying large bodies and works because no source is used twice. Afterwards
      // the stored note has lost the moved parts and must not be used as a full note.
      target = std::move((*stored.history)[static_cast<std::size_t>(sources[i].index)]);
    }
  }
}

}  // namespace tarnix::desktop
