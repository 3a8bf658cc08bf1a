// Range reads of stored videos: random ranges against the plaintext, from the
// local file and from the bucket; one source read per missing run; the
// chunk cache's 32 entries; the errors of the playback path.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>

#include "core/media/chunk_buffers.hpp"
#include "core/media/media_sources.hpp"
#include "core/media/piece_reads.hpp"
#include "core/media/range_read_ahead.hpp"
#include "core/media/video_range.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/unit/core/media/media_test_support.hpp"

namespace tarnix {
namespace {

namespace fs = std::filesystem;
using namespace media_testing;

const MediaMeta kRangeMeta{"video/mp4", "trip.mp4"};

// Counts the reads that reach the file.
class CountingSource final : public MediaByteSource {
 public:
  explicit CountingSource(std::unique_ptr<MediaByteSource> inner) : inner_(std::move(inner)) {}
  std::expected<std::vector<std::uint8_t>, CoreError> read_media_range(std::uint64_t offset,
                                                                       std::uint64_t length) override {
    // Noted before the read is tried, so a failed read counts too.
    reads.emplace_back(offset, length);
    if (short_by && !reads.empty()) {
      auto bytes = inner_->read_media_range(offset, length);
      if (bytes && bytes->size() >= short_by) bytes->resize(bytes->size() - short_by);
      return bytes;
    }
    return inner_->read_media_range(offset, length);
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reads;
  // When nonzero, a successful answer loses this many bytes at its end and is still reported as a
  // success.
  std::size_t short_by = 0;

 private:
  std::unique_ptr<MediaByteSource> inner_;
};

// Reads the local file in pieces while they are opened, as the file source
// does, with the read of one piece failing.
class FailingPieceSource final : public MediaByteSource {
 public:
  // `failing` is the index of a piece within one call. An index past the call's last piece means
  // that nothing fails. `ahead` chooses which of the two piece readers runs the pieces.
  FailingPieceSource(media_io::UniqueFd file, std::size_t failing, bool ahead = false)
      : inner_(std::move(file)), failing_(failing), ahead_(ahead) {}
  std::expected<std::vector<std::uint8_t>, CoreError> read_media_range(std::uint64_t offset,
                                                                       std::uint64_t length) override {
    return inner_.read_media_range(offset, length);
  }
  std::expected<void, CoreError> read_media_range_pieces(std::uint64_t offset, std::span<std::uint8_t> out,
                                                         std::span<const std::size_t> piece_ends,
                                                         const PieceTake& take) override {
    const PieceRead read = [&](std::size_t from, std::size_t to) -> PieceBytes {
      // A piece is recognised by where it ends, which is unique because the ends increase. The
      // error comes back before anything of that piece is written to `out`.
      if (failing_ < piece_ends.size() && to == piece_ends[failing_])
        return std::unexpected(CoreError::io("disk gone"));
      if (auto read = inner_.read_media_range_into(offset + from, out.subspan(from, to - from)); !read)
        return std::unexpected(std::move(read.error()));
      return out.subspan(from, to - from);
    };
    // Counts a piece when it is handed over, before the real take runs, so the test can tell how
    // many chunks were at most opened.
    const PieceTake counted = [&](std::size_t i, std::span<const std::uint8_t> piece) {
      ++taken;
      return take(i, piece);
    };
    if (ahead_) return read_pieces_ahead(piece_ends, read, read, counted);
    return read_pieces_in_order(piece_ends, read, counted);
  }
  std::size_t taken = 0;

 private:
  LocalMediaSource inner_;
  std::size_t failing_;
  bool ahead_;
};

// Reads the local file, resetting the chunk cache (as a lock does) while the
// first run of chunks is read.
class ResettingSource final : public MediaByteSource {
 public:
  ResettingSource(media_io::UniqueFd file, Guarded<ChunkCache>& chunks)
      : inner_(std::move(file)), chunks_(chunks) {}
  std::expected<std::vector<std::uint8_t>, CoreError> read_media_range(std::uint64_t offset,
                                                                       std::uint64_t length) override {
    return inner_.read_media_range(offset, length);
  }
  std::expected<void, CoreError> read_media_range_pieces(std::uint64_t offset, std::span<std::uint8_t> out,
                                                         std::span<const std::size_t> piece_ends,
                                                         const PieceTake& take) override {
    // The caller's range read is already under way here, so the reset falls between its start and
    // its first opened chunk. The flag keeps later calls from resetting again.
    if (!reset_) chunks_.lock()->reset();
    reset_ = true;
    return inner_.read_media_range_pieces(offset, out, piece_ends, take);
  }

 private:
  LocalMediaSource inner_;
  Guarded<ChunkCache>& chunks_;
  bool reset_ = false;
};

// Each test has its own store, vault key and caches. store_video replaces plaintext_, so
// expected() describes only the video stored last. The caches outlive the contexts built for
// single reads, and a test that wants a cold read must clear them itself. remote_ starts null,
// which stands for no bucket.
class VideoRangeTest : public ::testing::Test {
 protected:
  void SetUp() override { store_ = open_media_store(root_.path(), kVaultId, {clock_.function()}).value(); }
  MediaId store_video(std::size_t length) {
    const MediaId id = new_media_id();
    plaintext_ = pattern(length, static_cast<std::uint8_t>(length));
    BytesInput input(plaintext_);
    const SecureBytes key = derive_media_key(vault_key_, kVaultId, id);
    EXPECT_TRUE(store_->write_media_object(input, key, id, kRangeMeta, {}));
    return id;
  }
  VideoReadContext context() {
    // The bucket is looked up through a function when a read needs it, so a test can set or
    // replace remote_ at any time.
    return {store_, vault_key_, [this] { return remote_; }, &headers_, &chunks_, nullptr, false, {}};
  }
  // Both ends are inclusive, like those of a video range, and `last` must lie inside the
  // plaintext.
  std::vector<std::uint8_t> expected(std::uint64_t first, std::uint64_t last) const {
    return {plaintext_.begin() + static_cast<std::ptrdiff_t>(first),
            plaintext_.begin() + static_cast<std::ptrdiff_t>(last + 1)};
  }
  static std::vector<std::uint8_t> plain(const SecureBytes& bytes) { return {bytes.begin(), bytes.end()}; }
  // Gives the tests that call read_video_chunks directly the header that read_stored_video_range
  // would otherwise fetch and keep itself.
  MediaHeader header_of(const MediaId& id) {
    LocalMediaSource source(store_->open_media_file(id).value());
    return read_media_header(source.read_media_range(0, kMediaHeaderSize).value(),
                             derive_media_key(vault_key_, kVaultId, id), id)
        .value();
  }

