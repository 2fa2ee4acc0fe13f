#pragma once
// HBRIcon and HBRAppIconUtility: the application's icon as the kit host reports it. The settings
// request carries the SHA-1 of the icon file as stored in the bundle; onboarding uploads the image
// re-encoded as PNG. The icon is the largest candidate named by the information dictionary (or, when
// it names none, by the default naming convention) whose surface is at most 152 × 152 pixels.
//
// Candidates are tried in sorted name order, so of two equally large images the same one wins on
// every launch (the icon hash must not change between launches of one build). Names come from the
// information dictionary and must stay inside the bundle: absolute names and names with ".." are
// skipped.
//
// Thread: any; an HBRAppIconUtility finds its icon once and keeps it, under a lock.

#include "platform/core/Value.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct HBRIconSize {
    double width = 0;
    double height = 0;
};

class HBRIcon {
public:
    static constexpr double kMaxSurfaceArea = 23104; // 152 × 152

    HBRIcon(platform::Data data, std::string dataHash, HBRIconSize size, bool prerendered);
    // The hash is the SHA-1 of `data`.
    HBRIcon(platform::Data data, HBRIconSize size, bool prerendered = true);
    // The icon from a PNG file: hash of the stored bytes, data re-encoded as PNG; nothing on any failure.
    static std::shared_ptr<HBRIcon> initWithPNGImageAtPath(const std::string& path, HBRIconSize size, bool prerendered);

    bool prerendered() const { return prerendered_; }
    const platform::Data& data() const { return data_; }
    const std::string& dataHash() const { return dataHash_; }
    HBRIconSize size() const { return size_; }

    double surfaceArea() const { return size_.width * size_.height; }
    bool isWithinMaxSurfaceArea() const { return surfaceArea() <= kMaxSurfaceArea; }
    bool largerThanSize(HBRIconSize other) const { return surfaceArea() > other.width * other.height; }

private:
    bool prerendered_;
    platform::Data data_;
    std::string dataHash_;
    HBRIconSize size_;
};

class HBRAppIconUtility {
public:
    // The icon, searched for on the first call and kept.
    std::shared_ptr<HBRIcon> applicationIcon();

    std::shared_ptr<HBRIcon> fetchApplicationIcon() const;
    std::shared_ptr<HBRIcon> iconFromIOS7StyleCFBundleIconsInFieldWithKey(const std::string& key) const;
    std::shared_ptr<HBRIcon> iconFromCFBundleIconFiles() const;
    std::shared_ptr<HBRIcon> iconFromCFBundleIconFile() const;
    std::shared_ptr<HBRIcon> iconByFallingBackOnDefaultIconNamingConvention() const;
    std::shared_ptr<HBRIcon> largestIconInIconNames(const std::vector<std::string>& names, bool prerendered) const;

    static bool isIconImageFileNameExtensionPresentInName(const std::string& name);

private:
    platform::Dictionary appInfoDictionary() const;
    std::string iconRootPath() const;

    std::mutex mutex_;
    bool fetched_ = false;
    std::shared_ptr<HBRIcon> icon_;
};
