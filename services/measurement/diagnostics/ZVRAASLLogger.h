#pragma once
// ZVRAASLLogger: the engine's console. Engine levels map to console levels (0-2 error, 3-5 warning,
// 6 notice, 7 debug, anything else warning), capped at maxASLLevel: debug mode lowers the cap to
// warning so that the engine's debug lines show without the platform printing debug output.
// Lines go through the platform's log sink, once.
//
// Thread: any.

#include <atomic>
#include <string_view>

class ZVRAASLLogger {
public:
    // The console level of an engine level, before the cap (syslog numbering: 3 error ... 7 debug).
    static int aslLevelForLogLevel(int logLevel);

    int maxASLLevel() const { return maxASLLevel_; }
    // Keeps at most 7.
    void setMaxASLLevel(int level) { maxASLLevel_ = level > 7 ? 7 : level; }
    void logMessage(std::string_view message, int logLevel) const;

private:
    std::atomic<int> maxASLLevel_ = 7;
};
