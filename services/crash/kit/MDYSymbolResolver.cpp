#include "services/crash/kit/MDYSymbolResolver.h"

#include "services/crash/MDYFile.h"
#include "services/crash/MDYUtilities.h"
#include "services/crash/kit/MDYConsole.h"
#include "services/crash/kit/MDYFileManager.h"

#include "platform/core/ELFImage.h"
#include "platform/foundation/FilePath.h"
#include "platform/foundation/OutsideFiles.h"

#include <dwarf.h>
#include <elfutils/libdwfl.h>
#include <gelf.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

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

// A symbol's name without the version a symbol table may add ("f@@GLIBC_2.34" is f).
std::string unversioned(const char* name)
{
    const char* at = std::strchr(name, '@');
    return at && at != name ? std::string(name, at) : std::string(name);
}

// The function a compiler-made part belongs to: "f.cold", "f.cold.3" and "f.part.0" are pieces of f
// (a clone such as "f.constprop.0" is a function of its own and keeps its name).
std::string owningFunctionName(std::string name)
{
    for (const char* suffix : {".cold", ".part."}) {
        const size_t at = name.find(suffix);
        if (at != std::string::npos && at > 0)
            name.resize(at);
    }
    return name;
}

// The function's own name of a subprogram (through its declaration or abstract origin): the
// linkage name when it has one (so it demangles as the symbol would), else its plain name.
const char* subprogramName(Dwarf_Die* die)
{
    Dwarf_Attribute attribute;
    for (int name : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name}) {
        if (dwarf_attr_integrate(die, name, &attribute))
            if (const char* text = dwarf_formstring(&attribute))
                return text;
    }
    if (dwarf_attr_integrate(die, DW_AT_name, &attribute))
        return dwarf_formstring(&attribute);
    return nullptr;
}

// The outermost subprogram around `address` (inlined calls inside it show as it), from the image's
// debug information; null without any.
const char* functionFromDebugInformation(Dwfl_Module* module, Dwarf_Addr address)
{
    Dwarf_Addr bias = 0;
    Dwarf_Die* unit = dwfl_module_addrdie(module, address, &bias);
    if (!unit)
        return nullptr;
    Dwarf_Die* scopes = nullptr;
    const int count = dwarf_getscopes(unit, address - bias, &scopes);
    const char* name = nullptr;
    for (int i = 0; i < count && !name; ++i) {
        if (dwarf_tag(&scopes[i]) == DW_TAG_subprogram)
            name = subprogramName(&scopes[i]);
    }
    free(scopes);
    return name;
}

// The debug file of a module, from local folders only (never a network service); the lookup is
// MDYSymbolResolver::localDebugFile.
int findLocalDebugFile(Dwfl_Module* module, void** userdata, const char*, Dwarf_Addr, const char* fileName,
    const char* debugLink, GElf_Word, char** debugFileName)
{
    const auto* roots = static_cast<const std::vector<std::string>*>(*userdata);
    const unsigned char* bits = nullptr;
    GElf_Addr where = 0;
    const int length = dwfl_module_build_id(module, &bits, &where);
    if (!roots || length < 2)
        return -1;
    const std::optional<std::string> path = MDYSymbolResolver::localDebugFile(
        *roots, bits, static_cast<size_t>(length), fileName ? fileName : "", debugLink ? debugLink : "");
    platform::Result<platform::FileDescriptor> file = path ? platform::OutsideFiles::open(*path) : platform::Result<platform::FileDescriptor>(platform::FileDescriptor());
    if (!file || !*file)
        return -1;
    *debugFileName = strdup(path->c_str());
    // The library keeps the descriptor for the module's life.
    return file->release();
}

} // namespace

