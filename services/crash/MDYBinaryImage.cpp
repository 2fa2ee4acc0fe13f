#include "services/crash/MDYBinaryImage.h"

#include "services/crash/MDYContext.h"
#include "services/crash/MDYUtilities.h"

#include "platform/core/ELFImage.h"

#include <climits>
#include <cstring>
#include <elf.h>
#include <mutex>
#include <sys/auxv.h>
#include <unistd.h>
#include <vector>

namespace {

// Image events are written one at a time, in the order they were found.
std::mutex& recordMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The build id from the PT_NOTE segments of a loaded image, as up to 32 hex digits.
void readBuildId(const dl_phdr_info* info, char uuid[33])
{
    uuid[0] = '\0';
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        const uint8_t* identifier = nullptr;
        size_t length = 0;
        if (header.p_type == PT_NOTE
            && platform::ELFFindBuildIdentifierInNotes(reinterpret_cast<const uint8_t*>(info->dlpi_addr + header.p_vaddr),
                header.p_memsz, false, &identifier, &length)) {
            MDYHexEncode(identifier, length < 16 ? length : 16, uuid);
            return;
        }
    }
}

void executablePath(char* out, size_t capacity)
{
    const ssize_t length = readlink("/proc/self/exe", out, capacity - 1);
    out[length > 0 ? length : 0] = '\0';
}

MDYBinaryImageState* imageState()
{
    MDYContextWritable* writable = MDYContextGetWritable();
    return writable ? &writable->binaryImages : nullptr;
}

void writeImageLine(MDYBinaryImageState* state, const char* section, const MDYBinaryImageDetails& details)
{
    const char* path = MDYContextGet() ? MDYContextGet()->binaryImagesPath : nullptr;
    const bool openedHere = !MDYFileIsOpen(&state->file);
    // Buffered: a line costs one write instead of one per token, and is still on disk when it ends.
    if (openedHere && !MDYFileInit(&state->file, path, true)) {
        MDYLog(MDYLogLevelWarn, "Error: unable to open binary image log file\n");
        return;
    }
    MDYFile* file = &state->file;
    MDYFileWriteSectionStart(file, section);
    MDYFileWriteHashStart(file);
    MDYFileWriteHashEntryString(file, "path", details.path);
    if (details.vdso)
        MDYFileWriteHashEntryBoolean(file, "vdso", true);
    MDYFileWriteHashEntryString(file, "uuid", details.uuid);
    MDYFileWriteHashEntryUint64(file, "base", details.base);
    MDYFileWriteHashEntryUint64(file, "size", details.size);
    MDYFileWriteHashEnd(file);
    MDYFileWriteSectionEnd(file);
    if (openedHere)
        MDYFileClose(file);
}

bool storeLoad(MDYBinaryImageState* state, const MDYBinaryImageDetails& details)
{
    for (MDYBinaryImageRuntimeNode& node : state->nodes) {
        uint64_t expected = 0;
        if (node.base.load(std::memory_order_relaxed) != 0)
            continue;
        if (!node.base.compare_exchange_strong(expected, details.base, std::memory_order_seq_cst))
            continue;
        node.ehFrameHeader.store(details.ehFrameHeader, std::memory_order_relaxed);
        node.unwindInfo.store(0, std::memory_order_relaxed);
        node.crashInfo.store(0, std::memory_order_relaxed);
        node.size.store(details.size, std::memory_order_release);
        return true;
    }
    MDYLog(MDYLogLevelWarn, "Error: Unable to track a %s node %p\n", "loaded", reinterpret_cast<void*>(details.base));
    return false;
}

void storeUnload(MDYBinaryImageRuntimeNode& node)
{
    node.size.store(0, std::memory_order_release);
    node.ehFrameHeader.store(0, std::memory_order_relaxed);
    node.unwindInfo.store(0, std::memory_order_relaxed);
    node.crashInfo.store(0, std::memory_order_relaxed);
}

