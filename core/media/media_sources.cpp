#include "core/media/media_sources.hpp"

namespace tarnix {

namespace {

// Whether [offset, offset + length) lies inside the file; checked before
// allocating or reading, so a damaged header cannot ask for a huge buffer.
std::expected<void, CoreError> range_fits(int fd, std::uint64_t offset, std::uint64_t length) {
  auto size = media_io::file_size(fd);
  if (!size) return std::unexpected(std::move(size.error()));
  if (offset > *size || length > *size - offset)
    return std::unexpected(CoreError::io("unexpected end of file"));
  return {};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, CoreError> LocalMediaSource::read_media_range(std::uint64_t offset,
                                                                                       std::uint64_t length) {
  if (auto fits = range_fits(file_->get(), offset, length); !fits)
    return std::unexpected(std::move(fits.error()));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  if (auto read = media_io::read_exact_at(file_->get(), bytes, offset); !read)
    return std::unexpected(std::move(read.error()));
  return bytes;
}

std::expected<void, CoreError> LocalMediaSource::read_media_range_into(std::uint64_t offset,
                                                                       std::span<std::uint8_t> out) {
  if (auto fits = range_fits(file_->get(), offset, out.size()); !fits)
    return std::unexpected(std::move(fits.error()));
  return media_io::read_exact_at(file_->get(), out, offset);
}

std::expected<void, CoreError> LocalMediaSource::read_media_range_pieces(
    std::uint64_t offset, std::span<std::uint8_t> out, std::span<const std::size_t> piece_ends,
    const PieceTake& take) {
  // The whole range is checked first, as one read of it would be.
  if (auto fits = range_fits(file_->get(), offset, out.size()); !fits)
    return std::unexpected(std::move(fits.error()));
  const int fd = file_->get();
  const auto read_at = [fd, offset](std::span<std::uint8_t> piece, std::size_t from) -> PieceBytes {
    if (auto read = media_io::read_exact_at(fd, piece, offset + from); !read)
      return std::unexpected(std::move(read.error()));
    return piece;
  };
  return read_pieces_ahead(
      piece_ends,
      // Read ahead: each piece in its own place in `out`.
      [&read_at, out](std::size_t from, std::size_t to) {
        return read_at(out.subspan(from, to - from), from);
      },
      // Read in turn: each piece at the start of `out`, which stays in the
      // processor's cache from one piece to the next.
      [&read_at, out](std::size_t from, std::size_t to) { return read_at(out.first(to - from), from); },
      take);
}

std::expected<std::vector<std::uint8_t>, CoreError> BucketMediaSource::read_media_range(
    std::uint64_t offset, std::uint64_t length) {
  if (length > kMaxBucketMediaRead) return std::unexpected(CoreError(CoreErrorKind::ObjectTooLarge));
  auto bytes = remote_->get_media_range(id_, offset, length);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->size() != length) return std::unexpected(CoreError(CoreErrorKind::SyncInvalidRevision));
  return std::move(*bytes);
}

}  // namespace tarnix
