/*
 * Matches a cached plaintext notebook to a sealed document by comparing identity and seal marks,
 * which avoids decrypting the payload to find out.
 */
#include "desktop/controller/kept_notebook.hpp"

#include <algorithm>
#include <span>

namespace tarnix::desktop {

namespace {

// The nonce and the tag of a sealed payload; false when it is too short to have them.
bool mark_of(std::span<const std::uint8_t> sealed, std::array<std::uint8_t, kSealOverhead>& mark) {
  if (sealed.size() < kSealOverhead) return false;
  std::copy_n(sealed.begin(), kSealNonceSize, mark.begin());
  // The tag sits at the very end of the payload, so it is copied from there to just behind the
  // nonce.
  std::copy_n(sealed.end() - kSealTagSize, kSealTagSize, mark.begin() + kSealNonceSize);
  return true;
}

}  // namespace

bool KeptNotebook::stands_for(const NotebookVault& document) const noexcept {
  std::array<std::uint8_t, kSealOverhead> mark{};
  return notebook_.has_value() && document.id == vault_id_ && document.payload.size() == payload_size_ &&
         mark_of(document.payload, mark) && mark == mark_;
}

void KeptNotebook::keep(const NotebookVault& document, WipedNotebookState notebook, std::size_t json_size) {
  // Set before the length check, so the size hint is updated even when the document is refused and
  // the notebook dropped.
  json_size_ = json_size;
  if (!mark_of(document.payload, mark_)) {
    clear();
    return;
  }
  vault_id_ = document.id;
  payload_size_ = document.payload.size();
  notebook_ = std::move(notebook);
}

WipedNotebookState KeptNotebook::take() noexcept {
  return std::move(notebook_);
}

// The id, size and mark stay behind; stands_for still answers false because it asks for a notebook
// first.
void KeptNotebook::clear() noexcept {
  notebook_.reset();
}

}  // namespace tarnix::desktop
