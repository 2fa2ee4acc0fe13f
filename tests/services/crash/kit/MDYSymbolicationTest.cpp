/*
 * Follows recorded crash addresses until they are named frames on disk. Lines of an image list are
 * loaded into an MDYSymbolResolver, which turns each address into symbol, offset, library, file
 * and line; MDYDemangleOperation makes the symbol readable, and the report operations write the
 * result as a ".symbolicated" companion beside the crash record. An image list has to be loaded
 * before any frame is looked up, and a new list replaces the previous one. The test program is its
 * own main subject, described at a base it was not loaded at, while the library at MDY_LATE_IMAGE
 * is stripped and split to try the other sources of names.
 */
#include "services/crash/kit/MDYDemangleOperation.h"
#include "services/crash/kit/MDYProcessReportOperation.h"
#include "services/crash/kit/MDYSerializeSymbolicatedFramesOperation.h"
#include "services/crash/kit/MDYSymbolResolver.h"

#include "services/crash/MDYBinaryImage.h"
#include "services/crash/MDYUtilities.h"
#include "tests/services/crash/kit/CrashKitTestSupport.h"
#include "tests/support/ScopedEnvironmentVariable.h"

#include "platform/core/ClassRegistry.h"
#include "platform/core/ELFImage.h"
#include "platform/foundation/FilePath.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <link.h>

namespace mdykit_probe {
// Exported (the test program is linked with its symbols exported).
// The tests look up addresses a few bytes into it: the volatile store and load keep its code longer
// than that at every optimisation level (optimised, "value * 3 + 1" is one lea and a ret, five bytes,
// and start + 5 would be past its end).
__attribute__((noinline, used)) int probeTarget(int value)
{
    volatile int scaled = value * 3;
    return scaled + 1;
}
} // namespace mdykit_probe

namespace {
// Not exported: only the file's own symbol table and debug information know it.
__attribute__((noinline, used)) int hiddenTarget(int value)
{
    // The volatile variable serves the same end as in probeTarget: lookups land 3 and 5 bytes into
    // this function, and its code must reach that far.
    volatile int scaled = value * 5;
    return scaled + 2;
}
} // namespace

namespace {

// The running test program as its record line would describe it, moved to another base as the next
// launch sees it.
struct ProgramImage {
    MDYBinaryImageDetails details{};
    // An invented base, so a lookup succeeds only if the resolver works from the distance to the
    // image's start and not from the live address.
    uint64_t recordedBase = 0x100000000;

    ProgramImage()
    {
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* data) {
                MDYBinaryImageFillInImageDetails(info, static_cast<MDYBinaryImageDetails*>(data));
                // A non-zero result ends the walk after the first object, which is the main
                // program; going on would overwrite its details with those of the shared
                // libraries.
                return 1;
            },
            &details);
    }
    uint64_t recorded(const void* address) const
    {
        // Keeps the distance from the image's start and swaps the base: with a live base of
        // 0x5000, address 0x5120 is recorded as 0x100000120.
        return recordedBase + (reinterpret_cast<uint64_t>(address) - details.base);
    }
    std::string loadLine(uint64_t base, const std::string& path = {}) const
    {
        // An empty path stands for the program's own. The path goes into the JSON unescaped, so it
        // must hold no quote or backslash. The closing newline lets callers join several lines
        // into one list.
        return "{\"load\":{\"path\":\"" + (path.empty() ? std::string(details.path) : path) + "\",\"uuid\":\""
            + details.uuid + "\",\"base\":" + std::to_string(base) + ",\"size\":" + std::to_string(details.size) + "}}\n";
    }
};

const void* probeAddress()
{
    return reinterpret_cast<const void*>(&mdykit_probe::probeTarget);
}

