#pragma once
// MDYdSYM: the symbol file of an executable or library, as the kit's image-inspection interface
// describes it. On this platform the symbols of a stripped image live in a separate debug file,
// found as symbolication finds it (MDYSymbolResolver::localDebugFile): by the image's build
// identifier under the debug roots (ZE_DEBUG_ROOT, then /usr/lib/debug), then by the image's debug
// link. The object is made from the image's URL; `binary` is the debug file, and the executable
// URL, path and uuids are the debug file's. The bundle facts come from the image's bundle: the
// information dictionary (Info.plist) in the image's own folder, else in the "resources" folder
// beside it or one level above (where an application's bundle lies).
//
// No object is made when the image cannot be opened, has no build identifier, or no debug file of
// its build is found.
//
//   if (auto symbols = MDYdSYM::dSYMWithURL(platform::URL::fileURLWithPath(imagePath)))
//       symbols->enumerateUUIDs(…);
//
// Thread: any; the object is immutable after it is made.

#include "services/crash/kit/MDYMachOBinary.h"

#include "platform/foundation/URL.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class Bundle;
}

class MDYdSYM {
public:
    static std::shared_ptr<MDYdSYM> dSYMWithURL(const platform::URL& url) { return initWithURL(url); }
    static std::shared_ptr<MDYdSYM> initWithURL(const platform::URL& url);

    const std::shared_ptr<MDYMachOBinary>& binary() const { return binary_; }
    std::optional<std::string> bundleIdentifier() const;
    const platform::URL& executableURL() const { return binary_->url(); }
    std::string executablePath() const { return binary_->path(); }
    // CFBundleVersion and CFBundleShortVersionString of the bundle; none when absent or not text.
    std::optional<std::string> bundleVersion() const;
    std::optional<std::string> shortBundleVersion() const;
    void enumerateUUIDs(const std::function<void(const std::optional<std::string>& uuid, const std::string& architecture)>& block) const
    {
        binary_->enumerateUUIDs(block);
    }

private:
    MDYdSYM(std::shared_ptr<platform::Bundle> bundle, std::shared_ptr<MDYMachOBinary> binary);
    std::optional<std::string> infoString(const char* key) const;

    const std::shared_ptr<platform::Bundle> bundle_;
    const std::shared_ptr<MDYMachOBinary> binary_;
};
