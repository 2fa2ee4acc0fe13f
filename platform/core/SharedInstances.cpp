#include "platform/core/SharedInstances.h"

#include <mutex>
#include <vector>

namespace platform {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::function<void()>> resets;
};

Registry& registry()
{
    // Never destroyed: state owned by other function-local statics may register during exit.
    static auto* instance = new Registry;
    return *instance;
}

} // namespace

bool SharedInstances::add(std::function<void()> reset)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.resets.push_back(std::move(reset));
    return true;
}

void SharedInstances::resetAll()
{
    std::vector<std::function<void()>> resets;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        resets = r.resets;
    }
    // A reset may make state of its own (and register it); it runs outside the lock for that.
    for (auto it = resets.rbegin(); it != resets.rend(); ++it)
        (*it)();
}

} // namespace platform
