#include "services/crash/MDYBinaryImage.h"

#include "services/crash/MDYContext.h"
#include "services/crash/MDYUtilities.h"

#include "platform/core/ELFImage.h"
#include "platform/foundation/OutsideFiles.h"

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
            MDYBinaryImageFormatUUID(identifier, length, uuid);
            return;
        }
    }
}

void executablePath(char* out, size_t capacity)
{
    (void)platform::OutsideFiles::readLink("/proc/self/exe", out, capacity);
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

// Keeps `path` in the state's path store for the node's "unload" line; nothing when the store is full.
void keepPath(MDYBinaryImageState* state, MDYBinaryImageRuntimeNode& node, const char* path)
{
    node.pathOffset = 0;
    node.pathLength = 0;
    const size_t length = MDYStringLength(path);
    if (length == 0 || length >= kMDYBinaryImagePathStoreSize)
        return;
    const uint32_t offset = state->pathStoreUsed.fetch_add(static_cast<uint32_t>(length), std::memory_order_relaxed);
    if (offset > kMDYBinaryImagePathStoreSize - length)
        return;
    std::memcpy(state->pathStore + offset, path, length);
    node.pathOffset = offset;
    node.pathLength = static_cast<uint32_t>(length);
}

// The index of the entry taken for the image, or -1 when the table is full.
int storeLoad(MDYBinaryImageState* state, const MDYBinaryImageDetails& details)
{
    for (size_t i = 0; i < kMDYBinaryImageTableSize; ++i) {
        MDYBinaryImageRuntimeNode& node = state->nodes[i];
        uint64_t expected = 0;
        if (node.base.load(std::memory_order_relaxed) != 0)
            continue;
        if (!node.base.compare_exchange_strong(expected, details.base, std::memory_order_seq_cst))
            continue;
        node.ehFrameHeader.store(details.ehFrameHeader, std::memory_order_relaxed);
        node.unwindInfo.store(0, std::memory_order_relaxed);
        node.crashInfo.store(0, std::memory_order_relaxed);
        MDYStringCopy(node.uuid, sizeof node.uuid, details.uuid);
        keepPath(state, node, details.path);
        node.size.store(details.size, std::memory_order_release);
        return static_cast<int>(i);
    }
    MDYLog(MDYLogLevelWarn, "Error: Unable to track a %s node %p\n", "loaded", reinterpret_cast<void*>(details.base));
    return -1;
}

void storeUnload(MDYBinaryImageRuntimeNode& node)
{
    node.size.store(0, std::memory_order_release);
    node.ehFrameHeader.store(0, std::memory_order_relaxed);
    node.unwindInfo.store(0, std::memory_order_relaxed);
    node.crashInfo.store(0, std::memory_order_relaxed);
}

// An image the loader no longer has: its node is emptied and an "unload" line written with the path
// and uuid its node kept from its load (the loader no longer knows them). Crash-safe.
void recordUnload(MDYBinaryImageState* state, MDYBinaryImageRuntimeNode& node, uint64_t base, uint64_t size)
{
    MDYBinaryImageDetails gone{};
    gone.base = base;
    gone.size = size;
    MDYStringCopy(gone.uuid, sizeof gone.uuid, node.uuid);
    const size_t pathLength = node.pathLength < sizeof gone.path ? node.pathLength : 0;
    std::memcpy(gone.path, state->pathStore + node.pathOffset, pathLength);
    gone.path[pathLength] = '\0';
    storeUnload(node);
    writeImageLine(state, "unload", gone);
}

struct LoaderCounters {
    unsigned long long adds = 0;
    unsigned long long subs = 0;

    // From an entry of dl_iterate_phdr (of `size` bytes: older records have no counters).
    void read(const dl_phdr_info* info, size_t size)
    {
        if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs) {
            adds = info->dlpi_adds;
            subs = info->dlpi_subs;
        }
    }
};

