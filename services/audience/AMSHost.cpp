/*
 * Answers the measurement client's questions from the platform's shared objects. Each call asks
 * the platform afresh, and where the application, bundle or identifier is absent the answer is an
 * empty value, false or an invalid task id, so callers need no checks of their own before calling.
 */
#include "services/audience/AMSHost.h"

#include "platform/adsupport/IdentifierManager.h"
#include "platform/core/SharedDefault.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/foundation/VendorIdentifier.h"
#include "platform/ui/application/Application.h"

namespace ams {

std::shared_ptr<AMSHost> AMSHost::platformHost()
{
    static platform::SharedDefault<AMSHost> host([] { return std::make_shared<AMSHost>(); },
                                                 platform::OnResetAll::KeepFirstMade);
    return host.get();
}

std::string AMSHost::userAgent() const
{
    // No web view runs scripts here: the agent names the application and the device instead.
    const platform::DeviceProfile device = platform::DeviceProfile::current();
    const platform::Value version = infoDictionaryValue("CFBundleShortVersionString");
    const platform::Value name = infoDictionaryValue("CFBundleName");
    // These point into `name` and `version`, which must stay alive until the text is built. A
    // missing or non-string entry gives null, so with neither the agent starts "application/0 (".
    const std::string* nameText = name.asString();
    const std::string* versionText = version.asString();
    return (nameText ? *nameText : std::string("application")) + "/" + (versionText ? *versionText : std::string("0")) + " ("
        + device.model + "; " + device.systemName + " " + device.systemVersion + ")";
}

std::optional<std::string> AMSHost::identifierForVendor() const
{
    std::optional<platform::UUID> identifier = platform::VendorIdentifier::identifierForVendor();
    if (!identifier)
        return std::nullopt;
    return identifier->UUIDString();
}

std::optional<std::string> AMSHost::advertisingIdentifier() const
{
    auto manager = platform::IdentifierManager::sharedManager();
    // Tracking permission is checked before the identifier is read, and refusal looks the same to
    // the caller as having no manager.
    if (!manager || !manager->isAdvertisingTrackingEnabled())
        return std::nullopt;
    return manager->advertisingIdentifier().UUIDString();
}

std::optional<std::string> AMSHost::systemName() const { return platform::DeviceProfile::current().systemName; }

std::optional<std::string> AMSHost::systemVersion() const { return platform::DeviceProfile::current().systemVersion; }

platform::Value AMSHost::infoDictionaryValue(std::string_view key) const
{
    auto bundle = platform::Bundle::mainBundle();
    // Without a main bundle the caller gets a default-made Value.
    return bundle ? bundle->objectForInfoDictionaryKey(key) : platform::Value();
}

bool AMSHost::canOpenURL(const std::string& url) const
{
    platform::Application* application = platform::Application::shared();
    return application && application->canOpenURL(url);
}

bool AMSHost::openURL(const std::string& url)
{
    platform::Application* application = platform::Application::shared();
    // False covers both a missing application and one that reports failure.
    return application && application->openURL(url);
}

AMSHost::BackgroundTaskId AMSHost::beginBackgroundTask(std::function<void()> expirationHandler)
{
    platform::Application* application = platform::Application::shared();
    // With no application the expiration handler is dropped and will not be called.
    return application ? application->beginBackgroundTask("AMS_Gauge", std::move(expirationHandler)) : kBackgroundTaskInvalid;
}

void AMSHost::endBackgroundTask(BackgroundTaskId identifier)
{
    // Ignoring the invalid id lets callers pass back whatever beginBackgroundTask returned.
    if (platform::Application* application = platform::Application::shared(); application && identifier != kBackgroundTaskInvalid)
        application->endBackgroundTask(identifier);
}

} // namespace ams
