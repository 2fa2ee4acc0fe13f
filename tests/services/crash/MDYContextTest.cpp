/*
 * Exercises the crash-reporting context from initialisation to the files it writes, along with its
 * allocator, its log formatter and the checks for foreign handlers. The context is global and
 * refuses a second initialisation, so its tests share a fixture that resets it afterwards. They
 * set the fixture's data first, initialise, then read the metadata record or the log back from the
 * report directory. The allocator tests need no context: each creates its own allocator and
 * destroys it at the end.
 */
#include "services/crash/MDYContext.h"
#include "services/crash/MDYException.h"
#include "services/crash/MDYSignal.h"

#include "tests/services/crash/CrashTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

using mdytest::readFile;

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class MDYContextTest : public mdytest::CrashContextTest {};

TEST_F(MDYContextTest, RefusesAMissingReportPath)
{
    EXPECT_FALSE(MDYContextInitialize(nullptr));
    // Default data carries no report path, so it is refused just as null is.
    MDYContextInitData data;
    EXPECT_FALSE(MDYContextInitialize(&data));
    EXPECT_EQ(MDYContextGet(), nullptr);
    EXPECT_FALSE(MDYContextIsInitialized());
    // With no context there is nothing to mark, and the call still returns false, the same answer
    // as the first call gets in an initialised context.
    EXPECT_FALSE(MDYContextMarkAndCheckIfCrashed());
}

TEST_F(MDYContextTest, InitialisesOnceAndMarksTheCrashOnce)
{
    ASSERT_TRUE(initialize());
    EXPECT_TRUE(MDYContextIsInitialized());
    EXPECT_EQ(std::string(MDYContextGet()->signalPath), path("signal.mdyrecord"));
    // The data is still valid, so this refusal comes only from the context already being in place.
    EXPECT_FALSE(initialize());
    // Returns the earlier state and sets the mark in one call: false for the first caller, true
    // for the next. Only one caller can therefore take itself for the first to see the crash.
    EXPECT_FALSE(MDYContextMarkAndCheckIfCrashed());
    EXPECT_TRUE(MDYContextMarkAndCheckIfCrashed());
}

TEST_F(MDYContextTest, WritesTheMetadataRecord)
{
    data_.apiKey = "key";
    data_.installIdentifier = "install-1";
    data_.bundleIdentifier = "org.example/app";
    ASSERT_TRUE(initialize());
    const auto sections = mdytest::strictSections(path("metadata.mdyrecord"));
    ASSERT_EQ(sections.size(), 4u);
    const auto identity = mdytest::section(sections, "identity");
    ASSERT_TRUE(identity);
    EXPECT_EQ((*identity)["session_id"], "session-1");
    EXPECT_EQ((*identity)["install_id"], "install-1");
    // An identifier that was not supplied is written as null instead of being left out, so the
    // member is there either way.
    EXPECT_TRUE((*identity)["beta_token"].is_null());
    // The slash in "org.example/app" is recorded as an underscore.
    EXPECT_EQ((*mdytest::section(sections, "application"))["bundle_id"], "org.example_app");
    const auto host = mdytest::section(sections, "host");
    ASSERT_TRUE(host);
    EXPECT_EQ((*host)["platform"], "ios");
    // The machine is named (the firmware's model name, or the kernel's hardware name where the
    // machine has no firmware tables), and the display version is the kernel's version number
    // without the build's suffix ("6.18.44" of "6.18.44-fc-v1782").
    utsname kernel{};
    ASSERT_EQ(uname(&kernel), 0);
    const std::string machine = (*host)["machine"].get<std::string>();
    EXPECT_FALSE(machine.empty());
    EXPECT_NE(machine, "(failed)");
    // Where the firmware names a model, the value depends on the machine, so only the checks above
    // apply; without that file the kernel's name is the exact answer.
    if (!std::filesystem::exists("/sys/devices/virtual/dmi/id/product_name")) {
        EXPECT_EQ(machine, kernel.machine);
    }
    const std::string displayVersion = (*host)["os_display_version"].get<std::string>();
    // regex_match() must cover the whole string, so one to three numbers joined by dots pass, as
    // in "6.18.44", while "6.18.44-fc" fails.
    EXPECT_TRUE(std::regex_match(displayVersion, std::regex("[0-9]+(\\.[0-9]+){0,2}"))) << displayVersion;
    // rfind() with position 0 looks only at the start, so this asks whether the release begins
    // with the display version.
    EXPECT_EQ(std::string(kernel.release).rfind(displayVersion, 0), 0u) << kernel.release;
    const auto executable = mdytest::section(sections, "executable");
    ASSERT_TRUE(executable);
    // A fixed value, so this test holds only for an x86-64 build.
    EXPECT_EQ((*executable)["architecture"], "x86_64");
    EXPECT_EQ((*executable)["uuid"].get<std::string>().size(), 32u);
    EXPECT_GT((*executable)["size"].get<uint64_t>(), 0u);
}

