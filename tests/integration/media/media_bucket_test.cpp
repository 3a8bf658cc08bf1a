// Media objects and the bucket: uploads to the S3 test server (one PUT up
// to 16 MiB, parts above), playback and export from the bucket after the
// local copy is evicted, and multipart resume against a scripted peer.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>

#include "core/media/media_upload.hpp"
#include "core/media/video_export.hpp"
#include "core/media/video_range.hpp"
#include "tests/integration/s3/s3_fixture.hpp"
#include "tests/support/s3rver_process.hpp"
#include "tests/support/scripted_http_peer.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarnix {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

constexpr std::uint64_t kPart = 16'777'216;

// The plaintext length whose stored file is `file_size` bytes (chunks of 1 MiB).
std::uint64_t plaintext_for(std::uint64_t file_size) {
  // Tries chunk counts upward until one agrees with itself: with c chunks, 16 bytes per chunk plus
  // the header come off the file size, and the rest must need exactly c chunks. With a small
  // header, 5'500'000 settles at 6, so the plaintext is the file size less the header and 96
  // bytes. The size must be one a stored file can have, with more than 16 bytes in its last chunk;
  // for another size no count matches and the loop has no other exit.
  for (std::uint64_t chunks = 1;; ++chunks) {
    const std::uint64_t n = file_size - kMediaHeaderSize - 16 * chunks;
    if ((n + kMediaChunkSize - 1) / kMediaChunkSize == chunks) return n;
  }
}

// Plaintext made on the fly: byte i is (i * 13 + i / 4096) mod 256.
class PatternInput final : public MediaInput {
 public:
  explicit PatternInput(std::uint64_t length) : length_(length) {}
  std::expected<std::size_t, CoreError> read(std::span<std::uint8_t> out) override {
    // at_ never passes length_, so the unsigned subtraction cannot wrap. Once the two are equal,
    // the read returns 0, which marks the end of the input.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), length_ - at_));
    for (std::size_t i = 0; i < n; ++i) out[i] = byte_at(at_ + i);
    at_ += n;
    return n;
  }
  // The second term sets neighbouring 4 KiB blocks apart: byte 0 is 0 and byte 4096 is 1, where i
  // * 13 alone would give 0 for both. Tests call this directly to work out the expected byte at an
  // offset without keeping the plaintext.
  static std::uint8_t byte_at(std::uint64_t i) { return static_cast<std::uint8_t>(i * 13 + i / 4096); }

 private:
  std::uint64_t length_;
  std::uint64_t at_ = 0;
};

// A file that cannot be opened gives an empty vector, not an error, so callers notice it through
// their size or content checks.
std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class MediaStoreFixture {
 protected:
  // The store is opened inside root_, so root_ has to stay declared before store_. That order also
  // closes this reference to the store before the directory object is destroyed.
  MediaStoreFixture() : store_(open_media_store(root_.path() / "media", test_vault_id()).value()) {}

  // Sizes are given as stored-file sizes because the upload's part limits apply to the stored
  // file, not to the plaintext. The size check confirms that plaintext_for and the store agree on
  // the header and chunk overhead.
  MediaId import(std::uint64_t file_size) {
    const MediaId id = new_media_id();
    PatternInput input(plaintext_for(file_size));
    const SecureBytes key = derive_media_key(vault_key_, test_vault_id(), id);
    const auto size = store_->write_media_object(input, key, id, {"video/webm", "clip.webm"}, {});
    EXPECT_EQ(size.value(), file_size);
    return id;
  }

  testing::TempDir root_;
  VaultKey vault_key_ = new_vault_key();
  std::shared_ptr<MediaStore> store_;
};

