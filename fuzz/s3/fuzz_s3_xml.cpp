// The four readers of the bucket's XML answers on the same input: the listing
// page, the parts page, the error document and the element-text reader.
// None may crash; a readable listing keeps its invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/s3/s3_xml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> body(data, size);
  if (const auto page = tarnix::parse_list_objects_xml(body)) {
    for (const auto& entry : page->contents) {
      if (entry.name.empty()) std::abort();  // entries without a key are dropped
    }
    if (page->next_continuation_token && page->next_continuation_token->empty()) std::abort();
  }
  if (const auto parts = tarnix::parse_list_parts_xml(body)) {
    for (const auto& part : parts->parts) {
      if (part.part == 0) std::abort();  // parts without a usable number are dropped
    }
  }
  (void)tarnix::read_s3_error_document(body);
  (void)tarnix::read_xml_element_text(body, "UploadId");
  (void)tarnix::read_xml_element_text(body, "Code");
  return 0;
}
