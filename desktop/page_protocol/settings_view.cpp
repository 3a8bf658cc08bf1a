/*
 * Writes the two settings cards as JSON objects, where an optional member keeps its key and only
 * its value changes.
 */
#include "desktop/page_protocol/settings_view.hpp"

#include "core/json/writer.hpp"

namespace tarnix::desktop {

void write_usage_notice_json(const UsageNotice& notice, std::string& out) {
  json::TextWriter w(out);
  w.begin_object();
  w.key("title").string(notice.title);
  w.key("breakdown").string(notice.breakdown);
  w.key("warning").string(notice.warning);
  w.key("fraction");
  // Tests presence, not size: a fraction of 0.0 is written as a number. The key is already out, so
  // each branch must write exactly one value.
  if (notice.fraction) {
    w.f64(*notice.fraction);
  } else {
    w.null();
  }
  w.key("severity").string(notice.severity);
  w.end_object();
}

void write_instant_sync_view_json(const InstantSyncView& view, std::string& out) {
  json::TextWriter w(out);
  w.begin_object();
  w.key("enabled").boolean(view.enabled);
  w.key("customUrl").string(view.custom_url);
  w.key("defaultUrl").string(view.default_url);
  w.key("invalidUrl");
  // An empty string that is present is written as "", distinct from null.
  if (view.invalid_url) {
    w.string(*view.invalid_url);
  } else {
    w.null();
  }
  w.key("statusText").string(view.status_text);
  w.end_object();
}

}  // namespace tarnix::desktop
