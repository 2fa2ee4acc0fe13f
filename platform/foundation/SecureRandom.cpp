#include "platform/foundation/SecureRandom.h"

#include <cerrno>
#include <cstdlib>
#include <sys/random.h>

namespace platform {
namespace {

void fill(void* buffer, std::size_t count)
{
    auto* out = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        ssize_t n = ::getrandom(out, count, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Without a working kernel generator nothing that needs randomness is safe to go on.
        if (n <= 0)
            std::abort();
        out += n;
        count -= static_cast<std::size_t>(n);
    }
}

} // namespace

Data SecureRandom::bytes(std::size_t count)
{
    Data out(count);
    if (count > 0)
        fill(out.data(), count);
    return out;
}

std::uint32_t SecureRandom::uint32()
{
    std::uint32_t value = 0;
    fill(&value, sizeof value);
    return value;
}

std::uint32_t SecureRandom::uniform(std::uint32_t upperBound)
{
    if (upperBound < 2)
        return 0;
    // Reject the values below 2^32 mod upperBound so every result is equally likely.
    const std::uint32_t threshold = static_cast<std::uint32_t>(-upperBound) % upperBound;
    for (;;) {
        const std::uint32_t value = uint32();
        if (value >= threshold)
            return value % upperBound;
    }
}

double SecureRandom::unitInterval()
{
    std::uint64_t value = 0;
    fill(&value, sizeof value);
    return static_cast<double>(value >> 11) * 0x1.0p-53;
}

} // namespace platform