// One image file opened for symbolication.
class MDYSymbolResolver::ImageFile {
public:
    static std::unique_ptr<ImageFile> open(const MDYRecordedImage& image, const std::vector<std::string>& debugFileRoots)
    {
        std::unique_ptr<ImageFile> file(new ImageFile(debugFileRoots));
        if (!file->session_)
            return nullptr;
        // The recorded path is an earlier run's word: it is read as a file outside the container, or
        // not at all.
        platform::Result<platform::FileDescriptor> opened = platform::OutsideFiles::open(image.path);
        if (!opened)
            return nullptr;
        dwfl_report_begin(file->session_);
        const int fd = opened->get();
        file->module_ = dwfl_report_elf(file->session_, platform::lastPathComponent(image.path).c_str(), image.path.c_str(), fd, 0, false);
        dwfl_report_end(file->session_, nullptr, nullptr);
        if (!file->module_)
            return nullptr;
        // Reported, the module holds the descriptor and closes it with the session.
        (void)opened->release();
        // The debug-file lookup reads the roots through the module's user data.
        void** userdata = nullptr;
        dwfl_module_info(file->module_, &userdata, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (userdata)
            *userdata = &file->debugFileRoots_;
        if (!file->sameBuild(image.uuid) || !file->findLowestSegment())
            return nullptr;
        return file;
    }
    ~ImageFile() { dwfl_end(session_); }

    // The address in the file's own layout of an address of the recorded load at `recordedBase`.
    Dwarf_Addr fileAddress(uint64_t recordedBase, uint64_t address) const { return lowest_ + (address - recordedBase); }

    void describe(Dwarf_Addr address, Dwarf_Addr lookup, MDYStackFrame& frame) const
    {
        // libdwfl searches the whole symbol table for each address, and the reports of one build
        // (a crash loop, the same idle threads) show the same addresses again and again.
        auto known = described_.find(lookup);
        if (known == described_.end())
            known = described_.emplace(lookup, lookUp(lookup)).first;
        const Description& description = known->second;
        if (description.offset)
            frame.offset = *description.offset + (address - lookup);
        frame.rawSymbol = description.function;
        frame.symbol = frame.rawSymbol;
        if (description.lineNumber > 0) {
            frame.fileName = description.fileName;
            frame.lineNumber = description.lineNumber;
        }
    }

private:
    // What the image says of one address: the offset from its symbol's start (when it has a
    // symbol), its function's name, and its source file and line (line 0: unknown).
    struct Description {
        std::optional<uint64_t> offset;
        std::string function;
        std::string fileName;
        uint64_t lineNumber = 0;
    };

    Description lookUp(Dwarf_Addr lookup) const
    {
        Description description;
        GElf_Off offset = 0;
        GElf_Sym symbol{};
        const char* name = dwfl_module_addrinfo(module_, lookup, &offset, &symbol, nullptr, nullptr, nullptr);
        if (name && *name) {
            description.offset = offset;
            if (GELF_ST_BIND(symbol.st_info) == STB_LOCAL)
                name = publicAlias(lookup - offset, name);
        }
        const std::string symbolName = name && *name ? unversioned(name) : std::string();
        const std::string function = owningFunctionName(symbolName);
        // A split-off part's own symbol names only the part; the debug information knows its
        // function. Without a symbol at all, the debug information is all there is.
        const char* debugName = function.empty() || function != symbolName ? functionFromDebugInformation(module_, lookup) : nullptr;
        description.function = debugName && *debugName ? debugName : function;
        if (Dwfl_Line* line = dwfl_module_getsrc(module_, lookup)) {
            int number = 0;
            if (const char* source = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr); source && number > 0) {
                description.fileName = source;
                description.lineNumber = static_cast<uint64_t>(number);
            }
        }
        return description;
    }

    explicit ImageFile(std::vector<std::string> debugFileRoots)
        : debugFileRoots_(std::move(debugFileRoots)), session_(dwfl_begin(&kCallbacks))
    {
    }

