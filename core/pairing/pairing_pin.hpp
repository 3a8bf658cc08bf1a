#pragma once
// The one-time pairing PIN that protects a sealed pairing text.

#include <string_view>

#include "core/util/random.hpp"
#include "core/util/secure.hpp"

namespace tarnix {

// Six decimal digits, uniform over 000000..999999 (unbiased 32-bit draws).
SecureString generate_pairing_pin(RandomSource& random = system_random());

// Six digits as "123 456"; any other count of digits as the digits alone.
SecureString format_pairing_pin(std::string_view pin);

// The ASCII digits of what the user typed, everything else dropped.
SecureString normalize_pairing_pin(std::string_view typed);

}  // namespace tarnix
