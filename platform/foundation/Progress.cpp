/*
 * Works out the fraction done from the two atomic counts.
 */
#include "platform/foundation/Progress.h"

namespace platform {

double Progress::fractionCompleted() const
{
    // Loaded once, so the total tested is the total divided by.
    const std::int64_t total = total_.load();
    if (total <= 0)
        return 0.0;
    return static_cast<double>(completed_.load()) / static_cast<double>(total);
}

} // namespace platform
