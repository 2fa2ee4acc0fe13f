#pragma once
// SVC_TBXLogNoFilter: passes every message.
//
// Thread: any; no state.

#include "services/toolbox/logging/TBXLogProtocols.h"

class SVC_TBXLogNoFilter : public TBXLogFilter {
public:
    bool filterAllowsMessage(std::string_view, TBXLogLevel) override { return true; }
};
