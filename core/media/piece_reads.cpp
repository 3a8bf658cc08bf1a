#include "core/media/piece_reads.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

namespace tarnix {

std::expected<void, CoreError> read_pieces_alongside(std::span<const std::size_t> piece_ends,
                                                     const PieceRead& read, const PieceTake& take) {
  const std::size_t count = piece_ends.size();
  if (count == 0) return {};
  // How many pieces are in, or kReadFailed; 32 bits so that waiting is a futex.
  constexpr std::uint32_t kReadFailed = UINT32_MAX;
  std::atomic<std::uint32_t> ready{0};
  std::optional<CoreError> read_error;
  // The helper starts on the second piece while this thread reads the first.
  std::thread reader([&] {
    for (std::size_t i = 1; i < count; ++i) {
      if (auto done = read(piece_ends[i - 1], piece_ends[i]); !done) {
        read_error = std::move(done.error());
        ready.store(kReadFailed, std::memory_order_release);
        ready.notify_one();
        return;
      }
      ready.store(static_cast<std::uint32_t>(i + 1), std::memory_order_release);
      ready.notify_one();
    }
  });
  std::optional<CoreError> first_error;
  if (auto done = read(0, piece_ends[0]); !done) first_error = std::move(done.error());
  std::optional<CoreError> take_error;
  for (std::size_t i = first_error ? count : 0; i < count; ++i) {
    std::uint32_t now = ready.load(std::memory_order_acquire);
    while (i > 0 && now != kReadFailed && now <= i) {
      ready.wait(now, std::memory_order_acquire);
      now = ready.load(std::memory_order_acquire);
    }
    if (now == kReadFailed) break;
    if (auto taken = take(i); !taken) {
      take_error = std::move(taken.error());
      break;
    }
  }
  reader.join();  // the rest of the run is still read, so that its error is the one reported
  if (first_error) return std::unexpected(std::move(*first_error));
  if (read_error) return std::unexpected(std::move(*read_error));
  if (take_error) return std::unexpected(std::move(*take_error));
  return {};
}

}  // namespace tarnix
