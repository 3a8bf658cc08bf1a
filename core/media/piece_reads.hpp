#pragma once
// Reading a run of stored chunks while opening it: a helper thread reads the
// pieces of the run one after the other, and the calling thread opens each
// piece as soon as it is in, so the disk works on the next piece while the
// current one is decrypted (one read of the whole run would leave the two in
// turn).

#include <cstddef>
#include <expected>
#include <functional>
#include <span>

#include "core/vault/core_error.hpp"

namespace tarnix {

// Reads the bytes [from, to) of the run.
using PieceRead = std::function<std::expected<void, CoreError>(std::size_t from, std::size_t to)>;
// Uses piece i, once it has been read.
using PieceTake = std::function<std::expected<void, CoreError>(std::size_t i)>;

// Piece i ends at piece_ends[i] and starts where the one before ends. This
// thread reads the first piece while a helper thread reads the others in
// order; the pieces are taken in order on this thread. A failed read stops
// the reading and the taking, a failed take stops the taking. Returns when the
// helper is done; the first read error wins over a take error (as if the
// whole run had been read first).
std::expected<void, CoreError> read_pieces_alongside(std::span<const std::size_t> piece_ends,
                                                     const PieceRead& read, const PieceTake& take);

}  // namespace tarnix
