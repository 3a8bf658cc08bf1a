// The bucket client against a scripted HTTP peer: every status branch the
// S3 test server cannot produce, and what goes over the wire.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <set>

#include "core/s3/key_layout.hpp"
#include "core/s3/media_objects.hpp"
#include "core/s3/s3_executor.hpp"
#include "tests/integration/s3/s3_fixture.hpp"
#include "tests/support/scripted_http_peer.hpp"

namespace tarnix {
namespace {

using namespace testing_support;
using Mode = ScriptedAnswer::Mode;

// Sets only status, body and headers. The other fields, such as head_length, filler_length,
// chunked and mode, keep their defaults; a test that needs one sets it on the returned value
// before pushing it.
ScriptedAnswer answer(unsigned status, std::string body = {},
                      std::vector<std::pair<std::string, std::string>> headers = {}) {
  ScriptedAnswer a;
  a.status = status;
  a.body = std::move(body);
  a.headers = std::move(headers);
  return a;
}

// A well-formed change name: 64 lower-case hexadecimal digits and the extension. The client
// refuses a misspelt name before it sends anything, so a queued answer would then be left for the
// next call.
const std::string kChange = std::string(64, 'a') + ".tarnixchange";
const MediaId kMedia = *parse_media_id("00112233445566778899aabbccddeeff");

// A test queues answers with push, or sets a fallback when the number of requests is open, calls
// the client and then reads back what the peer recorded. Answers are used in order, one a request,
// so a request too many or too few shifts the answers of the steps after it. The order of the
// members matters: client_on reads peer_.base_url() during construction, so peer_ comes first, and
// it is destroyed last, after the client and the transport.
class ScriptedPeerTest : public ::testing::Test {
 protected:
  ScriptedPeerTest() : transport_(make_transport({})), client_(client_on(transport_)) {}

  static std::shared_ptr<platform::HttpS3Transport> make_transport(platform::HttpAgentOptions options) {
    return std::make_shared<platform::HttpS3Transport>(std::move(options));
  }
  std::shared_ptr<S3Client> client_on(std::shared_ptr<S3Transport> transport) {
    return make_client(local_settings(peer_.base_url(), "bkt", "AKID"), "secret/key", std::move(transport));
  }
  // Path-style puts the bucket first, and the settings carry no prefix, so the path is
  // /bkt/tarnix-v1/ followed by the vault id in lower case.
  std::string root() const { return "/bkt/tarnix-v1/" + test_vault_id().to_lower() + "/"; }
  std::string media_path() const { return root() + "media/" + media_object_name(kMedia); }

  // Runs after each test: the body of each request still recorded must match the payload hash sent
  // with it. clear_requests drops earlier records, so after a clear only the later requests are
  // checked here.
  void TearDown() override {
    for (const RecordedRequest& request : peer_.requests())
      EXPECT_TRUE(request.payload_hash_matches) << request.method << " " << request.target;
  }

  ScriptedHttpPeer peer_;
  std::shared_ptr<platform::HttpS3Transport> transport_;
  std::shared_ptr<S3Client> client_;
};

// Each row gives the answers in order and the outcome. 200 and 201 both mean stored; 412 means the
// name was taken, which is a success with created false. 501 is a peer that does not support the
// condition: the client asks with HEAD, then puts without the condition on 404, or reports the
// object already there with its ETag on 200. A HEAD answered with 403 ends the put as a failure.
TEST_F(ScriptedPeerTest, CreateOnlySyncPut) {
  struct Row {
    std::vector<ScriptedAnswer> answers;
    bool ok;
    bool created;
    std::optional<std::string> etag;
    std::size_t requests;
  };
  const std::vector<Row> rows = {
      {{answer(201, "", {{"ETag", "\"e1\""}})}, true, true, "\"e1\"", 1},
      {{answer(200)}, true, true, std::nullopt, 1},
      {{answer(412)}, true, false, std::nullopt, 1},
      {{answer(501), answer(404), answer(200, "", {{"ETag", "\"e2\""}})}, true, true, "\"e2\"", 3},
      {{answer(501), answer(200, "", {{"ETag", "\"old\""}})}, true, false, "\"old\"", 2},
      {{answer(501), answer(403)}, false, false, std::nullopt, 2},
  };
  for (const Row& row : rows) {
    peer_.clear_requests();
    // In each row the expected number of requests equals the number of answers queued, so the size
    // check below shows that none is left over for the next row.
    for (const auto& a : row.answers) peer_.push(a);
    const auto stored = client_->put_sync_object(kChange, bytes_of("sealed bytes"));
    ASSERT_EQ(stored.has_value(), row.ok);
    if (row.ok) {
      EXPECT_EQ(stored->created, row.created);
      EXPECT_EQ(stored->etag, row.etag);
    } else {
      EXPECT_EQ(core_error_text(stored.error()),
                "Access denied by S3 / R2 (HTTP 403). Check your access keys and bucket permissions.");
    }
    const auto requests = peer_.requests();
    ASSERT_EQ(requests.size(), row.requests);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].target, root() + "changes/" + kChange);
    EXPECT_EQ(requests[0].header("If-None-Match"), "*");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(requests[0].body, "sealed bytes");
    if (row.requests >= 2) {
      EXPECT_EQ(requests[1].method, "HEAD");
    }
    // A third request happens only when the HEAD found nothing. The condition must be gone from
    // it, or a peer that answers 501 to the condition would refuse it again.
    if (row.requests == 3) {
      EXPECT_EQ(requests[2].method, "PUT");
      EXPECT_EQ(requests[2].header_count("If-None-Match"), 0u);
    }
  }
}