  testing::TempDir root_;
  ManualClock clock_;
  std::shared_ptr<MediaStore> store_;
  VaultKey vault_key_ = new_vault_key();
  std::shared_ptr<MemoryMediaObjects> remote_;
  Guarded<MediaHeaderMap> headers_;
  Guarded<ChunkCache> chunks_;
  std::vector<std::uint8_t> plaintext_;
};

TEST_F(VideoRangeTest, RandomRangesLocallyAndFromTheBucket) {
  const std::size_t length = 6 * 1'048'576 + 12'345;
  const MediaId id = store_video(length);
  // The fixed seed makes a failing range come back on the next run. The second call goes on with
  // the same generator, so the bucket is asked for other ranges than the file.
  std::mt19937_64 random(42);
  auto check = [&](const char* where) {
    for (int i = 0; i < 40; ++i) {
      std::uint64_t a = random() % length;
      std::uint64_t b = random() % length;
      if (a > b) std::swap(a, b);
      // Every fifth range has no end: 8 of the 40.
      const bool open_end = i % 5 == 0;
      auto range = read_stored_video_range(context(), id, a, open_end ? std::nullopt : std::optional(b));
      ASSERT_TRUE(range) << where << " " << media_error_message(range.error());
      // One answer holds at most 4 MiB, whatever was asked for. An open range from 1,000,000
      // therefore ends at 1,000,000 + 4,194,304 - 1 = 5,194,303, and a range near the end stops at
      // the last byte.
      const std::uint64_t last =
          std::min<std::uint64_t>(open_end ? length - 1 : b, a + kMaxVideoRangeBytes - 1);
      EXPECT_EQ(plain(range->bytes), expected(a, last)) << where << " " << a << "-" << b;
      EXPECT_EQ(range->first, a);
      EXPECT_EQ(range->total, length);
      EXPECT_EQ(range->mime, "video/mp4");
    }
  };
  check("local");

  // Move the object into the bucket and forget everything cached.
  remote_ = std::make_shared<MemoryMediaObjects>();
  std::ifstream in(store_->media_file_path(id), std::ios::binary);
  remote_->objects[id] = {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_TRUE(store_->mark_media_uploaded(id, remote_->objects[id].size()));
  // Only an object marked as uploaded may be evicted, hence the order. With a limit of 0 its local
  // file goes, and the reads that follow can be answered by the bucket alone.
  ASSERT_EQ(store_->evict_uploaded_media(0, {}).value().size(), 1u);
  *headers_.lock() = {};
  *chunks_.lock() = ChunkCache();
  check("bucket");
  for (const auto& [first, len] : remote_->gets) EXPECT_LE(len, kMaxBucketMediaRead);
}

TEST_F(VideoRangeTest, EdgesOfARange) {
  const std::size_t length = 10 * 1'048'576;
  const MediaId id = store_video(length);
  auto one = read_stored_video_range(context(), id, 0, 0).value();
  EXPECT_EQ(one.bytes.size(), 1u);
  EXPECT_EQ(one.total, length);
  EXPECT_EQ(read_stored_video_range(context(), id, 0, std::nullopt)->bytes.size(), kMaxVideoRangeBytes);
  // An end past the last byte is cut back, so three bytes remain. A start at the length itself
  // holds no byte and is an error.
  EXPECT_EQ(read_stored_video_range(context(), id, length - 3, length + 100)->bytes.size(), 3u);
  EXPECT_EQ(read_stored_video_range(context(), id, length, std::nullopt).error().kind,
            MediaErrorKind::InvalidRange);
  // Every successful read moves lastAccess forward.
  clock_.now->store(99'000);
  ASSERT_TRUE(read_stored_video_range(context(), id, 5, 5));
  EXPECT_EQ(store_->get_media_entry(id)->last_access, 99'000);

  // An empty video has one valid start, 0, which gives an empty success. Start 1 is out of range.
  const MediaId empty = store_video(0);
  const auto nothing = read_stored_video_range(context(), empty, 0, std::nullopt);
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->bytes.empty());
  EXPECT_EQ(read_stored_video_range(context(), empty, 1, std::nullopt).error().kind,
            MediaErrorKind::InvalidRange);
}

TEST_F(VideoRangeTest, SlicesOfTheCachedChunksHoldTheRangesBytes) {
  const std::size_t length = 6 * 1'048'576 + 12'345;
  const MediaId id = store_video(length);
  constexpr std::uint64_t kChunk = 1'048'576;
  struct Row {
    std::uint64_t start;
    std::optional<std::uint64_t> end;
  };
  // The chunks are 1 MiB of plaintext each. From 5, the 4 MiB end at 4,194,308, so the range
  // touches five chunks although it is only four long. From 3 MiB + 7, the video ends before the 4
  // MiB are used up, inside the seventh chunk with its 12,345 bytes.
  const std::vector<Row> rows = {
      {0, 0},                          // one byte
      {kChunk - 1, kChunk},            // across a chunk's end
      {kChunk, 2 * kChunk - 1},        // one whole chunk
      {5, std::nullopt},               // 4 MiB from inside a chunk
      {3 * kChunk + 7, std::nullopt},  // to the short last chunk
      {length - 1, std::nullopt},      // the last byte
  };
  auto sliced = context();
  sliced.in_slices = true;
  for (const bool cached : {false, true}) {  // opened now, then taken from the cache
    for (const Row& row : rows) {
      if (!cached) *chunks_.lock() = ChunkCache();
      auto range = read_stored_video_range(sliced, id, row.start, row.end);
      ASSERT_TRUE(range) << row.start;
      EXPECT_TRUE(range->bytes.empty());
      std::vector<std::uint8_t> joined;
      for (const auto& slice : range->slices) {
        EXPECT_FALSE(slice.bytes.empty());
        // Each slice must point into the chunk that its owner holds. The owner keeps that memory
        // alive for the reader, even when the cache drops the chunk in the meantime.
        EXPECT_GE(slice.bytes.data(), slice.owner->data());
        EXPECT_LE(slice.bytes.data() + slice.bytes.size(), slice.owner->data() + slice.owner->size());
        joined.insert(joined.end(), slice.bytes.begin(), slice.bytes.end());
      }
      const std::uint64_t last =
          std::min<std::uint64_t>(row.end.value_or(length - 1), row.start + kMaxVideoRangeBytes - 1);
      EXPECT_EQ(joined, expected(row.start, last)) << row.start << " cached " << cached;
    }
  }
}

TEST_F(VideoRangeTest, AReadOvertakenByACacheResetKeepsAndGivesNothing) {
  const MediaId id = store_video(3 * 1'048'576 + 5);
  const MediaHeader header = header_of(id);
  for (const bool in_slices : {false, true}) {
    ResettingSource source(store_->open_media_file(id).value(), chunks_);
    // The source resets the cache during its first read. The range must then fail as Locked in
    // both forms, because chunks opened for the old generation may be neither cached nor handed
    // out after a lock.
    auto range = read_video_chunks(header, source, chunks_, id, 0, std::nullopt, in_slices);
    ASSERT_FALSE(range) << in_slices;
    EXPECT_EQ(range.error().kind, MediaErrorKind::Locked);
    EXPECT_EQ(chunks_.lock()->size(), 0u) << in_slices;
  }

  // Nor does a read-ahead started for the generation before a reset open anything.
  RangeReadAhead ahead;
  // A reset raises the generation by one. A job carries the generation it was started for, and its
  // chunks are accepted only while that is still the current one.
  const std::uint64_t before = chunks_.lock()->generation();
  chunks_.lock()->reset();
  ahead.start({store_, std::make_shared<const MediaHeader>(header_of(id)), &chunks_, before, id, 0, 3});
  ahead.wait_for(id, 0, 3);
  EXPECT_EQ(chunks_.lock()->size(), 0u);
  // The same job for the current generation does.
  ahead.start({store_, std::make_shared<const MediaHeader>(header_of(id)), &chunks_, before + 1, id, 0, 3});
  ahead.wait_for(id, 0, 3);
  // The job's chunk numbers are inclusive: 0 to 3 are four chunks, the last of them with 5 bytes.
  EXPECT_EQ(chunks_.lock()->size(), 4u);
}

TEST_F(VideoRangeTest, AnOpenEndedLocalRangeOpensTheNextRangeAhead) {
  const std::size_t length = 13 * 1'048'576;
  const MediaId id = store_video(length);
  RangeReadAhead ahead;
  auto reading = context();
  reading.read_ahead = &ahead;
  const auto cached = [&](std::uint64_t chunk) { return chunks_.lock()->contains({id, chunk}); };

  // The two ranges after [0, 4 MiB) are chunks 4-11; nothing beyond them.
  const auto settle = [&] { ahead.wait_for(id, 0, 100); };  // until no job is queued or running
  ASSERT_TRUE(read_stored_video_range(reading, id, 0, std::nullopt));
  settle();
  for (std::uint64_t chunk = 4; chunk <= 11; ++chunk) EXPECT_TRUE(cached(chunk)) << chunk;
  // The video has chunks 0 to 12, so chunk 12 exists and is missing from the cache because the
  // read-ahead stops after two ranges, not because the file ends.
  EXPECT_FALSE(cached(12));

  // The next range is then served from the cache: not one read of the file.
  const MediaHeader header = header_of(id);
  // This source has the file open for itself and only counts. An empty list means that all four
  // chunks, 4 to 7, were found in the cache.
  CountingSource counting(std::make_unique<LocalMediaSource>(store_->open_media_file(id).value()));
  auto next = read_video_chunks(header, counting, chunks_, id, 4 * 1'048'576, std::nullopt);
  ASSERT_TRUE(next);
  EXPECT_TRUE(counting.reads.empty());
  EXPECT_EQ(plain(next->bytes), expected(4 * 1'048'576, 8 * 1'048'576 - 1));

  // No read ahead for a range with an end, after the last range, or while
  // stopped (a vault being locked).
  struct Row {
    std::uint64_t start;
    std::optional<std::uint64_t> end;
    bool stopped;
    std::size_t chunks;  // cached afterwards: the range's own
  };
  // The counts are the chunks of the range itself. The first range lies in one chunk; the second
  // starts at chunk 10 and reaches the end at chunk 12, which makes three; the third is a full 4
  // MiB, served as usual while only the read-ahead is stopped.
  const std::vector<Row> rows = {
      {0, 1'048'575, false, 1},
      {10 * 1'048'576, std::nullopt, false, 3},
      {0, std::nullopt, true, 4},
  };
  for (const Row& row : rows) {
    *chunks_.lock() = ChunkCache();
    if (row.stopped) ahead.stop();
    ASSERT_TRUE(read_stored_video_range(reading, id, row.start, row.end));
    // The count means something only once no job is left: a read-ahead started by mistake could
    // otherwise add its chunks after the check.
    settle();
    EXPECT_EQ(chunks_.lock()->size(), row.chunks) << row.start;
    // Must run before the loop ends, because the playback below needs the read-ahead working
    // again.
    ahead.resume();
  }

  // A read of chunks being opened ahead waits for them, and gets the bytes.
  *chunks_.lock() = ChunkCache();
  // The starts are 0, 4, 8 and 12 MiB, and the last range holds 1 MiB. Nothing waits between the
  // reads, so a read can meet chunks that a job is just opening.
  for (std::uint64_t at = 0; at < length; at += kMaxVideoRangeBytes) {
    auto range = read_stored_video_range(reading, id, at, std::nullopt);
    ASSERT_TRUE(range);
    EXPECT_EQ(plain(range->bytes),
              expected(at, std::min<std::uint64_t>(length, at + kMaxVideoRangeBytes) - 1));
  }
}

TEST_F(VideoRangeTest, OneReadPerMissingRunAndTheThirtyThirdChunkIsReadAgain) {
  const MediaId id = store_video(40 * 1'048'576);
  const MediaHeader header = header_of(id);
  CountingSource source(std::make_unique<LocalMediaSource>(store_->open_media_file(id).value()));
  auto read = [&](std::uint64_t first, std::uint64_t last) {
    // Cleared first, so the returned list holds just the reads that this one range caused.
    source.reads.clear();
    auto range = read_video_chunks(header, source, chunks_, id, first, last);
    EXPECT_TRUE(range);
    if (range) {
      EXPECT_EQ(plain(range->bytes), expected(first, last));
    }
    return source.reads;
  };
  const std::uint64_t mib = 1'048'576;
  // The place and length in the stored file of chunks first to last as one stretch: from the start
  // of the first to the end of the last, tags included. span(1, 3) is thus a single pair and not
  // three.
  auto span = [&](std::uint64_t first, std::uint64_t last) {
    return std::pair{media_chunk_span(header, first).first, media_chunk_span(header, last).first +
                                                                media_chunk_span(header, last).second -
                                                                media_chunk_span(header, first).first};
  };
  // Chunks 1-3: one read for the run.
  EXPECT_EQ(read(mib + 5, 3 * mib + 9), (std::vector{span(1, 3)}));
  // Inside the same chunks: nothing read.
  EXPECT_TRUE(read(2 * mib, 2 * mib + 100).empty());
  // Chunks 0-4 with 1-3 cached: one read for 0, one for 4.
  EXPECT_EQ(read(100, 4 * mib + 50), (std::vector{span(0, 0), span(4, 4)}));
  // Use chunks 5..36, 32 chunks more: 0..4 fall out, the least recent first.
  for (std::uint64_t c = 5; c <= 36; ++c) read(c * mib, c * mib);
  // Chunks 0 to 36 are 37 in all and the cache holds 32, so the five used longest ago are gone.
  EXPECT_EQ(chunks_.lock()->size(), ChunkCache::kCapacity);
  EXPECT_EQ(read(mib, mib), (std::vector{span(1, 1)}));  // the 33rd most recent is read again
  EXPECT_TRUE(read(36 * mib, 36 * mib).empty());         // the most recent is still there
  // A source that answers short fails as damage, and no plaintext is handed out.
  source.short_by = 1;
  // Chunk 38 hasn't been read before, so the cache can't answer and the shortened source has to.
  auto failed = read_video_chunks(header, source, chunks_, id, 38 * mib, 38 * mib);
  EXPECT_EQ(failed.error().kind, MediaErrorKind::Io);
}

TEST_F(VideoRangeTest, AFailedPieceReadInsideARunLeavesNoOpenedChunk) {
  const MediaId id = store_video(5 * 1'048'576);
  const MediaHeader header = header_of(id);
  for (const bool ahead : {false, true})
    for (std::size_t failing : {0u, 1u, 3u, 4u}) {
      SCOPED_TRACE(ahead ? "read ahead" : "read in turn");
      // The range runs from 524,288 to 4,718,591, which lies in chunk 4. With five pieces in the
      // run, each of the failing indexes 0, 1, 3 and 4 is reached.
      FailingPieceSource source(store_->open_media_file(id).value(), failing, ahead);
      const std::size_t spares_before = spare_chunk_buffers();
      // From half a chunk in, the most one range gives spans all five chunks.
      auto range = read_video_chunks(header, source, chunks_, id, 524'288, std::nullopt);
      ASSERT_FALSE(range) << failing;
      EXPECT_EQ(range.error(), MediaError::io(CoreError::io("disk gone"))) << failing;
      // An upper limit and not an equality: when reading ahead, the failure can be known before
      // all the pieces in front of it have been opened.
      EXPECT_LE(source.taken, failing) << failing;  // nothing read past the failure is opened
      EXPECT_EQ(chunks_.lock()->size(), 0u) << failing;
      // The chunks opened before the failure went back to the spares, zeroed.
      EXPECT_EQ(spare_chunk_buffers(), std::max(spares_before, source.taken)) << failing;
      const std::size_t spares = spare_chunk_buffers();
      // The number is fixed before the loop, since taking a buffer changes how many spares there
      // are.
      for (std::size_t i = 0; i < spares; ++i) {
        const SecureBytes spare = take_chunk_buffer(1'048'576);
        // Checks up to the capacity, not the size, because old plaintext could also linger in the
        // part that a shorter chunk doesn't use.
        EXPECT_TRUE(std::all_of(spare.data(), spare.data() + spare.capacity(), [](std::uint8_t b) {
          return b == 0;
        })) << failing;
      }
    }
  // Without the failing piece, the same file opens.
  FailingPieceSource source(store_->open_media_file(id).value(), 4);
  // The first 4 MiB are pieces 0 to 3, so failing index 4 names none of them and the read goes
  // through.
  EXPECT_EQ(plain(read_video_chunks(header, source, chunks_, id, 0, 4 * 1'048'576 - 1).value().bytes),
            expected(0, 4 * 1'048'576 - 1));
}

TEST(PieceReads, AReadErrorWinsAndEveryPieceIsTakenInOrder) {
  struct Case {
    std::optional<std::size_t> failed_read, failed_take;
    std::string error;  // "" when all goes through
    std::size_t taken;
  };
  // `taken` includes a take that fails. In the row {3, 1}, piece 1 fails to open after two takes,
  // but the remaining pieces are still read and the error of read 3 is the one reported. An error
  // from a take is returned only when no read fails, as in the row "take 1".
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "", 4},
      {2, std::nullopt, "read 2", 2},
      {0, 1, "read 0", 0},
      {3, 1, "read 3", 2},
      {std::nullopt, 1, "take 1", 2},
      {1, std::nullopt, "read 1", 1},
      {3, std::nullopt, "read 3", 3},
  };
  const std::vector<std::size_t> ends = {10, 20, 25, 40};
  const std::vector<std::uint8_t> bytes(40);
  for (const bool ahead : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(ahead ? "ahead: " : "in turn: ") + c.error);
      // Guards `reads`, which both threads append to. `takes` needs no lock because every take
      // runs on the test's thread, as checked below.
      std::mutex mutex;
      std::vector<std::size_t> reads, takes;
      std::atomic<int> reading{0};
      std::atomic<int> read_elsewhere{0};
      const auto test_thread = std::this_thread::get_id();
      const PieceRead read = [&](std::size_t from, std::size_t to) -> PieceBytes {
        ++reading;
        // Finds the piece by its end, then checks that it starts where the one before ended: the
        // piece ending at 25 must start at 20.
        const auto i = static_cast<std::size_t>(std::find(ends.begin(), ends.end(), to) - ends.begin());
        EXPECT_LT(i, ends.size());
        EXPECT_EQ(from, i == 0 ? 0 : ends[i - 1]);
        // In the ahead cases the first piece spins until this count is above zero, so the test can
        // go on only if another thread reads while that piece is still being read.
        if (std::this_thread::get_id() != test_thread) ++read_elsewhere;
        // Ahead, a slow first piece: the read-ahead thread reads the next.
        if (ahead && i == 0)
          while (read_elsewhere == 0) std::this_thread::yield();
        // A slow disk: the call must still not return before this read ends.
        if (i + 1 == ends.size()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        {
          std::lock_guard lock(mutex);
          reads.push_back(i);
        }
        --reading;
        // An empty optional equals no index, so a case without a failed read never enters this
        // branch. The piece is noted in `reads` before the error is returned.
        if (c.failed_read == i) return std::unexpected(CoreError::io("read " + std::to_string(i)));
        return std::span(bytes).subspan(from, to - from);
      };
      const PieceTake take = [&](std::size_t i,
                                 std::span<const std::uint8_t> piece) -> std::expected<void, CoreError> {
        EXPECT_EQ(std::this_thread::get_id(), test_thread);
        // The piece handed over must be the very memory that the read returned, not a copy or a
        // neighbouring piece.
        EXPECT_EQ(piece.data(), bytes.data() + (i == 0 ? 0 : ends[i - 1]));
        {
          std::lock_guard lock(mutex);
          EXPECT_NE(std::find(reads.begin(), reads.end(), i), reads.end());  // read before it is taken
        }
        takes.push_back(i);
        if (c.failed_take == i) return std::unexpected(CoreError::io("take " + std::to_string(i)));
        return {};
      };
      const auto done =
          ahead ? read_pieces_ahead(ends, read, read, take) : read_pieces_in_order(ends, read, take);
      // The read function refers to locals of this loop body. A read that went on after the call
      // had returned would use them after they are gone.
      EXPECT_EQ(reading.load(), 0);  // no read still under way
      EXPECT_EQ(done ? "" : done.error().text, c.error);
      // With a failed read this is only a limit, because reading ahead may stop the takes early.
      // Without one the number is exact.
      EXPECT_LE(takes.size(), c.taken);
      if (!c.failed_read) {
        EXPECT_EQ(takes.size(), c.taken);
      }
      // The takes must run 0, 1, 2 and so on with no gap, also when they end early.
      for (std::size_t i = 0; i < takes.size(); ++i) EXPECT_EQ(takes[i], i);
      // Ahead, the pieces after the first are read on the read-ahead thread.
      if (ahead) {
        EXPECT_GT(read_elsewhere.load(), 0);
      }
      if (!ahead) {
        EXPECT_EQ(read_elsewhere.load(), 0);
      }
    }
  }
}

// A piece read ahead with nothing to overlap, or while the read-ahead thread
// is taken by another caller, is read in turn on the calling thread.
TEST(PieceReads, OnePieceOrABusyReadAheadThreadReadsInTurn) {
  const std::vector<std::uint8_t> bytes(40);
  std::atomic<int> in_turn{0};
  const PieceRead ahead_read = [&](std::size_t from, std::size_t to) -> PieceBytes {
    return std::span(bytes).subspan(from, to - from);
  };
  // The two read functions differ so that the counter shows which one was used. This one hands out
  // the front of the same buffer each time, which works because a piece read in turn is taken
  // before the next is read.
  const PieceRead in_turn_read = [&](std::size_t from, std::size_t to) -> PieceBytes {
    ++in_turn;
    return std::span(bytes).first(to - from);
  };
  std::vector<std::size_t> taken;
  const PieceTake take = [&](std::size_t i, std::span<const std::uint8_t>) -> std::expected<void, CoreError> {
    taken.push_back(i);
    return {};
  };
  const std::vector<std::size_t> one = {40};
  ASSERT_TRUE(read_pieces_ahead(one, ahead_read, in_turn_read, take));
  // A single piece leaves nothing to read while it is opened, so it goes through the in-turn
  // function, once.
  EXPECT_EQ(in_turn.load(), 1);
  // The read-ahead thread busy with another run: its first read waits here.
  std::mutex gate;
  // Locked before the other thread starts, so that its blocked read can't slip through.
  std::unique_lock closed(gate);
  std::atomic<bool> other_reading{false};
  const std::vector<std::size_t> ends = {10, 20, 40};
  std::thread other([&] {
    const PieceRead blocked = [&](std::size_t from, std::size_t to) -> PieceBytes {
      // The first piece passes freely. A later one raises the flag and then waits at the gate,
      // which tells the test that the other run is in the middle of its reads.
      if (from > 0) {
        other_reading = true;
        std::lock_guard wait(gate);
      }
      return std::span(bytes).subspan(from, to - from);
    };
    const PieceTake ignore =
        [](std::size_t, std::span<const std::uint8_t>) -> std::expected<void, CoreError> { return {}; };
    EXPECT_TRUE(read_pieces_ahead(ends, blocked, blocked, ignore));
  });
  while (!other_reading) std::this_thread::yield();
  // The single piece above already counted 1, so both records start afresh.
  in_turn = 0;
  taken.clear();
  ASSERT_TRUE(read_pieces_ahead(ends, ahead_read, in_turn_read, take));
  // All three pieces went through the in-turn function, and the call came back while the other run
  // was still blocked. It doesn't wait for the read-ahead thread to become free.
  EXPECT_EQ(in_turn.load(), 3);
  EXPECT_EQ(taken, (std::vector<std::size_t>{0, 1, 2}));
  // The gate has to open before the join: the other thread is waiting for it and would otherwise
  // never end.
  closed.unlock();
  other.join();
}

// How many of this process's descriptors are open on `path` (also after it
// was deleted).
std::size_t descriptors_on(const fs::path& path) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // An entry can vanish between listing and reading it, such as the descriptor used for the
    // listing itself. The error code lets it be skipped instead of throwing.
    std::error_code ec;
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    // Linux appends " (deleted)" to the link of a file that was removed, so the start of the
    // target is compared and not the whole.
    if (!ec && target.starts_with(path.string())) ++count;
  }
  return count;
}

TEST_F(VideoRangeTest, TheKeptFileServesSeeksAndFollowsTheStore) {
  const std::size_t length = 13 * 1'048'576 + 777;
  const MediaId id = store_video(length);
  const fs::path path = store_->media_file_path(id);
  auto check = [&](const MediaId& video, std::uint64_t first, std::uint64_t last, const char* what) {
    auto range = read_stored_video_range(context(), video, first, last);
    ASSERT_TRUE(range) << what;
    EXPECT_EQ(plain(range->bytes), expected(first, last)) << what;
  };
  // Playback in order, then seeks back and forth on the same descriptor.
  for (std::uint64_t at = 0; at + kMaxVideoRangeBytes <= length; at += kMaxVideoRangeBytes)
    check(id, at, at + kMaxVideoRangeBytes - 1, "in order");
  // Three full ranges fit into the video. One descriptor afterwards means the file is kept open
  // between reads; none would mean that each read opens it again, and more than one that old ones
  // pile up.
  EXPECT_EQ(descriptors_on(path), 1u);
  *chunks_.lock() = ChunkCache();
  check(id, 1'500'000, 3'000'000, "back");
  check(id, length - 10, length - 1, "to the end");
  // Runs from byte 5 to just past 1,048,576, so it needs the end of chunk 0 and the start of chunk
  // 1.
  check(id, 5, 1'048'580, "back to the start");
  EXPECT_EQ(descriptors_on(path), 1u);

  // A file put in place of the object is read, not the kept one.
  const std::vector<std::uint8_t> before = plaintext_;
  // The new content has the same id, path and length, so neither the name nor the size gives the
  // change away. A read through the old descriptor would show up as the old bytes.
  plaintext_ = pattern(length, 99);
  BytesInput input(plaintext_);
  ASSERT_TRUE(
      store_->write_media_object(input, derive_media_key(vault_key_, kVaultId, id), id, kRangeMeta, {}));
  ASSERT_NE(plaintext_, before);
  *headers_.lock() = {};
  *chunks_.lock() = ChunkCache();
  check(id, 2'000'000, 2'100'000, "replaced");
  // A descriptor left open on the old file would be counted as well, since deleted files also
  // match, so 1 shows that the old one was closed.
  EXPECT_EQ(descriptors_on(path), 1u);

  // Evicting or removing the object closes the kept descriptor.
  ASSERT_TRUE(store_->mark_media_uploaded(id, fs::file_size(path)));
  ASSERT_EQ(store_->evict_uploaded_media(0, {}).value().size(), 1u);
  EXPECT_EQ(descriptors_on(path), 0u);
  // The file is gone and remote_ is still null, so there is nowhere left to read from.
  EXPECT_EQ(read_stored_video_range(context(), id, 0, 0).error().kind, MediaErrorKind::NotOnDevice);
  const MediaId other = store_video(2 * 1'048'576);
  check(other, 0, 99, "another video");
  EXPECT_EQ(descriptors_on(store_->media_file_path(other)), 1u);
  ASSERT_TRUE(store_->remove_media_object(other));
  EXPECT_EQ(descriptors_on(store_->media_file_path(other)), 0u);
}

TEST_F(VideoRangeTest, AFileCutShortUnderTheKeptDescriptorFailsTheRangeAndLeavesNothing) {
  const std::size_t length = 6 * 1'048'576;
  const MediaId id = store_video(length);
  const fs::path path = store_->media_file_path(id);
  // Makes the store keep the file open and puts the header and chunk 0 in their caches, so the
  // next read meets the shortened file through the kept descriptor.
  ASSERT_TRUE(read_stored_video_range(context(), id, 0, 99));
  const std::size_t cached_before = chunks_.lock()->size();
  const std::uintmax_t size = fs::file_size(path);
  // Half of chunk 3 goes: the range over chunks 2..5 fails as one read would.
  fs::resize_file(path, size - 2 * 1'048'576 - 600'000);
  // The range covers chunks 2 to 5. The cut removes 4 and 5 and about 600,000 bytes of the
  // 1,048,576 in chunk 3, so only chunk 2 is still whole.
  const auto cut = read_stored_video_range(context(), id, 2 * 1'048'576, std::nullopt);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), MediaError::io(CoreError::io("unexpected end of file")));
  // Chunk 2 could be read and opened before the end of the file was hit, yet it isn't kept either:
  // a run is cached as a whole or not at all.
  EXPECT_EQ(chunks_.lock()->size(), cached_before);
  // What is still there reads as before.
  auto head = read_stored_video_range(context(), id, 1'048'576, 2 * 1'048'576 + 5);
  ASSERT_TRUE(head);
  EXPECT_EQ(plain(head->bytes), expected(1'048'576, 2 * 1'048'576 + 5));
}

