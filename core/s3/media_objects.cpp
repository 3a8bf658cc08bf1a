// The MediaObjectStore role of the bucket client.
#include "core/s3/media_objects.hpp"

#include <limits>
#include <set>

#include "core/s3/key_layout.hpp"
#include "core/s3/s3_client.hpp"
#include "core/s3/s3_executor.hpp"
#include "core/s3/s3_settings.hpp"
#include "core/s3/s3_xml.hpp"
#include "core/util/markup_escape.hpp"

namespace tarnix {
namespace {

// Every answer but a range read's is short or a listing page.
std::expected<S3Response, CoreError> send(const S3Client& client, std::string_view method, const MediaId& id,
                                          const S3Query& query = {}, S3HeaderMap headers = {},
                                          std::span<const std::uint8_t> body = {},
                                          S3AnswerLimit answer = kS3ShortAnswer) {
  // The key comes from the media id; upload ids and part numbers travel in the query. The short
  // answer limit is the default, so an operation that expects more must pass its own.
  return execute_signed_s3_request(client, method, media_object_key(client, id), query, std::move(headers),
                                   body, answer);
}

S3HeaderMap media_octet_stream(bool create_only) {
  S3HeaderMap headers{{"Content-Type", "application/octet-stream"}};
  // With this header the bucket writes only when the key is free and answers 412 when an object is
  // there.
  if (create_only) headers.emplace("If-None-Match", "*");
  return headers;
}

}  // namespace

// Parts are written in the order given, without sorting. S3 expects ascending part numbers, so the
// caller has to supply them that way. ETags arrive with their quotes and go through the escaper
// before they enter the XML.
std::string complete_multipart_body(std::span<const UploadedPart> parts) {
  std::string body = "<CompleteMultipartUpload>";
  for (const UploadedPart& part : parts) {
    body += "<Part><PartNumber>" + std::to_string(part.part) + "</PartNumber><ETag>" +
            escape_html_attribute(part.etag) + "</ETag></Part>";
  }
  body += "</CompleteMultipartUpload>";
  return body;
}

std::expected<std::optional<std::uint64_t>, CoreError> S3Client::head_media_object(const MediaId& id) const {
  auto response = send(*this, "HEAD", id);
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status == 200) {
    const auto length = find_response_header(response->headers, "Content-Length");
    // A 200 without this header gives the same result as a 404, so none doesn't prove that the
    // object is missing.
    if (!length) return std::optional<std::uint64_t>{};
    return parse_s3_unsigned_decimal(trim_s3_text(*length));
  }
  if (response->status == 404) return std::optional<std::uint64_t>{};
  return std::unexpected(map_s3_error_response(*response));
}

std::expected<std::vector<std::uint8_t>, CoreError> S3Client::get_media_range(const MediaId& id,
                                                                              std::uint64_t first,
                                                                              std::uint64_t length) const {
  // Needed before the arithmetic below: `length - 1` would wrap for 0, and a byte range can't
  // express an empty read.
  if (length == 0) return std::vector<std::uint8_t>{};
  // The Range header names its last byte inclusively: first 100 and length 50 give 149. The
  // comparison is arranged so that it can't overflow itself; a range past the 64-bit limit ends at
  // the largest value.
  const std::uint64_t last = first > std::numeric_limits<std::uint64_t>::max() - (length - 1)
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : first + (length - 1);
  // No answer holds more than the range: a 206 answer longer than asked is
  // refused as too large as the bytes arrive. A bucket that ignores the range
  // answers 200 with the whole object; that answer is read through the
  // range's window (the bytes before it passed over, the transfer ended
  // after it), so such a bucket costs a download up to the range per read,
  // never an object held.
  auto response =
      send(*this, "GET", id, {}, {{"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last)}},
           {}, s3_range_answer(first, length));
  if (!response) return std::unexpected(std::move(response.error()));
  switch (response->status) {
    case 206:
      return std::move(response->body);
    case 200:
      // An object that ends before the range does is not the one asked for.
      if (response->body.size() < length)
        return std::unexpected(CoreError(CoreErrorKind::SyncInvalidRevision));
      return std::move(response->body);
    // A missing object is an error here, unlike in head_media_object, since there are no bytes to
    // give. A 416 means that the object is there but ends before the range starts.
    case 404:
      return std::unexpected(CoreError(CoreErrorKind::SyncUnavailable));
    case 416:
      return std::unexpected(CoreError(CoreErrorKind::SyncInvalidRevision));
    default:
      return std::unexpected(map_s3_error_response(*response));
  }
}

// Treats an object already there as success, so repeating a put after a lost answer also succeeds.
// A bucket that answers 501 to the conditional write gets a lookup and then, if no size came back,
// a write without the condition.
std::expected<void, CoreError> S3Client::put_media_object(const MediaId& id,
                                                          std::span<const std::uint8_t> bytes) const {
  auto first = send(*this, "PUT", id, {}, media_octet_stream(true), bytes);
  if (!first) return std::unexpected(std::move(first.error()));
  const std::uint16_t status = first->status;
  if (status == 200 || status == 201 || status == 412) return {};
  if (status != 501) return std::unexpected(map_s3_error_response(*first));
  auto present = head_media_object(id);
  if (!present) return std::unexpected(std::move(present.error()));
  // `present` is an expected around an optional: the error was dealt with above, and this tests
  // whether a size came back. A size of 0 counts as present.
  if (*present) return {};
  auto second = send(*this, "PUT", id, {}, media_octet_stream(false), bytes);
  if (!second) return std::unexpected(std::move(second.error()));
  if (second->status == 200 || second->status == 201) return {};
  return std::unexpected(map_s3_error_response(*second));
}

std::expected<std::string, CoreError> S3Client::create_media_upload(const MediaId& id) const {
  auto response = send(*this, "POST", id, {{"uploads", ""}}, {{"Content-Type", "application/octet-stream"}});
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status != 200) return std::unexpected(map_s3_error_response(*response));
  auto upload_id = read_xml_element_text(response->body, "UploadId");
  // The part, list, complete and abort requests name the upload by this id, so an answer without
  // one is an error even with status 200.
  if (!upload_id || upload_id->empty()) return std::unexpected(CoreError(CoreErrorKind::S3InvalidXml));
  return std::move(*upload_id);
}

std::expected<std::string, CoreError> S3Client::upload_media_part(const MediaId& id,
                                                                  std::string_view upload_id,
                                                                  std::uint32_t part_number,
                                                                  std::span<const std::uint8_t> bytes) const {
  auto response =
      send(*this, "PUT", id,
           {{"partNumber", std::to_string(part_number)}, {"uploadId", std::string(upload_id)}}, {}, bytes);
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status != 200) return std::unexpected(map_s3_error_response(*response));
  auto etag = find_response_header(response->headers, "ETag");
  // The completion body has to repeat the ETag of each part, so a part without one could not be
  // completed.
  if (!etag) return std::unexpected(CoreError(CoreErrorKind::S3InvalidXml));
  return std::move(*etag);
}

