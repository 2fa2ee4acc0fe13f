/*
 * Tests for reading ELF libraries through the MDYMachOBinary, MDYMachOSlice and MDYdSYM
 * interfaces. One part writes tiny ELF files byte by byte, so that identifier, architecture,
 * needed libraries and minimum version are known in advance. Another reads real binaries of the
 * build and compares the results with platform::ELFReadImageFactsAtPath and `readelf`. The last
 * part uses `objcopy` and `strip` to lay out stripped libraries with their debug files, then
 * checks which debug file is found for each. Throughout, a UUID is the hexadecimal text of at most
 * the first 16 bytes of the build identifier.
 */
#include "services/crash/kit/MDYMachOBinary.h"
#include "services/crash/kit/MDYMachOSlice.h"
#include "services/crash/kit/MDYdSYM.h"

#include "services/crash/MDYUtilities.h"
#include "tests/services/crash/kit/CrashKitTestSupport.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/TemporaryContainer.h"

#include "platform/core/ELFImage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A small 64-bit little-endian ELF library: one loadable segment over the whole file, a note segment
// with the notes asked for, and a dynamic segment naming the libraries it needs.
struct ELFFixture {
    // Stored as given, at any length; an empty one leaves the note out altogether.
    std::vector<uint8_t> buildId;
    // The ABI note's system (0: Linux) and version; no note when empty.
    std::vector<uint32_t> abiNote;
    // Names are written in this order, and the tests expect them back in the same order.
    std::vector<std::string> needed;
    // 62 is read back as "x86_64"; one case sets 183 and expects "arm64".
    uint16_t machine = 62;