    bool sameBuild(const std::string& uuid) const
    {
        const unsigned char* bits = nullptr;
        GElf_Addr where = 0;
        const int length = dwfl_module_build_id(module_, &bits, &where);
        if (length <= 0)
            return uuid.empty();
        // The record keeps the first 16 bytes of the build id.
        char digits[33];
        MDYHexEncode(bits, length < 16 ? static_cast<size_t>(length) : 16, digits);
        return uuid == digits;
    }

    // The recorded base is where the lowest loadable segment was mapped; the file's own addresses
    // (after libdwfl's bias, 0 here) start at that segment's address.
    bool findLowestSegment()
    {
        Dwarf_Addr bias = 0;
        Elf* elf = dwfl_module_getelf(module_, &bias);
        size_t count = 0;
        if (!elf || elf_getphdrnum(elf, &count) != 0)
            return false;
        GElf_Addr lowest = ULLONG_MAX;
        for (size_t i = 0; i < count; ++i) {
            GElf_Phdr header;
            if (gelf_getphdr(elf, static_cast<int>(i), &header) && header.p_type == PT_LOAD && header.p_vaddr < lowest)
                lowest = header.p_vaddr;
        }
        lowest_ = bias + lowest;
        return lowest != ULLONG_MAX;
    }

    // The standard lookup would also ask a debug-information server named in the environment;
    // this one looks in the local debug root only.
    static constexpr Dwfl_Callbacks kCallbacks = {
        .find_elf = nullptr,
        .find_debuginfo = findLocalDebugFile,
        .section_address = dwfl_offline_section_address,
        .debuginfo_path = nullptr,
    };

    // The public name of a function known by a local alias too ("abort" for "__GI_abort"): the
    // name its callers and documentation use. Looked up once per function.
    const char* publicAlias(GElf_Addr start, const char* local) const
    {
        const auto known = aliases_.find(start);
        if (known != aliases_.end())
            return known->second;
        const char* chosen = local;
        const int count = dwfl_module_getsymtab(module_);
        for (int i = 1; i < count && chosen == local; ++i) {
            GElf_Sym symbol{};
            GElf_Addr value = 0;
            const char* name = dwfl_module_getsym_info(module_, i, &symbol, &value, nullptr, nullptr, nullptr);
            if (name && *name && value == start && GELF_ST_TYPE(symbol.st_info) == STT_FUNC
                && GELF_ST_BIND(symbol.st_info) != STB_LOCAL)
                chosen = name;
        }
        aliases_.emplace(start, chosen);
        return chosen;
    }

    std::vector<std::string> debugFileRoots_;
    Dwfl* session_ = nullptr;
    Dwfl_Module* module_ = nullptr;
    Dwarf_Addr lowest_ = 0;
    mutable std::map<GElf_Addr, const char*> aliases_;
    // By looked-up address.
    mutable std::map<Dwarf_Addr, Description> described_;
};

std::vector<std::string> MDYSymbolResolver::defaultDebugFileRoots()
{
    std::vector<std::string> roots;
    // A root of one's own comes first; the system's stays behind it, where the distribution's
    // debug packages (the C library's among them) put their files.
    if (const char* configured = std::getenv("ZE_DEBUG_ROOT"); configured && *configured)
        roots.emplace_back(configured);
    if (roots.empty() || roots.front() != "/usr/lib/debug")
        roots.emplace_back("/usr/lib/debug");
    return roots;
}

