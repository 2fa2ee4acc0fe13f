#pragma once
// Session metadata: the facts that head every log file (its "metadata" line) and let the service
// join a file to an installation and a launch.
//
// TLYMetadata is made once per launch. Its dictionary is also saved to the "crash_metadata" file at
// every start (TLYRotateCrashMetadataOperation), and read back at the next launch as TLYCrashMetadata,
// which heads the file carrying a crash of that earlier launch.
//
// Thread: both classes are read-only once made; the rotation runs on the event queue.

#include "services/events/TLYHostFacts.h"
#include "services/events/TLYMetadataSerializable.h"

#include "platform/core/OperationQueue.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

inline constexpr const char* kTLYGenerator = "Tally iOS SDK/1.3.4";

class TLYMetadata final : public TLYMetadataSerializable {
public:
    // Application, device and system facts are read here; identifiers come from the kit host.
    TLYMetadata(const TLYHostFacts& host, const std::optional<std::string>& betaToken);

    // The part after "2:" of a two-part token whose first part is "2"; nothing otherwise.
    static std::optional<std::string> unwrapBetaToken(const std::optional<std::string>& token);
    // The advertising service's identifier when one is available; nothing otherwise.
    static std::optional<std::string> identifierForAdvertising();
    static bool advertisingSupportFrameworkLinked();
    static bool trackingForAdvertisingEnabled();

    std::string eventName() const override { return "metadata"; }
    // Keys whose value is unknown are left out.
    platform::Dictionary dictionaryRepresentationWithStartTime(std::uint64_t startTime) const override;

    std::uint32_t numberOfCores() const { return numberOfCores_; }
    const std::optional<std::string>& APIKey() const { return APIKey_; }
    const std::optional<std::string>& betaToken() const { return betaToken_; }
    const std::optional<std::string>& buildVersion() const { return buildVersion_; }
    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    const std::optional<std::string>& displayVersion() const { return displayVersion_; }
    const std::string& executionIdentifier() const { return executionIdentifier_; }
    const std::optional<std::string>& hostModel() const { return hostModel_; }
    const std::string& installationId() const { return installationId_; }
    const std::optional<std::string>& instanceIdentifier() const { return instanceIdentifier_; }
    const std::string& locale() const { return locale_; }
    const std::optional<std::string>& OSBuildVersion() const { return OSBuildVersion_; }
    const std::string& OSDisplayVersion() const { return OSDisplayVersion_; }
    std::string platform() const { return "iOS"; }
    std::uint32_t platformCode() const { return 1; }

private:
    std::uint32_t numberOfCores_ = 0;
    std::optional<std::string> APIKey_;
    std::optional<std::string> betaToken_;
    std::optional<std::string> buildVersion_;
    std::string bundleIdentifier_;
    std::optional<std::string> displayVersion_;
    std::string executionIdentifier_;
    std::optional<std::string> hostModel_;
    std::string installationId_;
    std::optional<std::string> instanceIdentifier_;
    std::string locale_;
    std::optional<std::string> OSBuildVersion_;
    std::string OSDisplayVersion_;
};

// The metadata of the launch before, as read back from "crash_metadata".
class TLYCrashMetadata final : public TLYMetadataSerializable {
public:
    // Nothing: the file could not be read or held no JSON object.
    explicit TLYCrashMetadata(std::optional<platform::Dictionary> rawMetadataDictionary)
        : rawMetadataDictionary_(std::move(rawMetadataDictionary))
    {
    }

    const std::optional<platform::Dictionary>& rawMetadataDictionary() const { return rawMetadataDictionary_; }
    // Whether there is a saved session to head a line with (a readable, non-empty dictionary).
    bool isUsable() const { return rawMetadataDictionary_ && !rawMetadataDictionary_->empty(); }

    std::string eventName() const override { return "metadata"; }
    // The saved dictionary unchanged, so the line carries the earlier launch's "started_at".
    platform::Dictionary dictionaryRepresentationWithStartTime(std::uint64_t startTime) const override;

    // The JSON object in the file; nothing when it cannot be read or is not an object.
    static std::optional<platform::Dictionary> readSerializedDictionaryFromURL(const std::string& path);
    static std::optional<platform::Dictionary> dictionaryFromSerializedData(std::string_view bytes);
    // Written atomically, mode 0600. Returns whether it was written.
    static bool writeSerializedDictionary(const platform::Dictionary& dictionary, const std::string& path);

private:
    std::optional<platform::Dictionary> rawMetadataDictionary_;
};

// Reads the previous launch's metadata from the file, removes it, and writes this launch's in its
// place, stamped with the time the operation was made.
class TLYRotateCrashMetadataOperation final : public platform::Operation {
public:
    TLYRotateCrashMetadataOperation(std::string crashMetadataPath, const TLYMetadata& currentMetadata);
    void main() override;
    // After main(): the previous launch's metadata (empty when there was no file).
    const std::shared_ptr<const TLYCrashMetadata>& crashMetadata() const { return crashMetadata_; }

private:
    const std::string path_;
    const platform::Dictionary currentDictionary_;
    std::shared_ptr<const TLYCrashMetadata> crashMetadata_;
};
