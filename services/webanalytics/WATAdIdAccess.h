#pragma once
// WATAdIdAccess: the optional advertising-identifier component, found by the class name
// "TMSActualAdIdAccess" in the platform class registry and used only when it declares both
// capabilities "retrieveId" and "retrieveTrackingFlag".
//
// Thread: any.

#include <optional>
#include <string>

class WATAdIdAccess {
public:
    virtual ~WATAdIdAccess() = default;
    virtual std::optional<std::string> retrieveId() = 0;
    virtual bool retrieveTrackingFlag() = 0;
};
