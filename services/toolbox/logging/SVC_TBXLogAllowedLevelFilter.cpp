/*
 * Keeps one bit per level in a bitset, so deciding on a message is a single bit test and its text
 * is ignored.
 */
#include "services/toolbox/logging/SVC_TBXLogAllowedLevelFilter.h"

SVC_TBXLogAllowedLevelFilter::SVC_TBXLogAllowedLevelFilter() : allowed_(range(kTBXLogLevelUnset, kTBXLogLevelAssert)) {}

std::shared_ptr<SVC_TBXLogAllowedLevelFilter> SVC_TBXLogAllowedLevelFilter::filterWithAllowedLevels(
    const std::set<std::uint32_t>& levels)
{
    std::bitset<kTBXLogLevelCount> allowed;
    for (std::uint32_t level : levels) {
        if (level >= kTBXLogLevelCount)
            return nullptr;
        allowed.set(level);
    }
    return std::shared_ptr<SVC_TBXLogAllowedLevelFilter>(new SVC_TBXLogAllowedLevelFilter(allowed));
}

bool SVC_TBXLogAllowedLevelFilter::filterAllowsMessage(std::string_view, TBXLogLevel level)
{
    // The bound comes first because bitset::test throws on an index past the end; a level out of
    // range is refused.
    return level < kTBXLogLevelCount && allowed_.test(level);
}

std::bitset<kTBXLogLevelCount> SVC_TBXLogAllowedLevelFilter::range(std::uint32_t first, std::uint32_t last)
{
    std::bitset<kTBXLogLevelCount> bits;
    // The second bound stops a larger last, say 9, at level 4; range(3, 4) sets bits 3 and 4.
    for (std::uint32_t level = first; level <= last && level < kTBXLogLevelCount; ++level)
        bits.set(level);
    return bits;
}
