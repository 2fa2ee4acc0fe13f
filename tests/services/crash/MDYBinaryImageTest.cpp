#include "services/crash/MDYBinaryImage.h"

#include "services/crash/MDYELFImage.h"
#include "tests/services/crash/CrashTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

namespace {

class MDYBinaryImageTest : public mdytest::CrashContextTest {
protected:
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
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return std::string(buffer, length > 0 ? static_cast<size_t>(length) : 0);
}

TEST_F(MDYBinaryImageTest, RecordsEveryLoadedImageAtStart)
{
    ASSERT_TRUE(initialize());
    size_t loaded = 0;
    dl_iterate_phdr([](dl_phdr_info*, size_t, void* count) { return ++*static_cast<size_t*>(count), 0; }, &loaded);
    const auto loads = lines("load");
    EXPECT_EQ(loads.size(), loaded);
    const auto executable = MDYELFReadFactsAtPath(executablePath());
    ASSERT_TRUE(executable);
    ASSERT_EQ(executable->uuid.size(), 32u);
    bool foundExecutable = false;
    for (const nlohmann::json& load : loads) {
        if (load["path"] == executablePath()) {
            foundExecutable = true;
            EXPECT_EQ(load["uuid"], executable->uuid);
        }
    }
    EXPECT_TRUE(foundExecutable);
    // Addresses of this program and of libc fall in their images; one between images does not.
    MDYBinaryImageEntry entry;
    EXPECT_TRUE(MDYBinaryImageSafeFindImageForAddress(reinterpret_cast<uintptr_t>(&executablePath), &entry));
    EXPECT_GE(entry.ehFrameHeader, entry.base);
    EXPECT_TRUE(MDYBinaryImageSafeFindImageForAddress(reinterpret_cast<uintptr_t>(&write), &entry));
    int onTheStack = 0;
    EXPECT_FALSE(MDYBinaryImageSafeFindImageForAddress(reinterpret_cast<uintptr_t>(&onTheStack), &entry));
    EXPECT_FALSE(MDYBinaryImageSafeFindImageForAddress(0, &entry));
    MDYBinaryImageDetails details;
    EXPECT_TRUE(MDYBinaryImageFindImageForUUID(executable->uuid.c_str(), &details));
    EXPECT_EQ(std::string(details.path), executablePath());
}

TEST_F(MDYBinaryImageTest, RefreshRecordsLoadsAndUnloads)
{
    ASSERT_TRUE(initialize());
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
    EXPECT_NE(loads.back()["path"].get<std::string>().find("mdy_test_image"), std::string::npos);
    EXPECT_EQ(loads.back()["uuid"], MDYELFReadFactsAtPath(MDY_TEST_IMAGE)->uuid);
    EXPECT_EQ(loads.back()["base"], entry.base);

    ASSERT_EQ(dlclose(handle), 0);
    EXPECT_EQ(MDYBinaryImageRefresh(), 1);
    const auto unloads = lines("unload");
    ASSERT_EQ(unloads.size(), 1u);
    EXPECT_EQ(unloads[0]["base"], entry.base);
    EXPECT_FALSE(MDYBinaryImageSafeFindImageForAddress(reinterpret_cast<uintptr_t>(function), &entry));
}

TEST(MDYELFImageTest, ReadsTheFactsOfARealFile)
{
    const auto facts = MDYELFReadFactsAtPath(MDY_TEST_IMAGE);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->architecture, "x86_64");
    EXPECT_GE(facts->buildId.size(), 32u);
    EXPECT_EQ(facts->uuid, facts->buildId.substr(0, 32));
    EXPECT_TRUE(facts->hasEhFrameHeader);
    EXPECT_GT(facts->loadSize, 0u);
}

TEST(MDYELFImageTest, RefusesMalformedFiles)
{
    const std::string real = mdytest::readFile(MDY_TEST_IMAGE);
    const std::vector<uint8_t> bytes(real.begin(), real.end());
    ASSERT_GT(bytes.size(), sizeof(Elf64_Ehdr));
    EXPECT_FALSE(MDYELFReadFacts({}));
    EXPECT_FALSE(MDYELFReadFacts(std::span(bytes).first(16)));
    std::vector<uint8_t> notElf = bytes;
    notElf[1] = 'X';
    EXPECT_FALSE(MDYELFReadFacts(notElf));
    std::vector<uint8_t> bigEndian = bytes;
    bigEndian[EI_DATA] = ELFDATA2MSB;
    EXPECT_FALSE(MDYELFReadFacts(bigEndian));
    // Program headers past the end of the file.
    std::vector<uint8_t> farHeaders = bytes;
    Elf64_Ehdr header;
    std::memcpy(&header, farHeaders.data(), sizeof header);
    header.e_phoff = farHeaders.size() - 8;
    std::memcpy(farHeaders.data(), &header, sizeof header);
    EXPECT_FALSE(MDYELFReadFacts(farHeaders));
    // Every truncation reads nothing out of bounds (AddressSanitizer watches the copies).
    for (size_t size = 0; size < bytes.size(); size += 97) {
        std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(size));
        MDYELFReadFacts(truncated);
    }
}

} // namespace
