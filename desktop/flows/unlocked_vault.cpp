/*
 * Exchanges PIN-login records with one locked slot by swapping, and converts wall time to
 * milliseconds.
 */
#include "desktop/flows/unlocked_vault.hpp"

#include "desktop/controller/controller.hpp"

namespace tarnix::desktop {

void clear_prompt_slot(Controller& controller) {
  // Declared outside the lock's scope, so the old record is destroyed after the slot is unlocked.
  std::optional<UnlockedVault> dropped;
  {
    auto slot = controller.flow_slots().pin_unlock_result.lock();
    dropped.swap(*slot);
  }
}

void put_prompt_slot(Controller& controller, UnlockedVault vault) {
  // Declared before the lock, so it is destroyed after the unlock.
  std::optional<UnlockedVault> dropped(std::move(vault));
  auto slot = controller.flow_slots().pin_unlock_result.lock();
  dropped.swap(*slot);
}

std::optional<UnlockedVault> take_prompt_slot(Controller& controller) {
  std::optional<UnlockedVault> taken;
  taken.swap(*controller.flow_slots().pin_unlock_result.lock());
  return taken;
}

std::uint64_t now_unix_millis(std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  if (since.count() < 0) return 0;
  // Fractions are cut: 1.9996 s gives 1999.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace tarnix::desktop
