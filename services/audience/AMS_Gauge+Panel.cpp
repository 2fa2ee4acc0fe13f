// The panel hand-off: on activation the client opens an installed panel application by its URL
// scheme, passing the device's hashed identifiers, and remembers per panel application (in a file
// beside the buffer) which identifier for vendor it handed over, so an unchanged identifier is handed
// over once. A host application that declares a panel scheme itself never hands off.
//
// The attempts of one process run one at a time on their own queue, so the scheme examination, the
// opened flags and the per-file identifier cache need no further ordering between them.

#include "services/audience/AMS_Gauge.h"

#include "platform/core/Log.h"
#include "platform/core/OperationQueue.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/net/HTTPHeaderFields.h"

namespace ams {
namespace {

// The identifier for vendor a hand-off file holds is a few dozen bytes.
constexpr std::uint64_t kLargestIFVFile = 4096;

} // namespace

void AMS_Gauge::urlSchemeTrigger()
{
    const std::string directory = platform::Container::libraryPath() + "/" + kBufferDirectory;
    bool newOpened = false;
    bool oldOpened = false;
    {
        std::lock_guard lock(panelMutex_);
        newOpened = panel_.newURLSchemeTriggerdFlag;
        oldOpened = panel_.oldURLSchemeTriggerdFlag;
    }
    bool scheduledNew = false;
    if (!newOpened) {
        urlSchemeTrigger(directory + "/" + kNewPanelFile, true);
        scheduledNew = true;
    }
    if (!oldOpened) {
        // The older application is only tried while the current one is not installed (or has been
        // opened already in this process).
        const std::optional<std::string> scheme = newUrlScheme();
        if (!scheduledNew || !scheme || !host_->canOpenURL(*scheme + "://panelapp?"))
            urlSchemeTrigger(directory + "/" + kOldPanelFile, false);
    }
}

bool AMS_Gauge::urlSchemeTrigger(const std::string& filePath, bool triggersNewPanelApp)
{
    if (!host_->isMultitaskingSupported())
        return false;
    panelAttempts_->setMaxConcurrentOperationCount(1);
    panelAttempts_->addOperationWithBlock([self = shared_from_this(), filePath, triggersNewPanelApp] {
        self->panelAttempt(filePath, triggersNewPanelApp);
    });
    return false;
}

void AMS_Gauge::waitForPanelAttempts() { panelAttempts_->waitUntilAllOperationsAreFinished(); }

void AMS_Gauge::panelAttempt(const std::string& filePath, bool triggersNewPanelApp)
{
    const std::optional<std::string> ai = getAI();
    const std::optional<std::string> ifv = getIFV();
    const std::optional<std::string> mid = getMacAddressId();
    const std::optional<std::string> newScheme = newUrlScheme();
    const std::optional<std::string> oldScheme = oldUrlScheme();
    if (!(triggersNewPanelApp ? newScheme : oldScheme))
        return;

    std::unique_lock lock(panelMutex_);
    if (panel_.schemeIsInPlist == 0) {
        const platform::Value types = host_->infoDictionaryValue("CFBundleURLTypes");
        const platform::Array* typeList = types.asArray();
        const platform::Dictionary* first = typeList && !typeList->empty() ? (*typeList)[0].asDictionary() : nullptr;
        const platform::Value* schemes = first ? first->find("CFBundleURLSchemes") : nullptr;
        if (schemes && schemes->asArray()) {
            for (const platform::Value& scheme : *schemes->asArray()) {
                const std::string* text = scheme.asString();
                if (!text)
                    continue;
                if ((newScheme && platform::equalsIgnoringASCIICase(*text, *newScheme))
                    || (oldScheme && platform::equalsIgnoringASCIICase(*text, *oldScheme))) {
                    panel_.schemeIsInPlist = 1;
                    break;
                }
                panel_.appScheme = *text;
            }
        }
        if (panel_.schemeIsInPlist == 0)
            panel_.schemeIsInPlist = 2;
    }
    if (panel_.schemeIsInPlist != 2)
        return;
    bool& opened = triggersNewPanelApp ? panel_.newURLSchemeTriggerdFlag : panel_.oldURLSchemeTriggerdFlag;
    if (opened)
        return;
    lock.unlock();
    if (checkIFV(ifv, filePath))
        return;

    const std::string url = triggersNewPanelApp ? newPanelURL(mid, ifv, ai) : oldPanelURL(*ifv);
    if (!host_->canOpenURL(url) || !host_->openURL(url))
        return; // tried again at the next activation
    // The URL carries the identifiers: the log names only the application opened.
    trace("The URL scheme is " + url.substr(0, url.find("://")));
    // Recorded only once the panel application was really opened, so a failed open is retried.
    lock.lock();
    opened = true;
    if (writeIFV(*ifv, filePath))
        ifvContentInFile_[filePath] = *ifv;
}

bool AMS_Gauge::checkIFV(const std::optional<std::string>& ifv, const std::string& filePath)
{
    if (!ifv || ifv->empty())
        return true;
    std::lock_guard lock(panelMutex_);
    std::string& cached = ifvContentInFile_[filePath];
    if (cached.empty()) {
        std::optional<std::string> content = readIFV(filePath);
        if (!content)
            return false;
        cached = *content;
    }
    return cached == *ifv;
}

std::optional<std::string> AMS_Gauge::readIFV(const std::string& filePath)
{
    platform::Result<platform::Data> bytes = platform::FileManager::defaultManager()->contentsAtPath(filePath, kLargestIFVFile);
    if (bytes)
        return std::string(bytes->begin(), bytes->end());
    if (bytes.error().is(platform::kCocoaErrorDomain, platform::kFileReadNoSuchFileError))
        return std::string();
    // What stands there and is no file of the kit's (a folder, a link, a pipe) is set aside once: the
    // panel application is then opened once, as for a first hand-off, and the file written anew, where
    // left in place it would be refused, and the application opened, at every launch.
    if (const std::optional<std::string> why = platform::DamagedFiles::damageOf(bytes.error())) {
        if (platform::DamagedFiles::setAside("gauge", filePath, *why, "the identifier handed over last is handed over again"))
            return std::string();
        return std::nullopt;
    }
    platform::Log::error("gauge", "error while reading ifv file: " + bytes.error().localizedDescription());
    return std::nullopt;
}

bool AMS_Gauge::writeIFV(const std::string& ifv, const std::string& filePath)
{
    platform::Result<void> written = platform::FileManager::defaultManager()->writeFileAtomically(filePath, ifv, 0600);
    if (!written && !platform::StoreFaults::report("gauge", filePath, written.error()))
        platform::Log::error("gauge", "error while writing ifv file: " + written.error().localizedDescription());
    return written.ok();
}

std::string AMS_Gauge::newPanelURL(
    const std::optional<std::string>& mid, const std::optional<std::string>& ifv, const std::optional<std::string>& ai) const
{
    std::optional<std::string> appScheme;
    {
        std::lock_guard lock(panelMutex_);
        appScheme = panel_.appScheme;
    }
    std::string url = newUrlScheme().value_or("") + "://panelapp?";
    if (appScheme)
        url += "scheme=" + *appScheme + "&deviceInfo=";
    url += "v=" + encode(std::string_view(AMS_GaugeVersion));
    url += "+app=" + encode(application());
    if (mid)
        url += "+mid=" + encode(*mid);
    if (ifv)
        url += "+ifv=" + encode(*ifv);
    if (ai)
        url += "+ai=" + encode(*ai);
    return url + "+ispanel=1";
}

std::string AMS_Gauge::oldPanelURL(const std::string& ifv) const
{
    return oldUrlScheme().value_or("") + "://&pifv=" + ifv + "&ispanel=1";
}

} // namespace ams
