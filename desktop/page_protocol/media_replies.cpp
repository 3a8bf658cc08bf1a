/*
 * Turns media states, items and pick results into JSON replies. The text functions write into a
 * string the caller passes, which lets write_list build an array by running the one-item writer
 * again and again on the same string. Optional parts are left out of an object when they are not
 * set, while a missing staged media becomes null as a whole.
 */
#include "desktop/page_protocol/media_replies.hpp"

#include <array>

#include "core/json/writer.hpp"

namespace tarnix::desktop {
namespace {

// Indexed by the number of the MediaAvailability value, so the order here must follow that enum.
constexpr std::array<std::string_view, 5> kStateTexts = {"uploading", "local", "remote", "waiting",
                                                         "unavailable"};

// The comma goes before each item but the first, so an empty list gives [] and three items give
// [a,b,c]. write_one must append to out and leave what is there.
template <class T, class WriteOne>
void write_list(std::span<const T> items, std::string& out, WriteOne write_one) {
  out.push_back('[');
  bool first = true;
  for (const T& item : items) {
    if (!first) out.push_back(',');
    first = false;
    write_one(item, out);
  }
  out.push_back(']');
}

}  // namespace

std::string_view media_state_text(MediaAvailability state) {
  // A value past the last text makes at() throw std::out_of_range instead of reading beyond the
  // array.
  return kStateTexts.at(static_cast<std::size_t>(state));
}

void media_status_to_text(const MediaStatus& status, std::string& out) {
  json::TextWriter w(out);
  w.begin_object().key("id").string(status.id).key("state").string(media_state_text(status.state));
  if (status.progress) w.key("progress").f64(*status.progress);  // NaN/infinity come out as null
  w.end_object();
}

void encode_media_status_list(std::span<const MediaStatus> statuses, std::string& out) {
  write_list(statuses, out, &media_status_to_text);
}

void media_item_to_text(const MediaItem& item, std::string& out) {
  json::TextWriter(out)
      .begin_object()
      .key("id")
      .string(item.id)
      .key("name")
      .string(item.name)
      .key("mime")
      .string(item.mime)
      .key("size")
      .u64(item.size)
      .end_object();
}

void encode_media_item_list(std::span<const MediaItem> items, std::string& out) {
  write_list(items, out, &media_item_to_text);
}

// Carries the same four members as media_item_to_text; a member added to one belongs in the other
// too.
json::Value media_item_to_value(const MediaItem& item) {
  json::Value out;
  out.set("id", item.id);
  out.set("name", item.name);
  out.set("mime", item.mime);
  out.set("size", json::Value::from_u64(item.size));
  return out;
}

void staged_media_to_text(const std::optional<StagedMedia>& staged, std::string& out) {
  json::TextWriter w(out);
  if (!staged) {
    w.null();
    return;
  }
  w.begin_object().key("token").u64(staged->token).key("names").begin_array();
  for (const std::string& name : staged->names) w.string(name);
  w.end_array().end_object();
}

void encode_media_pick_result(const MediaPickResult& result, std::string& out) {
  json::TextWriter w(out);
  w.begin_object();
  if (const auto* video = std::get_if<MediaPickVideo>(&result)) {
    // "kind" tells the reader which members follow: a video has a size but no mime, a file has a
    // mime but no size.
    w.key("kind").string("video").key("token").u64(video->token).key("name").string(video->name);
    w.key("size").u64(video->size);
  } else if (const auto* file = std::get_if<MediaPickFile>(&result)) {
    w.key("kind").string("file").key("token").u64(file->token).key("name").string(file->name);
    w.key("mime").string(file->mime);
    // An empty copy is left out, so the reader sees no "copy" member rather than an empty text.
    if (!file->copy.empty()) w.key("copy").string(file->copy);
  } else {
    w.key("kind").string("none");
  }
  w.end_object();
}

}  // namespace tarnix::desktop