// The same sequence as for sync objects, but the result tells only success from failure. A 412 and
// a HEAD that finds the object both pass without a second put. The failing rows show that a 500 to
// the unconditional put is final and that a plain 400 does not start the HEAD step.
TEST_F(ScriptedPeerTest, CreateOnlyMediaPut) {
  struct Row {
    std::vector<ScriptedAnswer> answers;
    bool ok;
    std::size_t requests;
  };
  // head_length is the size a HEAD answer announces; 5 is the length of "media", so the object
  // found has the size of the one being stored.
  ScriptedAnswer present = answer(200);
  present.head_length = 5;
  const std::vector<Row> rows = {
      {{answer(201)}, true, 1},
      {{answer(412)}, true, 1},
      {{answer(501), present}, true, 2},
      {{answer(501), answer(404), answer(201)}, true, 3},
      {{answer(501), answer(404), answer(500)}, false, 3},
      {{answer(400)}, false, 1},
  };
  for (const Row& row : rows) {
    peer_.clear_requests();
    for (const auto& a : row.answers) peer_.push(a);
    EXPECT_EQ(client_->put_media_object(kMedia, bytes_of("media")).has_value(), row.ok);
    const auto requests = peer_.requests();
    ASSERT_EQ(requests.size(), row.requests);
    EXPECT_EQ(requests[0].target, media_path());
    EXPECT_EQ(requests[0].header("If-None-Match"), "*");
    if (row.requests == 3) {
      EXPECT_EQ(requests[2].header_count("If-None-Match"), 0u);
    }
  }
}

TEST_F(ScriptedPeerTest, MultipartCreateAndParts) {
  // This answer has a namespace prefix on its elements and blanks around the id; the client must
  // match the names without the prefix and trim, giving up/1+2. The empty id in the next answer is
  // an error, since no later part could name its upload.
  peer_.push(answer(200,
                    "<?xml version=\"1.0\"?><s3:InitiateMultipartUploadResult xmlns:s3=\"urn:x\">"
                    "<s3:UploadId> up/1+2 </s3:UploadId></s3:InitiateMultipartUploadResult>"));
  const auto upload = client_->create_media_upload(kMedia);
  ASSERT_TRUE(upload);
  EXPECT_EQ(*upload, "up/1+2");
  peer_.push(
      answer(200, "<InitiateMultipartUploadResult><UploadId></UploadId></InitiateMultipartUploadResult>"));
  EXPECT_EQ(client_->create_media_upload(kMedia).error().kind, CoreErrorKind::S3InvalidXml);

  // A part succeeds with status 200 and an ETag, which completing the upload needs later. A 200
  // without the header is reported as S3InvalidXml although no XML is involved, and a 201 fails
  // even with an ETag.
  peer_.push(answer(200, "", {{"ETag", "\"p7\""}}));
  EXPECT_EQ(client_->upload_media_part(kMedia, "up/1+2", 7, bytes_of("part")).value(), "\"p7\"");
  peer_.push(answer(200));
  EXPECT_EQ(client_->upload_media_part(kMedia, "u", 1, bytes_of("x")).error().kind,
            CoreErrorKind::S3InvalidXml);
  peer_.push(answer(201, "", {{"ETag", "\"p\""}}));
  EXPECT_EQ(client_->upload_media_part(kMedia, "u", 1, bytes_of("x")).error().kind,
            CoreErrorKind::S3HttpFailure);

  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, media_path() + "?uploads=");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/octet-stream");
  // Index 2 is the first part upload, after the two creates. The slash and the plus of the upload
  // id are percent-encoded, because a bare plus in a query can be read as a blank.
  EXPECT_EQ(requests[2].target, media_path() + "?partNumber=7&uploadId=up%2F1%2B2");
}

// An empty marker leaves the element out altogether; the paging test uses that for a page that
// says it is truncated but offers no way on.
std::string parts_page(std::initializer_list<std::string> parts, std::string truncated = "false",
                       std::string marker = "") {
  std::string xml = "<ListPartsResult><IsTruncated>" + truncated + "</IsTruncated>";
  if (!marker.empty()) xml += "<NextPartNumberMarker>" + marker + "</NextPartNumberMarker>";
  for (const auto& part : parts) xml += part;
  return xml + "</ListPartsResult>";
}

// Number and size are text, not integers, which lets a test pass forms such as "+6" or " 10 ".
std::string part(std::string number, std::string etag = "\"e\"", std::string size = "5") {
  return "<Part><PartNumber>" + number + "</PartNumber><ETag>" + etag + "</ETag><Size>" + size +
         "</Size></Part>";
}

TEST_F(ScriptedPeerTest, ListPartsPaging) {
  // Three entries arrive and one survives: part 1, with its size trimmed to 10. Part number 0 is
  // dropped, as S3 numbers parts from 1, and an entry without a number is skipped without failing
  // the page. TRUE is read without regard to case, so marker 5 is followed. On the second page +6
  // reads as 6 and the escaped quotes around b are resolved.
  peer_.push(answer(
      200, parts_page({part("1", "\"a\"", " 10 "), part("0"), "<Part><ETag>x</ETag></Part>"}, "TRUE", "5")));
  peer_.push(
      answer(200, parts_page({part("+6", "&quot;b&quot;")}, "true")));  // truncated, no marker: the end
  const auto parts = client_->list_media_upload_parts(kMedia, "up 1");
  ASSERT_TRUE(parts && *parts);
  ASSERT_EQ((*parts)->size(), 2u);
  EXPECT_EQ((**parts)[0], (UploadedPart{1, "\"a\"", 10}));
  EXPECT_EQ((**parts)[1], (UploadedPart{6, "\"b\"", 5}));
  auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, media_path() + "?uploadId=up%201");
  // The query names are sent in sorted order, which puts the marker before uploadId, and the blank
  // is encoded as %20, not as a plus.
  EXPECT_EQ(requests[1].target, media_path() + "?part-number-marker=5&uploadId=up%201");

  peer_.push(answer(200, parts_page({part("1")}, "true", "1")));
  // A 404 on a later page empties the whole result: the call succeeds but holds no list, and part
  // 1 from the page before is dropped. Callers must tell this from an empty list, which is what an
  // upload without parts gives.
  peer_.push(answer(404));
  const auto gone = client_->list_media_upload_parts(kMedia, "u");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);

  peer_.push(answer(200, "<ListPartsResult><Part></ListPartsResult>"));
  EXPECT_EQ(client_->list_media_upload_parts(kMedia, "u").error().kind, CoreErrorKind::S3InvalidXml);
  peer_.push(answer(403));
  EXPECT_EQ(client_->list_media_upload_parts(kMedia, "u").error().kind, CoreErrorKind::S3Unauthorized);
}

