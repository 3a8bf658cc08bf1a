/*
 * Collects the parts of large bodies under a window label and an upload id until a command claims
 * the whole. The query reader turns a URL's query into the numbers that name an upload and a part;
 * `add_part` files the bytes under their index, and `take` removes the entry and yields its parts
 * if none is missing. Joining then works on the claimed parts alone, so it can run on another
 * thread. The map itself has no lock: adding, taking and dropping must stay on one thread.
 */
#include "framework/gtk/body_uploads.hpp"

#include <algorithm>
#include <cstring>

#include "framework/gtk/fresh_memory.hpp"

namespace tarnix::framework::gtk {

namespace {

// A window's unfinished upload that arrived first, if it already has `limit`.
template <typename Map>
typename Map::iterator oldest_if_full(Map& uploads, const std::string& label, std::size_t limit) {
  // Keys sort by label, then id, so a window's uploads stand side by side from {label, 0} on. Ids
  // need not follow arrival, hence the comparison of serials.
  auto oldest = uploads.end();
  std::size_t count = 0;
  for (auto it = uploads.lower_bound({label, 0}); it != uploads.end() && it->first.first == label; ++it) {
    ++count;
    if (oldest == uploads.end() || it->second.serial < oldest->second.serial) oldest = it;
  }
  return count >= limit ? oldest : uploads.end();
}

std::optional<std::uint64_t> read_number(std::string_view text) {
  // Nineteen digits stay below 10^19, which fits in 64 bits, so the sum below cannot overflow.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

std::optional<UploadQuery> read_upload_query(std::string_view uri) {
  UploadQuery out;
  std::size_t mark = uri.find('?');
  // No query at all is valid and leaves the three numbers unset; nullopt is kept for a malformed
  // one.
  if (mark == std::string_view::npos) return out;
  std::string_view query = uri.substr(mark + 1);
  if (std::size_t hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // One trailing '&' passes ("upload=7&" leaves nothing to read), but "upload=7&&part=0" gives
    // an empty pair, which has no '=' and is refused. When a key comes twice, the later value
    // stands.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    auto value = read_number(pair.substr(eq + 1));
    if (!value) return std::nullopt;
    std::string_view key = pair.substr(0, eq);
    if (key == "upload") {
      out.upload = value;
    } else if (key == "part") {
      out.part = value;
    } else if (key == "parts") {
      out.parts = value;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string> BodyUploads::add_part(const std::string& label, std::uint64_t id,
                                                 std::size_t index, std::size_t count, std::string bytes) {
  const Key key{label, id};
  auto it = uploads_.find(key);
  if (it == uploads_.end()) {
    // Checked before the eviction below, so a bad count does not cost the window another upload.
    if (count == 0 || count > kMaxParts) return "invalid part count";
    if (auto oldest = oldest_if_full(uploads_, label, kPerWindow); oldest != uploads_.end())
      uploads_.erase(oldest);
    it = uploads_.emplace(key, Upload{}).first;
    it->second.count = count;
    it->second.serial = next_serial_++;
  }
  Upload& upload = it->second;
  // Erasing ends the life of `upload` and `it`, so each use must return at once.
  auto refuse = [&](const char* why) -> std::optional<std::string> {
    uploads_.erase(it);
    return std::string(why);
  };
  if (count != upload.count) return refuse("the parts disagree on their count");
  if (index >= count) return refuse("a part lies outside the body");
  if (upload.parts.contains(index)) return refuse("a part came twice");
  // The stored total stays within kMaxBytes, so the subtraction cannot wrap, while adding the two
  // sizes first might.
  if (bytes.size() > kMaxBytes - upload.bytes) return refuse("the body is too large");
  upload.bytes += bytes.size();
  upload.parts.emplace(index, std::move(bytes));
  return std::nullopt;
}

std::optional<BodyUploads::Parts> BodyUploads::take(const std::string& label, std::uint64_t id) {
  auto it = uploads_.find(Key{label, id});
  if (it == uploads_.end()) return std::nullopt;
  Upload upload = std::move(it->second);
  // The entry goes whether or not it is complete, so a second `take` finds nothing.
  uploads_.erase(it);
  // Indexes are below the count and never repeat: a full count is every part.
  if (upload.parts.size() != upload.count) return std::nullopt;
  Parts out;
  out.size = upload.bytes;
  out.parts.reserve(upload.parts.size());
  // The map walks its indexes in ascending order, so parts that arrived as 2, 0, 1 come out as 0,
  // 1, 2.
  for (auto& [index, bytes] : upload.parts) out.parts.push_back(std::move(bytes));
  return out;
}

std::string BodyUploads::Parts::join() && {
  // A lone part is handed on as it is, without a second buffer or a copy.
  if (parts.size() == 1) return std::move(parts.front());
  std::size_t total = 0;
  for (const auto& part : parts) total += part.size();
  std::vector<std::size_t> starts;  // each part's offset in the whole
  starts.reserve(parts.size());
  // Sizes 3, 0 and 5 give the starts 0, 3 and 3: an empty part shares its start with the next one.
  for (std::size_t at = 0; const auto& part : parts) {
    starts.push_back(at);
    at += part.size();
  }
  std::string out;
  // The string's new memory is not zeroed first, so the slices make the first write to its pages.
  // They must fill all `total` bytes, as the returned length makes them the string's content.
  out.resize_and_overwrite(total, [&](char* data, std::size_t) {
    // A large body lands in fresh memory: fault it in 2 MB pages, a few
    // slices side by side.
    advise_huge_pages(data, total);
    write_in_slices(total, [&](std::size_t at, std::size_t count) {
      // Finds the last part that starts at or before `at`. With starts 0, 3, 3 and `at` 3 the
      // bound is 3, so the index is 2, past the empty part. The first start is 0, so the bound is
      // at least 1 and the subtraction cannot wrap; a total of 0 calls no slice.
      const std::size_t end = at + count;
      auto index =
          static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()) - 1;
      for (; index < parts.size() && starts[index] < end; ++index) {
        // A slice may begin or end inside a part, so each copy is cut to the overlap of the two.
        // Slices do not overlap, so the threads write to separate bytes.
        const std::size_t from = std::max(at, starts[index]);
        const std::size_t to = std::min(end, starts[index] + parts[index].size());
        if (to > from) std::memcpy(data + from, parts[index].data() + (from - starts[index]), to - from);
      }
    });
    // The slices are all written by now, so the sources can go. Swapping with an empty string
    // gives the memory back, where `clear` could keep the capacity.
    for (auto& part : parts) std::string().swap(part);
    return total;
  });
  return out;
}

void BodyUploads::drop_window(const std::string& label) {
  for (auto it = uploads_.lower_bound({label, 0}); it != uploads_.end() && it->first.first == label;) {
    // `erase` returns the next entry, which keeps the walk valid.
    it = uploads_.erase(it);
  }
}

}  // namespace tarnix::framework::gtk