// The file's reads run ahead of the opening: a damaged chunk anywhere in the
// run fails the range, puts nothing in the cache and leaves no plaintext in
// the recycled buffers, whatever was read or opened around it.
TEST_F(VideoRangeTest, ATamperedChunkReadAheadFailsTheRangeAndLeavesTheCacheAsItWas) {
  const MediaId id = store_video(5 * 1'048'576 + 300);
  const MediaHeader header = header_of(id);
  const fs::path path = store_->media_file_path(id);
  // The first, an inner and the last chunk of the run 1 to 4, so damage is met with nothing,
  // something and everything else opened before it.
  for (const std::uint64_t tampered : {1u, 2u, 4u}) {
    SCOPED_TRACE(tampered);
    *chunks_.lock() = ChunkCache();
    ASSERT_TRUE(read_stored_video_range(context(), id, 0, 99));  // chunk 0 cached
    const std::vector<std::uint8_t> cached_before = plain(*chunks_.lock()->get({id, 0}));
    const auto [offset, stored_length] = media_chunk_span(header, tampered);
    // Flips one bit in the middle of the stored chunk, in place, so the kept descriptor sees it; a
    // second call restores the byte. Reading moved the position on, and a file stream needs a seek
    // between reading and writing, hence the seekp. The stream closes when the lambda ends, which
    // puts the byte in the file before the next read.
    const auto flip = [&] {
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      file.seekg(static_cast<std::streamoff>(offset + stored_length / 2));
      const char byte = static_cast<char>(file.get());
      file.seekp(static_cast<std::streamoff>(offset + stored_length / 2));
      file.put(static_cast<char>(byte ^ 1));
    };
    flip();
    // Chunks 1..4 are one run: read ahead while 0 comes from the cache.
    const auto failed = read_stored_video_range(context(), id, 524'288, std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, MediaErrorKind::Io);
    // Only chunk 0 from before remains. Chunks of the run that opened correctly ahead of the
    // damaged one aren't cached.
    EXPECT_EQ(chunks_.lock()->size(), 1u);
    EXPECT_EQ(plain(*chunks_.lock()->get({id, 0})), cached_before);
    for (std::size_t i = 0, spares = spare_chunk_buffers(); i < spares; ++i) {
      const SecureBytes spare = take_chunk_buffer(1'048'576);
      EXPECT_TRUE(
          std::all_of(spare.data(), spare.data() + spare.capacity(), [](std::uint8_t b) { return b == 0; }));
    }
    flip();  // whole again
    // The same range now succeeds, so the failed attempt left nothing in the caches or the kept
    // file that spoils a later read.
    auto range = read_stored_video_range(context(), id, 524'288, std::nullopt);
    ASSERT_TRUE(range);
    EXPECT_EQ(plain(range->bytes), expected(524'288, 524'288 + kMaxVideoRangeBytes - 1));
  }
}

TEST_F(VideoRangeTest, OpenedSlicesCoverTheChunkInOrderAndATamperedChunkLeavesItZeroed) {
  const MediaId id = store_video(3 * 1'048'576 + 100);
  const MediaHeader header = header_of(id);
  LocalMediaSource source(store_->open_media_file(id).value());
  // Chunk 0 is a full one and chunk 3 is the short last one with 100 bytes.
  for (const std::uint64_t index : {0u, 3u}) {
    const auto [offset, stored_length] = media_chunk_span(header, index);
    std::vector<std::uint8_t> stored = source.read_media_range(offset, stored_length).value();
    for (const bool tampered : {false, true}) {
      // The second round damages the bytes already used in the first, so the two differ in a
      // single bit.
      if (tampered) stored[stored.size() / 2] ^= 1;
      // The output has to be exactly the stored size less the tag. The 0xEE filling makes sure
      // that zeros found later were written by the failed call.
      std::vector<std::uint8_t> out(stored.size() - kMediaChunkTagSize, 0xEE);
      std::vector<std::uint8_t> seen;
      std::size_t next = 0;
      // The callback gets a full chunk in at least 16 slices of up to 65,536 bytes, each right
      // after the last. It sees all of them even when the chunk is damaged, because that shows
      // only at the end. Whatever it does with a slice must therefore be undone or held back until
      // the call has succeeded.
      const auto opened =
          open_media_chunk_into(header, index, stored, out, 65'536, [&](std::size_t at, std::size_t size) {
            EXPECT_EQ(at, next);
            EXPECT_LE(size, 65'536u);
            seen.insert(seen.end(), out.begin() + static_cast<std::ptrdiff_t>(at),
                        out.begin() + static_cast<std::ptrdiff_t>(at + size));
            next = at + size;
          });
      EXPECT_EQ(next, out.size()) << index;
      EXPECT_EQ(opened.has_value(), !tampered) << index;
      if (tampered) {
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; })) << index;
      } else {
        EXPECT_EQ(seen, expected(index * 1'048'576, index * 1'048'576 + out.size() - 1)) << index;
      }
    }
  }
}