TEST_F(ScriptedPeerTest, ListPartsStops) {
  // Past 10,000 parts the listing stops and returns everything it holds.
  auto many = [](int from, int count, bool truncated) {
    // The marker is the last part number on the page: starting at 1 with 5,001 parts it is 5001,
    // and the next page starts at 5002.
    std::string xml = std::string("<ListPartsResult><IsTruncated>") + (truncated ? "true" : "false") +
                      "</IsTruncated><NextPartNumberMarker>" + std::to_string(from + count - 1) +
                      "</NextPartNumberMarker>";
    for (int i = from; i < from + count; ++i) xml += part(std::to_string(i));
    return xml + "</ListPartsResult>";
  };
  // After 5,001 parts the listing goes on; after 10,001 it stops, although that page still says
  // truncated. The result is not cut back to 10,000.
  peer_.push(answer(200, many(1, 5001, true)));
  peer_.push(answer(200, many(5002, 5000, true)));
  auto parts = client_->list_media_upload_parts(kMedia, "u");
  ASSERT_TRUE(parts && *parts);
  EXPECT_EQ((*parts)->size(), 10'001u);
  EXPECT_EQ(peer_.requests().size(), 2u);

  // A marker handed out again is not followed a second time.
  peer_.clear_requests();
  peer_.set_fallback(
      [](const RecordedRequest&) { return answer(200, parts_page({part("3")}, "true", "3")); });
  // The first page leads to marker 3, the second offers 3 again and ends the listing as a success.
  // Both pages are kept, so part 3 is in the list twice: duplicates are not removed.
  parts = client_->list_media_upload_parts(kMedia, "u");
  ASSERT_TRUE(parts && *parts);
  EXPECT_EQ((*parts)->size(), 2u);
  EXPECT_EQ(peer_.requests().size(), 2u);

  // Endless empty pages with ever new markers stop at the page cap.
  peer_.clear_requests();
  int counter = 0;
  peer_.set_fallback([&counter](const RecordedRequest&) {
    return answer(200, parts_page({}, "true", std::to_string(++counter)));
  });
  // The last argument is the page cap. Reaching it returns what was collected, here an empty list,
  // as a success, whereas the object listings in ListingCaps fail with SyncBudgetExceeded.
  parts = list_media_upload_parts_paged(*client_, kMedia, "u", 7);
  ASSERT_TRUE(parts && *parts);
  EXPECT_TRUE((*parts)->empty());
  EXPECT_EQ(peer_.requests().size(), 7u);
}

TEST_F(ScriptedPeerTest, CompleteAndAbort) {
  // The ETags contain an ampersand and quotes, which must be escaped in the request body to keep
  // its XML well formed.
  const std::vector<UploadedPart> parts = {{1, "a&b", 5}, {2, "\"q\"", 6}};
  peer_.push(answer(200, "<CompleteMultipartUploadResult><ETag>x</ETag></CompleteMultipartUploadResult>"));
  EXPECT_TRUE(client_->complete_media_upload(kMedia, "u", parts));
  auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, media_path() + "?uploadId=u");
  EXPECT_EQ(requests[0].header("If-None-Match"), "*");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/xml");
  EXPECT_EQ(requests[0].body,
            "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>a&amp;b</ETag></Part>"
            "<Part><PartNumber>2</PartNumber><ETag>&quot;q&quot;</ETag></Part></CompleteMultipartUpload>");

  // 200 carrying an error document is a failure with status 200.
  peer_.clear_requests();
  // S3 may send the 200 before it has finished putting the parts together and report a failure in
  // the body, so the status alone does not prove success and the document has to be looked at.
  peer_.push(answer(200, "<Error><Code>InternalError</Code><Message>try again</Message></Error>"));
  auto done = client_->complete_media_upload(kMedia, "u", parts);
  ASSERT_FALSE(done);
  EXPECT_EQ(core_error_text(done.error()), "S3 error (200): try again");

  // 412: the object there wins; this upload is aborted, whatever the abort says.
  peer_.clear_requests();
  // Uploaded parts stay stored until their upload is completed or aborted, so the DELETE is what
  // releases them. Its 500 does not spoil the result, because an object is already in place under
  // that key.
  peer_.push(answer(412));
  peer_.push(answer(500));
  EXPECT_TRUE(client_->complete_media_upload(kMedia, "u", parts));
  requests = peer_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "DELETE");
  EXPECT_EQ(requests[1].target, media_path() + "?uploadId=u");

  // 501: once more without the condition.
  peer_.clear_requests();
  peer_.push(answer(501));
  peer_.push(answer(200, "<CompleteMultipartUploadResult/>"));
  EXPECT_TRUE(client_->complete_media_upload(kMedia, "u", parts));
  requests = peer_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header_count("If-None-Match"), 0u);
  EXPECT_EQ(requests[1].body, requests[0].body);
  // The retry without the condition goes through the same check of the body, so an error document
  // with status 200 fails there too.
  peer_.push(answer(501));
  peer_.push(answer(200, "<Error><Code>Nope</Code></Error>"));
  EXPECT_FALSE(client_->complete_media_upload(kMedia, "u", parts));

  // A 404 counts as aborted, since the upload is gone either way; that makes it harmless to repeat
  // an abort. A 409 is reported as a failure.
  for (unsigned status : {200u, 204u, 404u}) {
    peer_.push(answer(status));
    EXPECT_TRUE(client_->abort_media_upload(kMedia, "u")) << status;
  }
  peer_.push(answer(409));
  EXPECT_FALSE(client_->abort_media_upload(kMedia, "u"));
}

