#pragma once
// Reading a run of stored chunks while opening it: each piece of the run is
// taken (opened) on this thread, in order, once it is read. The disk works
// ahead of these reads through the kernel's read-ahead on a descriptor that
// stays open from one range to the next (see KeptMediaFiles); copying the
// next pieces out of the page cache is done on the read-ahead thread while
// this one opens the current piece.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>

#include "core/vault/core_error.hpp"

namespace tarnix {

// Where the bytes of a piece were read to, or why they were not.
using PieceBytes = std::expected<std::span<const std::uint8_t>, CoreError>;
// Reads the bytes [from, to) of the run; gives where they are.
using PieceRead = std::function<PieceBytes(std::size_t from, std::size_t to)>;
// Uses piece i, once it has been read.
using PieceTake = std::function<std::expected<void, CoreError>(std::size_t i, std::span<const std::uint8_t>)>;

// Piece i ends at piece_ends[i] and starts where the one before ends. Reads
// piece i, then takes it, for each piece in order. A failed read stops the
// reading and the taking; a failed take stops the taking, but the rest of the
// run is still read so that a read error wins over a take error (as if the
// whole run had been read first).
std::expected<void, CoreError> read_pieces_in_order(std::span<const std::size_t> piece_ends,
                                                    const PieceRead& read, const PieceTake& take);

// The same result as read_pieces_in_order, with the reads of pieces 1.. made
// on the read-ahead thread (while piece 0 is read here), each ahead of its
// take; a piece that thread has not started when its turn comes is read
// here. The takes stay on this thread, in order. `read` must therefore be
// callable from another thread and put each piece in memory of its own. The
// call returns only once no read of it is under way. When the read-ahead
// thread is busy, or the run has one piece, `read_in_turn` reads every piece
// here instead (as read_pieces_in_order).
std::expected<void, CoreError> read_pieces_ahead(std::span<const std::size_t> piece_ends,
                                                 const PieceRead& read, const PieceRead& read_in_turn,
                                                 const PieceTake& take);

}  // namespace tarnix
