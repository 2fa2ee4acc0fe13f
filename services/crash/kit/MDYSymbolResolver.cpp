#include "services/crash/kit/MDYSymbolResolver.h"

#include "services/crash/MDYBinaryImage.h"
#include "services/crash/MDYFile.h"
#include "services/crash/kit/MDYConsole.h"

#include <dlfcn.h>

namespace {

std::vector<MDYRecordedImage> loadsOf(const std::vector<nlohmann::json>& sections)
{
    std::vector<MDYRecordedImage> images;
    for (const nlohmann::json& line : sections) {
        const auto load = line.find("load");
        if (load == line.end() || !load->is_object())
            continue;
        const auto base = load->find("base");
        const auto size = load->find("size");
        if (base == load->end() || size == load->end() || !base->is_number_unsigned() || !size->is_number_unsigned())
            continue;
        MDYRecordedImage image;
        image.base = base->get<uint64_t>();
        image.size = size->get<uint64_t>();
        if (const auto uuid = load->find("uuid"); uuid != load->end() && uuid->is_string())
            image.uuid = uuid->get<std::string>();
        if (const auto path = load->find("path"); path != load->end() && path->is_string())
            image.path = path->get<std::string>();
        images.push_back(std::move(image));
    }
    return images;
}

std::string lastPathComponent(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

bool MDYSymbolResolver::loadBinaryImagesFromFile(const std::string& path)
{
    if (path.empty())
        return false;
    const auto sections = MDYFileReadSections(path, false);
    if (!sections || sections->empty()) {
        MDYConsoleLog("[Mayday:Crash:SymbolResolver] failed to read binary image file " + path);
        return false;
    }
    binaryImages_ = loadsOf(*sections);
    return true;
}

bool MDYSymbolResolver::loadBinaryImagesFromText(const std::string& text)
{
    const std::vector<nlohmann::json> sections = MDYFileParseSections(text);
    if (sections.empty())
        return false;
    binaryImages_ = loadsOf(sections);
    return true;
}

std::optional<MDYRecordedImage> MDYSymbolResolver::loadedBinaryImageForPC(uint64_t address) const
{
    for (auto image = binaryImages_.rbegin(); image != binaryImages_.rend(); ++image) {
        if (address >= image->base && address - image->base < image->size)
            return *image;
    }
    return std::nullopt;
}

std::optional<uint64_t> MDYSymbolResolver::currentBaseForUUID(const std::string& uuid) const
{
    if (uuid.size() < 32)
        return std::nullopt;
    const auto known = currentBases_.find(uuid);
    if (known != currentBases_.end())
        return known->second;
    std::optional<uint64_t> base;
    MDYBinaryImageDetails details{};
    if (MDYBinaryImageFindImageForUUID(uuid.c_str(), &details))
        base = details.base;
    currentBases_.emplace(uuid, base);
    return base;
}

bool MDYSymbolResolver::updateStackFrame(MDYStackFrame& frame) const
{
    if (frame.address == 0)
        return false;
    const std::optional<MDYRecordedImage> image = loadedBinaryImageForPC(frame.address);
    if (!image)
        return false;
    const std::optional<uint64_t> currentBase = currentBaseForUUID(image->uuid);
    if (!currentBase)
        return false;
    uint64_t address = *currentBase + (frame.address - image->base);
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(address), &info) == 0)
        return false;
    // A return address just past a function that ends in a call belongs to that function.
    if (info.dli_saddr && reinterpret_cast<uint64_t>(info.dli_saddr) == address) {
        address -= 2;
        if (dladdr(reinterpret_cast<void*>(address), &info) == 0)
            return false;
    }
    if (info.dli_sname && *info.dli_sname) {
        frame.symbol = info.dli_sname;
        frame.rawSymbol = info.dli_sname;
    }
    const uint64_t start = reinterpret_cast<uint64_t>(info.dli_saddr);
    if (info.dli_saddr && address > start)
        frame.offset = address - start;
    frame.library = lastPathComponent(image->path);
    return true;
}

std::shared_ptr<MDYStackFrame> MDYSymbolResolver::frameForAddress(uint64_t address) const
{
    auto frame = MDYStackFrame::stackFrameWithAddress(address);
    return updateStackFrame(*frame) ? frame : nullptr;
}
