#include "platform/base/thread_name.hpp"

#include <pthread.h>

#include <string>

namespace tarnix::platform {

std::string_view os_thread_name(std::string_view full_name) {
  constexpr std::size_t kLimit = 15;
  if (full_name.size() <= kLimit) return full_name;
  std::size_t cut = kLimit;
  // Step back over continuation bytes so that no character is split.
  while (cut > 0 && (static_cast<unsigned char>(full_name[cut]) & 0xC0) == 0x80) --cut;
  return full_name.substr(0, cut);
}

void set_current_thread_name(std::string_view full_name) {
  const std::string name(os_thread_name(full_name));
  (void)pthread_setname_np(pthread_self(), name.c_str());
}

}  // namespace tarnix::platform
