/*
 * Queries and removes classes in one process-wide table keyed by name. Each lookup holds the mutex
 * only while it runs, so its answer may be outdated as soon as another thread registers or
 * unregisters that class.
 */
#include "platform/core/ClassRegistry.h"

namespace platform {

ClassRegistry& ClassRegistry::shared()
{
    // Never destroyed: classes register from static initialisers and may be looked up during exit.
    static auto* registry = new ClassRegistry();
    return *registry;
}

bool ClassRegistry::unregisterClass(std::string_view name)
{
    std::lock_guard lock(mutex_);
    auto it = classes_.find(name);
    if (it == classes_.end())
        return false;
    classes_.erase(it);
    return true;
}

bool ClassRegistry::isRegistered(std::string_view name) const
{
    std::lock_guard lock(mutex_);
    return classes_.find(name) != classes_.end();
}

bool ClassRegistry::respondsTo(std::string_view name, std::string_view capability) const
{
    std::lock_guard lock(mutex_);
    auto it = classes_.find(name);
    // An unknown name gives false, just like a known class without the capability.
    return it != classes_.end() && it->second.capabilities.find(capability) != it->second.capabilities.end();
}

} // namespace platform
