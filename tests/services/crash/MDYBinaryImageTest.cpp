/*
 * Compares the recorded list of loaded images with what the process itself reports through the
 * loader, the ELF files and the auxiliary vector. Initialising the context writes a "load" line
 * for each image present; a later refresh, crash or recorded error adds lines for what has changed
 * since. The tests bring about such changes by opening and closing a small library, then read the
 * record file back and query the lookups by address and by uuid. Initialisation has to come before
 * any of these checks.
 */
#include "services/crash/MDYBinaryImage.h"
#include "services/crash/MDYHandler.h"
#include "services/crash/MDYUserLogging.h"

#include "tests/services/crash/CrashTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/auxv.h>
#include <unistd.h>

namespace {

class MDYBinaryImageTest : public mdytest::CrashContextTest {
protected:
    // Reads the file afresh on each call and keeps the file's order, so a result is a snapshot and
    // its last element is the latest line of that kind. A malformed line fails the running test
    // through strictSections.
    std::vector<nlohmann::json> lines(const std::string& name)
    {
        std::vector<nlohmann::json> found;
        for (const nlohmann::json& object : mdytest::strictSections(path("binary_images.mdyrecord"))) {
            if (object.contains(name))
                found.push_back(object[name]);
        }
        return found;
    }
};

std::string executablePath()
{
    char buffer[4096];
    // readlink() adds no terminator, so the string is built from the returned length; a failure
    // returns -1 and gives an empty path.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return std::string(buffer, length > 0 ? static_cast<size_t>(length) : 0);
}

TEST_F(MDYBinaryImageTest, RecordsEveryLoadedImageAtStart)
{
    ASSERT_TRUE(initialize());
    size_t loaded = 0;
    // The lambda captures nothing so that it can convert to the C callback type, and the counter
    // travels through the void pointer. The comma expression returns 0 because any other value
    // would stop the walk after the first image.
    dl_iterate_phdr([](dl_phdr_info*, size_t, void* count) { return ++*static_cast<size_t*>(count), 0; }, &loaded);
    const auto loads = lines("load");
    EXPECT_EQ(loads.size(), loaded);
    const std::string executableUUID = mdytest::imageUUID(executablePath());
    // Sixteen identifier bytes give 32 hex digits. A test program linked without a build
    // identifier stops here instead of comparing empty strings below.
    ASSERT_EQ(executableUUID.size(), 32u);
    bool foundExecutable = false;
    for (const nlohmann::json& load : loads) {
        if (load["path"] == executablePath()) {
            foundExecutable = true;
            EXPECT_EQ(load["uuid"], executableUUID);
        }
    }
    EXPECT_TRUE(foundExecutable);
    // The vDSO is listed, but as what it is: the kernel maps it from no file, so it has no path.
    const auto vdsoBase = static_cast<uint64_t>(getauxval(AT_SYSINFO_EHDR));
    // getauxval() returns 0 when the kernel passed no vDSO, and then there is nothing to check.
    if (vdsoBase != 0) {
        size_t vdsoLines = 0;
        for (const nlohmann::json& load : loads) {
            EXPECT_TRUE(load["path"].get<std::string>().empty() || load["path"].get<std::string>().front() == '/')
                << load;
            // Lines without a "vdso" member count as false, so ordinary images need not carry one.
            if (load.value("vdso", false)) {
                ++vdsoLines;
                EXPECT_EQ(load["path"], "");
                EXPECT_EQ(load["base"], vdsoBase);
            }
        }
        EXPECT_EQ(vdsoLines, 1u);
    }
    // Addresses of this program and of libc fall in their images; one between images does not.
    MDYBinaryImageEntry entry;
    EXPECT_TRUE(MDYBinaryImageSafeFindImageForAddress(reinterpret_cast<uintptr_t>(&executablePath), &entry));
    // A header address left at zero would fail here for an image loaded at a nonzero base.
    EXPECT_GE(entry.ehFrameHeader, entry.base);
    EXPECT_TRUE(MDYBinaryImageSafeFindImageForAddress(reinterpret_cast<uintptr_t>(&write), &entry));
    int onTheStack = 0;
    EXPECT_FALSE(MDYBinaryImageSafeFindImageForAddress(reinterpret_cast<uintptr_t>(&onTheStack), &entry));
    EXPECT_FALSE(MDYBinaryImageSafeFindImageForAddress(0, &entry));
    MDYBinaryImageDetails details;
    EXPECT_TRUE(MDYBinaryImageFindImageForUUID(executableUUID.c_str(), &details));
    EXPECT_EQ(std::string(details.path), executablePath());
}

TEST_F(MDYBinaryImageTest, RefreshRecordsLoadsAndUnloads)
{
    ASSERT_TRUE(initialize());
    // Nothing was loaded or unloaded since start, so the result is 0; below it is 1 after one load
    // and 1 again after one unload.
    EXPECT_EQ(MDYBinaryImageRefresh(), 0);
    void* handle = dlopen(MDY_TEST_IMAGE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    void* function = dlsym(handle, "mdy_test_image_call");
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(MDYBinaryImageRefresh(), 1);
    MDYBinaryImageEntry entry;
    ASSERT_TRUE(MDYBinaryImageSafeFindImageForAddress(reinterpret_cast<uintptr_t>(function), &entry));
    const auto loads = lines("load");
    ASSERT_FALSE(loads.empty());
    // New lines go to the end of the file, so the library just opened is the last load.
    EXPECT_NE(loads.back()["path"].get<std::string>().find("mdy_test_image"), std::string::npos);
    EXPECT_EQ(loads.back()["uuid"], mdytest::imageUUID(MDY_TEST_IMAGE));
    EXPECT_EQ(loads.back()["base"], entry.base);

    // The unload can only be seen if this handle held the last reference, since dlclose()
    // otherwise just lowers the count.
    ASSERT_EQ(dlclose(handle), 0);
    EXPECT_EQ(MDYBinaryImageRefresh(), 1);
    const auto unloads = lines("unload");
    ASSERT_EQ(unloads.size(), 1u);
    EXPECT_EQ(unloads[0]["base"], entry.base);
    EXPECT_EQ(unloads[0]["path"], loads.back()["path"]);
    EXPECT_EQ(unloads[0]["uuid"], mdytest::imageUUID(MDY_TEST_IMAGE));
    // The function's address is used as a plain number here; calling it after dlclose() would be
    // invalid.
    EXPECT_FALSE(MDYBinaryImageSafeFindImageForAddress(reinterpret_cast<uintptr_t>(function), &entry));
}

// A library loaded before crash reporting starts and unloaded while it runs: what the kit records
// next, at a crash (the crash-time reading of the loader's list and the crash record) or with a
// recorded error's stack, says it was unloaded (with its path and uuid), and an address where it
// was belongs to no image.
TEST_F(MDYBinaryImageTest, AnImageUnloadedWhileRunningIsRecordedByWhatComesNext)
{
    // The lambdas capture nothing, so they convert to plain function pointers, and each gets the
    // record path as an argument whether it needs it or not.
    const struct {
        const char* what;
        void (*next)(const std::string& recordPath);
    } cases[] = {
        {"a crash",
            [](const std::string& recordPath) {
                MDYFile file;
                // A failed ASSERT leaves only this lambda; the loop below still goes on to its
                // checks.
                ASSERT_TRUE(MDYFileInit(&file, recordPath.c_str(), true));
                // The handler is called directly instead of through a signal, so the test program
                // lives on to read the records.
                MDYHandler(&file, nullptr);
                MDYFileClose(&file);
            }},
        {"a recorded error", [](const std::string&) { MDYUserLoggingRecordError("domain", 1, {}, {}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Opened before initialize(), unlike in the refresh test, so the library belongs to the
        // images recorded at start.
        void* handle = dlopen(MDY_TEST_IMAGE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        const auto function = reinterpret_cast<uintptr_t>(dlsym(handle, "mdy_test_image_call"));
        ASSERT_NE(function, 0u);
        ASSERT_TRUE(initialize());
        MDYBinaryImageEntry entry;
        ASSERT_TRUE(MDYBinaryImageSafeFindImageForAddress(function, &entry));
        const auto atStart = lines("load");
        // The address lookup gives the base, which ties the function's image to its line in the
        // file.
        const auto loaded = std::find_if(atStart.begin(), atStart.end(),
            [&](const nlohmann::json& load) { return load["base"] == entry.base; });
        ASSERT_NE(loaded, atStart.end());
        EXPECT_NE((*loaded)["path"].get<std::string>().find("mdy_test_image"), std::string::npos);

        ASSERT_EQ(dlclose(handle), 0);
        // No refresh is called between dlclose() and this step, so the step itself has to notice
        // that the library is gone.
        c.next(path("signal.mdyrecord"));
        const auto unloads = lines("unload");
        ASSERT_EQ(unloads.size(), 1u);
        EXPECT_EQ(unloads[0]["path"], (*loaded)["path"]);
        EXPECT_EQ(unloads[0]["uuid"], mdytest::imageUUID(MDY_TEST_IMAGE));
        EXPECT_EQ(unloads[0]["base"], entry.base);
        EXPECT_FALSE(MDYBinaryImageSafeFindImageForAddress(function, &entry));
        // Nothing else was taken for unloaded: the program and the C library are still found.
        EXPECT_TRUE(MDYBinaryImageSafeFindImageForAddress(reinterpret_cast<uintptr_t>(&executablePath), &entry));
        EXPECT_TRUE(MDYBinaryImageSafeFindImageForAddress(reinterpret_cast<uintptr_t>(&write), &entry));
        // An unchanged count shows that noticing the unload did not record the remaining images a
        // second time.
        EXPECT_EQ(lines("load").size(), atStart.size());
        // The context initialises only once, so the next case needs a reset. That case again
        // expects a single unload line, which holds only if the record file starts anew.
        MDYContextResetForTesting();
    }
}

} // namespace
