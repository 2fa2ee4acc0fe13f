/*
 * Gathers what is known of the application, the device and the session into a dictionary, and
 * carries that dictionary over from one launch to the next through a file. Most values are
 * captured when the metadata object is constructed; the advertising values are looked up again at
 * each dictionary build. At rotation the dictionary an earlier launch left is read into crash
 * metadata before this launch's own is written to the same path. Reading and writing go through
 * JSON, and whatever cannot be read back as a dictionary counts as none.
 */
#include "services/events/TLYMetadata.h"

#include "services/events/TLYLogger.h"
#include "services/kithost/HBRApplicationFacts.h"

#include "platform/adsupport/IdentifierManager.h"
#include "platform/core/ClassRegistry.h"
#include "platform/core/Clock.h"
#include "platform/foundation/ContainerFile.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Locale.h"

#include <algorithm>
#include <thread>

namespace {

// Turns an empty string into no value, so that setIfPresent leaves the key out instead of writing
// an empty one.
std::optional<std::string> nonEmpty(std::string text)
{
    return text.empty() ? std::nullopt : std::optional<std::string>(std::move(text));
}

// The service is created by class name at run time, and callers take a null result as no
// advertising support.
std::shared_ptr<platform::IdentifierManager> advertisingService()
{
    return platform::ClassRegistry::shared().create<platform::IdentifierManager>(
        platform::IdentifierManager::kClassName);
}

void setIfPresent(platform::Dictionary& dictionary, const char* key, const std::optional<std::string>& value)
{
    if (value)
        dictionary.set(key, *value);
}

} // namespace

// The locale and version strings are read here, not when a dictionary is built.
// hardware_concurrency() may return 0 when the count cannot be determined, and "cores" then says
// 0.
TLYMetadata::TLYMetadata(const TLYHostFacts& host, const std::optional<std::string>& betaToken)
    : numberOfCores_(std::thread::hardware_concurrency()),
      APIKey_(host.APIKey),
      betaToken_(unwrapBetaToken(betaToken)),
      buildVersion_(HBRBundleVersion()),
      bundleIdentifier_(HBREscapedBundleIdentifier()),
      displayVersion_(HBRBundleShortVersionString()),
      executionIdentifier_(host.executionIdentifier),
      hostModel_(nonEmpty(HBRHostModelIdentifier())),
      installationId_(host.installID),
      instanceIdentifier_(host.instanceIdentifier),
      locale_(platform::Locale::currentLocale().identifier()),
      OSBuildVersion_(nonEmpty(HBRHostOSBuildVersion())),
      OSDisplayVersion_(HBRHostOSDisplayVersion())
{
}

// Accepts exactly one form, "2:" followed by text without a colon: "2:abc" gives "abc", while
// "abc", "1:abc" and "2:a:b" give nothing. "2:" gives an empty string, which still counts as
// present.
std::optional<std::string> TLYMetadata::unwrapBetaToken(const std::optional<std::string>& token)
{
    if (!token)
        return std::nullopt;
    const std::size_t colon = token->find(':');
    // The npos test has to come first: npos + 1 wraps to 0, and the second search would then start
    // from the beginning.
    if (colon == std::string::npos || token->find(':', colon + 1) != std::string::npos)
        return std::nullopt;
    // Compares the whole prefix, not just its first character, so "22:abc" and ":abc" are refused
    // too.
    if (token->compare(0, colon, "2") != 0)
        return std::nullopt;
    return token->substr(colon + 1);
}

