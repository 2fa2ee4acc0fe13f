// The event kit's reading of the kit host's settings document and of the "crash_metadata" file it
// finds at launch. Whatever they hold, the answers are sane and never crash.

#include "fuzz/FuzzSupport.h"
#include "services/events/TLYMetadata.h"
#include "services/events/TLYSettings.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<platform::Dictionary> document = TLYCrashMetadata::dictionaryFromSerializedData(bytes);
    if (!document)
        return 0;

    const TLYSettings settings(document);
    fuzz::require(settings.valid(), "a document did not make the settings valid");
    fuzz::require(settings.tallyURL().rfind("https://", 0) == 0, "events would leave in the clear");
    (void)settings.shouldCollectAnalytics();
    (void)settings.maximumPayloadSize();
    (void)settings.maxPendingSendFiles();
    (void)settings.flushInterval();
    (void)settings.samplingRate();
    (void)settings.defaultUploadTimeout();
    (void)settings.lowPowerUploadTimeout();

    const TLYCrashMetadata previous(document);
    fuzz::require(previous.dictionaryRepresentationWithStartTime(0) == *document, "the saved session changed");
    return 0;
}
