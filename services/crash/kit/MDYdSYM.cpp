/*
 * Finds the separate debug file of an image and pairs it with the bundle the image lies in. The
 * image supplies the build identifier and debug link that drive the search, and a failed step
 * yields null, so an object that exists has a binary with at least one slice. The bundle is
 * optional and is asked for its facts on demand.
 */
#include "services/crash/kit/MDYdSYM.h"

#include "services/crash/kit/MDYSymbolResolver.h"

#include "platform/core/ELFImage.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/OutsideFiles.h"

#include <elfutils/libdwelf.h>
#include <fcntl.h>
#include <filesystem>
#include <gelf.h>
#include <unistd.h>

namespace {

// The debug link the image at `path` names (its ".gnu_debuglink" section); empty without one.
std::string debugLinkOf(const std::string& path)
{
    const platform::Result<platform::FileDescriptor> file = platform::OutsideFiles::open(path);
    if (!file)
        return {};
    // libelf requires this call before elf_begin().
    elf_version(EV_CURRENT);
    std::string link;
    if (Elf* elf = elf_begin(file->get(), ELF_C_READ_MMAP, nullptr)) {
        GElf_Word crc = 0;
        // The name points into the ELF data, so it is copied before elf_end() releases it. The
        // checksum is not used: a debug file is matched by build id.
        if (const char* name = dwelf_elf_gnu_debuglink(elf, &crc))
            link = name;
        elf_end(elf);
    }
    return link;
}

// The bundle an image belongs to: an information dictionary in its folder, else an application's
// "resources" folder beside it or one level above.
std::shared_ptr<platform::Bundle> bundleOfImage(const std::string& path)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(path).parent_path();
    // For "/opt/app/bin/tool" this tries "/opt/app/bin", "/opt/app/bin/resources" and then
    // "/opt/app/resources"; the first with a regular Info.plist wins.
    for (const fs::path& candidate : {folder, folder / "resources", folder.parent_path() / "resources"}) {
        const platform::Result<platform::FileAttributes> info = platform::OutsideFiles::attributesOfItemAtPath((candidate / "Info.plist").string());
        if (info && info->type == platform::FileType::Regular)
            return platform::Bundle::bundleWithPath(candidate.string());
    }
    return nullptr;
}

} // namespace

MDYdSYM::MDYdSYM(std::shared_ptr<platform::Bundle> bundle, std::shared_ptr<MDYMachOBinary> binary)
    : bundle_(std::move(bundle)), binary_(std::move(binary))
{
}

std::shared_ptr<MDYdSYM> MDYdSYM::initWithURL(const platform::URL& url)
{
    const std::shared_ptr<MDYMachOBinary> image = MDYMachOBinary::initWithURL(url);
    if (!image || image->slices().empty())
        return nullptr;
    // The full build identifier, as the debug folders name files by it.
    platform::ELFImageFacts facts;
    const platform::Result<platform::FileDescriptor> file = platform::OutsideFiles::open(image->path());
    // The debug folders split the identifier into a folder (first byte) and a file name (the
    // rest), so it needs at least two bytes.
    if (!file || !platform::ELFReadImageFactsOfDescriptor(file->get(), &facts) || facts.buildIdentifierLength < 2)
        return nullptr;
    const std::optional<std::string> debugFile = MDYSymbolResolver::localDebugFile(MDYSymbolResolver::defaultDebugFileRoots(),
        facts.buildIdentifier, facts.buildIdentifierLength, image->path(), debugLinkOf(image->path()));
    std::shared_ptr<MDYMachOBinary> binary = debugFile ? MDYMachOBinary::MachOBinaryWithPath(*debugFile) : nullptr;
    if (!binary || binary->slices().empty())
        return nullptr;
    // The bundle is sought from the image's path, because the debug file may lie under a debug
    // root, away from the application.
    return std::shared_ptr<MDYdSYM>(new MDYdSYM(bundleOfImage(image->path()), std::move(binary)));
}

std::optional<std::string> MDYdSYM::infoString(const char* key) const
{
    if (!bundle_)
        return std::nullopt;
    const platform::Value value = bundle_->objectForInfoDictionaryKey(key);
    const std::string* text = value.asString();
    // Empty text counts as absent, so callers need not test for it.
    return text && !text->empty() ? std::optional<std::string>(*text) : std::nullopt;
}

std::optional<std::string> MDYdSYM::bundleIdentifier() const
{
    return infoString("CFBundleIdentifier");
}

std::optional<std::string> MDYdSYM::bundleVersion() const
{
    return infoString("CFBundleVersion");
}

std::optional<std::string> MDYdSYM::shortBundleVersion() const
{
    return infoString("CFBundleShortVersionString");
}