TEST_F(ScriptedPeerTest, MediaHeadAndRanges) {
  ScriptedAnswer head = answer(200);
  head.head_length = 1'048'576;
  peer_.push(head);
  EXPECT_EQ(client_->head_media_object(kMedia).value(), std::optional<std::uint64_t>(1'048'576));
  peer_.push(answer(404));
  EXPECT_EQ(client_->head_media_object(kMedia).value(), std::nullopt);
  peer_.push(answer(500));
  EXPECT_FALSE(client_->head_media_object(kMedia));

  peer_.clear_requests();
  // A length of 0 is answered without a request, because a Range header names its last byte
  // inclusively and cannot express an empty range. By the same rule, first 0 and length 1 become
  // bytes=0-0 below.
  EXPECT_TRUE(client_->get_media_range(kMedia, 5, 0).value().empty());
  EXPECT_TRUE(peer_.requests().empty());

  peer_.push(answer(206, "z"));
  EXPECT_EQ(text_of(client_->get_media_range(kMedia, 0, 1).value()), "z");
  EXPECT_EQ(peer_.requests().back().header("Range"), "bytes=0-0");

  std::string whole(100, 'x');
  // Byte i holds the digit i % 10, so a cut at a wrong offset shows: offset 3 with length 4 must
  // read 3456.
  for (int i = 0; i < 100; ++i) whole[i] = static_cast<char>('0' + i % 10);
  // A 200 answer is the whole object: the range is cut out of it, and an
  // object that ends before the range does is damaged.
  struct Row {
    std::uint64_t first;
    std::uint64_t length;
    std::optional<std::string> bytes;
  };
  // The object has 100 bytes. 80+20 ends exactly with it and passes; 0+120 and 90+20 run past its
  // end, and 100+1 starts just behind the last byte. Those three must fail rather than return
  // fewer bytes, so a caller that gets a result has the full length it asked for.
  const std::vector<Row> rows = {
      {0, 100, whole},        {80, 20, whole.substr(80)}, {3, 4, "3456"},
      {0, 120, std::nullopt}, {90, 20, std::nullopt},     {100, 1, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.first) + "+" + std::to_string(row.length));
    peer_.push(answer(200, whole));
    const auto got = client_->get_media_range(kMedia, row.first, row.length);
    if (row.bytes) {
      ASSERT_TRUE(got) << core_error_text(got.error());
      EXPECT_EQ(text_of(*got), *row.bytes);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, CoreErrorKind::SyncInvalidRevision);
    }
  }
  peer_.push(answer(404));
  EXPECT_EQ(client_->get_media_range(kMedia, 0, 1).error().kind, CoreErrorKind::SyncUnavailable);
  // A 416, the server's own answer to a range outside the object, gives the same kind as an object
  // that turns out too short; a missing object stays SyncUnavailable.
  peer_.push(answer(416));
  EXPECT_EQ(client_->get_media_range(kMedia, 0, 1).error().kind, CoreErrorKind::SyncInvalidRevision);
}

// A 206 answer takes at most the range's length: one with more fails as too
// large while the bytes arrive, holding no more than the range and one byte.
TEST_F(ScriptedPeerTest, RangeReadsTakeNoMoreThanTheirRange) {
  constexpr std::uint64_t kRange = 1u << 20;
  constexpr std::uint64_t kObject = 64u << 20;
  struct Row {
    const char* what;
    std::uint64_t sent;
  };
  // The range is 1 MiB. One row overshoots it by 63 MiB, the other by a single byte, the smallest
  // excess possible. The exact answer sent after each shows that a transfer cut short leaves no
  // stray bytes for the next request.
  const std::vector<Row> rows = {
      {"206 with more than the range", kObject},
      {"206 with one byte more", kRange + 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScriptedAnswer more = answer(206);
    more.filler_length = row.sent;
    peer_.push(more);
    const auto got = client_->get_media_range(kMedia, 0, kRange);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, CoreErrorKind::ObjectTooLarge);
    // The client goes on as usual afterwards.
    ScriptedAnswer exact = answer(206);
    exact.filler_length = kRange;
    peer_.push(exact);
    EXPECT_EQ(client_->get_media_range(kMedia, 0, kRange).value().size(), kRange);
  }
  // The transport stopped reading: what it took of an answer is bounded by
  // the range, not by the object.
  std::uint64_t received = 0;
  ScriptedAnswer whole = answer(200);
  whole.filler_length = kObject;
  peer_.push(whole);
  // Goes below get_media_range to reach the counter of received bytes. s3_object_answer takes a
  // plain size limit, so this 200 is refused for its length and not cut to a range; the one byte
  // allowed above kRange is what reveals the excess.
  const auto refused = execute_signed_s3_request(*client_, "GET", media_object_key(*client_, kMedia), {}, {},
                                                 {}, s3_object_answer(kRange), &received);
  ASSERT_FALSE(refused);
  EXPECT_LE(received, kRange + 1);
}

