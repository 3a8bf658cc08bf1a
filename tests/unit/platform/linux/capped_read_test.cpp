// Reading a file whole or in pieces, with an upper size limit.
#include "platform/linux/capped_read.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/unit/platform/linux/file_helpers.hpp"

namespace tarnix::platform {
namespace {
namespace fs = std::filesystem;
using tarnix::testing::TempDir;
using tarnix::testing::write_plain;

// Records what read_file_pieces hands over, so a test can compare the announced size, the number
// of begin calls and the pieces themselves.
struct Pieces {
  std::uint64_t size = 0;
  int begun = 0;
  std::vector<std::string> pieces;
  // The default is out of reach, so take keeps returning true and the file is read to its end.
  std::size_t stop_after = SIZE_MAX;

  // Both callbacks capture this, so the Pieces object has to stay in place while the reader is in
  // use.
  PieceReader reader() {
    return {.begin = [this](std::uint64_t s) { size = s, ++begun; },
            .take =
                [this](std::span<const std::uint8_t> piece) {
                  pieces.emplace_back(piece.begin(), piece.end());
                  // The count is compared after the push: with stop_after = 1 the first piece is
                  // kept, 1 < 1 is false, and reading ends with one piece.
                  return pieces.size() < stop_after;
                }};
  }
  std::string joined() const {
    std::string all;
    for (const auto& p : pieces) all += p;
    return all;
  }
};

TEST(CappedRead, PiecesGiveTheWholeFileInOrder) {
  TempDir dir;
  std::string big(200'000, '\0');
  // The pattern repeats every 23 bytes, which does not divide 65536, so full pieces that are
  // swapped or repeated show up in the joined text.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  // The sizes are empty, one byte, exactly one full piece, and 200,000 bytes, which need at least
  // four pieces because three hold only 196,608.
  for (const std::string& content : {std::string(), std::string("x"), std::string(65536, 'y'), big}) {
    SCOPED_TRACE(content.size());
    write_plain(dir.path() / "f", content);
    Pieces got;
    ASSERT_FALSE(read_file_pieces(dir.path() / "f", 1 << 20, got.reader()));
    EXPECT_EQ(got.begun, 1);
    EXPECT_EQ(got.size, content.size());
    EXPECT_EQ(got.joined(), content);
    for (const auto& piece : got.pieces) EXPECT_LE(piece.size(), 65536u);
    SecureBytes whole;
    ASSERT_FALSE(read_file_capped(dir.path() / "f", 1 << 20, whole));
    EXPECT_EQ(std::string(whole.begin(), whole.end()), content);
  }
}

TEST(CappedRead, PiecesStopWhenRefusedAndKeepTheErrors) {
  TempDir dir;
  write_plain(dir.path() / "f", std::string(200'000, 'z'));
  Pieces stopped;
  stopped.stop_after = 1;
  // Refusing a piece is a normal end of the read, not an error.
  EXPECT_FALSE(read_file_pieces(dir.path() / "f", 1 << 20, stopped.reader()));
  EXPECT_EQ(stopped.pieces.size(), 1u);

  Pieces over;
  // The limit is one byte below the file's size, and begin must not have run by the time the error
  // comes back.
  EXPECT_EQ(read_file_pieces(dir.path() / "f", 199'999, over.reader()), std::errc::file_too_large);
  EXPECT_EQ(over.begun, 0);
  SecureBytes whole;
  EXPECT_EQ(read_file_capped(dir.path() / "f", 199'999, whole), std::errc::file_too_large);

  Pieces missing;
  EXPECT_EQ(read_file_pieces(dir.path() / "none", 1 << 20, missing.reader()),
            std::errc::no_such_file_or_directory);
  EXPECT_EQ(missing.begun, 0);
}

}  // namespace
}  // namespace tarnix::platform
