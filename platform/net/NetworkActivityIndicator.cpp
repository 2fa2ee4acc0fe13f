#include "platform/net/NetworkActivityIndicator.h"

#include "platform/core/SharedState.h"

namespace platform {
namespace {

SharedState<NetworkActivityIndicator::Display>& display()
{
    static SharedState<NetworkActivityIndicator::Display> display;
    return display;
}

} // namespace

void NetworkActivityIndicator::setVisible(bool visible)
{
    // Called outside the lock: a display may set another in its place.
    const Display shown = display().with([](Display& current) { return current; });
    if (shown)
        shown(visible);
}

void NetworkActivityIndicator::setDisplay(Display shown)
{
    display().with([&](Display& current) { current = std::move(shown); });
}

} // namespace platform
