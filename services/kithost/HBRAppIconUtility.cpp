/*
 * Picks the application's icon from PNG files in the main bundle and wraps it as an HBRIcon.
 * Several sources of file names are tried in a fixed order, and each hands its names to one shared
 * picker, which decodes the candidates and keeps the largest within the surface limit. The winning
 * file is then read again to be hashed and re-encoded. A source that yields no icon passes the
 * search on to the next. The lock and the stored result belong to applicationIcon() alone; the
 * searches are const and read the bundle afresh.
 */
#include "services/kithost/HBRAppIconUtility.h"

#include "services/kithost/HBRApplicationFacts.h"

#include "platform/core/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/Image.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace {

constexpr std::string_view kAppIconUtilityLog = "[Harbor]";

void logMalformed(const std::string& key)
{
    platform::Log::error(kAppIconUtilityLog, "Info.plist field " + key + " appears malformed");
}

std::string lowercased(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Whether `name` names a file inside the bundle: relative, without a ".." component.
bool staysInsideBundle(const std::string& name)
{
    std::filesystem::path path(name);
    if (name.empty() || path.is_absolute())
        return false;
    // Whole components are compared, so "a/../Icon.png" is refused while "Icon..old.png" passes.
    for (const auto& component : path)
        if (component == "..")
            return false;
    return true;
}

// A "@2x" or "@3x" before the extension gives the image's scale, as the platform reads it.
double scaleForName(const std::string& name)
{
    // Only the last path component counts. "Icon@2x~ipad.png" has the stem "Icon@2x~ipad", is cut
    // at the tilde to "Icon@2x", and gives 2.
    std::string stem = std::filesystem::path(name).stem().string();
    if (std::size_t tilde = stem.find('~'); tilde != std::string::npos)
        stem.resize(tilde);
    if (stem.size() > 3 && stem[stem.size() - 3] == '@' && stem.back() == 'x' && stem[stem.size() - 2] >= '1'
        && stem[stem.size() - 2] <= '9')
        return stem[stem.size() - 2] - '0';
    return 1.0;
}

} // namespace

HBRIcon::HBRIcon(platform::Data data, std::string dataHash, HBRIconSize size, bool prerendered)
    : prerendered_(prerendered), data_(std::move(data)), dataHash_(std::move(dataHash)), size_(size)
{
}

// `data` is copied rather than moved: argument evaluation order is unspecified, so a move could
// empty it before the hash is taken.
HBRIcon::HBRIcon(platform::Data data, HBRIconSize size, bool prerendered)
    : HBRIcon(data, HBRSHA1HexStringFromData(data), size, prerendered)
{
}

std::shared_ptr<HBRIcon> HBRIcon::initWithPNGImageAtPath(const std::string& path, HBRIconSize size, bool prerendered)
{
    auto stored = platform::FileManager::defaultManager()->contentsAtPath(path);
    if (!stored.ok())
        return nullptr;
    // Hashed before decoding, so for an icon made here dataHash() need not equal the SHA-1 of
    // data().
    std::string hash = HBRSHA1HexStringFromData(*stored);
    auto image = platform::Image::fromPNGData(*stored, scaleForName(path));
    if (!image.ok())
        return nullptr;
    auto png = image->pngData();
    if (!png.ok())
        return nullptr;
    return std::make_shared<HBRIcon>(std::move(*png), std::move(hash), size, prerendered);
}

std::shared_ptr<HBRIcon> HBRAppIconUtility::applicationIcon()
{
    std::lock_guard lock(mutex_);
    // The separate flag lets a null result be kept too, so a bundle without an icon is searched
    // once. The lock is held during the search, making concurrent first callers wait for the same
    // result.
    if (!fetched_) {
        icon_ = fetchApplicationIcon();
        fetched_ = true;
    }
    return icon_;
}

std::shared_ptr<HBRIcon> HBRAppIconUtility::fetchApplicationIcon() const
{
    // The first source that yields an icon wins, even if a later source names a larger one.
    if (auto icon = iconFromIOS7StyleCFBundleIconsInFieldWithKey("CFBundleIcons~ipad"))
        return icon;
    if (auto icon = iconFromIOS7StyleCFBundleIconsInFieldWithKey("CFBundleIcons"))
        return icon;
    if (auto icon = iconFromCFBundleIconFiles())
        return icon;
    if (auto icon = iconFromCFBundleIconFile())
        return icon;
    if (auto icon = iconByFallingBackOnDefaultIconNamingConvention())
        return icon;
    // Logged on every search, but at debug level: an application without an icon file is a normal
    // case (this one carries none), and the kit only leaves the icon out of what it sends.
    platform::Log::debug(kAppIconUtilityLog, "Unable to locate application icon");
    return nullptr;
}