    std::string bytes() const
    {
        // Reserves the 64-byte file header and three program headers of 56 bytes, 232 bytes in
        // all. They are filled in last, once the offsets and sizes of the parts behind them are
        // known.
        std::string out(64 + 3 * 56, '\0');
        // Writes little-endian, lowest byte first, whatever the byte order of the host. It
        // overwrites existing bytes, so the range must already lie inside `out`.
        auto put = [&](size_t at, uint64_t value, int size) {
            for (int i = 0; i < size; ++i)
                out[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
        };
        auto append = [&](uint64_t value, int size) {
            out.resize(out.size() + size);
            put(out.size() - size, value, size);
        };
        // A note is three 4-byte words (name length, descriptor length, type), then the name and
        // the descriptor. A 20-byte build identifier takes 12 + 4 + 20 = 36 bytes.
        auto note = [&](uint32_t type, const std::string& descriptor) {
            append(4, 4);
            append(descriptor.size(), 4);
            append(type, 4);
            // The explicit length 4 keeps the NUL that belongs to the name; without it the string
            // would end after "GNU" and the descriptor would start one byte early.
            out += std::string("GNU\0", 4) + descriptor;
            // Pads to a multiple of 4, where a reader expects the next note. The descriptor length
            // written above excludes this padding.
            out.resize((out.size() + 3) & ~size_t{3}, '\0');
        };
        const size_t notes = out.size();
        if (!buildId.empty())
            note(3, std::string(buildId.begin(), buildId.end()));
        if (!abiNote.empty()) {
            std::string words;
            for (uint32_t word : abiNote)
                for (int i = 0; i < 4; ++i)
                    words += static_cast<char>((word >> (8 * i)) & 0xff);
            note(1, words);
        }
        const size_t notesSize = out.size() - notes;
        const size_t strings = out.size();
        std::vector<size_t> names;
        // The table starts with a NUL, so offset 0 is the empty name and real names start at 1.
        // For "libfirst.so.1" and "libsecond.so.2" the offsets are 1 and 15, as the first takes 13
        // characters and a NUL.
        out += '\0';
        for (const std::string& name : needed) {
            names.push_back(out.size() - strings);
            out += name + '\0';
        }
        const size_t stringsSize = out.size() - strings;
        // The dynamic entries are pairs of 8-byte words, so their start is rounded up to a
        // multiple of 8.
        out.resize((out.size() + 7) & ~size_t{7}, '\0');
        const size_t dynamic = out.size();
        for (size_t name : names) {
            // One entry for each needed library, holding the offset of its name in the string
            // table and not the name itself.
            append(1, 8);
            append(name, 8);
        }
        append(5, 8);
        // The table's address. It can be the plain file offset because every segment below is
        // given an address equal to its offset.
        append(strings, 8);
        append(10, 8);
        append(stringsSize, 8);
        // A pair of zeros ends the dynamic entries; a reader stops there.
        append(0, 8);
        append(0, 8);
        const size_t dynamicSize = out.size() - dynamic;

        // Marks the file as 64-bit and little-endian, which must agree with the field widths used
        // here and the byte order of `put`.
        out[0] = 0x7f, out[1] = 'E', out[2] = 'L', out[3] = 'F', out[4] = 2, out[5] = 1, out[6] = 1;
        put(16, 3, 2);
        put(18, machine, 2);
        put(20, 1, 4);
        // The program headers follow the file header directly, at offset 64. No section table is
        // recorded, so all facts have to be found through the segments.
        put(32, 64, 8);
        put(52, 64, 2);
        put(54, 56, 2);
        // The count must match the space reserved at the top, the `segments` array and the loop
        // over it.
        put(56, 3, 2);
        const struct {
            uint32_t type;
            size_t offset;
            // The loadable segment spans the whole file, so the addresses of the other two fall
            // inside it. Without any notes the note segment is still listed, with size 0.
            size_t size;
        } segments[] = {{1, 0, out.size()}, {4, notes, notesSize}, {2, dynamic, dynamicSize}};
        for (size_t i = 0; i < 3; ++i) {
            const size_t at = 64 + i * 56;
            put(at, segments[i].type, 4);
            put(at + 8, segments[i].offset, 8);
            // File offset, virtual address and physical address are the same number, which lets a
            // reader turn addresses into offsets without a shift. Flags and alignment stay zero.
            put(at + 16, segments[i].offset, 8);
            put(at + 24, segments[i].offset, 8);
            put(at + 32, segments[i].size, 8);
            put(at + 40, segments[i].size, 8);
        }
        return out;
    }
};

std::string uuidText(const std::vector<uint8_t>& buildId)
{
    // Room for two digits for each of 16 bytes and the ending NUL that the conversion to a string
    // relies on. A longer identifier is cut, a shorter one gives a shorter text: 8 bytes make 16
    // digits.
    char text[33];
    MDYHexEncode(buildId.data(), std::min<size_t>(buildId.size(), 16), text);
    return text;
}

std::vector<std::pair<std::optional<std::string>, std::string>> enumerated(const MDYMachOBinary& binary)
{
    // Keeps the order of the callbacks and the absent identifiers, so a test can compare the whole
    // enumeration at once.
    std::vector<std::pair<std::optional<std::string>, std::string>> seen;
    binary.enumerateUUIDs([&](const std::optional<std::string>& uuid, const std::string& architecture) {
        seen.emplace_back(uuid, architecture);
    });
    return seen;
}

// The libraries `readelf` says the file at `path` needs, in order.
std::vector<std::string> neededByReadelf(const std::string& path)
{
    std::vector<std::string> names;
    // An outside tool gives the expected list, so the reader under test isn't checked against
    // itself. If the command can't be started the list is empty, and the comparison fails for a
    // binary that needs libraries.
    FILE* pipe = popen(("readelf -d '" + path + "'").c_str(), "r");
    if (!pipe)
        return names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        // Picks the name out of a line such as "(NEEDED) Shared library: [libc.so.6]". Each search
        // starts where the one before matched, and a line lacking one of the marks is skipped.
        const char* open = std::strstr(line, "(NEEDED)");
        const char* start = open ? std::strchr(open, '[') : nullptr;
        const char* end = start ? std::strchr(start, ']') : nullptr;
        if (start && end)
            names.emplace_back(start + 1, end);
    }
    pclose(pipe);
    return names;
}

const std::string kSHA1OfNothing = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

