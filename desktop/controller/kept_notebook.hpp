#pragma once
// The notebook of the last editor save, kept under the vault-write lock so
// that the next save need not open and parse the payload it has just sealed.
// It stands for the stored payload only while the open document is the one it
// was sealed into: the same vault id, payload length, nonce and tag. It counts
// as plaintext: zeroed when replaced, cleared or destroyed.
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/records/notebook_state.hpp"
#include "core/vault/notebook_vault.hpp"
#include "core/vault/seal.hpp"

namespace tarnix::desktop {

class KeptNotebook {
 public:
  // True when a notebook is kept for exactly this document.
  bool stands_for(const NotebookVault& document) const noexcept;
  // Keeps `notebook` as what `document` seals; `json_size` is the length of
  // its plaintext, the reserve of the next save's text.
  void keep(const NotebookVault& document, WipedNotebookState notebook, std::size_t json_size);
  // Hands the notebook over (empty when none is kept) and forgets it.
  WipedNotebookState take() noexcept;
  // The notebook kept (empty when none is), for a reader under the vault-write lock.
  const WipedNotebookState& notebook() const noexcept { return notebook_; }
  // The plaintext length of the last kept notebook (0 before any).
  std::size_t json_size() const noexcept { return json_size_; }
  // Forgets the notebook, zeroing it.
  void clear() noexcept;

 private:
  VaultId vault_id_;
  std::array<std::uint8_t, kSealOverhead> mark_{};  // nonce and tag of the sealed payload
  std::size_t payload_size_ = 0;
  std::size_t json_size_ = 0;
  WipedNotebookState notebook_;
};

}  // namespace tarnix::desktop
