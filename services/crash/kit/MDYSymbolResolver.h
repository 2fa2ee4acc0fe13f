#pragma once
// MDYSymbolResolver: symbolication at the next launch without symbol files. The crashed run recorded
// every loaded image (binary_images.mdyrecord: load {path, uuid, base, size}); the next launch is
// normally the same build, so the same images are loaded again at other addresses. A recorded
// address is placed in its recorded image, moved into the image with the same build id in this
// process, and the dynamic linker names the nearest exported symbol.
//
// When several recorded loads cover an address (an image unloaded and another loaded at its place),
// the latest load wins: it is the one that was mapped there last, so the one the crash ran in.
//
// Thread: one thread at a time; the image list is filled once and then only read.

#include "services/crash/MDYStackFrame.h"

#include <cstdint>
#include <map>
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
    // True when the file yielded at least one line (logged otherwise).
    bool loadBinaryImagesFromFile(const std::string& path);
    // The same over record text already in memory.
    bool loadBinaryImagesFromText(const std::string& text);
    const std::vector<MDYRecordedImage>& binaryImages() const { return binaryImages_; }

    // The latest recorded load covering `address`.
    std::optional<MDYRecordedImage> loadedBinaryImageForPC(uint64_t address) const;
    // The current load address of the image with that build id, if it is loaded in this process.
    // Asked once per image: the loader's list is walked on the first question.
    std::optional<uint64_t> currentBaseForUUID(const std::string& uuid) const;
    bool updateStackFrame(MDYStackFrame& frame) const;
    std::shared_ptr<MDYStackFrame> frameForAddress(uint64_t address) const;

private:
    void keep(std::vector<MDYRecordedImage> images);

    // In load order (file order).
    std::vector<MDYRecordedImage> binaryImages_;
    mutable std::map<std::string, std::optional<uint64_t>> currentBases_;
};