// A bucket that ignores Range answers 200 with the whole object: the read
// passes over the bytes before its range, keeps the range and ends the
// transfer there, so it neither fails nor reads the rest of the object.
TEST_F(ScriptedPeerTest, AWholeObjectAnswerIsReadThroughTheRange) {
  constexpr std::uint64_t kRange = 1u << 20;
  constexpr std::uint64_t kObject = 64u << 20;
  struct Row {
    const char* what;
    std::uint64_t first;
    bool chunked;
  };
  // Offset 0 passes over nothing, and kObject - kRange, 63 MiB, ends exactly with the object, so
  // no rest is left to cut off. 32 MiB - 12,345 is an odd number, so the range does not start on
  // the boundary of a block whose size is a power of two. The chunked row has no length announced
  // ahead.
  const std::vector<Row> rows = {
      {"the first range", 0, false},
      {"a range in the middle", kObject / 2 - 12'345, false},
      {"the last range", kObject - kRange, false},
      {"a range in the middle, chunked", kObject / 3, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    peer_.clear_requests();
    ScriptedAnswer whole = answer(200);
    whole.filler_length = kObject;
    whole.numbered_filler = true;
    whole.chunked = row.chunked;
    peer_.push(whole);
    const auto got = client_->get_media_range(kMedia, row.first, kRange);
    ASSERT_TRUE(got) << core_error_text(got.error());
    ASSERT_EQ(got->size(), kRange);
    // With numbered filler a byte's value follows from its position in the body, so byte k of the
    // result must equal body byte first + k. Differences are counted and checked once, instead of
    // reporting up to a million single failures.
    std::uint64_t wrong = 0;
    for (std::uint64_t k = 0; k < kRange; ++k)
      wrong += (*got)[k] != scripted_body_byte(row.first + k) ? 1 : 0;
    EXPECT_EQ(wrong, 0u);
    // The client goes on as usual afterwards, on a new connection where
    // the transfer was ended.
    ScriptedAnswer exact = answer(206);
    exact.filler_length = kRange;
    peer_.push(exact);
    EXPECT_EQ(client_->get_media_range(kMedia, row.first, kRange).value().size(), kRange);
  }
  // What the transport took in of a whole object for the first range is the
  // range: it ended the transfer there.
  std::uint64_t received = 0;
  ScriptedAnswer whole = answer(200);
  whole.filler_length = kObject;
  peer_.push(whole);
  // Unlike s3_object_answer above, s3_range_answer accepts a 200 longer than the range. The range
  // starts at 0, so there is nothing to pass over and the count must be exactly kRange.
  const auto first = execute_signed_s3_request(*client_, "GET", media_object_key(*client_, kMedia), {}, {},
                                               {}, s3_range_answer(0, kRange), &received);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body.size(), kRange);
  EXPECT_EQ(received, kRange);
  // An object shorter than the range's end is not the object asked for.
  ScriptedAnswer shorter = answer(200);
  shorter.filler_length = kObject;
  peer_.push(shorter);
  // The range starts 512 KiB before the end of the 64 MiB object and asks for 1 MiB, so only half
  // of it exists; that half is not returned.
  const auto past = client_->get_media_range(kMedia, kObject - kRange / 2, kRange);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().kind, CoreErrorKind::SyncInvalidRevision);
}

