/*
 * Converts the preferences record from and to JSON. parse_desktop_prefs_json reports why a
 * document does not read, while show_video_previews_from_prefs builds on it and turns a failure
 * into false.
 */
#include "desktop/page_protocol/desktop_prefs.hpp"

#include <array>

#include "core/json/record_reader.hpp"
#include "core/json/writer.hpp"

namespace tarnix::desktop {
namespace {

// The member name here must stay equal to the one in write_desktop_prefs_json, or a saved flag
// would not be found on the next read.
constexpr std::array<json::Field<DesktopPrefs>, 1> kPrefsFields{{
    {"showVideoPreviews", json::Presence::defaulted,
     [](json::Node n, DesktopPrefs& p) { return json::read(n, p.show_video_previews); }},
}};

std::expected<DesktopPrefs, json::ReadError> read_prefs(json::Node node) {
  return json::read_record<DesktopPrefs>(node, "DesktopPrefs", kPrefsFields);
}

}  // namespace

std::expected<DesktopPrefs, json::ReadError> parse_desktop_prefs_json(std::span<const std::uint8_t> bytes) {
  return json::read_json<DesktopPrefs>(bytes, &read_prefs);
}

bool show_video_previews_from_prefs(std::span<const std::uint8_t> bytes) {
  auto prefs = parse_desktop_prefs_json(bytes);
  // Success is tested first, so the flag is taken only from a record that was read.
  return prefs && prefs->show_video_previews;
}

void write_desktop_prefs_json(const DesktopPrefs& prefs, std::string& out) {
  json::TextWriter(out)
      .begin_object()
      .key("showVideoPreviews")
      .boolean(prefs.show_video_previews)
      .end_object();
}

}  // namespace tarnix::desktop