TEST(MDYSymbolResolverTest, ResolvesARecordedAddressFromTheImageFileWithTheSameBuildId)
{
    const ProgramImage program;
    // Sixteen bytes of build id as hex digits. Other tests overwrite exactly 32 characters of a
    // load line to fake a different build, which relies on this length.
    ASSERT_EQ(std::strlen(program.details.uuid), 32u);
    MDYSymbolResolver resolver;
    ASSERT_TRUE(resolver.loadBinaryImagesFromText(program.loadLine(program.recordedBase)));
    const std::string library = platform::lastPathComponent(program.details.path);

    const struct {
        const char* what;
        const void* function;
        const char* rawSymbol;
    } cases[] = {
        {"an exported function", probeAddress(), "_ZN12mdykit_probe11probeTargetEi"},
        {"a function the program does not export", reinterpret_cast<const void*>(&hiddenTarget),
            "_ZN12_GLOBAL__N_112hiddenTargetEi"},
    };
    for (const auto& c : cases) {
        MDYStackFrame frame;
        // Five bytes past the start must come back as offset 5, which shows that the symbol is
        // found by range and not only by an exact match on its first byte.
        frame.address = program.recorded(c.function) + 5;
        ASSERT_TRUE(resolver.updateStackFrame(frame)) << c.what;
        EXPECT_EQ(frame.rawSymbol, c.rawSymbol) << c.what;
        EXPECT_EQ(frame.offset, 5u) << c.what;
        EXPECT_EQ(frame.library, library) << c.what;
        // The test program carries debug information: the file and line come through.
        EXPECT_TRUE(frame.fileName.ends_with("MDYSymbolicationTest.cpp")) << c.what << ": " << frame.fileName;
        EXPECT_GT(frame.lineNumber, 0u) << c.what;
    }

    // A return address at a function's very start follows a call that ended the code before it; the
    // same address as a thread's own pc is the function's first instruction.
    MDYStackFrame returnAddress;
    returnAddress.address = program.recorded(probeAddress());
    ASSERT_TRUE(resolver.updateStackFrame(returnAddress, MDYSymbolResolver::AddressKind::ReturnAddress));
    // Only the difference is checked, because which code lies just before probeTarget is up to the
    // compiler and the linker.
    EXPECT_NE(returnAddress.rawSymbol, "_ZN12mdykit_probe11probeTargetEi");
    MDYStackFrame programCounter;
    programCounter.address = program.recorded(probeAddress());
    ASSERT_TRUE(resolver.updateStackFrame(programCounter, MDYSymbolResolver::AddressKind::ProgramCounter));
    EXPECT_EQ(programCounter.rawSymbol, "_ZN12mdykit_probe11probeTargetEi");
    EXPECT_EQ(programCounter.offset, 0u);
}

// The image of the running process that holds `address`, as its record line would describe it.
MDYBinaryImageDetails loadedImageHolding(const void* address)
{
    struct Found {
        uint64_t address;
        // Stays zeroed when no image holds the address, so a size of 0 tells the caller that
        // nothing was found.
        MDYBinaryImageDetails details{};
    } found{reinterpret_cast<uint64_t>(address)};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* found = static_cast<Found*>(data);
            MDYBinaryImageDetails details{};
            MDYBinaryImageFillInImageDetails(info, &details);
            // Compares distances instead of computing base + size, which could overflow; the first
            // test keeps the subtraction from wrapping below zero. With base 0x1000 and size
            // 0x200, address 0x11ff is inside and 0x1200 is not.
            if (found->address >= details.base && found->address - details.base < details.size)
                found->details = details;
            // Zero continues the walk, since the image sought can be anywhere in the list.
            return 0;
        },
        &found);
    return found.details;
}

