#include "desktop/controller/media_state.hpp"

#include <array>
#include <fstream>

#include "core/util/ascii_text.hpp"

namespace tarnix::desktop {

std::uint64_t MediaState::stage_media_files(std::vector<std::filesystem::path> paths) {
  const std::uint64_t token = next_id_.fetch_add(1) + 1;
  std::unordered_map<std::uint64_t, std::vector<std::filesystem::path>> dropped;
  {
    auto staged = staged_.lock();
    dropped = std::move(*staged);
    staged->clear();
    staged->insert_or_assign(token, std::move(paths));
  }
  return token;
}

std::optional<std::vector<std::filesystem::path>> MediaState::take_staged_media(std::uint64_t token) {
  auto staged = staged_.lock();
  auto it = staged->find(token);
  if (it == staged->end()) return std::nullopt;
  auto paths = std::move(it->second);
  staged->erase(it);
  return paths;
}

std::pair<std::uint64_t, std::shared_ptr<std::atomic<bool>>> MediaState::register_ingest_job() {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  const std::uint64_t job = next_id_.fetch_add(1) + 1;
  ingest_jobs_.lock()->insert_or_assign(job, flag);
  return {job, flag};
}

void MediaState::unregister_ingest_job(std::uint64_t job) {
  ingest_jobs_.lock()->erase(job);
}

void MediaState::cancel_media_ingests() {
  auto jobs = ingest_jobs_.lock();
  for (auto& [id, flag] : *jobs) flag->exchange(true);
}

std::size_t MediaState::ingest_job_count() {
  return ingest_jobs_.lock()->size();
}

void MediaState::set_media_playing(const MediaId& id, bool playing) {
  auto set = playing_.lock();
  if (playing) {
    set->insert(id);
  } else {
    set->erase(id);
  }
}

bool MediaState::is_media_playing(const MediaId& id) {
  return playing_.lock()->contains(id);
}

std::set<MediaId> MediaState::playing_copy() {
  return *playing_.lock();
}

void MediaState::reset_media_state() {
  closed_.store(true);
  cancel_media_ingests();
  {
    auto recording = recording_.lock();
    if (*recording) discard_recording_session(**recording);
    recording->reset();
  }
  std::shared_ptr<const BoundMediaStore> released;
  {
    auto store = store_.lock();
    // Under the store's lock, where no bind runs: a bind that held it since
    // before the vault state was cleared may have opened a store, cleared
    // `closed` and resumed the read-ahead after the steps above. So `closed`
    // is set again (the upload pass goes by it) and the read-ahead stopped here.
    closed_.store(true);
    read_ahead_.stop();
    released = std::move(*store);
    store->reset();
    // Under the store's lock, where a bind reads the generation: every bound
    // store's reads are now stale. The chunks wipe themselves when their last
    // holder lets go.
    chunks_.lock()->reset();
  }
  released.reset();
  // After the reset: a read keeps a header only under the cache's lock while
  // its generation is current.
  MediaHeaderMap headers;
  headers_.lock()->swap(headers);
  headers.clear();
  remote_presence_.lock()->clear();
  staged_.lock()->clear();
  transport_.lock()->reset();
}

namespace {

// The extension of the final component: after its last dot, none when the
// only dot starts the name (".mp4") or for "..".
std::optional<std::string> path_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// Copies valid UTF-8 and puts U+FFFD for every byte that does not start one.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    bool valid = length != 0 && i + length <= bytes.size();
    char32_t cp = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (next & 0x3F);
    }
    if (valid) {
      // Overlong forms, surrogates and values past U+10FFFF are not text.
      static constexpr std::array<char32_t, 5> kMin{0, 0, 0x80, 0x800, 0x10000};
      valid = cp >= kMin[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (valid) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> video_mime_for_path(const std::filesystem::path& path) {
  auto extension = path_extension(path);
  if (!extension) return std::nullopt;
  const std::string lower = ascii_lower(*extension);
  std::string mime;
  if (lower == "webm") {
    mime = "video/webm";
  } else if (lower == "mp4" || lower == "m4v") {
    mime = "video/mp4";
  } else if (lower == "mov") {
    mime = "video/quicktime";
  } else {
    return std::nullopt;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::array<char, 12> head{};
  file.read(head.data(), head.size());
  const auto got = static_cast<std::size_t>(file.gcount());
  const std::string_view bytes(head.data(), got);
  if (mime == "video/webm") {
    if (got < 4 || bytes.substr(0, 4) != std::string_view("\x1A\x45\xDF\xA3", 4)) return std::nullopt;
    return mime;
  }
  if (got < 8) return std::nullopt;
  const std::string_view box = bytes.substr(4, 4);
  if (box != "ftyp" && box != "moov" && box != "mdat" && box != "free" && box != "wide") return std::nullopt;
  return mime;
}

std::vector<std::filesystem::path> collect_video_paths(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::filesystem::path> out;
  for (const auto& path : paths) {
    if (video_mime_for_path(path)) out.push_back(path);
  }
  return out;
}

std::optional<std::string> display_file_name(const std::filesystem::path& path) {
  const auto name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return lossy_utf8(name.string());
}

std::vector<std::string> collect_file_names(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> out;
  for (const auto& path : paths) {
    if (auto name = display_file_name(path)) out.push_back(std::move(*name));
  }
  return out;
}

}  // namespace tarnix::desktop