std::optional<std::string> TLYMetadata::identifierForAdvertising()
{
    const std::shared_ptr<platform::IdentifierManager> service = advertisingService();
    if (!service)
        return std::nullopt;
    const platform::UUID identifier = service->advertisingIdentifier();
    // The all-zero identifier is what the service gives when it has none to give.
    if (identifier == platform::UUID::fromString("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return identifier.UUIDString();
}

// Asks the registry only whether the class is there; no service is created.
bool TLYMetadata::advertisingSupportFrameworkLinked()
{
    return platform::ClassRegistry::shared().isRegistered(platform::IdentifierManager::kClassName);
}

// False also stands for a missing service; "links_ad_support" in the dictionary tells the two
// cases apart.
bool TLYMetadata::trackingForAdvertisingEnabled()
{
    const std::shared_ptr<platform::IdentifierManager> service = advertisingService();
    return service && service->isAdvertisingTrackingEnabled();
}

// Keys set through setIfPresent are absent when their value is, so a reader must not count on
// them; the others are written every time.
platform::Dictionary TLYMetadata::dictionaryRepresentationWithStartTime(std::uint64_t startTime) const
{
    platform::Dictionary dictionary;
    dictionary.set("generator", kTLYGenerator);
    setIfPresent(dictionary, "api_key", APIKey_);
    dictionary.set("session_id", executionIdentifier_);
    dictionary.set("started_at", static_cast<std::int64_t>(startTime));
    setIfPresent(dictionary, "advertising_id", identifierForAdvertising());
    setIfPresent(dictionary, "beta_tester_token", betaToken_);
    dictionary.set("links_ad_support", advertisingSupportFrameworkLinked());
    dictionary.set("advertising_tracking_enabled", trackingForAdvertisingEnabled());
    dictionary.set("install_id", installationId_);
    setIfPresent(dictionary, "model", hostModel_);
    setIfPresent(dictionary, "machine", hostModel_);
    dictionary.set("locale", locale_);
    setIfPresent(dictionary, "os_build", OSBuildVersion_);
    dictionary.set("os_version", OSDisplayVersion_);
    dictionary.set("platform", platform());
    dictionary.set("platform_code", static_cast<std::int64_t>(platformCode()));
    dictionary.set("cores", static_cast<std::int64_t>(numberOfCores_));
    dictionary.set("bundle_id", bundleIdentifier_);
    setIfPresent(dictionary, "bundle_version", buildVersion_);
    setIfPresent(dictionary, "bundle_short_version", displayVersion_);
    setIfPresent(dictionary, "instance_id", instanceIdentifier_);
    return dictionary;
}

// The start time is ignored, for the stored dictionary is returned as it was read, with the
// "started_at" it was saved with. Without a stored dictionary the result is empty.
platform::Dictionary TLYCrashMetadata::dictionaryRepresentationWithStartTime(std::uint64_t) const
{
    return rawMetadataDictionary_.value_or(platform::Dictionary{});
}

std::optional<platform::Dictionary> TLYCrashMetadata::readSerializedDictionaryFromURL(const std::string& path)
{
    platform::Result<platform::Data> contents = platform::FileManager::defaultManager()->contentsAtPath(path);
    if (!contents)
        return std::nullopt;
    // The view borrows the bytes of `contents`, which stays alive until the parse has returned.
    return dictionaryFromSerializedData(std::string_view(reinterpret_cast<const char*>(contents->data()), contents->size()));
}

// Valid JSON is not enough: the top level must be an object, so "[1,2]" gives nothing, just as
// malformed text does.
std::optional<platform::Dictionary> TLYCrashMetadata::dictionaryFromSerializedData(std::string_view bytes)
{
    platform::Result<platform::Value> object = platform::JSONSerialization::JSONObjectWithData(bytes);
    if (!object)
        return std::nullopt;
    if (const platform::Dictionary* dictionary = object->asDictionary())
        return *dictionary;
    return std::nullopt;
}

// False when either the conversion or the write fails; the && keeps a failed conversion from being
// dereferenced. Mode 0600 lets only the file's owner read and write it.
bool TLYCrashMetadata::writeSerializedDictionary(const platform::Dictionary& dictionary, const std::string& path)
{
    platform::Result<std::string> json = platform::JSONSerialization::dataWithJSONObject(platform::Value(dictionary));
    return json && platform::FileManager::defaultManager()->writeFileAtomically(path, *json, 0600).ok();
}

// The dictionary is built here, so main() does not need `currentMetadata` any more. A clock set
// before 1970 gives negative seconds, which max() raises to 0, since converting a negative double
// to an unsigned integer is undefined; fractions are dropped, 12.9 becoming 12.
TLYRotateCrashMetadataOperation::TLYRotateCrashMetadataOperation(std::string crashMetadataPath,
    const TLYMetadata& currentMetadata)
    : path_(std::move(crashMetadataPath)),
      currentDictionary_(currentMetadata.dictionaryRepresentationWithStartTime(
          static_cast<std::uint64_t>(std::max(0.0, platform::Clock::current().now().timeIntervalSince1970()))))
{
}

// Both launches use the same path, so the old file must be read before the new one is written.
void TLYRotateCrashMetadataOperation::main()
{
    const std::shared_ptr<platform::FileManager> files = platform::FileManager::defaultManager();
    // What stands at the name and is no file of the kit's (a link, a pipe, a second name of a file
    // elsewhere, a huge file) is set aside once, with its line, rather than dropped in silence; the
    // launch before then counts as one without metadata.
    if (platform::Result<void> standing = platform::ContainerFile::check(path_, platform::FileManager::kDefaultReadLimit); !standing)
        if (std::optional<std::string> why = platform::DamagedFiles::damageOf(standing.error()))
            (void)platform::DamagedFiles::setAside(kTLYStoreName, path_, *why,
                "the details of the launch before were lost");
    if (files->fileExistsAtPath(path_)) {
        // A file that does not parse passes on no dictionary, while a missing file below passes an
        // empty one. Removing the file before the write keeps a failed write from leaving the old
        // details to be taken for this launch's next time.
        crashMetadata_ = std::make_shared<TLYCrashMetadata>(TLYCrashMetadata::readSerializedDictionaryFromURL(path_));
        (void)files->removeItemAtPath(path_);
    } else {
        crashMetadata_ = std::make_shared<TLYCrashMetadata>(platform::Dictionary{});
    }
    TLYCrashMetadata::writeSerializedDictionary(currentDictionary_, path_);
}