// Success or failure is the status of the answer, never a header line that
// happens to begin like a status line.
TEST_F(ScriptedPeerTest, TheStatusLineAloneDecidesTheAnswer) {
  const std::string sealed(100'000, 's');  // longer than an error text may be
  struct Row {
    const char* what;
    unsigned status;
    std::string fake;
  };
  // The fake line goes out as a header name with the value x, between two ordinary headers. A
  // transport that took it for a new status line would treat the 200 as another status, and as a
  // 500 it would cut the body to the error limit; the check for the full 100,000 bytes would then
  // fail.
  const std::vector<Row> rows = {
      {"a success with a failure line inside", 200, "HTTP/1.1 500 Internal"},
      {"a success with an informational line inside", 200, "HTTP/1.1 100 Continue"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    peer_.push(answer(row.status, sealed, {{"ETag", "\"e\""}, {row.fake, "x"}, {"x-amz-request-id", "r1"}}));
    const auto got = client_->get_sync_object(kChange, sealed.size());
    ASSERT_TRUE(got) << core_error_text(got.error());
    EXPECT_EQ(got->size(), sealed.size());
  }
  // A failure with a success line inside stays a failure, its text held to
  // the error limit.
  ScriptedAnswer denied = answer(404, "<Error><Code>NoSuchKey</Code></Error>", {{"HTTP/1.1 200 OK", "x"}});
  denied.filler_length = 32u << 20;
  peer_.push(denied);
  std::uint64_t received = 0;
  // This layer hands the 404 back as an answer; turning it into an error kind is left to the
  // client's own calls. The limit of 64 MiB passed in would admit the whole 32 MiB text, so a
  // count within kS3ErrorBodyLimit shows that the real status chose the limit.
  const auto missing =
      execute_signed_s3_request(*client_, "GET", "k", {}, {}, {}, s3_object_answer(64u << 20), &received);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_LE(received, kS3ErrorBodyLimit);
}

TEST_F(ScriptedPeerTest, SlowDownIsOneRequestAndAnHttpError) {
  peer_.push(
      answer(503, "<Error><Code>SlowDown</Code><Message>Please reduce your request rate.</Message></Error>"));
  const auto got = client_->get_sync_object(kChange, 100);
  ASSERT_FALSE(got);
  EXPECT_EQ(core_error_text(got.error()), "S3 error (503): Please reduce your request rate.");
  // A single request: the client does not repeat a throttled one by itself, so waiting and trying
  // again are up to its callers.
  EXPECT_EQ(peer_.requests().size(), 1u);
}

TEST_F(ScriptedPeerTest, ClockOffByTwentyMinutes) {
  // The peer compares the signed x-amz-date with its own clock, as S3 does.
  peer_.set_fallback([](const RecordedRequest& request) {
    std::tm tm{};
    const std::string date = request.header("x-amz-date");
    strptime(date.c_str(), "%Y%m%dT%H%M%SZ", &tm);
    // x-amz-date is in UTC, so the fields need timegm; mktime would read them as local time and
    // add the machine's offset from UTC, which could exceed the 15 minutes by itself.
    const auto sent = std::chrono::system_clock::from_time_t(timegm(&tm));
    const auto skew = std::chrono::abs(std::chrono::system_clock::now() - sent);
    if (skew > std::chrono::minutes(15))
      return answer(403, "<Error><Code>RequestTimeTooSkewed</Code><Message>too far</Message></Error>");
    return answer(200, "<ListBucketResult/>");
  });
  // Only the injected clock differs; settings, secret and transport are those of client_. It signs
  // 20 minutes in the past, 5 beyond the peer's limit, and the closing check with client_ shows
  // that a current date is accepted.
  auto skewed = make_client(client_->settings(), "secret/key", transport_,
                            [] { return std::chrono::system_clock::now() - std::chrono::minutes(20); });
  const auto refused = check_bucket_access(*skewed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(core_error_text(refused.error()),
            "Your device clock is out of sync with the S3 server. Check Date & Time settings.");
  EXPECT_TRUE(check_bucket_access(*client_));
}

TEST_F(ScriptedPeerTest, SyncGetAndHead) {
  peer_.push(answer(200, "12345"));
  EXPECT_EQ(text_of(client_->get_sync_object(kChange, 5).value()), "12345");
  peer_.push(answer(200, "12345"));
  // The limit is inclusive: five bytes pass with a limit of 5 above and fail with 4 here.
  EXPECT_EQ(client_->get_sync_object(kChange, 4).error().kind, CoreErrorKind::ObjectTooLarge);
  peer_.push(answer(404));
  EXPECT_EQ(client_->get_sync_object(kChange, 4).error().kind, CoreErrorKind::SyncUnavailable);
  peer_.clear_requests();
  // Names are compared by exact spelling before anything is sent, for reads and writes alike: a
  // lower-case checkpoint name and upper-case hexadecimal digits are both refused. The
  // checkpoint's name and its key differ in case: callers pass Checkpoint.tarnixvault, while the
  // key in the bucket ends in checkpoint.tarnixvault, as the target checked further down shows.
  for (const std::string& bad :
       {std::string("checkpoint.tarnixvault"), std::string(64, 'A') + ".tarnixchange"}) {
    EXPECT_EQ(client_->get_sync_object(bad, 4).error().kind, CoreErrorKind::SyncInvalidRevision);
    EXPECT_EQ(client_->put_sync_object(bad, bytes_of("x")).error().kind, CoreErrorKind::SyncInvalidRevision);
  }
  EXPECT_TRUE(peer_.requests().empty());

  peer_.push(answer(500));
  EXPECT_EQ(client_->head_checkpoint_object().error().kind, CoreErrorKind::S3HttpFailure);
  // The checkpoint scope asks for that one object instead of listing the bucket, so a 404 becomes
  // an empty list, not an error. In the next answer no head_length is set, and the entry's size
  // comes out as 0.
  peer_.push(answer(404));
  EXPECT_TRUE(client_->list_sync_objects(SyncListScope::Checkpoint).value().empty());
  ScriptedAnswer no_length = answer(200, "", {{"ETag", "\"c\""}});
  peer_.push(no_length);
  const auto listed = client_->list_sync_objects(SyncListScope::Checkpoint).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "Checkpoint.tarnixvault");
  EXPECT_EQ(listed[0].size, 0);
  EXPECT_EQ(listed[0].etag, "\"c\"");
  EXPECT_EQ(peer_.requests().back().target, root() + "checkpoint.tarnixvault");
  EXPECT_TRUE(client_->is_remote_store());
}

// The keys begin with other/, outside the vault's root, so the key filter drops them and the
// listed result stays empty; they still count toward the listing's budget. Without a token the
// page is marked as the last one.
std::string listing_page(int from, int count, std::optional<std::string> token) {
  std::string xml = "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
  xml += std::string("<IsTruncated>") + (token ? "true" : "false") + "</IsTruncated>";
  if (token) xml += "<NextContinuationToken>" + *token + "</NextContinuationToken>";
  for (int i = from; i < from + count; ++i)
    xml += "<Contents><Key>other/" + std::to_string(i) + "</Key></Contents>";
  return xml + "</ListBucketResult>";
}

TEST_F(ScriptedPeerTest, ListingCaps) {
  // 50,000 entries over 50 pages pass (dropped by the key filter or not).
  auto pages = [this](int total_pages, int last_count) {
    peer_.clear_requests();
    // The continuation token is the index of the next page. A request without one is page 0;
    // otherwise the number starts right after the 19 characters of "continuation-token=", and stoi
    // stops at the first character that is not a digit. Both counts are captured by value because
    // the fallback runs after this helper has returned.
    peer_.set_fallback([total_pages, last_count](const RecordedRequest& request) {
      const auto at = request.target.find("continuation-token=");
      const int page = at == std::string::npos ? 0 : std::stoi(request.target.substr(at + 19));
      const bool last = page + 1 == total_pages;
      return answer(200,
                    listing_page(page * 1000, last ? last_count : 1000,
                                 last ? std::nullopt : std::optional<std::string>(std::to_string(page + 1))));
    });
  };
  pages(50, 1000);
  EXPECT_TRUE(client_->list_sync_objects(SyncListScope::All).value().empty());
  EXPECT_EQ(peer_.requests().size(), 50u);
  // 50 full pages and a last one with a single entry make 50,001 entries. The call then fails as a
  // whole instead of returning the part it has read.
  pages(51, 1);
  EXPECT_EQ(client_->list_sync_objects(SyncListScope::All).error().kind, CoreErrorKind::SyncBudgetExceeded);

  // A token handed out again ends the listing as over budget.
  peer_.clear_requests();
  peer_.set_fallback([](const RecordedRequest&) { return answer(200, listing_page(0, 1, "same")); });
  // The first page hands out the token and the second hands it out again, which ends the listing
  // after two requests. A repeated part marker ends quietly, but here a shortened list would look
  // like missing objects, so it is an error.
  EXPECT_EQ(client_->list_sync_objects(SyncListScope::Changes).error().kind,
            CoreErrorKind::SyncBudgetExceeded);
  EXPECT_EQ(peer_.requests().size(), 2u);
  EXPECT_EQ(core_error_text(CoreError(CoreErrorKind::SyncBudgetExceeded)),
            "Sync reached its download and processing limit.");

  // Endless empty truncated pages stop at the page cap.
  peer_.clear_requests();
  int counter = 0;
  peer_.set_fallback([&counter](const RecordedRequest&) {
    return answer(200, listing_page(0, 0, std::to_string(++counter)));
  });
  const std::string root_prefix = vault_bucket_root("", test_vault_id());
  EXPECT_EQ(list_vault_objects(*client_, root_prefix, 9).error().kind, CoreErrorKind::SyncBudgetExceeded);
  EXPECT_EQ(peer_.requests().size(), 9u);
  // Finding the vault ids of a bucket has a page cap of its own, 4 here; the counter restarts so
  // that its tokens are new again within this listing.
  counter = 0;
  peer_.clear_requests();
  EXPECT_EQ(
      list_bucket_vault_ids(client_->settings(), client_->secret_access_key(), transport_, 4).error().kind,
      CoreErrorKind::SyncBudgetExceeded);
  EXPECT_EQ(peer_.requests().size(), 4u);
}

// The largest page a bucket lists: 1,000 keys of 1,024 bytes, each byte
// escaped, with everything a listing entry carries.
std::string largest_listing_page() {
  std::string escaped_key;
  // Each escaped quote is one byte of the key but takes six in the XML, so a key is 6,144 bytes
  // long and the thousand keys come to 6,144,000. Even with the other fields the page stays below
  // the 9 MiB that the limit test expects to be refused.
  for (int i = 0; i < 1024; ++i) escaped_key += "&quot;";
  std::string xml = "<ListBucketResult><IsTruncated>false</IsTruncated>";
  for (int i = 0; i < 1000; ++i) {
    xml += "<Contents><Key>" + escaped_key +
           "</Key><LastModified>2026-01-02T03:04:05.000Z</LastModified>"
           "<ETag>&quot;0123456789abcdef0123456789abcdef-10000&quot;</ETag><Size>5497558138880</Size>"
           "<StorageClass>INTELLIGENT_TIERING</StorageClass><Owner><ID>" +
           std::string(64, 'f') + "</ID><DisplayName>" + std::string(64, 'o') +
           "</DisplayName></Owner><ChecksumAlgorithm>CRC64NVME</ChecksumAlgorithm>"
           "<ChecksumType>FULL_OBJECT</ChecksumType></Contents>";
  }
  return xml + "</ListBucketResult>";
}

// Every answer is held to the limit of its kind. An error's text is cut
// small (its status and the document before the cut still count, so a 404
// stays "unavailable"); a store's or a listing's answer past its limit is
// unreadable, never a success; the largest real listing page still passes.
TEST_F(ScriptedPeerTest, AnswersAreHeldToTheLimitOfTheirKind) {
  constexpr std::uint64_t kHuge = 200u << 20;
  // The text breaks off inside an open element and the filler continues it, so the client sees a
  // document without an end. The code stands before the cut and must still be read from the
  // incomplete XML: the expected message names SignatureDoesNotMatch.
  ScriptedAnswer denied = answer(403,
                                 "<Error><Code>SignatureDoesNotMatch</Code><Message>The signature does not "
                                 "match.</Message><StringToSign>");
  denied.filler_length = kHuge;
  denied.chunked = true;
  ScriptedAnswer missing =
      answer(404, "<Error><Code>NoSuchKey</Code><Message>The key does not exist.</Message><Key>");
  missing.filler_length = kHuge;
  std::string padded_page = listing_page(0, 1, std::nullopt);
  // The padding is blanks in an element of its own before the closing tag, so the page stays
  // well-formed XML and only its size can make it fail. The answer to the upload start below is
  // padded likewise, behind a usable id.
  padded_page.insert(padded_page.rfind("</ListBucketResult>"),
                     "<Padding>" + std::string(9u << 20, ' ') + "</Padding>");
  ScriptedAnswer stored = answer(200);
  stored.filler_length = 1u << 20;
  const std::string started = "<InitiateMultipartUploadResult><UploadId>u1</UploadId>" +
                              std::string(1u << 20, ' ') + "</InitiateMultipartUploadResult>";
  const std::string unreadable = "The S3 bucket returned an unreadable response.";

  struct Row {
    const char* what;
    ScriptedAnswer answer;
    std::function<std::optional<CoreError>()> call;
    std::string error;  // empty: the call succeeds
  };
  // The calls return different result types; this reduces each to its error, or to none on
  // success, so one table can hold them.
  auto outcome = [](const auto& result) {
    return result ? std::nullopt : std::optional<CoreError>(result.error());
  };
  const std::vector<Row> rows = {
      {"a read denied with a huge chunked text", denied,
       [&] { return outcome(client_->get_sync_object(kChange, 100)); },
       "Access denied by S3 / R2 (SignatureDoesNotMatch). Check your access keys and bucket permissions."},
      {"a missing record with a huge text", missing,
       [&] { return outcome(client_->get_sync_object(kChange, 100)); },
       "Sync storage is unavailable. Local changes are saved on this device."},
      {"a listing page of 9 MiB", answer(200, padded_page),
       [&] { return outcome(client_->list_sync_objects(SyncListScope::Changes)); }, unreadable},
      {"the largest listing page", answer(200, largest_listing_page()),
       [&] { return outcome(client_->list_sync_objects(SyncListScope::Changes)); }, ""},
      {"a store answered with 1 MiB", stored,
       [&] { return outcome(client_->put_sync_object(kChange, bytes_of("sealed"))); }, unreadable},
      {"an upload started with an answer of 1 MiB", answer(200, started),
       [&] { return outcome(client_->create_media_upload(kMedia)); }, unreadable},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    peer_.push(row.answer);
    const std::optional<CoreError> error = row.call();
    EXPECT_EQ(error ? core_error_text(*error) : std::string(), row.error);
    // The client goes on as usual after an answer cut short.
    peer_.push(answer(200, "next"));
    EXPECT_EQ(text_of(client_->get_sync_object(kChange, 10).value()), "next");
  }
}

TEST_F(ScriptedPeerTest, BodyLimit) {
  // Two limits apply and the smaller one decides. A body of exactly kS3BodyLimit passes; one byte
  // more is refused below although that call itself would allow ten more.
  peer_.push(answer(200, std::string(kS3BodyLimit, 'b')));
  auto got = client_->get_sync_object(kChange, kS3BodyLimit);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), kS3BodyLimit);
  // Releases the first large body before the next one is built.
  got = {};
  peer_.push(answer(200, std::string(kS3BodyLimit + 1, 'b')));
  const auto refused = client_->get_sync_object(kChange, kS3BodyLimit + 10);
  ASSERT_FALSE(refused);
  EXPECT_EQ(core_error_text(refused.error()), "The encrypted file exceeds the supported size limit.");
}

