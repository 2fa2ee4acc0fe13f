#pragma once
// MDYSymbolResolver: symbolication at the next launch from the image files on disk. The crashed run
// recorded every loaded image (binary_images.mdyrecord: load {path, uuid, base, size}); a recorded
// address is placed in its recorded image and looked up in that image's file through libdwfl: the
// full symbol table (the dynamic one alone for a stripped file), and the debug information where the
// file or a debug file found for it has some, for the function's own name (an inlined call shows as
// the function it was inlined into), its source file and line. A file whose build id differs from
// the recorded one is another build and names nothing.
//
// A function known by a local alias and a public name ("__GI_abort", "abort") shows its public name.
// A part the compiler split off a function (".cold", ".part.N") is named after its function: the
// debug information's subprogram when there is one, else the symbol without its suffix.
//
// When several recorded loads cover an address (an image unloaded and another loaded at its place),
// the latest load wins: it is the one that was mapped there last, so the one the crash ran in.
//
// The debug file of a stripped image is looked up by its build id under the debug roots, where the
// distribution's debug packages put them ("<root>/.build-id/ab/cdef….debug"): the folder the
// environment variable ZE_DEBUG_ROOT names, when set, then "/usr/lib/debug" (so the system's own
// libraries keep the debug files their packages installed); then by the file's debug link (beside
// the file, in its ".debug" folder, under each root). Only local folders are looked in, and a debug
// file counts only with the image's build id.
//
// Thread: one thread at a time. Opened image files are kept for the resolver's life, so one resolver may
// serve several reports in turn (each load replaces the image list).

#include "services/crash/MDYStackFrame.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct MDYRecordedImage {
    uint64_t base = 0;
    uint64_t size = 0;
    std::string uuid;
    std::string path;
};

class MDYSymbolResolver {
public:
    // What a recorded address is: a thread's own pc (the innermost frame), or a return address,
    // which points just past its call and so may already lie in the next function.
    enum class AddressKind { ProgramCounter, ReturnAddress };

    // The debug roots, in the order they are looked in: ZE_DEBUG_ROOT when set and not empty, then
    // "/usr/lib/debug".
    static std::vector<std::string> defaultDebugFileRoots();
    // The local debug file of an image whose build id is `buildId` (`length` bytes): by build id under
    // each root, then by its debug link `debugLink` (may be empty) beside `fileName`, in its ".debug"
    // folder and under each root. Nothing when none carries that build id.
    static std::optional<std::string> localDebugFile(const std::vector<std::string>& roots, const unsigned char* buildId,
        size_t length, const std::string& fileName, const std::string& debugLink);

    MDYSymbolResolver();
    explicit MDYSymbolResolver(std::vector<std::string> debugFileRoots);
    ~MDYSymbolResolver();
    MDYSymbolResolver(const MDYSymbolResolver&) = delete;
    MDYSymbolResolver& operator=(const MDYSymbolResolver&) = delete;

    // True when the file yielded at least one line (logged otherwise).
    bool loadBinaryImagesFromFile(const std::string& path);
    // The same over record text already in memory.
    bool loadBinaryImagesFromText(const std::string& text);
    const std::vector<MDYRecordedImage>& binaryImages() const { return binaryImages_; }

    // The latest recorded load covering `address`.
    std::optional<MDYRecordedImage> loadedBinaryImageForPC(uint64_t address) const;
    // Fills the frame's symbol (raw and shown), offset from the symbol's start, library, and file and
    // line where known. False when the address is in no recorded image or that image's file cannot
    // be read or is another build.
    bool updateStackFrame(MDYStackFrame& frame, AddressKind kind = AddressKind::ProgramCounter) const;
    std::shared_ptr<MDYStackFrame> frameForAddress(uint64_t address) const;

private:
    class ImageFile;
    void keep(std::vector<MDYRecordedImage> images);
    // The opened file of a recorded image; null when it cannot be read or is another build.
    const ImageFile* imageFile(const MDYRecordedImage& image) const;

    const std::vector<std::string> debugFileRoots_;
    // In load order (file order).
    std::vector<MDYRecordedImage> binaryImages_;
    // Opened once per path and build id (each is its own libdwfl session).
    mutable std::map<std::pair<std::string, std::string>, std::unique_ptr<ImageFile>> files_;
};