TEST_F(VideoRangeTest, ChunkCacheKeepsThePlaceOfAReplacedKey) {
  ChunkCache cache;
  const MediaId id = id_of(1);
  auto chunk = [](std::uint8_t v) { return std::make_shared<const SecureBytes>(4, v); };
  // Fills all 32 places, with 0 the least recent. Replacing 0 doesn't move it, so inserting 32
  // drops it. Getting 1 then moves that chunk to the front, which leaves 2 as the oldest, and
  // inserting 33 drops 2.
  for (std::uint64_t i = 0; i < 32; ++i) cache.insert({id, i}, chunk(1));
  cache.insert({id, 0}, chunk(2));  // replaced in place: still the least recent
  cache.insert({id, 32}, chunk(3));
  EXPECT_FALSE(cache.contains({id, 0}));
  EXPECT_TRUE(cache.get({id, 1}));  // now the most recent
  cache.insert({id, 33}, chunk(3));
  EXPECT_TRUE(cache.contains({id, 1}));
  EXPECT_FALSE(cache.contains({id, 2}));
}

TEST_F(VideoRangeTest, ErrorsOfThePlaybackPath) {
  const MediaId id = store_video(1000);
  // Not here and no bucket.
  fs::path moved = root_.path() / "moved";
  // The file is moved away without telling the store, so its index still has the entry and the
  // read has to find out by itself.
  fs::rename(store_->media_file_path(id), moved);
  EXPECT_EQ(read_stored_video_range(context(), id, 0, std::nullopt).error().kind,
            MediaErrorKind::NotOnDevice);
  // A bucket that does not hold it (404 comes back as SyncUnavailable).
  remote_ = std::make_shared<MemoryMediaObjects>();
  EXPECT_EQ(read_stored_video_range(context(), id, 0, std::nullopt).error().kind,
            MediaErrorKind::NotOnDevice);
  // A missing bucket counts the same as a missing object, since the video can't be had from there.
  // A network failure, in contrast, is an Io error, as the video may well be in the bucket.
  remote_->fail_get = CoreError(CoreErrorKind::S3BucketNotFound, "b");
  EXPECT_EQ(read_stored_video_range(context(), id, 0, std::nullopt).error().kind,
            MediaErrorKind::NotOnDevice);
  remote_->fail_get = CoreError(CoreErrorKind::Network, "down");
  const auto network = read_stored_video_range(context(), id, 0, std::nullopt);
  EXPECT_EQ(network.error().kind, MediaErrorKind::Io);
  // A header that fails authentication (another vault key).
  fs::rename(moved, store_->media_file_path(id));
  // The media key is derived from the vault key, so the header no longer authenticates. remote_
  // still fails with a network error, and the message about cryptography shows that the local file
  // was used and not the bucket.
  vault_key_ = new_vault_key();
  const auto wrong = read_stored_video_range(context(), id, 0, std::nullopt);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), (MediaError{MediaErrorKind::Io, "Cryptographic operation failed."}));
  EXPECT_EQ(media_error_message(wrong.error()), "Could not read the video: Cryptographic operation failed.");
}

