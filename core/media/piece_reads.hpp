#pragma once
// Reading a run of stored chunks while opening it: each piece of the run is
// read and then taken (opened) on this thread, in order, so that every piece
// is opened while it is still in the processor's cache. The disk works ahead
// of these reads through the kernel's read-ahead on a descriptor that stays
// open from one range to the next (see KeptMediaFiles).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>

#include "core/vault/core_error.hpp"

namespace tarnix {

// Reads the bytes [from, to) of the run; gives where they are.
using PieceRead =
    std::function<std::expected<std::span<const std::uint8_t>, CoreError>(std::size_t from, std::size_t to)>;
// Uses piece i, once it has been read.
using PieceTake = std::function<std::expected<void, CoreError>(std::size_t i, std::span<const std::uint8_t>)>;

// Piece i ends at piece_ends[i] and starts where the one before ends. Reads
// piece i, then takes it, for each piece in order. A failed read stops the
// reading and the taking; a failed take stops the taking, but the rest of the
// run is still read so that a read error wins over a take error (as if the
// whole run had been read first).
std::expected<void, CoreError> read_pieces_in_order(std::span<const std::size_t> piece_ends,
                                                    const PieceRead& read, const PieceTake& take);

}  // namespace tarnix