// One server process serves the whole suite, while the store and client are made anew for each
// test. The tests share the bucket, and the new media id taken by each import keeps their objects
// apart.
class MediaS3rverTest : public ::testing::Test, protected MediaStoreFixture {
 protected:
  static void SetUpTestSuite() {
    server_ =
        new std::optional<S3rverProcess>(S3rverProcess::start(TARNIX_NODE, TARNIX_SOURCE_DIR, {"media"}));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // A failed start leaves the optional empty. Stopping here keeps the next statement from
    // reading a port out of it.
    ASSERT_TRUE(*server_) << "the S3 test server did not start";
    client_ = make_client(local_settings("http://127.0.0.1:" + std::to_string((*server_)->port()), "media"),
                          "S3RVER", platform::make_media_http_agent(std::chrono::seconds(300)));
  }

  // Uploads and checks that the bucket holds the file byte for byte.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> upload_and_compare(const MediaId& id) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    std::atomic<bool> cancel{false};
    const auto uploaded =
        upload_media_object(*store_, *client_, id, cancel,
                            [&](std::uint64_t d, std::uint64_t t) { progress.emplace_back(d, t); });
    EXPECT_TRUE(uploaded) << core_error_text(uploaded.error());
    const auto local = read_file(store_->media_file_path(id));
    EXPECT_EQ(client_->head_media_object(id).value(), std::optional<std::uint64_t>(local.size()));
    std::vector<std::uint8_t> remote;
    // Reads the object back in ranges of at most 8'000'000 bytes. A file of 16'777'216 bytes takes
    // three: two full ones and a last one of 777'216. A failed range ends the loop, and the
    // shorter result then fails the comparison as well.
    for (std::uint64_t at = 0; at < local.size(); at += 8'000'000) {
      const auto piece =
          client_->get_media_range(id, at, std::min<std::uint64_t>(8'000'000, local.size() - at));
      EXPECT_TRUE(piece);
      if (!piece) break;
      remote.insert(remote.end(), piece->begin(), piece->end());
    }
    EXPECT_TRUE(remote == local) << "the bucket object differs from the stored file";
    EXPECT_TRUE(store_->get_media_entry(id)->uploaded);
    // A finished upload must also drop its resume record, otherwise the entry would be both
    // uploaded and pending.
    EXPECT_FALSE(store_->get_media_entry(id)->upload);
    return progress;
  }

  static std::optional<S3rverProcess>* server_;
  std::shared_ptr<S3Client> client_;
};

std::optional<S3rverProcess>* MediaS3rverTest::server_ = nullptr;

TEST_F(MediaS3rverTest, SixteenMiBIsOnePutAndOneByteMoreIsTwoParts) {
  // The limit is inclusive: a file of exactly 16'777'216 bytes goes up whole and reports progress
  // once.
  const MediaId whole = import(kPart);
  EXPECT_EQ(upload_and_compare(whole),
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{kPart, kPart}}));

  const MediaId parts = import(kPart + 1);
  // The second part holds a single byte. Progress counts bytes done so far, so it reads 16'777'216
  // and then 16'777'217 of 16'777'217.
  EXPECT_EQ(upload_and_compare(parts), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                                           {kPart, kPart + 1}, {kPart + 1, kPart + 1}}));

  // Already uploaded: nothing is asked and no progress comes.
  std::atomic<bool> cancel{false};
  int calls = 0;
  EXPECT_TRUE(upload_media_object(*store_, *client_, parts, cancel, [&](auto, auto) { ++calls; }));
  EXPECT_EQ(calls, 0);
}