TEST(MediaErrorTexts, Messages) {
  EXPECT_EQ(media_error_message({MediaErrorKind::Locked, {}}), "Unlock the vault to play videos.");
  EXPECT_EQ(media_error_message({MediaErrorKind::NotOnDevice, {}}),
            "This video is not on this device yet. Set up S3 / R2 sync to stream it.");
  EXPECT_EQ(media_error_message({MediaErrorKind::InvalidRange, {}}), "Invalid video range.");
  EXPECT_EQ(media_error_message({MediaErrorKind::Io, "x"}), "Could not read the video: x");
}

TEST(BucketMediaSource, ReadLimitsAndShortAnswers) {
  auto remote = std::make_shared<MemoryMediaObjects>();
  const MediaId id = id_of(1);
  remote->objects[id] = pattern(9'000'000);
  BucketMediaSource source(remote, id);
  // 8,389,632 bytes is the most that one read may ask for. One byte more is refused before a
  // request is sent, which is why the bucket has seen only a single GET.
  EXPECT_EQ(source.read_media_range(0, 8'389'632).value().size(), 8'389'632u);
  EXPECT_EQ(source.read_media_range(0, 8'389'633).error().kind, CoreErrorKind::ObjectTooLarge);
  EXPECT_EQ(remote->gets.size(), 1u);
  // The object ends at 9,000,000, so only 10 of the 11 bytes exist. An answer of another length
  // than asked for is an error, not a short success.
  EXPECT_EQ(source.read_media_range(8'999'990, 11).error().kind, CoreErrorKind::SyncInvalidRevision);
}

}  // namespace
}  // namespace tarnix
