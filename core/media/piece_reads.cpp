#include "core/media/piece_reads.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/media/read_ahead_thread.hpp"

namespace tarnix {

std::expected<void, CoreError> read_pieces_in_order(std::span<const std::size_t> piece_ends,
                                                    const PieceRead& read, const PieceTake& take) {
  std::optional<CoreError> take_error;
  for (std::size_t i = 0; i < piece_ends.size(); ++i) {
    auto piece = read(i == 0 ? 0 : piece_ends[i - 1], piece_ends[i]);
    if (!piece) return std::unexpected(std::move(piece.error()));
    if (take_error) continue;
    if (auto taken = take(i, *piece); !taken) take_error = std::move(taken.error());
  }
  if (take_error) return std::unexpected(std::move(*take_error));
  return {};
}

namespace {

// What the two threads of one read_pieces_ahead call share. Held by both, so
// that the read-ahead thread's last signal never outlives it.
struct ReadsAhead {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<PieceBytes>> pieces;  // filled by the read-ahead thread
  std::size_t next = 1;                           // the first piece no thread reads yet
  bool stop = false;                              // no further read is wanted
  bool finished = false;                          // the read-ahead thread is done with this call
};

}  // namespace

std::expected<void, CoreError> read_pieces_ahead(std::span<const std::size_t> piece_ends,
                                                 const PieceRead& read, const PieceRead& read_in_turn,
                                                 const PieceTake& take) {
  const std::size_t count = piece_ends.size();
  if (count < 2) return read_pieces_in_order(piece_ends, read_in_turn, take);
  auto ahead = std::make_shared<ReadsAhead>();
  ahead->pieces.resize(count);
  // `read` and `piece_ends` are the caller's: this call waits for `finished`.
  const bool started = start_read_ahead(
      [ahead, piece_ends, &read] {
        for (;;) {
          std::size_t i = 0;
          {
            std::lock_guard lock(ahead->mutex);
            if (ahead->stop || ahead->next == piece_ends.size()) return;
            i = ahead->next++;
          }
          PieceBytes piece = read(piece_ends[i - 1], piece_ends[i]);
          const bool failed = !piece;
          {
            std::lock_guard lock(ahead->mutex);
            ahead->pieces[i] = std::move(piece);
            ahead->changed.notify_all();
          }
          if (failed) return;  // no read after a failed one, as in turn
        }
      },
      [ahead] {
        std::lock_guard lock(ahead->mutex);
        ahead->finished = true;
        ahead->changed.notify_all();
      });
  if (!started) return read_pieces_in_order(piece_ends, read_in_turn, take);

  const auto done = [&](std::expected<void, CoreError> result) {
    std::unique_lock lock(ahead->mutex);
    ahead->stop = true;
    ahead->changed.wait(lock, [&] { return ahead->finished; });
    return result;
  };
  std::optional<CoreError> take_error;
  for (std::size_t i = 0; i < count; ++i) {
    PieceBytes piece = [&]() -> PieceBytes {
      if (i == 0) return read(0, piece_ends[0]);
      std::unique_lock lock(ahead->mutex);
      if (ahead->next == i) {
        // The read-ahead thread has not come to it (it may be waiting for a
        // processor): read here rather than wait.
        ahead->next = i + 1;
        lock.unlock();
        return read(piece_ends[i - 1], piece_ends[i]);
      }
      ahead->changed.wait(lock, [&] { return ahead->pieces[i].has_value(); });
      return std::move(*ahead->pieces[i]);
    }();
    if (!piece) return done(std::unexpected(std::move(piece.error())));
    if (take_error) continue;
    if (auto taken = take(i, *piece); !taken) take_error = std::move(taken.error());
  }
  if (take_error) return done(std::unexpected(std::move(*take_error)));
  return done({});
}

}  // namespace tarnix
