#pragma once
// AMSHost: what the measurement client asks of the device and the application around it: the user
// agent, the device identifiers, the host application's information dictionary, opening another
// application by URL, background tasks and the system's name and version. The default host answers
// from the platform (Application::shared(), the main bundle, the device profile); tests put in their
// own.
//
// Privacy: the default host never reads a hardware (MAC) address, and gives no advertising
// identifier unless the advertising service says tracking is enabled.
//
// Thread: any; implementations must be safe to call from the client's queues.

#include "platform/core/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ams {

class AMSHost {
public:
    using BackgroundTaskId = std::uint64_t;
    static constexpr BackgroundTaskId kBackgroundTaskInvalid = 0;

    virtual ~AMSHost() = default;

    static std::shared_ptr<AMSHost> platformHost();

    // Read once when the client starts.
    virtual std::string userAgent() const;
    // The identifier for vendor as upper-case UUID text (the platform's VendorIdentifier); nothing
    // where the platform has none.
    virtual std::optional<std::string> identifierForVendor() const;
    virtual std::optional<std::string> advertisingIdentifier() const;
    // "%02X:..." text of the primary interface's hardware address; the platform host never reads it.
    virtual std::optional<std::string> hardwareAddress() const { return std::nullopt; }
    virtual std::optional<std::string> systemName() const;
    virtual std::optional<std::string> systemVersion() const;
    virtual platform::Value infoDictionaryValue(std::string_view key) const;
    virtual bool isMultitaskingSupported() const { return true; }
    virtual bool canOpenURL(const std::string& url) const;
    virtual bool openURL(const std::string& url);
    virtual BackgroundTaskId beginBackgroundTask(std::function<void()> expirationHandler);
    virtual void endBackgroundTask(BackgroundTaskId identifier);
    // Called after every flush pass with the number of records that left the buffer (a hook for
    // diagnostics and tests; the platform host does nothing).
    virtual void didFinishFlushPass(std::size_t /*sent*/) {}
};

} // namespace ams