// A library as shipped, stripped of its symbol table and debug information, still names what it
// exports.
TEST(MDYSymbolResolverTest, AStrippedLibraryFallsBackToItsDynamicSymbols)
{
    // The library is loaded only to learn where the function lies within its image. The resolver
    // itself is given paths and works from the files.
    void* library = dlopen(MDY_LATE_IMAGE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const void* exported = dlsym(library, "mdy_late_image_crash");
    ASSERT_NE(exported, nullptr);
    const MDYBinaryImageDetails image = loadedImageHolding(exported);
    ASSERT_NE(image.size, 0u);
    const platform::testing::TemporaryContainer container;
    const std::string stripped = container.outsidePath() + "/libstripped.so";
    // MDY_LATE_IMAGE is a string literal joined into the command at compile time. Stripping leaves
    // the dynamic symbols and the build id note in place, so the id of the loaded image also fits
    // the stripped copy.
    ASSERT_EQ(std::system(("strip --strip-all -o '" + stripped + "' '" MDY_LATE_IMAGE "'").c_str()), 0);

    const uint64_t recordedBase = 0x200000000;
    const uint64_t offset = reinterpret_cast<uint64_t>(exported) - image.base;
    // The library as built comes first as the control; only the stripped copy has to make do with
    // dynamic symbols. Each path gets a resolver of its own.
    for (const std::string& path : {std::string(MDY_LATE_IMAGE), stripped}) {
        MDYSymbolResolver resolver;
        ASSERT_TRUE(resolver.loadBinaryImagesFromText("{\"load\":{\"path\":\"" + path + "\",\"uuid\":\""
            + image.uuid + "\",\"base\":" + std::to_string(recordedBase) + ",\"size\":"
            + std::to_string(image.size) + "}}\n"));
        MDYStackFrame frame;
        // One byte past the start, so the expected offset is 1 for both files.
        frame.address = recordedBase + offset + 1;
        ASSERT_TRUE(resolver.updateStackFrame(frame)) << path;
        EXPECT_EQ(frame.rawSymbol, "mdy_late_image_crash") << path;
        EXPECT_EQ(frame.offset, 1u) << path;
    }
    dlclose(library);
}

// The value of `symbol` in the symbol table of the file at `path` (nm's reading), or 0.
uint64_t symbolValue(const std::string& path, const std::string& symbol)
{
    FILE* pipe = popen(("nm --defined-only '" + path + "'").c_str(), "r");
    if (!pipe)
        return 0;
    uint64_t found = 0;
    char line[1024];
    // A line of nm reads "0000000000001139 t name": value in hex, type letter, name. Lines that do
    // not give all three fields are passed over.
    while (std::fgets(line, sizeof line, pipe)) {
        unsigned long long value = 0;
        char type = 0;
        // The 899 in the scan format leaves room for the terminating zero; the two numbers have to
        // change together.
        char name[900] = {};
        if (std::sscanf(line, "%llx %c %899s", &value, &type, name) == 3 && symbol == name)
            found = value;
    }
    pclose(pipe);
    return found;
}

// A stripped library whose debug file is installed by build id (as the distribution's debug
// packages install theirs), or found through its debug link, names its own functions again, with
// file and line; without either it knows only what it exports.
TEST(MDYSymbolResolverTest, AStrippedLibraryNamesItsFunctionsFromItsDebugFile)
{
    const platform::testing::TemporaryContainer container;
    const std::string stripped = container.outsidePath() + "/libmdy_late_image.so";
    const std::string debugFile = container.outsidePath() + "/late.debug";
    // Splits the library in two: this file keeps the symbol table and debug information, and the
    // stripped copy made next keeps the code. Both carry the same build id, which is what ties
    // them together again.
    ASSERT_EQ(std::system(("objcopy --only-keep-debug '" MDY_LATE_IMAGE "' '" + debugFile + "'").c_str()), 0);
    ASSERT_EQ(std::system(("strip --strip-all -o '" + stripped + "' '" MDY_LATE_IMAGE "'").c_str()), 0);
    platform::ELFImageFacts facts;
    ASSERT_TRUE(platform::ELFReadImageFactsAtPath(stripped.c_str(), &facts));
    // The load line below needs the first 32 hex digits of the id, which take 16 bytes. A shorter
    // id would leave the uuid too short to compare.
    ASSERT_GE(facts.buildIdentifierLength, 16u);
    // Two digits for each byte, so an id of 20 bytes gives 40 characters. The string has to have
    // its full length before the encoder writes into it.
    std::string buildId(facts.buildIdentifierLength * 2, '\0');
    MDYHexEncode(facts.buildIdentifier, facts.buildIdentifierLength, buildId.data());
    const std::string debugRoot = container.outsidePath() + "/debug";
    std::filesystem::create_directories(debugRoot + "/.build-id/" + buildId.substr(0, 2));
    // The first two digits name the folder and the rest the file: an id starting "abcdef" is found
    // at .build-id/ab/cdef….debug. The whole id is used here, not just the 32 digits of the record
    // line.
    std::filesystem::copy_file(debugFile, debugRoot + "/.build-id/" + buildId.substr(0, 2) + "/" + buildId.substr(2) + ".debug");
    // Another stripped copy that names its debug file in its ".debug" folder.
    const std::string linked = container.outsidePath() + "/linked/libmdy_late_image.so";
    std::filesystem::create_directories(container.outsidePath() + "/linked/.debug");
    // The copy must be there before objcopy runs, because the link it adds holds a checksum of the
    // debug file. The link stores only the file's name, not its folder, so the resolver has to try
    // ".debug" beside the library by itself.
    std::filesystem::copy_file(debugFile, container.outsidePath() + "/linked/.debug/late.debug");
    ASSERT_EQ(std::system(("objcopy --add-gnu-debuglink='" + container.outsidePath() + "/linked/.debug/late.debug' '" + stripped
                              + "' '" + linked + "'").c_str()), 0);

    const std::string hidden = "_ZN12_GLOBAL__N_121crashInTheLateLibraryEv";
    // Read from the unstripped library, as the stripped copy no longer lists the function.
    // Stripping does not move code, so the value holds for both.
    const uint64_t hiddenStart = symbolValue(MDY_LATE_IMAGE, hidden);
    ASSERT_NE(hiddenStart, 0u);
    // This folder is never created, so a resolver given it as its root finds no debug file there.
    const std::string noRoot = container.outsidePath() + "/empty";
    const struct {
        const char* what;
        std::string path;
        std::string debugRoot;
        bool named;
    } cases[] = {
        {"by build id", stripped, debugRoot, true},
        {"by debug link", linked, noRoot, true},
        {"without either", stripped, noRoot, false},
    };
    for (const auto& c : cases) {
        // The library's lowest segment starts at 0: its file addresses are offsets from its base.
        const uint64_t recordedBase = 0x300000000;
        MDYSymbolResolver resolver(std::vector<std::string>{c.debugRoot});
        // The size of 1 MiB only has to be large enough to cover the function's offset. The uuid
        // is the id cut to 32 digits, as the program's own image details give it.
        ASSERT_TRUE(resolver.loadBinaryImagesFromText("{\"load\":{\"path\":\"" + c.path + "\",\"uuid\":\""
            + buildId.substr(0, 32) + "\",\"base\":" + std::to_string(recordedBase) + ",\"size\":1048576}}\n"));
        MDYStackFrame frame;
        frame.address = recordedBase + hiddenStart;
        // The result is not checked, because the last case only says what the frame must not
        // contain: the hidden name and a file.
        resolver.updateStackFrame(frame);
        if (c.named) {
            EXPECT_EQ(frame.rawSymbol, hidden) << c.what;
            EXPECT_EQ(frame.offset, 0u) << c.what;
            EXPECT_TRUE(frame.fileName.ends_with("LateImage.cpp")) << c.what << ": " << frame.fileName;
            EXPECT_GT(frame.lineNumber, 0u) << c.what;
        } else {
            EXPECT_NE(frame.rawSymbol, hidden) << c.what;
            EXPECT_TRUE(frame.fileName.empty()) << c.what;
        }
    }
}

// A debug root of one's own (ZE_DEBUG_ROOT) is looked in first, and the system's after it: the
// library whose debug file it holds is named from there, and the C library, whose debug file its
// package installed under /usr/lib/debug, keeps the names only that file knows.
TEST(MDYSymbolResolverTest, AConfiguredDebugRootComesBeforeTheSystemOne)
{
    const platform::testing::TemporaryContainer container;
    const std::string stripped = container.outsidePath() + "/libmdy_late_image.so";
    ASSERT_EQ(std::system(("strip --strip-all -o '" + stripped + "' '" MDY_LATE_IMAGE "'").c_str()), 0);
    platform::ELFImageFacts lateFacts;
    ASSERT_TRUE(platform::ELFReadImageFactsAtPath(stripped.c_str(), &lateFacts));
    // The full id is needed for the debug file's path, and its first 32 digits for the load line
    // further down.
    std::string lateId(lateFacts.buildIdentifierLength * 2, '\0');
    MDYHexEncode(lateFacts.buildIdentifier, lateFacts.buildIdentifierLength, lateId.data());
    const std::string debugRoot = container.outsidePath() + "/debug";
    std::filesystem::create_directories(debugRoot + "/.build-id/" + lateId.substr(0, 2));
    ASSERT_EQ(std::system(("objcopy --only-keep-debug '" MDY_LATE_IMAGE "' '" + debugRoot + "/.build-id/"
                              + lateId.substr(0, 2) + "/" + lateId.substr(2) + ".debug'").c_str()), 0);

    // The address of std::abort serves only to find which loaded image is the C library, and from
    // that its path, size and id.
    const MDYBinaryImageDetails libc = loadedImageHolding(reinterpret_cast<const void*>(&std::abort));
    ASSERT_NE(libc.size, 0u);
    ASSERT_EQ(std::strlen(libc.uuid), 32u);
    platform::ELFImageFacts libcFacts;
    // The image details hold 32 digits of the id, while the debug file's path needs all of them,
    // so the id is read again from the file.
    ASSERT_TRUE(platform::ELFReadImageFactsAtPath(libc.path, &libcFacts));
    std::string libcId(libcFacts.buildIdentifierLength * 2, '\0');
    MDYHexEncode(libcFacts.buildIdentifier, libcFacts.buildIdentifierLength, libcId.data());
    // The C library's debug file (its package is installed by scripts/setup.sh), and a function of
    // the library that its exported symbols do not name.
    const std::string libcDebugFile = "/usr/lib/debug/.build-id/" + libcId.substr(0, 2) + "/" + libcId.substr(2) + ".debug";
    ASSERT_TRUE(std::filesystem::exists(libcDebugFile)) << libcDebugFile;
    const std::string internal = "__libc_start_call_main";
    // The value comes from the debug file, since the library's own exported symbols do not list
    // this function. An earlier zero check would not help: symbolValue also gives 0 when nm cannot
    // be run.
    const uint64_t internalStart = symbolValue(libcDebugFile, internal);
    ASSERT_NE(internalStart, 0u);

    // Has to be set before the resolver below is built without roots of its own, which leaves it
    // to the default ones.
    const platform::testing::ScopedEnvironmentVariable root("ZE_DEBUG_ROOT", debugRoot);
    EXPECT_EQ(MDYSymbolResolver::defaultDebugFileRoots(), (std::vector<std::string>{debugRoot, "/usr/lib/debug"}));
    // The two bases lie 4 GiB apart, so the 1 MiB range of the first image cannot reach into the
    // second.
    const uint64_t lateBase = 0x300000000;
    const uint64_t libcBase = 0x400000000;
    MDYSymbolResolver resolver;
    ASSERT_TRUE(resolver.loadBinaryImagesFromText("{\"load\":{\"path\":\"" + stripped + "\",\"uuid\":\""
        + lateId.substr(0, 32) + "\",\"base\":" + std::to_string(lateBase) + ",\"size\":1048576}}\n"
        + "{\"load\":{\"path\":\"" + libc.path + "\",\"uuid\":\"" + libc.uuid + "\",\"base\":"
        + std::to_string(libcBase) + ",\"size\":" + std::to_string(libc.size) + "}}\n"));
    const struct {
        const char* what;
        uint64_t address;
        std::string symbol;
    } cases[] = {
        {"the library whose debug file is in the configured root", lateBase + symbolValue(MDY_LATE_IMAGE,
            "_ZN12_GLOBAL__N_121crashInTheLateLibraryEv"), "_ZN12_GLOBAL__N_121crashInTheLateLibraryEv"},
        // The C library's lowest segment starts at 0: its file addresses are offsets from its base.
        {"the C library", libcBase + internalStart + 1, internal},
    };
    for (const auto& c : cases) {
        MDYStackFrame frame;
        frame.address = c.address;
        ASSERT_TRUE(resolver.updateStackFrame(frame)) << c.what;
        EXPECT_EQ(frame.rawSymbol, c.symbol) << c.what;
    }
}

TEST(MDYSymbolResolverTest, WhatStaysUnresolved)
{
    const ProgramImage program;
    MDYSymbolResolver resolver;
    std::string otherBuild = program.loadLine(0x700000000);
    // The path still leads to the running program, but the recorded id no longer matches the
    // file's. Naming frames from a different build would give wrong functions, so the image has to
    // stay unused.
    otherBuild.replace(otherBuild.find(program.details.uuid), 32, std::string(32, '0'));
    ASSERT_TRUE(resolver.loadBinaryImagesFromText(program.loadLine(program.recordedBase) + otherBuild
        + "{\"load\":{\"path\":\"/x\",\"uuid\":\"ab\",\"base\":null,\"size\":5}}\n"));
    // Three lines are loaded and two images remain: the one with a null base is skipped without
    // failing the whole list.
    EXPECT_EQ(resolver.binaryImages().size(), 2u);
    // In turn: the zero address, one inside the image whose id does not match, the last byte
    // before the program's image, and a small address below every image.
    for (uint64_t address : {uint64_t{0}, uint64_t{0x700000010}, program.recordedBase - 1, uint64_t{42}}) {
        MDYStackFrame frame;
        frame.address = address;
        EXPECT_FALSE(resolver.updateStackFrame(frame)) << address;
        EXPECT_TRUE(frame.symbol.empty());
        // Holds for 0x700000010 too: an image covers it, but with the wrong build behind the path
        // not even the library's name is filled in.
        EXPECT_TRUE(frame.library.empty());
        EXPECT_EQ(frame.offset, 0u);
    }
}

TEST(MDYSymbolResolverTest, TheLatestLoadCoveringAnAddressWins)
{
    const ProgramImage program;
    MDYSymbolResolver resolver;
    // Same base and same size as the program's own load, so the ranges cannot decide between the
    // two and only their order in the list can. Picking the older one would show as "libold.so".
    std::string unloadedBuild = program.loadLine(program.recordedBase, "/gone/libold.so");
    unloadedBuild.replace(unloadedBuild.find(program.details.uuid), 32, std::string(32, 'e'));
    ASSERT_TRUE(resolver.loadBinaryImagesFromText(unloadedBuild
        + "{\"unload\":{\"path\":\"/gone/libold.so\",\"base\":" + std::to_string(program.recordedBase) + "}}\n"
        + program.loadLine(program.recordedBase)));
    MDYStackFrame frame;
    frame.address = program.recorded(probeAddress()) + 5;
    ASSERT_TRUE(resolver.updateStackFrame(frame));
    EXPECT_EQ(frame.library, platform::lastPathComponent(program.details.path));
    EXPECT_EQ(frame.rawSymbol, "_ZN12mdykit_probe11probeTargetEi");
}

// The work queue hands one resolver the reports of a launch in turn: each report's frames come out as a
// resolver of its own would name them, whatever an earlier report loaded or looked up, and a report
// whose image list cannot be read names nothing (not with the earlier report's images).
TEST(MDYSymbolResolverTest, OneResolverServesReportsInTurnAsFreshOnesWould)
{
    const ProgramImage program;
    // The same functions recorded at two bases. Anything kept from one report's addresses would be
    // wrong for the next, and the comparison with a fresh resolver brings that out.
    const uint64_t bases[] = {program.recordedBase, 0x200000000};
    const struct {
        const void* function;
        // Bytes past the start. The same address is asked for both as a program counter and as a
        // return address, so an answer kept without regard to the kind could not hide. Offset 0 is
        // asked only as a program counter, since as a return address it belongs to the code
        // before.
        uint64_t past;
        MDYSymbolResolver::AddressKind kind;
    } addresses[] = {{probeAddress(), 5, MDYSymbolResolver::AddressKind::ProgramCounter},
        {probeAddress(), 5, MDYSymbolResolver::AddressKind::ReturnAddress},
        {probeAddress(), 0, MDYSymbolResolver::AddressKind::ProgramCounter},
        {reinterpret_cast<const void*>(&hiddenTarget), 3, MDYSymbolResolver::AddressKind::ReturnAddress}};
    const auto frameAt = [&](const MDYSymbolResolver& resolver, uint64_t base, const void* function, uint64_t past,
                             MDYSymbolResolver::AddressKind kind) {
        MDYStackFrame frame;
        frame.address = base + (reinterpret_cast<uint64_t>(function) - program.details.base) + past;
        resolver.updateStackFrame(frame, kind);
        return frame;
    };
    const auto same = [](const MDYStackFrame& frame, const MDYStackFrame& expected) {
        return frame.rawSymbol == expected.rawSymbol && frame.offset == expected.offset && frame.library == expected.library
            && frame.fileName == expected.fileName && frame.lineNumber == expected.lineNumber;
    };

    MDYSymbolResolver shared;
    // The second round returns to the first base after the second was loaded, so going back is
    // covered as well as going forward.
    for (int round = 0; round < 2; ++round) {
        for (const uint64_t base : bases) {
            ASSERT_TRUE(shared.loadBinaryImagesFromText(program.loadLine(base)));
            MDYSymbolResolver fresh;
            ASSERT_TRUE(fresh.loadBinaryImagesFromText(program.loadLine(base)));
            for (const auto& a : addresses) {
                const MDYStackFrame expected = frameAt(fresh, base, a.function, a.past, a.kind);
                // Without this, two resolvers that both found nothing would compare as equal and
                // the test would pass for the wrong reason.
                ASSERT_FALSE(expected.rawSymbol.empty());
                const MDYStackFrame frame = frameAt(shared, base, a.function, a.past, a.kind);
                EXPECT_TRUE(same(frame, expected)) << "round " << round << " base " << base << ": " << frame.rawSymbol << "+"
                                                   << frame.offset << " " << frame.fileName << ":" << frame.lineNumber
                                                   << ", not " << expected.rawSymbol << "+" << expected.offset;
            }
        }
    }

    for (const bool fromFile : {false, true}) {
        // A good list is loaded again before each failing one, so that there are images which the
        // failure has to clear.
        ASSERT_TRUE(shared.loadBinaryImagesFromText(program.loadLine(program.recordedBase)));
        EXPECT_FALSE(fromFile ? shared.loadBinaryImagesFromFile("/nonexistent/binary_images.mdyrecord")
                              : shared.loadBinaryImagesFromText("not a record\n"));
        EXPECT_TRUE(shared.binaryImages().empty()) << fromFile;
        MDYStackFrame frame;
        frame.address = program.recorded(probeAddress()) + 5;
        EXPECT_FALSE(shared.updateStackFrame(frame)) << fromFile;
        EXPECT_TRUE(frame.rawSymbol.empty()) << fromFile;
    }
}

// Answers for any symbol with a recognisable prefix, so a result that carries it can only have
// come through the registered class.
class FixedDemangler final : public MDYDemangler {
public:
    std::optional<std::string> demangle(const std::string& symbol) override { return "demangled " + symbol; }
};

TEST(MDYDemangleTest, NamesTheDemanglerUnderstands)
{
    // A block's name has one underscore more than the C++ symbol inside it. For
    // "__ZN3foo3barEv_block_invoke_2" the core "_ZN3foo3barEv" gives "foo::bar()" and the suffix
    // "_block_invoke_2" is put back as it was. Without such a suffix the doubled underscore is not
    // accepted, and a core that does not demangle gives no name at all.
    const struct {
        const char* symbol;
        std::optional<std::string> expected;
    } cases[] = {
        {"_ZN3foo3barEv", "foo::bar()"},
        {"__ZN3foo3barEv_block_invoke", "foo::bar()_block_invoke"},
        {"__ZN3foo3barEv_block_invoke_2", "foo::bar()_block_invoke_2"},
        {"__Zx_block_invoke", std::nullopt},
        {"__Zgarbage_block_invoke", std::nullopt},
        {"__ZN3foo3barEv", std::nullopt},
        {"_Zgarbage", std::nullopt},
        {"_T0abc", std::nullopt},
        {"main", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MDYDemangleOperation::demangleSymbol(c.symbol), c.expected) << c.symbol;
    EXPECT_EQ(MDYDemangleOperation::demangleSymbol(nullptr), std::nullopt);

    platform::ClassRegistry::shared().registerClass<MDYDemangler>("MDYDemangler",
        [] { return std::make_shared<FixedDemangler>(); });
    // The same symbol gave nothing in the table above, so the registered demangler is asked about
    // names the built-in one does not know.
    EXPECT_EQ(MDYDemangleOperation::demangleSymbol("_T0abc"), "demangled _T0abc");
    // The registry is shared by the whole process; a demangler left in it could change the names
    // that later tests see.
    platform::ClassRegistry::shared().unregisterClass("MDYDemangler");
}

class MDYProcessReportTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(report_); }

    std::shared_ptr<MDYInternalReport> process()
    {
        auto report = MDYInternalReport::initWithPath(report_, "run");
        // Each call gets a new resolver, so a second run within a test starts without the images
        // of the first. The tests read the companions as soon as this returns, which relies on
        // start() having done all the work by then.
        std::make_shared<MDYProcessReportOperation>(report, std::make_shared<MDYSymbolResolver>())->start();
        return report;
    }
    nlohmann::json companion(const std::string& name)
    {
        // Parsing without exceptions turns unreadable text into a discarded value, so a bad
        // companion fails an expectation instead of ending the test with a throw.
        return nlohmann::json::parse(mdykit::readFile(report_ + "/" + name + ".symbolicated"), nullptr, false);
    }

    // Must stay declared before report_, whose initialiser asks it for its path.
    platform::testing::TemporaryContainer container_;
    std::string report_ = container_.path() + "/report";
    ProgramImage program_;
};

