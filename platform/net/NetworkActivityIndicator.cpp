#include "platform/net/NetworkActivityIndicator.h"

#include <mutex>

namespace platform {
namespace {

std::mutex& displayMutex()
{
    static std::mutex mutex;
    return mutex;
}

// State below is protected by displayMutex().
NetworkActivityIndicator::Display& display()
{
    static NetworkActivityIndicator::Display display;
    return display;
}

} // namespace

void NetworkActivityIndicator::setVisible(bool visible)
{
    std::lock_guard lock(displayMutex());
    if (display())
        display()(visible);
}

void NetworkActivityIndicator::setDisplay(Display shown)
{
    std::lock_guard lock(displayMutex());
    display() = std::move(shown);
}

} // namespace platform
