#pragma once
// SecureRandom: random numbers from the kernel's generator (getrandom), for identifiers, nonces and
// retry jitter. Never seeded, never repeatable.
//
// Thread: any.

#include "platform/core/Value.h"

#include <cstddef>
#include <cstdint>

namespace platform {

class SecureRandom {
public:
    SecureRandom() = delete;

    static Data bytes(std::size_t count);
    static std::uint32_t uint32();
    // Uniform in [0, upperBound), without modulo bias; 0 when upperBound is 0.
    static std::uint32_t uniform(std::uint32_t upperBound);
    // Uniform in [0, 1), with 53 random bits.
    static double unitInterval();
};

} // namespace platform