TEST_F(MediaS3rverTest, EvictedVideoPlaysAndExportsFromTheBucket) {
  const MediaId id = import(5'500'000);
  upload_and_compare(id);
  // The upload above has to come first, since the bucket's copy is what the rest of the test
  // reads. The store is new for this test, so the returned list must hold this id and nothing
  // else.
  ASSERT_EQ(store_->evict_uploaded_media(0, {}).value(), std::vector<MediaId>{id});
  ASSERT_FALSE(store_->media_file_exists(id));

  Guarded<MediaHeaderMap> headers;
  Guarded<ChunkCache> chunks;
  // The context keeps pointers to headers and chunks, so both must outlive it and the reader below
  // that captures it.
  const VideoReadContext context{store_, vault_key_, [this] { return client_; }, &headers, &chunks, nullptr,
                                 false,  {}};
  const std::uint64_t length = plaintext_for(5'500'000);
  // Offsets count plaintext bytes, not stored ones: byte i of the answer is pattern byte 1'000'000
  // + i, and the total is the plaintext length rather than 5'500'000.
  const auto range = read_stored_video_range(context, id, 1'000'000, 1'000'099);
  ASSERT_TRUE(range) << media_error_message(range.error());
  EXPECT_EQ(range->total, length);
  for (std::size_t i = 0; i < range->bytes.size(); ++i)
    ASSERT_EQ(range->bytes[i], PatternInput::byte_at(1'000'000 + i)) << i;

  const fs::path target = root_.path() / "out.webm";
  // The export sees the video through this reader alone. With the local file gone, its bytes come
  // through the same context as playback.
  const VideoRangeReader reader = [&](const MediaId& m, std::uint64_t s, std::optional<std::uint64_t> e) {
    return read_stored_video_range(context, m, s, e);
  };
  ASSERT_TRUE(export_video_to_path(reader, id, target));
  const auto exported = read_file(target);
  ASSERT_EQ(exported.size(), length);
  // Stops at the first difference and reports once, instead of running an assertion for millions
  // of bytes.
  bool equal = true;
  for (std::size_t i = 0; i < exported.size() && equal; ++i) equal = exported[i] == PatternInput::byte_at(i);
  EXPECT_TRUE(equal);

  // An object the bucket does not hold is not on this device.
  EXPECT_EQ(read_stored_video_range(context, new_media_id(), 0, std::nullopt).error().kind,
            MediaErrorKind::NotOnDevice);
}

// Multipart resume against a peer that answers by request kind.
class MediaResumeTest : public ::testing::Test, protected MediaStoreFixture {
 protected:
  MediaResumeTest() {
    client_ = make_client(local_settings(peer_.base_url(), "bkt", "AKID"), "secret",
                          platform::make_media_http_agent(std::chrono::seconds(300)));
    // The fallback calls answer() at request time, so a test can change listed between two uploads
    // and the peer follows.
    peer_.set_fallback([this](const RecordedRequest& request) { return answer(request); });
  }
  void TearDown() override {
    // Runs after every test in this fixture and covers the requests the peer still holds, so a
    // wrong payload hash fails a test that does not look for it.
    for (const RecordedRequest& request : peer_.requests())
      EXPECT_TRUE(request.payload_hash_matches) << request.method << " " << request.target;
  }

  // Plays the part of S3 for one multipart upload. HEAD says the object is absent, so the upload
  // has to go on. A request of no expected kind gets 500, and that includes a PUT without a part
  // number.
  ScriptedAnswer answer(const RecordedRequest& request) {
    ScriptedAnswer a;
    const std::string& t = request.target;
    if (request.method == "HEAD") {
      a.status = 404;
    } else if (request.method == "POST" && t.ends_with("?uploads=")) {
      a.body = "<InitiateMultipartUploadResult><UploadId>up-new</UploadId></InitiateMultipartUploadResult>";
    } else if (request.method == "GET" && t.find("uploadId=") != std::string::npos) {
      // An unset listed means the upload id is unknown to the bucket. An empty string would
      // instead mean a live upload with no parts.
      if (!listed) {
        a.status = 404;
        a.body = "<Error><Code>NoSuchUpload</Code></Error>";
      } else {
        a.body = "<ListPartsResult><IsTruncated>false</IsTruncated>" + *listed + "</ListPartsResult>";
      }
    } else if (request.method == "PUT" && t.find("partNumber=") != std::string::npos) {
      // Skips the 11 characters of "partNumber=" and reads up to the next '&', or to the end if
      // there is none. Part 3 thus gets the ETag "e3", quotes included, which is what kAllParts
      // expects.
      const std::size_t at = t.find("partNumber=") + 11;
      a.headers.emplace_back("ETag", "\"e" + t.substr(at, t.find('&', at) - at) + "\"");
    } else if (request.method == "POST" && t.find("uploadId=") != std::string::npos) {
      a.body = "<CompleteMultipartUploadResult><ETag>x</ETag></CompleteMultipartUploadResult>";
    } else {
      a.status = 500;
    }
    return a;
  }
  static std::string part(int number, std::uint64_t size, std::string etag = "\"ok\"") {
    return "<Part><PartNumber>" + std::to_string(number) + "</PartNumber><ETag>" + etag + "</ETag><Size>" +
           std::to_string(size) + "</Size></Part>";
  }
  // Returns part numbers in the order the peer recorded them. One character is enough while part
  // numbers stay below 10; these tests go up to 3.
  std::vector<std::string> sent_parts() const {
    std::vector<std::string> parts;
    for (const RecordedRequest& r : peer_.requests())
      if (r.method == "PUT") parts.push_back(r.target.substr(r.target.find("partNumber=") + 11, 1));
    return parts;
  }
  std::string completion_body() const {
    // The POST that starts an upload has "?uploads=" and no "uploadId=", so the first match is the
    // completion. Without one the result is empty and a search for kAllParts fails.
    for (const RecordedRequest& r : peer_.requests())
      if (r.method == "POST" && r.target.find("uploadId=") != std::string::npos) return r.body;
    return {};
  }
  std::expected<void, CoreError> upload(const MediaId& id, const std::atomic<bool>& cancel,
                                        std::vector<std::uint64_t>* done = nullptr) {
    return upload_media_object(*store_, *client_, id, cancel, [&](std::uint64_t d, std::uint64_t) {
      if (done) done->push_back(d);
    });
  }