// An image the loader no longer has: its node is emptied and an "unload" line written. The loader
// no longer knows its path or uuid, so the line carries what identifies it in the table.
void recordUnload(MDYBinaryImageState* state, MDYBinaryImageRuntimeNode& node, uint64_t base, uint64_t size)
{
    MDYBinaryImageDetails gone{};
    gone.base = base;
    gone.size = size;
    storeUnload(node);
    writeImageLine(state, "unload", gone);
}

struct LoaderSnapshot {
    std::vector<MDYBinaryImageDetails> images;
    unsigned long long adds = 0;
    unsigned long long subs = 0;
};

LoaderSnapshot loaderSnapshot()
{
    LoaderSnapshot snapshot;
    // Each entry holds a whole path buffer (4 KiB): the list is sized once, with room for a few
    // libraries loaded between the count and the copy, and each entry is filled in place. Grown one
    // by one, the list of a process with eighty libraries was copied seven times into fresh memory.
    std::size_t count = 0;
    dl_iterate_phdr(
        [](dl_phdr_info*, size_t, void* data) {
            ++*static_cast<std::size_t*>(data);
            return 0;
        },
        &count);
    snapshot.images.reserve(count + 8);
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t size, void* data) {
            auto* snapshot = static_cast<LoaderSnapshot*>(data);
            if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs) {
                snapshot->adds = info->dlpi_adds;
                snapshot->subs = info->dlpi_subs;
            }
            MDYBinaryImageFillInImageDetails(info, &snapshot->images.emplace_back());
            if (snapshot->images.back().size == 0)
                snapshot->images.pop_back();
            return 0;
        },
        &snapshot);
    return snapshot;
}

} // namespace

void MDYBinaryImageFillInImageDetails(const dl_phdr_info* info, MDYBinaryImageDetails* details)
{
    *details = MDYBinaryImageDetails{};
    details->slide = info->dlpi_addr;
    uint64_t lowest = UINT64_MAX;
    uint64_t highest = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type == PT_LOAD) {
            lowest = header.p_vaddr < lowest ? header.p_vaddr : lowest;
            highest = header.p_vaddr + header.p_memsz > highest ? header.p_vaddr + header.p_memsz : highest;
        } else if (header.p_type == PT_GNU_EH_FRAME) {
            details->ehFrameHeader = info->dlpi_addr + header.p_vaddr;
        }
    }
    if (lowest == UINT64_MAX)
        return;
    details->base = info->dlpi_addr + lowest;
    details->size = highest - lowest;
    readBuildId(info, details->uuid);
    // The kernel's vDSO is mapped from no file: the loader's name for it ("linux-vdso.so.1") is no
    // path, and symbolication must not look for a file of that name.
    details->vdso = details->base == getauxval(AT_SYSINFO_EHDR);
    if (details->vdso)
        details->path[0] = '\0';
    else if (info->dlpi_name && info->dlpi_name[0])
        MDYStringCopy(details->path, sizeof details->path, info->dlpi_name);
    else
        executablePath(details->path, sizeof details->path);
    // The first PT_LOAD maps the ELF header: its e_machine names the architecture.
    const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(details->base);
    uint16_t machine = 0;
    if (MDYReadMemory(details->base + offsetof(ElfW(Ehdr), e_machine), &machine, sizeof machine)
        && std::memcmp(header->e_ident, ELFMAG, SELFMAG) == 0)
        MDYStringCopy(details->architecture, sizeof details->architecture, platform::ELFArchitectureName(machine));
    else
        MDYStringCopy(details->architecture, sizeof details->architecture, "unknown");
}

void MDYBinaryImageInit(const char* path, MDYBinaryImageState* state)
{
    std::lock_guard lock(recordMutex());
    for (MDYBinaryImageRuntimeNode& node : state->nodes) {
        node.base.store(0, std::memory_order_relaxed);
        storeUnload(node);
    }
    state->file.fd = -1;
    if (!MDYUnlink(path))
        MDYLog(MDYLogLevelWarn, "Unable to reset the binary image log file %s\n", path);
    // Buffered, as writeImageLine: one write per image line, each line flushed as it ends.
    if (!MDYFileInit(&state->file, path, true))
        MDYLog(MDYLogLevelWarn, "Error: Unable to open the binary image log file during init\n");
    const LoaderSnapshot snapshot = loaderSnapshot();
    state->loaderAdds = snapshot.adds;
    state->loaderSubs = snapshot.subs;
    for (const MDYBinaryImageDetails& details : snapshot.images) {
        storeLoad(state, details);
        writeImageLine(state, "load", details);
    }
    if (MDYFileIsOpen(&state->file))
        MDYFileClose(&state->file);
}

