#pragma once
// MDYBinaryImage: the list of loaded images (executable, shared libraries, the vDSO) that crash-time
// unwinding and next-launch symbolication need.
//
// Two views are kept:
//   - a fixed table of 512 entries in the writable crash state, updated lock-free (compare-and-swap
//     on the base word) and read at crash time without any dynamic-loader call;
//   - "binary_images.mdyrecord", one "load" or "unload" line per event (format in MDYFile.h).
//
// The dynamic loader of this platform has no add/remove callbacks. MDYBinaryImageInit takes a
// snapshot with dl_iterate_phdr; MDYBinaryImageRefresh compares the loader's list with the table
// and records what was loaded or unloaded since (it costs one step of dl_iterate_phdr when the
// loader's add/remove counters have not moved); the kit calls it where it records addresses outside
// a crash (a recorded error's stack). At crash time MDYBinaryImageSafeRefreshFromLoaderList reads the
// loader's own list (no lock, no allocation) and records the libraries loaded since, so a crash in a
// library opened with dlopen after the kit started finds its unwind tables and its name, and the
// libraries unloaded since, so an address where one was finds nothing.
//
// Field mapping from ELF: base = load bias + lowest PT_LOAD address; size = span of the PT_LOAD
// segments; uuid = the first 16 bytes of the NT_GNU_BUILD_ID note as 32 hex digits (empty when the
// image has none); eh_frame_hdr = the PT_GNU_EH_FRAME segment. An image that is unloaded keeps its
// base in the table but gets size 0, so it never matches again and its entry is not reused; its
// "unload" line carries the path and uuid its entry kept from its load.
//
// Thread: Init, Refresh, RecordExecutable and FindImageForUUID on any thread (serialised inside);
// SafeFindImageForAddress and SafeRefreshFromLoaderList from any thread and inside signal handlers.

#include "services/crash/MDYFile.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <link.h>

inline constexpr size_t kMDYBinaryImageTableSize = 512;
// Room for the paths of the images in the table, kept for their "unload" lines.
inline constexpr size_t kMDYBinaryImagePathStoreSize = 256 * 1024;

struct MDYBinaryImageRuntimeNode {
    std::atomic<uint64_t> base;
    std::atomic<uint64_t> size;
    std::atomic<uint64_t> ehFrameHeader;
    std::atomic<uint64_t> unwindInfo;
    std::atomic<uint64_t> crashInfo;
    // What the image's "unload" line names: its uuid, and its path in the state's path store
    // (length 0: none kept). Written before `size`, read after it.
    char uuid[33];
    uint32_t pathOffset;
    uint32_t pathLength;
};

// A copy of one table entry.
struct MDYBinaryImageEntry {
    uint64_t base;
    uint64_t size;
    uint64_t ehFrameHeader;
    uint64_t unwindInfo;
    uint64_t crashInfo;
};

struct MDYBinaryImageState {
    MDYFile file;
    MDYBinaryImageRuntimeNode nodes[kMDYBinaryImageTableSize];
    unsigned long long loaderAdds;
    unsigned long long loaderSubs;
    std::atomic<uint32_t> pathStoreUsed;
    char pathStore[kMDYBinaryImagePathStoreSize];
};

struct MDYBinaryImageDetails {
    char path[4096];
    char uuid[33];
    char architecture[16];
    uint64_t base;
    uint64_t size;
    uint64_t ehFrameHeader;
    uint64_t slide;
    // The kernel's vDSO, which has no file: its path is "" and its line says "vdso": true.
    bool vdso;
};

// The uuid text of a build identifier: its first 16 bytes as hex digits. Crash-safe.
void MDYBinaryImageFormatUUID(const uint8_t* identifier, size_t length, char uuid[33]);
// Fills `details` from one entry of dl_iterate_phdr. The path of the main program (which the loader
// reports as "") is the target of /proc/self/exe.
void MDYBinaryImageFillInImageDetails(const dl_phdr_info* info, MDYBinaryImageDetails* details);

// Resets `state`, writes a "load" line to `path` for every image loaded now and fills the table.
void MDYBinaryImageInit(const char* path, MDYBinaryImageState* state);
// Records loads and unloads since the last refresh. Returns the number of events recorded.
int MDYBinaryImageRefresh();
// Crash time: adds to the table and records a "load" line for every image on the loader's list that
// the table does not have, and an "unload" line for every image of the table that the list no longer
// has (or whose place a new image took); a list that cannot be read to its end unloads nothing.
// Returns the events recorded. Crash-safe.
int MDYBinaryImageSafeRefreshFromLoaderList();
// The entry holding `address`; false when no live entry does (or the context is not initialised).
bool MDYBinaryImageSafeFindImageForAddress(uint64_t address, MDYBinaryImageEntry* out);
bool MDYBinaryImageHasUnwindInfo(const MDYBinaryImageEntry* entry);
// Looks through the images loaded now for one whose uuid starts with the first 32 digits of `uuid`.
bool MDYBinaryImageFindImageForUUID(const char* uuid, MDYBinaryImageDetails* out);
// Writes the "executable" section for the running program.
bool MDYBinaryImageRecordExecutable(MDYFile* file);