  ScriptedHttpPeer peer_;
  std::shared_ptr<S3Client> client_;
  std::optional<std::string> listed;  // the parts the peer lists; none: the upload is gone
};

// Splits into 16 MiB, 16 MiB and 100 bytes, so the last part is easy to tell by its size.
constexpr std::uint64_t kThreeParts = 2 * kPart + 100;
// The parts stand in ascending order, as S3 requires, and the quotes of each ETag are escaped for
// XML.
const std::string kAllParts =
    "<Part><PartNumber>1</PartNumber><ETag>&quot;e1&quot;</ETag></Part>"
    "<Part><PartNumber>2</PartNumber><ETag>&quot;e2&quot;</ETag></Part>"
    "<Part><PartNumber>3</PartNumber><ETag>&quot;e3&quot;</ETag></Part>";

TEST_F(MediaResumeTest, ListedPartsAreNotSentAgain) {
  const MediaId id = import(kThreeParts);
  ASSERT_TRUE(
      store_->update_media_entry(id, PendingUpload{"up-1", {{1, "\"a\"", kPart}, {2, "\"b\"", kPart}}}));
  // The listed ETags differ on purpose from the recorded "a" and "b". The completion must carry
  // "e1" and "e2", which shows that the bucket's list wins over the local record.
  listed = part(1, kPart, "\"e1\"") + part(2, kPart, "\"e2\"");
  std::atomic<bool> cancel{false};
  std::vector<std::uint64_t> done;
  ASSERT_TRUE(upload(id, cancel, &done));
  EXPECT_EQ(sent_parts(), std::vector<std::string>{"3"});
  // Parts already in the bucket count as progress too: three steps are reported although just part
  // 3 is sent.
  EXPECT_EQ(done, (std::vector<std::uint64_t>{kPart, 2 * kPart, kThreeParts}));
  EXPECT_NE(completion_body().find(kAllParts), std::string::npos) << completion_body();
  for (const RecordedRequest& r : peer_.requests()) EXPECT_EQ(r.target.find("up-new"), std::string::npos);
  EXPECT_TRUE(store_->get_media_entry(id)->uploaded);
}