std::expected<std::optional<std::vector<UploadedPart>>, CoreError> S3Client::list_media_upload_parts(
    const MediaId& id, std::string_view upload_id) const {
  return list_media_upload_parts_paged(*this, id, upload_id, kMaxListPartsPages);
}

// Collects the parts page by page. Unlike list_vault_objects, which fails at its limits, this
// returns what it has as a success, so a caller can't take the list as complete. A 404 on a later
// page gives none and drops the parts already gathered.
std::expected<std::optional<std::vector<UploadedPart>>, CoreError> list_media_upload_parts_paged(
    const S3Client& client, const MediaId& id, std::string_view upload_id, std::size_t max_pages) {
  std::vector<UploadedPart> parts;
  std::optional<std::string> marker;
  std::set<std::string> sent_markers;
  // Counts the request being made, so the first is sent whatever `max_pages` is. With 2, the check
  // at the end stops after the second page.
  for (std::size_t pages = 1;; ++pages) {
    S3Query query = {{"uploadId", std::string(upload_id)}};
    if (marker) query.emplace_back("part-number-marker", *marker);
    auto response = send(client, "GET", id, query, {}, {}, kS3ListPage);
    if (!response) return std::unexpected(std::move(response.error()));
    if (response->status == 404) return std::optional<std::vector<UploadedPart>>{};
    if (response->status != 200) return std::unexpected(map_s3_error_response(*response));
    auto page = parse_list_parts_xml(response->body);
    if (!page) return std::unexpected(std::move(page.error()));
    parts.insert(parts.end(), std::make_move_iterator(page->parts.begin()),
                 std::make_move_iterator(page->parts.end()));
    if (!page->is_truncated || !page->next_part_number_marker) return parts;
    // Checked after a whole page is added, so the result can exceed kMaxListedParts by up to a
    // page.
    if (parts.size() > kMaxListedParts) return parts;
    // A bucket that pages without end, or hands out a marker again, gets no
    // further request: what was collected is returned, as at the part cap.
    marker = std::move(page->next_part_number_marker);
    if (pages >= max_pages || !sent_markers.insert(*marker).second) return parts;
  }
}

std::expected<void, CoreError> S3Client::complete_media_upload(const MediaId& id, std::string_view upload_id,
                                                               std::span<const UploadedPart> parts) const {
  // `body` only views `text`, so the string must outlive both requests.
  const std::string text = complete_multipart_body(parts);
  const std::span<const std::uint8_t> body(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const S3Query query = {{"uploadId", std::string(upload_id)}};
  auto response =
      send(*this, "POST", id, query, {{"If-None-Match", "*"}, {"Content-Type", "application/xml"}}, body);
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status == 200) {
    // S3 can report a failed completion with status 200 and an error document, so the status isn't
    // enough: a `Code` element in the body means failure.
    if (!read_xml_element_text(response->body, "Code")) return {};
    return std::unexpected(map_s3_error_response(*response));
  }
  // The abort's result doesn't change the outcome: even if it fails, the completion counts as
  // done.
  if (response->status == 412) {
    (void)abort_media_upload(id, upload_id);  // the object there wins; this upload is dropped
    return {};
  }
  // Only 501 leads to a second try, with the same parts but without If-None-Match. Its 200 answer
  // is tested for an embedded error as well.
  if (response->status != 501) return std::unexpected(map_s3_error_response(*response));
  auto second = send(*this, "POST", id, query, {{"Content-Type", "application/xml"}}, body);
  if (!second) return std::unexpected(std::move(second.error()));
  if (second->status == 200 && !read_xml_element_text(second->body, "Code")) return {};
  return std::unexpected(map_s3_error_response(*second));
}

std::expected<void, CoreError> S3Client::abort_media_upload(const MediaId& id,
                                                            std::string_view upload_id) const {
  auto response = send(*this, "DELETE", id, {{"uploadId", std::string(upload_id)}});
  if (!response) return std::unexpected(std::move(response.error()));
  // S3 answers 204 to an abort; accepting 404 lets a repeated abort succeed too.
  if (response->status == 200 || response->status == 204 || response->status == 404) return {};
  return std::unexpected(map_s3_error_response(*response));
}

}  // namespace tarnix
