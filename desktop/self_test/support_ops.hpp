#pragma once
// Small operations the smoke test's scenario steps share: finding the notes
// the editor script leaves behind, the clip probe search, writing native
// values into page scripts, error texts, and the modal-dialog request.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/records/note.hpp"
#include "desktop/controller/dialog_port.hpp"
#include "platform/base/errors.hpp"

namespace tarnix::desktop {

// The edited fixture note keeps its history: the newest entry "Second title",
// none "Third title".
bool check_pull_fixture_titles(const Note* note);
// The first note titled "Prototype title" whose body holds "Searchable body".
const Note* find_prototype_note(const std::vector<Note>& notes);
bool any_title_is_delete_me(std::span<const std::string> titles);
// Whether the bytes hold the sample clip's 16-byte plaintext probe anywhere.
bool find_plaintext_probe(std::span<const std::uint8_t> bytes);

// The notes as a compact JSON array in their JSON form.
std::string notes_to_json_text(const std::vector<Note>& notes);
// The text as one JSON string literal.
std::string json_string_literal(std::string_view text);

template <class T>
std::expected<T, std::string> map_encrypted_video_missing(std::expected<T, std::error_code> value) {
  if (!value) return std::unexpected("Encrypted video missing: " + value.error().message());
  return std::move(*value);
}
template <class T>
std::expected<T, std::string> map_io_error_text(std::expected<T, std::error_code> value) {
  if (!value) return std::unexpected(value.error().message());
  return std::move(*value);
}
std::expected<void, std::string> map_platform_error_text(const platform::PlatformStatus& status);

// Asks the main window for the "confirmDisconnectSync" dialog and yields the answer.
boost::asio::awaitable<DialogResponse> request_disconnect_confirmation(std::shared_ptr<DialogPort> dialogs);

}  // namespace tarnix::desktop