TEST_F(MediaResumeTest, PartsTheBucketDoesNotConfirmAreSentAgain) {
  const MediaId id = import(kThreeParts);
  ASSERT_TRUE(store_->update_media_entry(
      id, PendingUpload{"up-1", {{1, "\"e1\"", kPart}, {2, "\"e2\"", kPart}, {3, "\"e3\"", 100}}}));
  // Only part 1 is listed; part 2 of the wrong size would be listed as sent too.
  listed = part(1, kPart, "\"e1\"") + part(2, 5) + part(3, 100, "");
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(upload(id, cancel));
  // The local record names all three parts, but the bucket lists part 2 with 5 bytes instead of 16
  // MiB and part 3 with an empty ETag. Neither counts as confirmed, so both go up again.
  EXPECT_EQ(sent_parts(), (std::vector<std::string>{"2", "3"}));
  EXPECT_NE(completion_body().find(kAllParts), std::string::npos) << completion_body();
}

TEST_F(MediaResumeTest, AForgottenUploadStartsOverAndIsRecordedFirst) {
  const MediaId id = import(kThreeParts);
  ASSERT_TRUE(store_->update_media_entry(id, PendingUpload{"up-old", {{1, "\"e1\"", kPart}}}));
  listed.reset();
  std::atomic<bool> cancel{false};
  // Cancel after the first part: by then the new upload id must be recorded.
  std::vector<std::uint64_t> done;
  // Calls the upload directly because the callback has to set the cancel flag, which the upload()
  // helper takes as const. The flag is set when part 1 is reported, so parts 2 and 3 are not sent.
  const auto first = upload_media_object(*store_, *client_, id, cancel, [&](std::uint64_t d, std::uint64_t) {
    done.push_back(d);
    cancel = true;
  });
  ASSERT_FALSE(first);
  EXPECT_EQ(core_error_text(first.error()), "Cancelled.");
  EXPECT_EQ(sent_parts(), std::vector<std::string>{"1"});
  const auto recorded = store_->get_media_entry(id)->upload;
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->upload_id, "up-new");
  // Part 1 is recorded with its ETag although the call failed, which is what lets the next call go
  // on from part 2.
  EXPECT_EQ(recorded->parts, (std::vector<UploadedPart>{{1, "\"e1\"", kPart}}));
  EXPECT_FALSE(store_->get_media_entry(id)->uploaded);

  // The next call resumes the recorded upload: the bucket lists part 1.
  peer_.clear_requests();
  listed = part(1, kPart, "\"e1\"");
  // The flag is still set from the first call and would cancel this one too.
  cancel = false;
  ASSERT_TRUE(upload(id, cancel));
  EXPECT_EQ(sent_parts(), (std::vector<std::string>{"2", "3"}));
  for (const RecordedRequest& r : peer_.requests()) {
    // HEAD asks about the object and carries no upload id. The other requests must name up-new,
    // which also rules out a second start request.
    if (r.method != "HEAD") {
      EXPECT_NE(r.target.find("uploadId=up-new"), std::string::npos) << r.target;
    }
  }
  EXPECT_TRUE(store_->get_media_entry(id)->uploaded);
}

TEST_F(MediaResumeTest, ObjectOfAnotherSizeInTheBucketIsDamage) {
  const MediaId id = import(1'000'000);
  peer_.set_fallback([](const RecordedRequest&) {
    ScriptedAnswer a;
    a.head_length = 999;
    return a;
  });
  std::atomic<bool> cancel{false};
  EXPECT_EQ(upload(id, cancel).error().kind, CoreErrorKind::SyncInvalidRevision);
  // The single request shows that the upload stopped at the size answer, 999 against 1'000'000,
  // and sent nothing over the existing object.
  EXPECT_EQ(peer_.requests().size(), 1u);
  EXPECT_FALSE(store_->get_media_entry(id)->uploaded);

  // The same size: marked uploaded without sending, progress (S, S) once.
  peer_.set_fallback([](const RecordedRequest&) {
    ScriptedAnswer a;
    a.head_length = 1'000'000;
    return a;
  });
  std::vector<std::uint64_t> done;
  // The refused attempt left the entry not uploaded, so the same id can be tried again against the
  // new answer.
  ASSERT_TRUE(upload(id, cancel, &done));
  EXPECT_EQ(done, std::vector<std::uint64_t>{1'000'000});
  EXPECT_TRUE(store_->get_media_entry(id)->uploaded);
}

}  // namespace
}  // namespace tarnix
