/*
 * Builds the model in one pass from the slices of an executable, either the running one or slices
 * the caller supplies. The slice identifiers are collected first, because the instance identifier
 * is a hash over them; the icon, installation identifier and bundle identifier are then filled in
 * before the model is handed out.
 */
#include "services/kithost/HBRApplicationIdentiferModel.h"

#include "services/kithost/HBRApplicationFacts.h"

#include "platform/core/Log.h"

namespace {

std::array<std::uint32_t, 3> decodedVersion(std::uint32_t word)
{
    // The word holds 16 bits of major, 8 of minor and 8 of patch: 0x00090300 gives 9, 3, 0.
    return {word >> 16, (word >> 8) & 0xff, word & 0xff};
}

std::string versionString(const std::array<std::uint32_t, 3>& version)
{
    return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]);
}

} // namespace

std::shared_ptr<HBRApplicationIdentiferModel> HBRApplicationIdentiferModel::initWithInstallID(const std::string& installID)
{
    // On Linux this path leads to the running program's own file. Callers must expect null when it
    // cannot be read.
    std::optional<std::vector<HBRExecutableSlice>> slices = HBRExecutableSlicesAtPath("/proc/self/exe");
    if (!slices) {
        platform::Log::error("[Harbor]", "Unable to read the main executable");
        return nullptr;
    }
    return initWithInstallID(installID, *slices);
}

std::shared_ptr<HBRApplicationIdentiferModel> HBRApplicationIdentiferModel::initWithInstallID(
    const std::string& installID, const std::vector<HBRExecutableSlice>& slices)
{
    std::shared_ptr<HBRApplicationIdentiferModel> model(new HBRApplicationIdentiferModel());
    model->computeExecutableInfo(slices);
    model->computeInstanceIdentifier();
    // A missing icon does not stop the model from being made; icon() is then null.
    model->icon_ = HBRAppIconUtility().applicationIcon();
    model->installID_ = installID;
    model->bundleIdentifier_ = HBREscapedBundleIdentifier();
    return model;
}

void HBRApplicationIdentiferModel::computeExecutableInfo(const std::vector<HBRExecutableSlice>& slices)
{
    for (const HBRExecutableSlice& slice : slices) {
        // A slice without an identifier adds no map entry, but its versions still count.
        if (slice.uuid)
            architectureUUIDMap_[slice.architecture] = HBRUUIDBytesToHexString(slice.uuid->data());
        // A later slice's versions replace an earlier one's.
        minimumSDK_ = decodedVersion(slice.minimumVersion);
        builtSDK_ = decodedVersion(slice.sdkVersion);
    }
}

void HBRApplicationIdentiferModel::computeInstanceIdentifier()
{
    std::string joined;
    // Only the identifiers are joined; the names just set their order. With no identifiers the
    // result is the SHA-1 of empty input.
    for (const auto& [architecture, uuid] : architectureUUIDMap_)
        joined += uuid;
    instanceIdentifier_ = HBRSHA1HexString(joined.data(), static_cast<std::uint32_t>(joined.size()));
}

std::string HBRApplicationIdentiferModel::builtSDKString() const
{
    return versionString(builtSDK_);
}

std::string HBRApplicationIdentiferModel::minimumSDKString() const
{
    return versionString(minimumSDK_);
}
