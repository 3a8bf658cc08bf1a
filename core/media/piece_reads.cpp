#include "core/media/piece_reads.hpp"

#include <optional>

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

}  // namespace tarnix