// The loader's add and remove counters, from the first step of dl_iterate_phdr.
LoaderCounters loaderCounters()
{
    LoaderCounters counters;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t size, void* data) {
            static_cast<LoaderCounters*>(data)->read(info, size);
            return 1;
        },
        &counters);
    return counters;
}

struct LoaderSnapshot {
    std::vector<MDYBinaryImageDetails> images;
    LoaderCounters counters;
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
            snapshot->counters.read(info, size);
            MDYBinaryImageFillInImageDetails(info, &snapshot->images.emplace_back());
            if (snapshot->images.back().size == 0)
                snapshot->images.pop_back();
            return 0;
        },
        &snapshot);
    return snapshot;
}

} // namespace

void MDYBinaryImageFormatUUID(const uint8_t* identifier, size_t length, char uuid[33])
{
    MDYHexEncode(identifier, length < 16 ? length : 16, uuid);
}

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
    state->pathStoreUsed.store(0, std::memory_order_relaxed);
    if (!MDYUnlink(path))
        MDYLog(MDYLogLevelWarn, "Unable to reset the binary image log file %s\n", path);
    // Buffered, as writeImageLine: one write per image line, each line flushed as it ends.
    if (!MDYFileInit(&state->file, path, true))
        MDYLog(MDYLogLevelWarn, "Error: Unable to open the binary image log file during init\n");
    const LoaderSnapshot snapshot = loaderSnapshot();
    state->loaderAdds = snapshot.counters.adds;
    state->loaderSubs = snapshot.counters.subs;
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
    const LoaderCounters now = loaderCounters();
    if (now.adds == state->loaderAdds && now.subs == state->loaderSubs)
        return 0;
    const LoaderSnapshot snapshot = loaderSnapshot();
    state->loaderAdds = snapshot.counters.adds;
    state->loaderSubs = snapshot.counters.subs;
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

// The headers of an image of the loader's list, read through safe reads: the list may be
// half-updated by a thread that was stopped inside dlopen. The loader keeps no program header
// pointer in its public record, but an image's ELF header (and, right after it, its program headers)
// is mapped at its load bias when its first segment starts at address 0, as every shared library's
// does; an image laid out otherwise is the main program, which the table has from the start.
constexpr int kMaximumHeaders = 64;

struct LoadedImageHeaders {
    ElfW(Phdr) headers[kMaximumHeaders];
    int count = 0;
    uint64_t base = 0;
    uint64_t size = 0;
};

