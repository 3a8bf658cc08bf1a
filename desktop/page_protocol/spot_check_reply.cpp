/*
 * Writes the spot check's outcome as one JSON object.
 */
#include "desktop/page_protocol/spot_check_reply.hpp"

#include "core/json/writer.hpp"

namespace tarnix::desktop {

void encode_batch_result(const BatchResult& result, std::string& out) {
  json::TextWriter w(out);
  w.begin_object().key("ok").boolean(result.ok).key("failedIndex");
  // Tests presence, so index 0 is written as 0, not null.
  if (result.failed_index) {
    w.u64(*result.failed_index);
  } else {
    w.null();
  }
  w.end_object();
}

}  // namespace tarnix::desktop
