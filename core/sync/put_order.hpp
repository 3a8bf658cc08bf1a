#pragma once
// The place a put has in the order an in-turn push would have made it. Puts
// that run several at a time end in any order; the store that lists what a
// run created puts them back in this order.

#include <compare>
#include <cstdint>
#include <optional>

namespace tarnix {

struct PutOrderKey {
  std::uint64_t writer = 0;  // one number a push's writer, rising
  std::uint64_t job = 0;     // the job's place in that push

  friend auto operator<=>(const PutOrderKey&, const PutOrderKey&) = default;
};

// The puts made on this thread while it lives carry `key`.
class ScopedPutOrder {
 public:
  explicit ScopedPutOrder(PutOrderKey key);
  ~ScopedPutOrder();
  ScopedPutOrder(const ScopedPutOrder&) = delete;
  ScopedPutOrder& operator=(const ScopedPutOrder&) = delete;

 private:
  std::optional<PutOrderKey> previous_;
};

// The key of the put this thread is making, if one was given.
std::optional<PutOrderKey> current_put_order();

// A new writer number, higher than every one given before.
std::uint64_t next_put_order_writer();

}  // namespace tarnix