int MDYBinaryImageRefresh()
{
    MDYBinaryImageState* state = imageState();
    if (!state || !MDYContextIsInitialized())
        return 0;
    std::lock_guard lock(recordMutex());
    const LoaderSnapshot snapshot = loaderSnapshot();
    if (snapshot.adds == state->loaderAdds && snapshot.subs == state->loaderSubs)
        return 0;
    state->loaderAdds = snapshot.adds;
    state->loaderSubs = snapshot.subs;
    int events = 0;
    // Unloads first: a library reloaded at the same address is a new image.
    for (MDYBinaryImageRuntimeNode& node : state->nodes) {
        const uint64_t base = node.base.load(std::memory_order_relaxed);
        const uint64_t size = node.size.load(std::memory_order_relaxed);
        if (base == 0 || size == 0)
            continue;
        const MDYBinaryImageDetails* current = nullptr;
        for (const MDYBinaryImageDetails& details : snapshot.images)
            current = details.base == base && details.size == size ? &details : current;
        if (current)
            continue;
        recordUnload(state, node, base, size);
        ++events;
    }
    for (const MDYBinaryImageDetails& details : snapshot.images) {
        bool known = false;
        for (const MDYBinaryImageRuntimeNode& node : state->nodes)
            known = known
                || (node.base.load(std::memory_order_relaxed) == details.base
                    && node.size.load(std::memory_order_relaxed) == details.size);
        if (known)
            continue;
        storeLoad(state, details);
        writeImageLine(state, "load", details);
        ++events;
    }
    return events;
}

