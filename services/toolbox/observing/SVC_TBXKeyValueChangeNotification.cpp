/*
 * Compares, hashes and prints a change record from the same four fields.
 */
#include "services/toolbox/observing/SVC_TBXKeyValueChangeNotification.h"

#include <cstdio>
#include <functional>

bool SVC_TBXKeyValueChangeNotification::isEqual(const SVC_TBXKeyValueChangeNotification& other) const
{
    return keyPath_ == other.keyPath_ && object_ == other.object_ && userInfo_ == other.userInfo_
        && change_ == other.change_;
}

std::size_t SVC_TBXKeyValueChangeNotification::hash() const
{
    // The object enters by address, matching the identity comparison in isEqual; the user
    // information and the change enter by their debug text. A field added to isEqual belongs here
    // too.
    return std::hash<std::string>()(keyPath_) + std::hash<const void*>()(object_.get())
        + std::hash<std::string>()(userInfo_.debugDescription())
        + std::hash<std::string>()(platform::Value(change_).debugDescription());
}

std::string SVC_TBXKeyValueChangeNotification::description() const
{
    char object[32];
    // Only the address is printed, so describing a notification calls nothing on the observed
    // object.
    std::snprintf(object, sizeof object, "%p", static_cast<const void*>(object_.get()));
    return "SVC_TBXKeyValueChangeNotification <object = " + std::string(object) + " keypath = " + keyPath_
        + " userInfo = " + userInfo_.debugDescription() + " change = " + platform::Value(change_).debugDescription() + ">";
}