TEST(MDYAllocatorTest, AllocationsAreAlignedAndStayInTheirRegions)
{
    // Neither size is a multiple of a 4096-byte page, so the regions are not handed round numbers.
    MDYAllocator* allocator = MDYAllocatorCreate(10000, 3000);
    ASSERT_NE(allocator, nullptr);
    std::vector<void*> pointers;
    // The sizes leave the used part of a region off a 16-byte boundary: after 17 bytes from an
    // aligned start, the next block can begin 32 bytes on at the earliest.
    for (size_t size : {1u, 3u, 17u, 33u, 5u}) {
        for (MDYAllocationKind kind : {MDYAllocationKind::ReadOnly, MDYAllocationKind::Writable}) {
            void* pointer = MDYAllocatorSafeAllocate(allocator, size, kind);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(pointer) % 16, 0u) << size;
            const MDYAllocatorRegion& region = kind == MDYAllocationKind::Writable ? allocator->writable : allocator->readOnly;
            EXPECT_GE(reinterpret_cast<uintptr_t>(pointer), region.start);
            // The end of a block may equal the end of its region, hence less-or-equal.
            EXPECT_LE(reinterpret_cast<uintptr_t>(pointer) + size, region.start + region.size);
            // Fills the whole block, so memory that is not writable would fault here and not go
            // unnoticed.
            std::memset(pointer, 0xab, size);
        }
    }
    // A region that is full falls back to the heap.
    void* large = MDYAllocatorSafeAllocate(allocator, 1 << 20, MDYAllocationKind::Writable);
    // The request of 1048576 bytes is far beyond either region, so the block must lie wholly
    // before or after the writable one.
    EXPECT_TRUE(reinterpret_cast<uintptr_t>(large) < allocator->writable.start
        || reinterpret_cast<uintptr_t>(large) >= allocator->writable.start + allocator->writable.size);
    // Only a block from the heap may go to free(); those inside the regions go away with the
    // allocator.
    std::free(large);
    MDYAllocatorDestroy(allocator);
}

TEST(MDYAllocatorTest, AllocationsAfterProtectionComeFromTheHeap)
{
    MDYAllocator* allocator = MDYAllocatorCreate(4096, 4096);
    ASSERT_NE(allocator, nullptr);
    EXPECT_TRUE(MDYAllocatorProtect(allocator));
    EXPECT_TRUE(MDYAllocatorProtect(allocator)); // already protected
    // Sixteen bytes would easily fit the unused 4096-byte region, so it is the protection, not a
    // lack of room, that sends this request to the heap.
    void* pointer = MDYAllocatorSafeAllocate(allocator, 16, MDYAllocationKind::ReadOnly);
    ASSERT_NE(pointer, nullptr);
    // Compared with the whole mapping, guard pages included, which is stricter than checking one
    // region.
    EXPECT_TRUE(reinterpret_cast<uintptr_t>(pointer) < reinterpret_cast<uintptr_t>(allocator->base)
        || reinterpret_cast<uintptr_t>(pointer) >= reinterpret_cast<uintptr_t>(allocator->base) + allocator->mappingLength);
    std::free(pointer);
    EXPECT_FALSE(MDYAllocatorProtect(nullptr));
    MDYAllocatorDestroy(allocator);
}

using MDYAllocatorDeathTest = ::testing::Test;