namespace {

// An image of the loader's list as dl_iterate_phdr would describe it, read through safe reads: the
// list may be half-updated by a thread that was stopped inside dlopen. The loader keeps no program
// header pointer in its public record, but an image's ELF header (and, right after it, its program
// headers) is mapped at its load bias when its first segment starts at address 0, as every shared
// library's does; an image laid out otherwise is the main program, which the table already has.
bool safeDetailsOfLoadedImage(const link_map& map, MDYBinaryImageDetails* details)
{
    constexpr int kMaximumHeaders = 64;
    ElfW(Ehdr) header;
    ElfW(Phdr) headers[kMaximumHeaders];
    if (!MDYReadMemory(map.l_addr, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0
        || header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0 || header.e_phnum > kMaximumHeaders
        || !MDYReadMemory(map.l_addr + header.e_phoff, headers, header.e_phnum * sizeof(ElfW(Phdr))))
        return false;
    bool startsAtZero = false;
    for (int i = 0; i < header.e_phnum; ++i)
        startsAtZero = startsAtZero || (headers[i].p_type == PT_LOAD && headers[i].p_vaddr == 0 && headers[i].p_offset == 0);
    const char* name = nullptr;
    if (!startsAtZero || !MDYReadString(reinterpret_cast<uintptr_t>(map.l_name), &name, sizeof details->path))
        return false;
    dl_phdr_info info{};
    info.dlpi_addr = map.l_addr;
    info.dlpi_name = name;
    info.dlpi_phdr = headers;
    info.dlpi_phnum = header.e_phnum;
    MDYBinaryImageFillInImageDetails(&info, details);
    return details->size > 0;
}

} // namespace

int MDYBinaryImageSafeRefreshFromLoaderList()
{
    MDYBinaryImageState* state = imageState();
    if (!state || !MDYContextIsInitialized())
        return 0;
    int events = 0;
    uintptr_t next = reinterpret_cast<uintptr_t>(_r_debug.r_map);
    // Bounded: a list caught mid-update could loop.
    for (size_t steps = 0; next != 0 && steps < kMDYBinaryImageTableSize; ++steps) {
        link_map map;
        if (!MDYReadMemory(next, &map, sizeof map))
            break;
        next = reinterpret_cast<uintptr_t>(map.l_next);
        MDYBinaryImageDetails details{};
        if (map.l_name == nullptr || !safeDetailsOfLoadedImage(map, &details))
            continue;
        MDYBinaryImageEntry known{};
        if (MDYBinaryImageSafeFindImageForAddress(details.base, &known) && known.base == details.base && known.size == details.size)
            continue;
        // Whatever the table still has where the new image lies was unloaded before it came.
        for (MDYBinaryImageRuntimeNode& node : state->nodes) {
            const uint64_t base = node.base.load(std::memory_order_relaxed);
            if (base == 0)
                break;
            const uint64_t size = node.size.load(std::memory_order_acquire);
            if (size == 0 || base >= details.base + details.size || details.base >= base + size)
                continue;
            recordUnload(state, node, base, size);
            ++events;
        }
        if (storeLoad(state, details)) {
            writeImageLine(state, "load", details);
            ++events;
        }
    }
    return events;
}

bool MDYBinaryImageSafeFindImageForAddress(uint64_t address, MDYBinaryImageEntry* out)
{
    MDYBinaryImageState* state = imageState();
    if (!state || !out || address == 0 || !MDYContextIsInitialized())
        return false;
    for (const MDYBinaryImageRuntimeNode& node : state->nodes) {
        const uint64_t base = node.base.load(std::memory_order_relaxed);
        // Entries are taken in order and never given back: the first free one ends the list.
        if (base == 0)
            break;
        const uint64_t size = node.size.load(std::memory_order_acquire);
        if (size == 0 || address < base || address - base >= size)
            continue;
        out->base = base;
        out->size = size;
        out->ehFrameHeader = node.ehFrameHeader.load(std::memory_order_relaxed);
        out->unwindInfo = node.unwindInfo.load(std::memory_order_relaxed);
        out->crashInfo = node.crashInfo.load(std::memory_order_relaxed);
        return true;
    }
    return false;
}

bool MDYBinaryImageHasUnwindInfo(const MDYBinaryImageEntry* entry)
{
    return entry && entry->unwindInfo >= 4096;
}

bool MDYBinaryImageFindImageForUUID(const char* uuid, MDYBinaryImageDetails* out)
{
    if (!uuid || !out) {
        MDYLog(MDYLogLevelWarn, "null input\n");
        return false;
    }
    for (const MDYBinaryImageDetails& details : loaderSnapshot().images) {
        if (details.uuid[0] && std::strncmp(details.uuid, uuid, 32) == 0) {
            *out = details;
            return true;
        }
    }
    return false;
}

bool MDYBinaryImageRecordExecutable(MDYFile* file)
{
    MDYBinaryImageDetails executable{};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            // The loader lists the main program first.
            MDYBinaryImageFillInImageDetails(info, static_cast<MDYBinaryImageDetails*>(data));
            return 1;
        },
        &executable);
    bool ok = MDYFileWriteSectionStart(file, "executable");
    ok = MDYFileWriteHashStart(file) && ok;
    ok = MDYFileWriteHashEntryString(file, "architecture", executable.architecture) && ok;
    ok = MDYFileWriteHashEntryString(file, "uuid", executable.uuid) && ok;
    ok = MDYFileWriteHashEntryUint64(file, "base", executable.base) && ok;
    ok = MDYFileWriteHashEntryUint64(file, "size", executable.size) && ok;
    // ELF carries no SDK versions; the fields stay for readers of the record format.
    ok = MDYFileWriteHashEntryString(file, "minimum_sdk_version", "0.0.0") && ok;
    ok = MDYFileWriteHashEntryString(file, "built_sdk_version", "0.0.0") && ok;
    ok = MDYFileWriteHashEnd(file) && ok;
    return MDYFileWriteSectionEnd(file) && ok;
}