std::shared_ptr<HBRIcon> HBRAppIconUtility::iconFromIOS7StyleCFBundleIconsInFieldWithKey(const std::string& key) const
{
    // The dictionary comes back by value and must stay in this local, because the pointers below
    // refer into it.
    platform::Dictionary info = appInfoDictionary();
    const platform::Value* icons = info.find(key);
    if (!icons)
        return nullptr;
    // An absent field is normal and returns silently above; only a field of the wrong type is
    // logged.
    if (!icons->isDictionary()) {
        logMalformed(key);
        return nullptr;
    }
    const platform::Value& primary = (*icons)["CFBundlePrimaryIcon"];
    if (!primary.isDictionary()) {
        logMalformed("CFBundlePrimaryIcon");
        return nullptr;
    }
    const platform::Array* files = primary["CFBundleIconFiles"].asArray();
    if (!files) {
        logMalformed("CFBundleIconFiles");
        return nullptr;
    }
    bool prerendered = primary["UIPrerenderedIcon"].asBool().value_or(false);
    std::vector<std::string> names;
    // Entries that are not strings are skipped without a log line. If none remain, the picker gets
    // an empty list and finds nothing.
    for (const platform::Value& name : *files)
        if (const std::string* text = name.asString())
            names.push_back(*text);
    return largestIconInIconNames(names, prerendered);
}

std::shared_ptr<HBRIcon> HBRAppIconUtility::iconFromCFBundleIconFiles() const
{
    platform::Dictionary info = appInfoDictionary();
    const platform::Value* files = info.find("CFBundleIconFiles");
    if (!files)
        return nullptr;
    if (!files->isArray()) {
        logMalformed("CFBundleIconFiles");
        return nullptr;
    }
    std::vector<std::string> names;
    for (const platform::Value& name : *files->asArray())
        if (const std::string* text = name.asString())
            names.push_back(*text);
    return largestIconInIconNames(names, false);
}

std::shared_ptr<HBRIcon> HBRAppIconUtility::iconFromCFBundleIconFile() const
{
    platform::Dictionary info = appInfoDictionary();
    const platform::Value* file = info.find("CFBundleIconFile");
    if (!file)
        return nullptr;
    if (!file->isString()) {
        logMalformed("CFBundleIconFile");
        return nullptr;
    }
    return largestIconInIconNames({*file->asString()}, false);
}

std::shared_ptr<HBRIcon> HBRAppIconUtility::iconByFallingBackOnDefaultIconNamingConvention() const
{
    // These names carry their extension, so the picker tries them exactly as written and adds no
    // variants.
    return largestIconInIconNames({"Icon.png", "Icon@2x.png", "Icon-72.png", "Icon-72@2x.png", "Icon-Small.png",
                                      "Icon-Small@2x.png", "Icon-Small-50.png", "Icon-Small-50@2x.png"},
        false);
}

std::shared_ptr<HBRIcon> HBRAppIconUtility::largestIconInIconNames(const std::vector<std::string>& names,
    bool prerendered) const
{
    std::set<std::string> candidates; // sorted: equal surfaces resolve the same way on every launch
    for (const std::string& name : names) {
        candidates.insert(name);
        // "Icon" becomes four candidates: itself, "Icon@2x", "Icon~ipad" and "Icon@2x~ipad". The
        // set drops repeats when the list already names a variant, and names without a readable
        // file fall out in the loop below.
        if (!isIconImageFileNameExtensionPresentInName(name)) {
            candidates.insert(name + "@2x");
            candidates.insert(name + "~ipad");
            candidates.insert(name + "@2x~ipad");
        }
    }
    const std::string root = iconRootPath();
    std::optional<std::string> bestPath;
    HBRIconSize bestSize;
    for (const std::string& name : candidates) {
        if (!staysInsideBundle(name))
            continue;
        std::string path = root + "/" + name;
        if (!isIconImageFileNameExtensionPresentInName(name))
            path += ".png";
        auto image = platform::Image::fromPNGFile(path, scaleForName(path));
        if (!image.ok())
            continue;
        HBRIconSize size{static_cast<double>(image->pixelWidth()), static_cast<double>(image->pixelHeight())};
        double surface = size.width * size.height;
        // The strict comparison lets the first name in sorted order win a tie, and the 0 × 0 start
        // keeps empty images out. Of squares of 120, 152 and 167 pixels, 120 (14400) is taken, 152
        // (23104) replaces it at exactly the limit, and 167 (27889) is refused.
        if (surface > bestSize.width * bestSize.height && surface <= HBRIcon::kMaxSurfaceArea) {
            bestPath = path;
            bestSize = size;
        }
    }
    if (!bestPath)
        return nullptr;
    return HBRIcon::initWithPNGImageAtPath(*bestPath, bestSize, prerendered);
}

bool HBRAppIconUtility::isIconImageFileNameExtensionPresentInName(const std::string& name)
{
    // Case is ignored, so "Icon.PNG" counts as having the extension, while "Icon.jpg" does not and
    // is looked up as "Icon.jpg.png".
    return lowercased(std::filesystem::path(name).extension().string()) == ".png";
}

platform::Dictionary HBRAppIconUtility::appInfoDictionary() const
{
    return platform::Bundle::mainBundle()->infoDictionary();
}

std::string HBRAppIconUtility::iconRootPath() const
{
    return platform::Bundle::mainBundle()->bundlePath();
}