TEST(MDYAllocatorDeathTest, ProtectedRegionAndGuardPagesFault)
{
    // In this style each death check runs the test program again from the start, so the child
    // builds its own allocator before reaching the faulting line.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MDYAllocator* allocator = MDYAllocatorCreate(4096, 4096);
    ASSERT_NE(allocator, nullptr);
    // Volatile keeps the compiler from dropping or merging the accesses, which are the very thing
    // under test.
    auto* readOnly = static_cast<volatile char*>(MDYAllocatorSafeAllocate(allocator, 16, MDYAllocationKind::ReadOnly));
    auto* writable = static_cast<volatile char*>(MDYAllocatorSafeAllocate(allocator, 16, MDYAllocationKind::Writable));
    // Has to be stored before protection; the same write afterwards is the one expected to die.
    readOnly[0] = 1;
    ASSERT_TRUE(MDYAllocatorProtect(allocator));
    EXPECT_EQ(readOnly[0], 1); // still readable
    writable[0] = 2;           // still writable
    // The write happens in a child process, so the parent survives and carries on. The empty
    // pattern accepts any output, as a plain fault need not print anything.
    EXPECT_DEATH(readOnly[0] = 3, "");
    const long page = sysconf(_SC_PAGESIZE);
    auto* base = static_cast<volatile char*>(allocator->base);
    EXPECT_DEATH(base[0] = 1, "");                                                       // first guard
    // The region's start minus the base is its offset in the mapping; adding its size gives the
    // first byte past the writable region. If a 4096-byte guard came before a 4096-byte region,
    // that would be offset 8192.
    EXPECT_DEATH(base[allocator->writable.start - reinterpret_cast<uintptr_t>(base) + allocator->writable.size] = 1, ""); // middle
    EXPECT_DEATH(base[allocator->mappingLength - page] = 1, "");                         // last guard
    MDYAllocatorDestroy(allocator);
}

TEST_F(MDYContextTest, SDKLogFormats)
{
    ASSERT_TRUE(initialize());
    // The formatter does not know "%zu": it copies it as it stands and takes no argument for it.
    // That is why none is passed, and why the following "%s" gets "next". The expected text keeps
    // "%%" as two signs too.
    MDYSDKLog(MDYLogLevelWarn, "fn", 12, "s=%s d=%d u=%u x=%x p=%p z=%zu n=%s pct=%%\n", "text", -42, 42u, 255u,
        reinterpret_cast<void*>(0x1000), "next");
    // A null string must come out as "(null)" and not be read.
    MDYSDKLog(MDYLogLevelDebug, "fn", 1, "%s\n", nullptr);
    const std::string log = readFile(path("sdk.log"));
    // Searched for within the log, so other lines written since initialisation do not matter. The
    // level is padded to five characters, which gives "WARN" two spaces and "DEBUG" one.
    EXPECT_NE(log.find("WARN  [fn:12] s=text d=-42 u=42 x=ff p=0x1000 z=%zu n=next pct=%%\n"), std::string::npos) << log;
    EXPECT_NE(log.find("DEBUG [fn:1] (null)\n"), std::string::npos) << log;
}

} // namespace

namespace {

// Without the kit's handlers in place (as in this test program), both checks warn on the console.
TEST(MDYHandlerCheckTest, WarnsAboutForeignHandlers)
{
    ::testing::internal::CaptureStderr();
    MDYSignalCheckHandlers();
    MDYExceptionCheckHandlers();
    const std::string output = ::testing::internal::GetCapturedStderr();
    // Each signal needs its own warning; the name is added to the failure message to show which
    // one is absent.
    for (const char* name : {"SIGABRT", "SIGBUS", "SIGFPE", "SIGILL", "SIGSEGV", "SIGSYS", "SIGTRAP"})
        EXPECT_NE(output.find(std::string("The signal ") + name + " has a non-Mayday handler"), std::string::npos) << name;
    // Only the beginning of the warning is compared; whatever follows "is" may vary.
    EXPECT_NE(output.find("[Mayday:Crash] Warning: std::get_terminate is"), std::string::npos) << output;
}

} // namespace