TEST_F(ScriptedPeerTest, WhatGoesOnTheWire) {
  // The names are compared as a whole set, so an extra header, such as an Accept or User-Agent
  // added by the HTTP library, fails the test just as a missing one does. They are lower-cased
  // first because header names ignore case.
  const std::set<std::string> signing = {"host", "authorization", "x-amz-content-sha256", "x-amz-date"};
  auto names = [](const RecordedRequest& request) {
    std::set<std::string> out;
    for (const auto& [name, value] : request.headers) {
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out.insert(lower);
    }
    return out;
  };
  struct Row {
    const char* method;
    std::string body;
    bool content_length;
  };
  // A PUT announces its length even when that is 0. An empty POST sends no Content-Length, nor do
  // GET, DELETE and HEAD, while a POST with a body does.
  const Row rows[] = {{"PUT", "", true},   {"PUT", "abc", true}, {"GET", "", false},   {"DELETE", "", false},
                      {"POST", "", false}, {"HEAD", "", false},  {"POST", "xyz", true}};
  for (const Row& row : rows) {
    peer_.clear_requests();
    peer_.push(answer(200));
    S3HeaderMap caller = {{"HOST", "elsewhere.example"}};
    // The caller's HOST must neither replace the real one nor appear beside it: the peer sees one
    // Host, the address connected to. The comma that ends the SignedHeaders text pins the end of
    // the list, which shows that Content-Length is sent but not signed.
    ASSERT_TRUE(execute_signed_s3_request(*client_, row.method, "k", {}, caller, bytes_of(row.body)));
    const RecordedRequest request = peer_.requests().at(0);
    EXPECT_EQ(request.method, row.method);
    EXPECT_EQ(request.header_count("Host"), 1u);
    EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(peer_.port()));
    EXPECT_NE(request.header("Authorization").find("SignedHeaders=host;x-amz-content-sha256;x-amz-date,"),
              std::string::npos);
    std::set<std::string> expected = signing;
    if (row.content_length) expected.insert("content-length");
    EXPECT_EQ(names(request), expected) << row.method << " " << row.body;
    if (row.content_length) {
      EXPECT_EQ(request.header("Content-Length"), std::to_string(row.body.size()));
    }
    EXPECT_EQ(request.body, row.body);
  }
}