TEST_F(MDYProcessReportTest, EachCrashRecordGetsItsCompanion)
{
    const uint64_t probe = program_.recorded(probeAddress()) + 5;
    mdykit::writeFile(report_ + "/binary_images.mdyrecord", program_.loadLine(program_.recordedBase));
    // The threads are on the second line, after one without any. The three threads are one with a
    // known and an unknown address, one with an empty stack, and one with no stack entry at all.
    mdykit::writeFile(report_ + "/signal.mdyrecord",
        "{\"signal\":{\"number\":11}}\n{\"threads\":[{\"stacktrace\":[" + std::to_string(probe)
            + ",16],\"crashed\":true},{\"stacktrace\":[]},{\"registers\":{}}]}\n");
    mdykit::writeFile(report_ + "/exception.mdyrecord", "{\"exception\":{}}\n{\"threads\":[{\"stacktrace\":[" + std::to_string(probe) + "]}]}\n");
    mdykit::writeFile(report_ + "/errors_a.mdyrecord", "{\"threads\":[{\"stacktrace\":[1]}]}\n");
    process();

    const nlohmann::json signal = companion("signal.mdyrecord");
    ASSERT_TRUE(signal.is_object()) << mdykit::readFile(report_ + "/signal.mdyrecord.symbolicated");
    const nlohmann::json& threads = signal["threads"];
    // A thread without frames still takes its place, as an empty array, so that position n in the
    // companion matches thread n of the record.
    ASSERT_EQ(threads.size(), 3u);
    const nlohmann::json& resolved = threads[0][0];
    EXPECT_EQ(resolved["symbol"], "mdykit_probe::probeTarget(int)");
    EXPECT_EQ(resolved["raw_symbol"], "_ZN12mdykit_probe11probeTargetEi");
    EXPECT_EQ(resolved["offset"], 5);
    EXPECT_TRUE(resolved["library"].is_string());
    // Address 16 lies in no image. Its frame is written all the same, with nulls and offset 0, so
    // the frames after it would keep their positions.
    const nlohmann::json& unresolved = threads[0][1];
    EXPECT_EQ(unresolved, nlohmann::json::parse(R"({"symbol":null,"raw_symbol":null,"offset":0,"library":null})"));
    EXPECT_EQ(threads[1], nlohmann::json::array());
    EXPECT_EQ(threads[2], nlohmann::json::array());
    EXPECT_TRUE(companion("exception.mdyrecord").is_object());
    // Only crash records are symbolicated; mach_exception was never written.
    EXPECT_FALSE(std::filesystem::exists(report_ + "/errors_a.mdyrecord.symbolicated"));
    EXPECT_FALSE(std::filesystem::exists(report_ + "/mach_exception.mdyrecord.symbolicated"));
    // A leading dot marks the temporary files that companions are written through; none may remain
    // once the report is processed.
    for (const auto& entry : std::filesystem::directory_iterator(report_))
        EXPECT_NE(entry.path().filename().string().front(), '.') << "temporary left: " << entry.path();
}

