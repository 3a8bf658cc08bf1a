/*
 * Keeps the put key per thread, each scope restoring the key it replaced so nested scopes unwind,
 * and numbers writers from one atomic counter, starting at 1.
 */
#include "core/sync/put_order.hpp"

#include <atomic>

namespace tarnix {
namespace {

thread_local std::optional<PutOrderKey> current_key;
std::atomic<std::uint64_t> writers{0};

}  // namespace

ScopedPutOrder::ScopedPutOrder(PutOrderKey key) : previous_(current_key) {
  current_key = key;
}

ScopedPutOrder::~ScopedPutOrder() {
  current_key = previous_;
}

std::optional<PutOrderKey> current_put_order() {
  return current_key;
}

std::uint64_t next_put_order_writer() {
  return writers.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace tarnix
