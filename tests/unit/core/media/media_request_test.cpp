// Answers to the page's video element: the Range reader and the request table.
#include <gtest/gtest.h>

#include <map>

#include "core/media/media_request.hpp"

namespace tarnix {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Pins the accepted grammar. No header means the whole video from byte 0, ends are inclusive, and
// white space or one plus sign around the numbers is tolerated. Suffix ranges, lists, reversed
// ends and a capitalised unit are refused. The largest start is 18446744073709551615, which is
// 2^64 - 1; one more must be refused, not wrapped to 0.
TEST(ParseByteRange, Table) {
  struct Row {
    // Unset means no Range header at all, which is accepted; an empty string is a header that is
    // present, and that is refused.
    std::optional<std::string> text;
    // Unset means the text is refused. A ByteRange whose second member is unset is a valid range
    // without an end.
    std::optional<ByteRange> range;
  };
  const std::vector<Row> rows = {
      {std::nullopt, ByteRange{0, std::nullopt}},
      {"bytes=0-0", ByteRange{0, 0}},
      {"bytes=5-9", ByteRange{5, 9}},
      {"bytes= 5 - 9", ByteRange{5, 9}},
      {"  bytes=7-  ", ByteRange{7, std::nullopt}},
      {"bytes=+3-+4", ByteRange{3, 4}},
      {"bytes=18446744073709551615-", ByteRange{18446744073709551615ull, std::nullopt}},
      {"\u3000bytes=1-2\u00a0", ByteRange{1, 2}},  // Unicode white space trims too
      {"bytes=5-5", ByteRange{5, 5}},
      {"bytes=-500", std::nullopt},
      {"bytes=0-1,5-6", std::nullopt},
      {"bytes=10-5", std::nullopt},
      {"Bytes=0-1", std::nullopt},
      {"bytes=abc-", std::nullopt},
      {"bytes=+-1", std::nullopt},
      {"bytes=++1-", std::nullopt},
      {"bytes=-1-", std::nullopt},
      {"bytes=5", std::nullopt},
      {"bytes=18446744073709551616-", std::nullopt},
      {"bytes=1-2x", std::nullopt},
      {"", std::nullopt},
      {"items=0-1", std::nullopt},
  };
  for (const Row& row : rows) {
    const auto text = row.text ? std::optional<std::string_view>(*row.text) : std::nullopt;
    EXPECT_EQ(parse_byte_range(text), row.range) << row.text.value_or("(none)");
  }
}

// 10 * 1,048,576 bytes. This is more than one 4 MiB answer, so an open range near the start is cut
// by the answer limit and not by the end of the video.
constexpr std::uint64_t kLength = 10'485'760;
const std::string kVideo = "00112233445566778899aabbccddeeff";
// Differs from kVideo only in its last byte; FakeReader compares against it to choose the stored
// type.
const std::string kMov = "00112233445566778899aabbccddee00";
const std::string kOrigin = "tarnixleaf://localhost";

// A reader over a 10 MiB video whose byte i is i % 251, and one stored as QuickTime.
struct FakeReader {
  // While set, reads fail with this error; the call is still recorded first.
  std::optional<MediaError> fail;
  // Id in hex, start and end as the reader received them, before any clipping.
  std::vector<std::tuple<std::string, std::uint64_t, std::optional<std::uint64_t>>> calls;

