/*
 * Takes note bodies that came as arrays of pieces out of a payload, and rebuilds such a body from
 * the texts sent and the pictures in the stored one. take_kept_pictures comes first: it needs no
 * stored note and checks just the form of the pieces. Whether a named picture is really there
 * shows in join_kept_pictures, which searches the stored body by length and then by digest.
 * Between the two calls the pieces travel in NamedBody, whose position tells which note they
 * belong to.
 */
#include "desktop/page_protocol/kept_pictures.hpp"

#include <cstring>
#include <map>
#include <utility>

#include "core/util/crypto.hpp"
#include "core/util/secure.hpp"

namespace tarnix::desktop {

namespace {

constexpr std::string_view kDataPrefix = "data:";

// Gives -1 for any other character, upper-case digits included, so a digest has one accepted
// spelling.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<PictureName> picture_name(const json::Value& piece) {
  const json::Object* members = piece.if_object();
  // With exactly two members allowed and both looked up by name below, an object with an extra
  // member is refused.
  if (!members || members->size() != 2) return std::nullopt;
  const json::Value* length = piece.find("length");
  const json::Value* digest = piece.find("sha256");
  if (!length || !digest || !length->is_u64() || length->written_as_minus_zero()) return std::nullopt;
  const std::string* hex = digest->if_string();
  if (!hex || hex->size() != 64) return std::nullopt;
  PictureName name;
  name.length = *length->if_u64();
  // The shortest length taken is 6, one byte more than "data:" itself. The upper bound also keeps
  // the running total in pieces_of from wrapping.
  if (name.length <= kDataPrefix.size() || name.length > kMaxNamedBodyBytes) return std::nullopt;
  for (std::size_t i = 0; i < 32; ++i) {
    const int high = hex_value((*hex)[2 * i]);
    const int low = hex_value((*hex)[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // Two digits make one byte: "a3" gives 10 * 16 + 3 = 163.
    name.sha256[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return name;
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
      // A picture counts with its named length, not the size of its name, so the limit holds for
      // the joined body.
      total += name->length;
      pieces.emplace_back(*name);
    } else {
      return std::unexpected(std::string("a body piece is neither a text nor a named picture"));
    }
    if (total > kMaxNamedBodyBytes) return std::unexpected(std::string("a body in pieces is too long"));
  }
  return pieces;
}

}  // namespace

NamedBody::~NamedBody() {
  for (BodyPiece& piece : pieces)
    if (auto* text = std::get_if<std::string>(&piece)) secure_zero(text->data(), text->capacity());
}

std::expected<std::optional<KeptPictures>, std::string> take_kept_pictures(const json::Value& payload) {
  // A body that is a plain text is not named and stays in the payload as it is.
  auto named = [](const json::Value& note) {
    const json::Value* body = note.find("body");
    return body && body->is_array();
  };
  std::vector<std::size_t> found;
  if (const json::Value* note = payload.find("note")) {
    if (named(*note)) found.push_back(0);
  } else if (const json::Value* notes = payload.find("notes"); notes && notes->if_array()) {
    const json::Array& list = *notes->if_array();
    for (std::size_t i = 0; i < list.size(); ++i)
      if (named(list[i])) found.push_back(i);
  }
  if (found.empty()) return std::optional<KeptPictures>();
  KeptPictures out{payload, {}};
  json::Value* single = out.payload.find("note");
  for (std::size_t index : found) {
    // The copy has the same members as the payload scanned above, so these lookups cannot come
    // back null. With a single note the index is 0 and is not used.
    json::Value& note = single ? *single : (*out.payload.find("notes")->if_array())[index];
    json::Value& body = *note.find("body");
    auto pieces = pieces_of(*body.if_array());
    if (!pieces) {
      json::wipe_value(out.payload);  // the copy holds note text
      return std::unexpected(std::move(pieces.error()));
    }
    out.bodies.push_back(NamedBody{index, std::move(*pieces)});
    json::wipe_value(body);  // its texts are note text, copied into the pieces
    body = json::Value("");
  }
  return std::optional<KeptPictures>(std::move(out));
}

// Works in two passes: the first finds every picture and adds up the sizes, the second appends. A
// missing picture therefore ends the call before any of the body is built, and the reserved size
// is exact: a text of 10 bytes, a picture of 1000 and a text of 2 reserve 1012.
std::optional<std::string> join_kept_pictures(std::span<const BodyPiece> pieces,
                                              const std::string& stored_body) {
  // The stored body's data URLs that are whole attribute values, by length;
  // each is hashed at most once.
  struct Candidate {
    std::size_t start = 0;
    std::optional<std::array<std::uint8_t, 32>> digest;
  };
  std::multimap<std::size_t, Candidate> candidates;
  // The index is built when the first name is looked up, so pieces that are all texts never cause
  // a scan of the stored body.
  bool indexed = false;
  auto index = [&] {
    indexed = true;
    const char* data = stored_body.data();
    const std::size_t size = stored_body.size();
    for (std::size_t at = stored_body.find("\"data:"); at != std::string::npos;
         at = stored_body.find("\"data:", at + 1)) {
      const std::size_t start = at + 1;
      const void* end = std::memchr(data + start, '"', size - start);
      // No closing mark means no further quotation mark at all, so nothing after this point can
      // match.
      if (!end) break;
      // In <img src="data:abc"> the opening mark is at 9, start is 10 and the closing mark is at
      // 18, so the length is 8. The search then goes on from 19, which keeps the closing mark from
      // being read as an opening one.
      const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(end) - data) - start;
      candidates.emplace(length, Candidate{start, std::nullopt});
      at = start + length;  // the value's closing quotation mark
    }
  };
  auto find = [&](const PictureName& name) -> std::optional<std::size_t> {
    if (!indexed) index();
    // Different pictures can share a length, hence the multimap and the loop. A name whose length
    // no candidate has costs no hashing.
    auto [first, last] = candidates.equal_range(static_cast<std::size_t>(name.length));
    for (auto it = first; it != last; ++it) {
      Candidate& candidate = it->second;
      if (!candidate.digest)
        candidate.digest = crypto::sha256(
            {reinterpret_cast<const std::uint8_t*>(stored_body.data()) + candidate.start, it->first});
      if (*candidate.digest == name.sha256) return candidate.start;
    }
    return std::nullopt;
  };
  std::vector<std::size_t> starts;
  std::size_t total = 0;
  for (const BodyPiece& piece : pieces) {
    if (const auto* text = std::get_if<std::string>(&piece)) {
      total += text->size();
      continue;
    }
    const PictureName& name = std::get<PictureName>(piece);
    auto start = find(name);
    if (!start) return std::nullopt;
    // Holds one offset per name, in the order of the names; the second pass steps through them
    // with next.
    starts.push_back(*start);
    total += static_cast<std::size_t>(name.length);
  }
  std::string body;
  body.reserve(total);
  std::size_t next = 0;
  for (const BodyPiece& piece : pieces) {
    if (const auto* text = std::get_if<std::string>(&piece)) {
      body += *text;
    } else {
      body.append(stored_body, starts[next++], static_cast<std::size_t>(std::get<PictureName>(piece).length));
    }
  }
  return body;
}

}  // namespace tarnix::desktop
