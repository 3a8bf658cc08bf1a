// The strict reader on arbitrary bytes: it never crashes, the raw and value
// paths agree on acceptance and content, written text reads back the same,
// and a note read from parsed text reads the same from an in-memory value.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/reader.hpp"
#include "core/json/record_reader.hpp"
#include "core/json/writer.hpp"
#include "core/records/note.hpp"

using namespace tarnix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto raw = json::parse_raw(text);
  auto value = json::parse_value(text);
  if (bool(raw) != bool(value)) std::abort();
  if (!raw) {
    if (raw.error().message != value.error().message) std::abort();
    return 0;
  }
  const json::Value from_raw = raw->root().to_value();
  if (!(from_raw == *value)) std::abort();

  for (bool escape_slash : {false, true}) {
    std::string written;
    json::write_canonical_json(*value, escape_slash, written);
    auto again = json::parse_value(written);
    if (!again || !(*again == *value)) std::abort();
  }

  auto note = read_note(raw->root());
  auto note_from_value = json::read_value<Note>(*value, &read_note);
  if (note) {
    // No repeated known member was seen, so the in-memory path sees the same note.
    if (!note_from_value || !(*note_from_value == *note)) std::abort();
    std::string written;
    write_note_json(*note, written);
    auto back = read_note_json(written);
    if (!back || !(*back == *note)) std::abort();
    (void)debug_note(*note);
  }
  return 0;
}
