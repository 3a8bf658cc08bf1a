#pragma once
// The relay's back-off spread: a number in [0, 1) from the operating system's
// generator, drawn anew on every call, so processes forked from one another
// or started at the same moment do not reconnect in step.
#include <cstdint>

namespace tarnix::platform {

// The top 53 of the 64 bits as a fraction: (bits >> 11) x 2^-53.
double unit_fraction_from_bits(std::uint64_t bits);

// Eight fresh bytes from getrandom as a fraction; 0.5 if the system cannot
// give them (the spread is lost, the delays stay valid).
double random_unit_fraction();

}  // namespace tarnix::platform
