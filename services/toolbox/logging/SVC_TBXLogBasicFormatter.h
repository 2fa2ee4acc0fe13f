#pragma once
// SVC_TBXLogBasicFormatter: the message as it is, whatever the function and level.
//
// Thread: any; no state.

#include "services/toolbox/logging/TBXLogProtocols.h"

class SVC_TBXLogBasicFormatter : public TBXLogFormatter {
public:
    std::optional<std::string> stringForFunc(const std::optional<std::string>& func, std::string_view message,
        TBXLogLevel level) override;

    // A function name fit for a log line: trimmed; "(unknown)" when nothing is left; as it is when it
    // looks like a method ("-[..." or "+[...") or already ends in ")"; otherwise with "()" appended.
    static std::string prettyNameForFunc(const std::optional<std::string>& func);
};
