/*
 * Builds an application context from the regular files directly inside one folder: each is read
 * whole, compressed with Brotli and listed as a document under its file name. The context gets
 * only views of the compressed bytes, while the bytes themselves stay in a process-wide store that
 * nothing here empties. Calls add to that store without a lock, so they must not overlap between
 * threads.
 */
#include "tests/support/page_folder.hpp"

#include <brotli/encode.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "desktop/app/app_context.hpp"

namespace tarnix::testing_support {
namespace {

// Compressed documents must outlive every context that points at them.
std::vector<std::vector<std::uint8_t>>& storage() {
  static std::vector<std::vector<std::uint8_t>> blobs;
  return blobs;
}

}  // namespace

std::shared_ptr<framework::AppContext> context_with_pages(const std::string& identifier,
                                                          const std::filesystem::path& folder) {
  auto context = desktop::generate_app_context();
  context->identifier = identifier;
  // Drops whatever the generated context lists, so only pages from the folder remain.
  context->documents.clear();
  context->missing_documents.clear();
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // Sub-folders hold the pages of other tests.
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // This is an upper bound for the output; the encoder replaces size with the real length, and
    // the resize below cuts the buffer to it.
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
    std::vector<std::uint8_t> out(size);
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    // Moving a vector keeps its buffer, so spans into earlier blobs stay valid.
    storage().push_back(std::move(out));
    const auto& blob = storage().back();
    std::string path = "/";
    path += entry.path().filename().string();
    context->documents.push_back(
        framework::EmbeddedDocument{std::move(path), std::span(blob.data(), blob.size()), text.size()});
  }
  return context;
}

}  // namespace tarnix::testing_support