// In the order debuggers look: by build id under each root ("<root>/.build-id/ab/cdef….debug", as
// the distribution's debug packages install them), then by the debug link beside the file, in its
// ".debug" folder and under each root at the file's own folder. A candidate must carry the build id,
// or it is the debug information of another build.
std::optional<std::string> MDYSymbolResolver::localDebugFile(const std::vector<std::string>& roots,
    const unsigned char* buildId, size_t length, const std::string& fileName, const std::string& debugLink)
{
    if (!buildId || length < 2)
        return std::nullopt;
    std::string digits(length * 2, '\0');
    MDYHexEncode(buildId, length, digits.data());
    std::vector<std::string> candidates;
    for (const std::string& root : roots) {
        if (!root.empty())
            candidates.push_back(root + "/.build-id/" + digits.substr(0, 2) + "/" + digits.substr(2) + ".debug");
    }
    if (!debugLink.empty() && !fileName.empty()) {
        const std::string folder = std::filesystem::path(fileName).parent_path().string();
        candidates.push_back(folder + "/" + debugLink);
        candidates.push_back(folder + "/.debug/" + debugLink);
        for (const std::string& root : roots) {
            if (!root.empty())
                candidates.push_back(root + folder + "/" + debugLink);
        }
    }
    for (const std::string& path : candidates) {
        platform::ELFImageFacts facts;
        // A link naming the file itself would pass the build-id check without adding anything.
        if (path == fileName)
            continue;
        const platform::Result<platform::FileDescriptor> candidate = platform::OutsideFiles::open(path);
        if (candidate && platform::ELFReadImageFactsOfDescriptor(candidate->get(), &facts)
            && facts.buildIdentifierLength == length && std::memcmp(facts.buildIdentifier, buildId, length) == 0)
            return path;
    }
    return std::nullopt;
}

MDYSymbolResolver::MDYSymbolResolver() : debugFileRoots_(defaultDebugFileRoots()) {}

MDYSymbolResolver::MDYSymbolResolver(std::vector<std::string> debugFileRoots) : debugFileRoots_(std::move(debugFileRoots)) {}
MDYSymbolResolver::~MDYSymbolResolver() = default;

bool MDYSymbolResolver::loadBinaryImagesFromFile(const std::string& path)
{
    // A resolver shared by several reports keeps no image list of an earlier one.
    binaryImages_.clear();
    if (path.empty())
        return false;
    const auto sections = MDYInternalReport::readMDYFileAtPath(path);
    if (!sections || sections->empty()) {
        MDYConsoleLog("[Mayday:Crash:SymbolResolver] failed to read binary image file " + path);
        return false;
    }
    binaryImages_ = loadsOf(*sections);
    return true;
}

bool MDYSymbolResolver::loadBinaryImagesFromText(const std::string& text)
{
    binaryImages_.clear();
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

const MDYSymbolResolver::ImageFile* MDYSymbolResolver::imageFile(const MDYRecordedImage& image) const
{
    auto key = std::make_pair(image.path, image.uuid);
    auto known = files_.find(key);
    if (known == files_.end()) {
        std::unique_ptr<ImageFile> file = image.path.empty() ? nullptr : ImageFile::open(image, debugFileRoots_);
        if (!file)
            MDYConsoleLog("[Mayday:Crash:SymbolResolver] no readable image of that build at " + image.path);
        known = files_.emplace(std::move(key), std::move(file)).first;
    }
    return known->second.get();
}

bool MDYSymbolResolver::updateStackFrame(MDYStackFrame& frame, AddressKind kind) const
{
    if (frame.address == 0)
        return false;
    const std::optional<MDYRecordedImage> image = loadedBinaryImageForPC(frame.address);
    if (!image)
        return false;
    const ImageFile* file = imageFile(*image);
    if (!file)
        return false;
    const Dwarf_Addr address = file->fileAddress(image->base, frame.address);
    // A return address follows its call: the call itself, one byte back, is in the caller's code
    // (a call that ends a function leaves a return address in the next one).
    const bool returnAddress = kind == AddressKind::ReturnAddress && frame.address > image->base;
    file->describe(address, returnAddress ? address - 1 : address, frame);
    frame.library = platform::lastPathComponent(image->path);
    return true;
}

std::shared_ptr<MDYStackFrame> MDYSymbolResolver::frameForAddress(uint64_t address) const
{
    auto frame = MDYStackFrame::stackFrameWithAddress(address);
    return updateStackFrame(*frame) ? frame : nullptr;
}
