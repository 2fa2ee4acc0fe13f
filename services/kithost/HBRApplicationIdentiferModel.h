#pragma once
// HBRApplicationIdentiferModel: the facts that name this build of the application to the kits'
// services, gathered once when the kit host starts: the 16-byte identifier of each architecture
// slice of the main executable (on this platform the ELF build identifier's first 16 bytes), the
// instance identifier derived from them (SHA-1 of the identifiers in architecture-name order, so it
// changes with every build and is the same on every machine running that build), the minimum and
// built system versions (0.0.0 for ELF executables, which record neither), the application icon and
// the installation identifier.
//
// Thread: immutable once made; any.

#include "services/kithost/HBRAppIconUtility.h"
#include "services/kithost/HBRExecutableImage.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HBRApplicationIdentiferModel {
public:
    // The model for the running executable; nothing when it cannot be read.
    static std::shared_ptr<HBRApplicationIdentiferModel> initWithInstallID(const std::string& installID);
    // The model over given slices (an executable read elsewhere, or a test's fixture).
    static std::shared_ptr<HBRApplicationIdentiferModel> initWithInstallID(const std::string& installID,
        const std::vector<HBRExecutableSlice>& slices);

    const std::map<std::string, std::string>& architectureUUIDMap() const { return architectureUUIDMap_; }
    const std::string& installID() const { return installID_; }
    const std::shared_ptr<HBRIcon>& icon() const { return icon_; }
    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    const std::string& instanceIdentifier() const { return instanceIdentifier_; }
    std::string builtSDKString() const;
    std::string minimumSDKString() const;

private:
    HBRApplicationIdentiferModel() = default;
    void computeExecutableInfo(const std::vector<HBRExecutableSlice>& slices);
    void computeInstanceIdentifier();

    std::map<std::string, std::string> architectureUUIDMap_; // sorted by name, as the identifier needs
    std::string installID_;
    std::shared_ptr<HBRIcon> icon_;
    std::string bundleIdentifier_;
    std::string instanceIdentifier_;
    std::array<std::uint32_t, 3> builtSDK_{0, 0, 0};
    std::array<std::uint32_t, 3> minimumSDK_{0, 0, 0};
};
