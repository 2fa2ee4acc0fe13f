#pragma once
// SVC_TBXLogStandardFormatter: stamps each message with the local date and time to the
// millisecond, the process name and identifier, the calling thread, the level and the function:
//
//   2026-12-12 18:40:02.125 ze-weather[4242/0x7f3a9c000640] [lvl=3] -[SVC_Reachability start] Unable to ...
//
// Thread: any; the date formatter is shared under a lock.

#include "services/toolbox/logging/SVC_TBXLogBasicFormatter.h"

#include "platform/core/ThreadAnnotations.h"
#include "platform/foundation/DateFormatter.h"

#include <mutex>

class SVC_TBXLogStandardFormatter : public SVC_TBXLogBasicFormatter {
public:
    SVC_TBXLogStandardFormatter();

    std::optional<std::string> stringForFunc(const std::optional<std::string>& func, std::string_view message,
        TBXLogLevel level) override;

private:
    const std::string processName_;
    const int processID_;
    std::mutex dateFormatterMutex_;
    platform::DateFormatter dateFormatter_ GUARDED_BY(dateFormatterMutex_);
};
