/*
 * Holds plain checks on notes and bytes, conversions to text, and one coroutine that waits for a
 * dialog's answer; none of them keeps state between calls.
 */
#include "desktop/self_test/support_ops.hpp"

#include <algorithm>

#include "core/json/writer.hpp"
#include "desktop/self_test/sample_clip.hpp"

namespace tarnix::desktop {

bool check_pull_fixture_titles(const Note* note) {
  // A null note, a missing history and an empty one all fail here, which also keeps the front()
  // below defined.
  if (note == nullptr || !note->history || note->history->empty()) return false;
  if (note->history->front().title != "Second title") return false;
  return std::none_of(note->history->begin(), note->history->end(),
                      [](const NoteVersion& entry) { return entry.title == "Third title"; });
}

// The pointer refers into the given vector and is valid only while that vector lives unchanged;
// null means no match.
const Note* find_prototype_note(const std::vector<Note>& notes) {
  for (const Note& note : notes) {
    if (note.title == "Prototype title" && note.body.find("Searchable body") != std::string::npos)
      return &note;
  }
  return nullptr;
}

bool any_title_is_delete_me(std::span<const std::string> titles) {
  return std::any_of(titles.begin(), titles.end(),
                     [](const std::string& title) { return title == "! Delete me"; });
}

bool find_plaintext_probe(std::span<const std::uint8_t> bytes) {
  const auto probe = sample_clip_plaintext_probe();
  // search returns the end when the 16 bytes do not occur as one run, so empty or shorter input
  // gives false.
  return std::search(bytes.begin(), bytes.end(), probe.begin(), probe.end()) != bytes.end();
}

std::string notes_to_json_text(const std::vector<Note>& notes) {
  std::string out;
  out.reserve(128);
  out.push_back('[');
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (i > 0) out.push_back(',');
    write_note_json(notes[i], out);
  }
  out.push_back(']');
  return out;
}

std::string json_string_literal(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

std::expected<void, std::string> map_platform_error_text(const platform::PlatformStatus& status) {
  if (!status) return std::unexpected(platform::display_platform_error(status.error()));
  return {};
}

boost::asio::awaitable<DialogResponse> request_disconnect_confirmation(std::shared_ptr<DialogPort> dialogs) {
  ConfirmDisconnectSyncDialog request;
  request.is_macos = false;
  DialogResponse response = co_await dialogs->request_dialog(DialogRequest(std::move(request)));
  // The port is held until the answer is there and released before the response is handed back.
  dialogs.reset();
  co_return response;
}

}  // namespace tarnix::desktop