bool readLoadedImageHeaders(const link_map& map, LoadedImageHeaders* out)
{
    ElfW(Ehdr) header;
    if (!MDYReadMemory(map.l_addr, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0
        || header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0 || header.e_phnum > kMaximumHeaders
        || !MDYReadMemory(map.l_addr + header.e_phoff, out->headers, header.e_phnum * sizeof(ElfW(Phdr))))
        return false;
    out->count = header.e_phnum;
    bool startsAtZero = false;
    uint64_t lowest = UINT64_MAX;
    uint64_t highest = 0;
    for (int i = 0; i < out->count; ++i) {
        const ElfW(Phdr)& segment = out->headers[i];
        if (segment.p_type != PT_LOAD)
            continue;
        startsAtZero = startsAtZero || (segment.p_vaddr == 0 && segment.p_offset == 0);
        lowest = segment.p_vaddr < lowest ? segment.p_vaddr : lowest;
        highest = segment.p_vaddr + segment.p_memsz > highest ? segment.p_vaddr + segment.p_memsz : highest;
    }
    if (!startsAtZero || highest <= lowest)
        return false;
    out->base = map.l_addr + lowest;
    out->size = highest - lowest;
    return true;
}

// The index of the live entry whose image starts at `base` with `size`, or -1.
int liveEntryOf(const MDYBinaryImageState* state, uint64_t base, uint64_t size)
{
    for (size_t i = 0; i < kMDYBinaryImageTableSize; ++i) {
        const uint64_t entryBase = state->nodes[i].base.load(std::memory_order_relaxed);
        if (entryBase == 0)
            break;
        if (entryBase == base && state->nodes[i].size.load(std::memory_order_acquire) == size)
            return static_cast<int>(i);
    }
    return -1;
}

// The index of the live entry holding `address`, or -1.
int liveEntryHolding(const MDYBinaryImageState* state, uint64_t address)
{
    for (size_t i = 0; i < kMDYBinaryImageTableSize; ++i) {
        const uint64_t base = state->nodes[i].base.load(std::memory_order_relaxed);
        if (base == 0)
            break;
        const uint64_t size = state->nodes[i].size.load(std::memory_order_acquire);
        if (size != 0 && address >= base && address - base < size)
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace

int MDYBinaryImageSafeRefreshFromLoaderList()
{
    MDYBinaryImageState* state = imageState();
    if (!state || !MDYContextIsInitialized())
        return 0;
    int events = 0;
    // The entries of images the loader still lists.
    bool listed[kMDYBinaryImageTableSize] = {};
    // Every namespace's list (dlmopen makes more than the first): the first debug record leads to
    // the others when its version is 2 or more.
    bool wholeList = false;
    bool everyImageKnown = true;
    uintptr_t space = reinterpret_cast<uintptr_t>(&_r_debug);
    uintptr_t next = 0;
    // Bounded: a list caught mid-update could loop.
    for (size_t steps = 0; steps <= 2 * kMDYBinaryImageTableSize; ++steps) {
        if (next == 0) {
            r_debug_extended record{};
            if (space == 0) {
                wholeList = true;
                break;
            }
            const bool extended = _r_debug.r_version >= 2;
            if (!MDYReadMemory(space, &record, extended ? sizeof record : sizeof(r_debug)))
                break;
            next = reinterpret_cast<uintptr_t>(record.base.r_map);
            space = extended ? reinterpret_cast<uintptr_t>(record.r_next) : 0;
            continue;
        }
        link_map map;
        if (!MDYReadMemory(next, &map, sizeof map))
            break;
        next = reinterpret_cast<uintptr_t>(map.l_next);
        LoadedImageHeaders headers;
        if (!readLoadedImageHeaders(map, &headers)) {
            // Laid out otherwise (the main program): its dynamic section lies inside it.
            const int entry = liveEntryHolding(state, reinterpret_cast<uintptr_t>(map.l_ld));
            if (entry >= 0)
                listed[entry] = true;
            else
                everyImageKnown = false;
            continue;
        }
        const int known = liveEntryOf(state, headers.base, headers.size);
        if (known >= 0) {
            listed[known] = true;
            continue;
        }
        // New since the table was filled: its name is read (in one call) only now.
        char name[sizeof(MDYBinaryImageDetails::path)];
        if (map.l_name == nullptr || MDYReadStringCopy(reinterpret_cast<uintptr_t>(map.l_name), name, sizeof name) < 0)
            continue;
        dl_phdr_info info{};
        info.dlpi_addr = map.l_addr;
        info.dlpi_name = name;
        info.dlpi_phdr = headers.headers;
        info.dlpi_phnum = static_cast<ElfW(Half)>(headers.count);
        MDYBinaryImageDetails details;
        MDYBinaryImageFillInImageDetails(&info, &details);
        if (details.size == 0)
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
        const int entry = storeLoad(state, details);
        if (entry >= 0) {
            listed[entry] = true;
            writeImageLine(state, "load", details);
            ++events;
        }
    }
    // Only a list read to its end, each of its images placed, tells which images are gone.
    if (!wholeList || !everyImageKnown)
        return events;
    for (size_t i = 0; i < kMDYBinaryImageTableSize; ++i) {
        MDYBinaryImageRuntimeNode& node = state->nodes[i];
        const uint64_t base = node.base.load(std::memory_order_relaxed);
        if (base == 0)
            break;
        const uint64_t size = node.size.load(std::memory_order_acquire);
        if (size == 0 || listed[i])
            continue;
        recordUnload(state, node, base, size);
        ++events;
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