TEST_F(ScriptedPeerTest, OneConnectionForTwentyRequests) {
  for (int i = 0; i < 20; ++i) {
    peer_.push(answer(200, "ok"));
    ASSERT_TRUE(client_->get_sync_object(kChange, 10));
  }
  EXPECT_EQ(peer_.requests().size(), 20u);
  // Twenty requests over a single connection mean that each answer was read to its end and the
  // connection kept for the next.
  EXPECT_EQ(peer_.connection_count(), 1u);
}

TEST_F(ScriptedPeerTest, FailureBeforeTheHeadIsNetworkDuringTheBodyIo) {
  platform::HttpAgentOptions options;
  // The time limit covers the whole request, so the two stalling rows end soon. The client gets a
  // transport of its own, which leaves the options of transport_ as they were.
  options.total_timeout = std::chrono::milliseconds(300);
  auto quick = client_on(make_transport(options));
  struct Row {
    Mode mode;
    CoreErrorKind kind;
  };
  // Closing and stalling give the same kind; what decides is whether the answer's head had
  // arrived. The body of 1,000 bytes is well under the 5,000 allowed, so the size limit cannot be
  // the cause of a failure here.
  const Row rows[] = {{Mode::CloseBeforeHead, CoreErrorKind::Network},
                      {Mode::CloseInBody, CoreErrorKind::Io},
                      {Mode::StallBeforeHead, CoreErrorKind::Network},
                      {Mode::StallInBody, CoreErrorKind::Io}};
  for (const Row& row : rows) {
    ScriptedAnswer a = answer(200, std::string(1000, 'x'));
    a.mode = row.mode;
    peer_.push(a);
    const auto got = quick->get_sync_object(kChange, 5000);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, row.kind)
        << static_cast<int>(row.mode) << " " << core_error_text(got.error());
    EXPECT_FALSE(got.error().text.empty());
  }
  // Nothing listens: Network.
  ScriptedHttpPeer gone;
  // The address has to be taken while the peer runs; once it has stopped, the connection attempt
  // itself fails.
  const std::string url = gone.base_url();
  gone.stop();
  auto nowhere = make_client(local_settings(url, "bkt", "AKID"), "s", transport_);
  EXPECT_EQ(nowhere->head_checkpoint_object().error().kind, CoreErrorKind::Network);
}

TEST_F(ScriptedPeerTest, RedirectIsNotFollowed) {
  ScriptedHttpPeer second;
  second.set_fallback([](const RecordedRequest&) { return answer(200, "captured"); });
  // The Location names a second peer that would answer 200, so following it would make the read
  // succeed with foreign bytes. The signature also covers the host and would not fit another one.
  // The 307 is returned as an ordinary HTTP failure, and the zero connections show that the second
  // peer was not even contacted.
  peer_.push(answer(307, "", {{"Location", second.base_url() + "/bkt/elsewhere"}}));
  const auto got = client_->get_sync_object(kChange, 100);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, CoreErrorKind::S3HttpFailure);
  EXPECT_EQ(got.error().status_code, 307);
  EXPECT_EQ(core_error_text(got.error()), "S3 request failed (HTTP 307).");
  EXPECT_TRUE(second.requests().empty());
  EXPECT_EQ(second.connection_count(), 0u);
}

}  // namespace
}  // namespace tarnix