TEST_F(MDYProcessReportTest, AnExportedCFunctionKeepsOneNameWithoutRawSymbol)
{
    const uint64_t address = program_.recorded(reinterpret_cast<const void*>(&probeAddress)) + 1;
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<const void*>(&probeAddress), &info), 0);
    mdykit::writeFile(report_ + "/binary_images.mdyrecord", program_.loadLine(program_.recordedBase));
    mdykit::writeFile(report_ + "/signal.mdyrecord", "{\"threads\":[{\"stacktrace\":[" + std::to_string(address) + "]}]}\n");
    process();
    const nlohmann::json frame = companion("signal.mdyrecord")["threads"][0][0];
    if (info.dli_sname && std::string(info.dli_sname).rfind("_Z", 0) != 0) {
        EXPECT_FALSE(frame.contains("raw_symbol")) << frame;
    }
}

TEST_F(MDYProcessReportTest, WithoutUsableImagesNothingOrOnlyUnresolvedFramesAreWritten)
{
    const std::string signal = "{\"threads\":[{\"stacktrace\":[" + std::to_string(program_.recorded(probeAddress()) + 5) + "]}]}\n";
    mdykit::writeFile(report_ + "/signal.mdyrecord", signal);
    process();
    // With no image list at all there is nothing to look up in, and no companion is written.
    EXPECT_FALSE(std::filesystem::exists(report_ + "/signal.mdyrecord.symbolicated"));

    // This list can be read but holds no load, which is a different case: the companion is
    // written, with its frames unresolved.
    mdykit::writeFile(report_ + "/binary_images.mdyrecord", "{\"unload\":{\"base\":1}}\n");
    process();
    EXPECT_EQ(companion("signal.mdyrecord")["threads"][0][0]["symbol"], nullptr);
}