TEST(MDYMachOBinaryTest, WhatCannotBeOpened)
{
    const platform::testing::TemporaryContainer container;
    // One byte below the limit of 16.
    mdykit::writeFile(container.outsidePath() + "/short", std::string(15, 'x'));
    fs::create_directories(container.outsidePath() + "/folder");
    const struct {
        const char* what;
        std::optional<platform::URL> url;
    } cases[] = {
        {"a directory", platform::URL::fileURLWithPath(container.outsidePath() + "/folder")},
        {"a file under 16 bytes", platform::URL::fileURLWithPath(container.outsidePath() + "/short")},
        {"a missing file", platform::URL::fileURLWithPath(container.outsidePath() + "/missing")},
        {"a URL that names no file", platform::URL::URLWithString("https://example.test/libx.so")},
    };
    for (const auto& c : cases) {
        // Checked before the dereference below, so a URL that fails to parse is reported by name
        // instead of being read while empty.
        ASSERT_TRUE(c.url) << c.what;
        EXPECT_EQ(MDYMachOBinary::initWithURL(*c.url), nullptr) << c.what;
    }
}

TEST(MDYMachOBinaryTest, FilesAndTheirSlice)
{
    const platform::testing::TemporaryContainer container;
    // 20 bytes, of which the UUID takes the first 16. The expected text starts with "deadbeef01"
    // and ends with "0c"; the last four bytes don't appear in it.
    const std::vector<uint8_t> buildId = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const struct {
        const char* what;
        std::string bytes;
        std::optional<std::string> architecture;
        std::optional<std::string> uuid;
        std::vector<std::string> needed;
        // Taken from the ABI note: {0, 3, 2, 1} is system 0 with version 3.2.1. The case starting
        // with 3 belongs to another system and must give no version.
        std::optional<MDYMachOVersion> minimum;
    } cases[] = {
        {"a library with every fact", ELFFixture{buildId, {0, 3, 2, 1}, {"libfirst.so.1", "libsecond.so.2"}}.bytes(),
            "x86_64", uuidText(buildId), {"libfirst.so.1", "libsecond.so.2"}, MDYMachOVersion{3, 2, 1}},
        {"a short build identifier", ELFFixture{{1, 2, 3, 4, 5, 6, 7, 8}, {}, {}, 183}.bytes(), "arm64",
            "0102030405060708", {}, std::nullopt},
        // Another system's ABI note names no version of this one.
        {"no build identifier", ELFFixture{{}, {3, 12, 0, 0}, {"libc.so.6"}}.bytes(), "x86_64", std::nullopt,
            {"libc.so.6"}, std::nullopt},
        {"no ELF file", std::string(64, 'z'), std::nullopt, std::nullopt, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = container.outsidePath() + "/fixture.so";
        mdykit::writeFile(path, c.bytes);
        const std::shared_ptr<MDYMachOBinary> binary = MDYMachOBinary::MachOBinaryWithPath(path);
        // Even the 64 bytes of 'z' open successfully. Opening depends on the file and its length;
        // content that isn't ELF shows up as an empty slice list.
        ASSERT_NE(binary, nullptr);
        EXPECT_EQ(binary->path(), path);
        EXPECT_EQ(binary->url().scheme(), "file");
        if (!c.architecture) {
            EXPECT_TRUE(binary->slices().empty());
            EXPECT_TRUE(enumerated(*binary).empty());
            EXPECT_EQ(binary->instanceIdentifier(), kSHA1OfNothing);
            // The checks below use front(), which is undefined on an empty list.
            continue;
        }
        ASSERT_EQ(binary->slices().size(), 1u);
        const MDYMachOSlice& slice = *binary->slices().front();
        EXPECT_EQ(slice.architectureName(), *c.architecture);
        EXPECT_EQ(slice.uuid(), c.uuid);
        EXPECT_EQ(slice.linkedDylibs(), c.needed);
        EXPECT_EQ(slice.minimumOSVersion(), c.minimum);
        // Absent in every case, also where the ABI note supplies a minimum version.
        EXPECT_EQ(slice.linkedSDKVersion(), std::nullopt);
        EXPECT_EQ(enumerated(*binary), (std::vector<std::pair<std::optional<std::string>, std::string>>{{c.uuid, *c.architecture}}));
        // Compares pointers: the lookup returns the slice the binary already holds, not a new one.
        // An architecture the file lacks gives null.
        EXPECT_EQ(binary->sliceForArchitecture(*c.architecture), binary->slices().front());
        EXPECT_EQ(binary->sliceForArchitecture("riscv64"), nullptr);
        // A slice without an identifier adds nothing to the file's.
        EXPECT_EQ(binary->instanceIdentifier(), MDYMachOBinary::hashNSString(c.uuid.value_or("")));
    }
    EXPECT_EQ(MDYMachOVersion({3, 2, 1}).string(), "3.2.1");
    EXPECT_EQ(MDYMachOBinary::hashNSString(""), kSHA1OfNothing);
    EXPECT_EQ(MDYMachOBinary::hashNSString("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// Files of the build, read as they are: the test program itself (also as the running slice) and the
// library the crash tests load late.
TEST(MDYMachOBinaryTest, BinariesOfTheBuild)
{
    // readlink() writes no ending NUL. Zeroing the buffer and offering one byte less than its size
    // guarantees one.
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    for (const std::string& path : {std::string(self), std::string(MDY_LATE_IMAGE)}) {
        SCOPED_TRACE(path);
        platform::ELFImageFacts facts;
        ASSERT_TRUE(platform::ELFReadImageFactsAtPath(path.c_str(), &facts));
        // Ensures that the UUID has its full 32 digits, so the comparisons below cover a cut
        // identifier and not a short one.
        ASSERT_GE(facts.buildIdentifierLength, 16u);
        const std::string uuid = uuidText({facts.buildIdentifier, facts.buildIdentifier + facts.buildIdentifierLength});
        const std::shared_ptr<MDYMachOBinary> binary = MDYMachOBinary::MachOBinaryWithPath(path);
        ASSERT_NE(binary, nullptr);
        ASSERT_EQ(binary->slices().size(), 1u);
        const MDYMachOSlice& slice = *binary->slices().front();
        EXPECT_EQ(slice.architectureName(), facts.architecture);
        EXPECT_EQ(slice.uuid(), uuid);
        EXPECT_EQ(slice.linkedDylibs(), neededByReadelf(path));
        EXPECT_EQ(binary->instanceIdentifier(), MDYMachOBinary::hashNSString(uuid));
    }
    // The test program needs the C library at least.
    const auto needed = MDYMachOBinary::MachOBinaryWithPath(self)->slices().front()->linkedDylibs();
    EXPECT_NE(std::find(needed.begin(), needed.end(), "libc.so.6"), needed.end());
    const std::shared_ptr<MDYMachOSlice> running = MDYMachOSlice::runningSlice();
    ASSERT_NE(running, nullptr);
    // The slice of the running process and the one read from its file must carry the same UUID.
    EXPECT_EQ(running->uuid(), MDYMachOBinary::MachOBinaryWithPath(self)->slices().front()->uuid());
}

// The symbol file of a stripped library is its debug file, found by build identifier under the
// debug root or by the library's debug link; the bundle facts are those of the library's folder.
TEST(MDYdSYMTest, TheDebugFileOfAStrippedLibrary)
{
    const platform::testing::TemporaryContainer container;
    const std::string debugFile = container.outsidePath() + "/late.debug";
    // Copies the debug information out first, from the unstripped library, since the stripped copy
    // made next no longer has it.
    ASSERT_EQ(std::system(("objcopy --only-keep-debug '" MDY_LATE_IMAGE "' '" + debugFile + "'").c_str()), 0);
    const std::string stripped = container.outsidePath() + "/byid/libmdy_late_image.so";
    fs::create_directories(container.outsidePath() + "/byid");
    ASSERT_EQ(std::system(("strip --strip-all -o '" + stripped + "' '" MDY_LATE_IMAGE "'").c_str()), 0);
    platform::ELFImageFacts facts;
    // Read from the stripped copy, which shows that the build identifier survives stripping. The
    // lookup depends on that.
    ASSERT_TRUE(platform::ELFReadImageFactsAtPath(stripped.c_str(), &facts));
    std::string buildId(facts.buildIdentifierLength * 2, '\0');
    MDYHexEncode(facts.buildIdentifier, facts.buildIdentifierLength, buildId.data());
    const std::string debugRoot = container.outsidePath() + "/debug";
    // The first two digits name a directory and the rest the file: an identifier "ab12cd..." is
    // looked up as ".build-id/ab/12cd....debug".
    const std::string byId = debugRoot + "/.build-id/" + buildId.substr(0, 2) + "/" + buildId.substr(2) + ".debug";
    fs::create_directories(fs::path(byId).parent_path());
    const std::string linked = container.outsidePath() + "/linked/libmdy_late_image.so";
    // The link stores a bare file name, and the file is expected in a ".debug" folder beside the
    // library.
    const std::string linkedDebug = container.outsidePath() + "/linked/.debug/late.debug";
    fs::create_directories(fs::path(linkedDebug).parent_path());
    // The copy must exist before the link is added, as `objcopy` reads the file to compute the
    // checksum it stores with the name. Creating its folder above also created the one the linked
    // library is written to.
    fs::copy_file(debugFile, linkedDebug);
    ASSERT_EQ(std::system(("objcopy --add-gnu-debuglink='" + linkedDebug + "' '" + stripped + "' '" + linked + "'").c_str()), 0);
    // Only this library's folder gets an Info.plist, so the other cases must report no bundle
    // facts.
    mdykit::writeFile(container.outsidePath() + "/linked/Info.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>CFBundleIdentifier</key><string>com.example.late</string>"
        "<key>CFBundleVersion</key><string>42</string>"
        "<key>CFBundleShortVersionString</key><string>1.2</string></dict></plist>\n");
    const std::string unfound = container.outsidePath() + "/unfound/libmdy_late_image.so";
    fs::create_directories(container.outsidePath() + "/unfound");
    // A stripped copy without a debug link, in a folder of its own, so the build identifier is the
    // only way left to find a debug file.
    fs::copy_file(stripped, unfound);

    // Has to be set before the first lookup below, and stays in force until the test ends.
    const platform::testing::ScopedEnvironmentVariable root("ZE_DEBUG_ROOT", debugRoot);
    // 32 digits are the first 16 bytes, the part a UUID keeps of the full identifier used in the
    // path.
    const std::string uuid = buildId.substr(0, 32);
    // What lies under the debug root at the library's build identifier.
    enum class ById { DebugFile, Nothing, AnotherBuild };
    const struct {
        const char* what;
        std::string image;
        ById byIdFile;
        std::optional<std::string> debugFile;
        std::optional<std::string> identifier;
    } cases[] = {
        {"by build identifier", stripped, ById::DebugFile, byId, std::nullopt},
        {"by debug link, in a bundle", linked, ById::Nothing, linkedDebug, "com.example.late"},
        // The file of another build under the library's name is no debug file of it.
        {"neither", unfound, ById::AnotherBuild, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts without the file of the one before. Otherwise the debug link case
        // would be answered by build identifier, and copy_file() would fail on an existing target.
        // Removing a file that isn't there is no error.
        fs::remove(byId);
        // In the last case the path fits the library but the content is a different program, so a
        // match by path alone isn't enough: the identifier inside the file has to agree too.
        if (c.byIdFile != ById::Nothing)
            fs::copy_file(c.byIdFile == ById::DebugFile ? debugFile : std::string(MDY_KIT_VICTIM), byId);
        const std::shared_ptr<MDYdSYM> symbols = MDYdSYM::dSYMWithURL(platform::URL::fileURLWithPath(c.image));
        if (!c.debugFile) {
            EXPECT_EQ(symbols, nullptr);
            continue;
        }
        ASSERT_NE(symbols, nullptr);
        EXPECT_EQ(symbols->executablePath(), *c.debugFile);
        EXPECT_EQ(symbols->executableURL().path(), *c.debugFile);
        // Collected in a list so that a second slice, or none, would fail the comparison below as
        // well as a wrong UUID.
        std::vector<std::optional<std::string>> uuids;
        symbols->enumerateUUIDs([&](const std::optional<std::string>& found, const std::string& architecture) {
            uuids.push_back(found);
            EXPECT_EQ(architecture, "x86_64");
        });
        EXPECT_EQ(uuids, std::vector<std::optional<std::string>>{uuid});
        EXPECT_EQ(symbols->bundleIdentifier(), c.identifier);
        // `c.identifier` stands for the presence of the whole Info.plist: where it is set, both
        // versions written there are expected, and elsewhere neither.
        EXPECT_EQ(symbols->bundleVersion(), c.identifier ? std::optional<std::string>("42") : std::nullopt);
        EXPECT_EQ(symbols->shortBundleVersion(), c.identifier ? std::optional<std::string>("1.2") : std::nullopt);
    }
}

} // namespace