  // The lambda keeps a pointer to this object, so the FakeReader must outlive it. Readers made
  // from one fake share its calls and see later changes to fail.
  VideoRangeReader reader() {
    return [this](const MediaId& id, std::uint64_t start,
                  std::optional<std::uint64_t> end) -> std::expected<VideoRange, MediaError> {
      calls.emplace_back(media_id_hex(id), start, end);
      if (fail) return std::unexpected(*fail);
      // The first invalid start is kLength itself, since the last byte is kLength - 1.
      if (start >= kLength) return std::unexpected(MediaError{MediaErrorKind::InvalidRange, {}});
      std::uint64_t last = std::min(end.value_or(kLength - 1), kLength - 1);
      // The end is inclusive, hence the - 1. For start 100 without an end, last is the smaller of
      // 10485759 and 100 + 4194304 - 1 = 4194403.
      last = std::min(last, start + kMaxVideoRangeBytes - 1);
      VideoRange range;
      for (std::uint64_t i = start; i <= last; ++i) range.bytes.push_back(static_cast<std::uint8_t>(i % 251));
      range.mime = media_id_hex(id) == kMov ? "video/quicktime" : "video/webm";
      range.first = start;
      // The length of the whole video, not of this part; it becomes the number after the slash in
      // content-range.
      range.total = kLength;
      return range;
    };
  }
};

// The headers expected on an empty answer when an origin is kept. Headers is a vector, so
// comparisons also check the order.
Headers cors(std::string origin) {
  return {{"cache-control", "no-store"},
          {"access-control-allow-origin", origin},
          {"access-control-allow-headers", "Range"},
          {"access-control-allow-methods", "GET, HEAD, OPTIONS"}};
}
const Headers kNoStore = {{"cache-control", "no-store"}};

// Each of these answers has no body and the same headers whatever its status; only the origin
// changes them. OPTIONS with an id that cannot be parsed still gives 204, so the id does not
// matter for that method.
TEST(ServeMediaRequest, EmptyAnswers) {
  FakeReader fake;
  struct Row {
    std::string method;
    std::string id;
    std::optional<std::string> range;
    std::optional<std::string> origin;
    int status;
  };
  // Two kinds of 416 meet here: text the parser refuses, such as "bytes=10-5", and ranges that
  // parse but start at or past the end, such as "bytes=10485760-", which the reader refuses.
  const std::vector<Row> rows = {
      {"OPTIONS", kVideo, std::nullopt, kOrigin, 204},
      {"OPTIONS", "whatever", std::nullopt, std::nullopt, 204},
      {"PUT", kVideo, std::nullopt, kOrigin, 405},
      {"POST", kVideo, std::nullopt, std::nullopt, 405},
      {"DELETE", kVideo, std::nullopt, kOrigin, 405},
      {"GET", kVideo.substr(1), std::nullopt, kOrigin, 404},
      {"GET", "00112233445566778899AABBCCDDEEFF", std::nullopt, kOrigin, 404},
      {"GET", kVideo + "/x", std::nullopt, kOrigin, 404},
      {"GET", kVideo, "bytes=-500", kOrigin, 416},
      {"GET", kVideo, "bytes=0-1,5-6", kOrigin, 416},
      {"GET", kVideo, "bytes=10-5", std::nullopt, 416},
      {"GET", kVideo, "Bytes=0-1", kOrigin, 416},
      {"GET", kVideo, "bytes=abc-", kOrigin, 416},
      {"GET", kVideo, "bytes=10485760-", kOrigin, 416},  // at the end of the video
      {"HEAD", kVideo, "bytes=99999999-", std::nullopt, 416},
  };
  for (const Row& row : rows) {
    const auto range = row.range ? std::optional<std::string_view>(*row.range) : std::nullopt;
    const MediaResponse response = serve_media_request(fake.reader(), row.method, row.id, range, row.origin);
    EXPECT_EQ(response.status, row.status) << row.method << " " << row.id << " " << row.range.value_or("");
    EXPECT_EQ(response.headers, row.origin ? cors(*row.origin) : kNoStore) << row.method;
    EXPECT_TRUE(response.body.empty());
  }
}

// Id and method are valid and there is no Range header, so the status can only come from the
// reader's error kind.
TEST(ServeMediaRequest, ReaderFailuresMapToStatuses) {
  FakeReader fake;
  for (const auto& [kind, status] :
       std::vector<std::pair<MediaErrorKind, int>>{{MediaErrorKind::Locked, 403},
                                                   {MediaErrorKind::NotOnDevice, 404},
                                                   {MediaErrorKind::InvalidRange, 416},
                                                   {MediaErrorKind::Io, 502}}) {
    fake.fail = MediaError{kind, "x"};
    const auto response = serve_media_request(fake.reader(), "GET", kVideo, std::nullopt, kOrigin);
    EXPECT_EQ(response.status, status);
    EXPECT_EQ(response.headers, cors(kOrigin));
  }
}

TEST(ServeMediaRequest, PartialContent) {
  FakeReader fake;
  // No Range header: 206 over the first 4 MiB, never 200.
  auto whole = serve_media_request(fake.reader(), "GET", kVideo, std::nullopt, kOrigin);
  EXPECT_EQ(whole.status, 206);
  EXPECT_EQ(whole.headers, (Headers{{"content-type", "video/webm"},
                                    {"accept-ranges", "bytes"},
                                    {"content-range", "bytes 0-4194303/10485760"},
                                    {"content-length", "4194304"},
                                    {"cache-control", "no-store"},
                                    {"access-control-allow-origin", kOrigin}}));
  EXPECT_EQ(whole.body.size(), 4'194'304u);
  EXPECT_EQ(std::get<1>(fake.calls.back()), 0u);
  // The server passes the missing end on unset, so the cut to 4 MiB in this answer is the reader's
  // work.
  EXPECT_EQ(std::get<2>(fake.calls.back()), std::nullopt);

  auto one = serve_media_request(fake.reader(), "GET", kVideo, "bytes=0-0", std::nullopt);
  EXPECT_EQ(one.status, 206);
  // Index 2 is content-range, after content-type and accept-ranges; the lookups by index below
  // depend on this order.
  EXPECT_EQ(one.headers[2], (std::pair<std::string, std::string>{"content-range", "bytes 0-0/10485760"}));
  EXPECT_EQ(one.headers.size(), 5u);  // no origin header without a kept origin
  ASSERT_EQ(one.body.size(), 1u);

  auto spaced = serve_media_request(fake.reader(), "GET", kVideo, "bytes= 5 - 9", kOrigin);
  EXPECT_EQ(spaced.headers[2].second, "bytes 5-9/10485760");
  // Byte i is i % 251, so below offset 251 each byte equals its own offset.
  EXPECT_EQ(SecureBytes(spaced.body), (SecureBytes{5, 6, 7, 8, 9}));

  // HEAD: the same status and headers, no body.
  auto head = serve_media_request(fake.reader(), "HEAD", kVideo, "bytes=100-", kOrigin);
  auto get = serve_media_request(fake.reader(), "GET", kVideo, "bytes=100-", kOrigin);
  EXPECT_EQ(head.status, get.status);
  // This includes content-length, so HEAD reports the size of the body GET would send although its
  // own body is empty.
  EXPECT_EQ(head.headers, get.headers);
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(get.headers[2].second, "bytes 100-4194403/10485760");

  // QuickTime goes out as MP4; anything else unchanged.
  auto mov = serve_media_request(fake.reader(), "GET", kMov, "bytes=0-1", std::nullopt);
  EXPECT_EQ(mov.headers[0].second, "video/mp4");

  // A Range value that is not header text counts as no Range header.
  auto odd = serve_media_request(fake.reader(), "GET", kVideo, "bytes=1-2\x01", std::nullopt);
  // The control character makes the whole value ignored, so the answer starts at byte 0. A
  // printable but malformed value, such as "bytes=abc-", gives 416 instead.
  EXPECT_EQ(odd.headers[2].second, "bytes 0-4194303/10485760");
}

// The line break in the type would start a header of its own if it were sent. The answer falls
// back to a bare 500, without the origin header although a kept origin was passed in.
TEST(ServeMediaRequest, AMimeThatCannotBeAHeaderIs500WithoutOrigin) {
  VideoRangeReader reader = [](const MediaId&, std::uint64_t, std::optional<std::uint64_t>) {
    VideoRange range;
    range.bytes = {1};
    range.mime = "video/mp4\r\nx: y";
    range.total = 1;
    return std::expected<VideoRange, MediaError>(std::move(range));
  };
  const auto response = serve_media_request(reader, "GET", kVideo, std::nullopt, kOrigin);
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.headers, kNoStore);
}

// Origins must match an allowed entry exactly: a trailing slash or other letter case drops them.
// For paths, all leading slashes go but inner ones stay, so "/a/b" becomes "a/b". Header text may
// hold a tab but not bytes outside ASCII.
TEST(ServeMediaRequest, OriginsAndPaths) {
  const std::vector<std::string> allowed = {kOrigin};
  EXPECT_EQ(kept_media_origin(kOrigin, allowed), kOrigin);
  EXPECT_EQ(kept_media_origin(std::nullopt, allowed), std::nullopt);
  EXPECT_EQ(kept_media_origin("tarnixleaf://localhost/", allowed), std::nullopt);
  EXPECT_EQ(kept_media_origin("TARNIXLEAF://localhost", allowed), std::nullopt);
  EXPECT_EQ(kept_media_origin("null", allowed), std::nullopt);
  EXPECT_EQ(media_id_text_of_path("///" + kVideo), kVideo);
  EXPECT_EQ(media_id_text_of_path("/"), "");
  EXPECT_EQ(media_id_text_of_path("/a/b"), "a/b");
  EXPECT_TRUE(is_header_text("video/mp4\tx"));
  EXPECT_FALSE(is_header_text("caf\xc3\xa9"));
}

}  // namespace
}  // namespace tarnix