// The companion of a record of an earlier run is written into the report's folder as the container's
// gate reaches it: with the processing folder swapped for a link to a folder outside, one holding a
// folder named like the report, nothing is made there (its temporary file once was, by its whole path).
TEST(MDYSerializeSymbolicatedFramesTest, WritesTheCompanionOnlyInTheReportFolderOfTheContainer)
{
    platform::testing::TemporaryContainer container;
    const std::string processing = container.path() + "/Application/Library/Caches/kit/v3/processing";
    const std::string outside = container.outsidePath() + "/processing";
    std::filesystem::create_directories(processing + "/run-1");
    std::filesystem::create_directories(outside + "/run-1");
    // Both folders hold a record of the same name, so the only thing that can set them apart
    // afterwards is a file the operation made.
    std::ofstream(processing + "/run-1/signal.mdyrecord") << "{}\n";
    std::ofstream(outside + "/run-1/signal.mdyrecord") << "{}\n";
    auto threads = std::make_shared<MDYThreadArray>(
        MDYThreadArray{{MDYStackFrame::stackFrameWithSymbol("main")}});
    const std::string companion = processing + "/run-1/signal.mdyrecord.symbolicated";
    const auto names = [](const std::string& folder) {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            found.push_back(entry.path().filename().string());
        // A directory walk has no fixed order; sorting makes the lists comparable.
        std::sort(found.begin(), found.end());
        return found;
    };

    // First the ordinary case, which shows that this companion path can be written. Without it,
    // the empty result after the swap would prove nothing.
    MDYSerializeSymbolicatedFramesOperation(threads, companion).main();
    EXPECT_EQ(names(processing + "/run-1"), (std::vector<std::string>{"signal.mdyrecord", "signal.mdyrecord.symbolicated"}));

    // The path stays the same string throughout; only what the processing folder leads to changes.
    // The real folder is moved aside so that the link can take its name.
    std::filesystem::remove(companion);
    std::filesystem::rename(processing, processing + ".held");
    std::filesystem::create_directory_symlink(outside, processing);
    struct stat before {};
    ASSERT_EQ(::stat((outside + "/run-1").c_str(), &before), 0);
    MDYSerializeSymbolicatedFramesOperation(threads, companion).main();
    struct stat after {};
    ASSERT_EQ(::stat((outside + "/run-1").c_str(), &after), 0);
    EXPECT_EQ(names(outside + "/run-1"), std::vector<std::string>{"signal.mdyrecord"});
    // Making a file in a folder updates the folder's modification time, and removing it does so
    // again. Equal times down to the nanosecond therefore also rule out a temporary file that the
    // listing above would no longer show.
    EXPECT_TRUE(before.st_mtim.tv_sec == after.st_mtim.tv_sec && before.st_mtim.tv_nsec == after.st_mtim.tv_nsec)
        << "a file was made and removed in the folder outside";
}

} // namespace
