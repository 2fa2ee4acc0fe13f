#pragma once
// SVC_TBXLogAllowedLevelFilter: passes the messages of a set of levels. The minimum and maximum
// filters below are the two common sets: a level and everything above it, or everything up to it.
//
// Thread: any; the set is fixed at creation.

#include "services/toolbox/logging/TBXLogProtocols.h"

#include <bitset>
#include <memory>
#include <set>

class SVC_TBXLogAllowedLevelFilter : public TBXLogFilter {
public:
    // Allows every valid level, 0..4.
    SVC_TBXLogAllowedLevelFilter();
    // Nothing when a level is 5 or more.
    static std::shared_ptr<SVC_TBXLogAllowedLevelFilter> filterWithAllowedLevels(const std::set<std::uint32_t>& levels);

    bool filterAllowsMessage(std::string_view message, TBXLogLevel level) override;

protected:
    explicit SVC_TBXLogAllowedLevelFilter(std::bitset<kTBXLogLevelCount> allowed) : allowed_(allowed) {}
    // Levels first..last, both within 0..4 (none when first > last).
    static std::bitset<kTBXLogLevelCount> range(std::uint32_t first, std::uint32_t last);

private:
    std::bitset<kTBXLogLevelCount> allowed_;
};

// Levels from a minimum up to 4 (assert). (The class name's spelling is kept as callers know it.)
class SVC_TBXLogMininumLevelFilter : public SVC_TBXLogAllowedLevelFilter {
public:
    explicit SVC_TBXLogMininumLevelFilter(std::uint32_t minimumLevel)
        : SVC_TBXLogAllowedLevelFilter(range(minimumLevel, kTBXLogLevelAssert))
    {
    }
};

// Levels 0 up to a maximum.
class SVC_TBXLogMaximumLevelFilter : public SVC_TBXLogAllowedLevelFilter {
public:
    explicit SVC_TBXLogMaximumLevelFilter(std::uint32_t maximumLevel)
        : SVC_TBXLogAllowedLevelFilter(range(kTBXLogLevelUnset, maximumLevel))
    {
    }
};
