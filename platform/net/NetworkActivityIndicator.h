#pragma once
// NetworkActivityIndicator: the status bar's network activity switch as the network code sees it.
// Downloads switch it through here; the application object, while there is one, shows it (it installs
// itself as the display when it becomes the shared application and removes itself when it goes).
// Without an application (a program with no screens) switching does nothing, and the network code
// links no part of the interface.
//
//   NetworkActivityIndicator::setVisible(true);   // Application::shared()->isNetworkActivityIndicatorVisible()
//
// Thread: any; the display is called on the switching thread, under the indicator's lock.

#include <functional>

namespace platform {

class NetworkActivityIndicator {
public:
    using Display = std::function<void(bool visible)>;

    NetworkActivityIndicator() = delete;

    // Shows or hides the indicator on the display; nothing when there is none.
    static void setVisible(bool visible);
    // Installs what shows the indicator (an empty function: nothing does).
    static void setDisplay(Display display);
};

} // namespace platform
