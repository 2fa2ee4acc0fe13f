/*
 * Tests the cached settings reader, the model that derives an instance identifier from executable
 * slices, and the free functions for bundle facts, hex text and hashing. The settings tests share
 * a fixture whose test bundle supplies both the Info.plist values and the directory of
 * settings.json; they write a document there and query an HBRSettings on the same path. The
 * identifier tests build slices by hand and compare the model's output with hashes computed beside
 * it. The executable test finds the running program's build identifier in memory and expects the
 * file reader to agree.
 */
#include "services/kithost/HBRApplicationFacts.h"
#include "services/kithost/HBRApplicationIdentiferModel.h"
#include "services/kithost/HBRExecutableImage.h"
#include "services/kithost/HBRSettings.h"

#include "tests/services/kithost/KitHostTestBundle.h"

#include "platform/core/Log.h"
#include "platform/foundation/FileManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <link.h>

namespace {

class HBRSettingsTest : public ::testing::Test {
protected:
    HBRSettings settingsWith(const std::string& document)
    {
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so only
        // compiles in a void function.
        EXPECT_TRUE(platform::FileManager::defaultManager()->writeFileAtomically(path_, document).ok());
        return HBRSettings(path_);
    }

    // The slash and the blank are deliberate: in the expected URL below, no.ze/weather becomes
    // no.ze_weather and "7 b" becomes 7%20b. The signed flag accounts for source=3.
    KitHostTestBundle bundle_{platform::Dictionary{{"CFBundleIdentifier", "no.ze/weather"}, {"CFBundleVersion", "7 b"},
        {"MaydaySignedForDistribution", true}}};
    // Must stay declared after bundle_: members are initialised in declaration order, and this
    // initialiser calls bundle_.
    std::string path_ = bundle_.containerPath() + "/settings.json";
};

TEST_F(HBRSettingsTest, AnswersFromTheAppSection)
{
    // An app section that is null, absent or an array answers like an empty one: no status and
    // both flags false. The two flags are independent, as the second row shows: a null status
    // still lets update_required through. Only the status "new" asks for onboarding here;
    // "activated" does not.
    struct Case {
        std::string document;
        std::optional<std::string> status;
        bool needsOnboarding;
        bool updateRequired;
    } cases[] = {
        {R"({"app":null})", std::nullopt, false, false},
        {R"({"app":{"status":null,"update_required":true}})", std::nullopt, false, true},
        {R"({"app":{"status":"new","update_required":true}})", "new", true, true},
        {R"({"app":{"status":"activated"}})", "activated", false, false},
        {R"({"features":{}})", std::nullopt, false, false},
        {R"({"app":[1,2]})", std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        // A fresh object for each row, since an HBRSettings keeps the document it has parsed and
        // would answer later rows from the first one.
        HBRSettings settings = settingsWith(c.document);
        EXPECT_EQ(settings.appStatus(), c.status) << c.document;
        EXPECT_EQ(settings.appNeedsOnboarding(), c.needsOnboarding) << c.document;
        EXPECT_EQ(settings.appUpdateRequired(), c.updateRequired) << c.document;
    }
}

// Cut, zeroed or overwritten: set aside once, with a line saying the cached settings were lost.
TEST_F(HBRSettingsTest, ADocumentThatIsNoObjectIsSetAsideWithALine)
{
    // Two of the four are valid JSON of the wrong kind, an array and a string; the others do not
    // parse. The count-and-character constructor is needed for the zeroed file, as a literal of
    // zero bytes would end at the first one.
    for (const std::string& document : {std::string("[1,2,3]"), std::string("{\"app\":"), std::string("\"text\""),
             std::string(16, '\0')}) {
        // Prints the text in escaped form, so that the round with sixteen zero bytes can be told
        // apart in a failure message.
        SCOPED_TRACE(testing::PrintToString(document));
        HBRSettings settings = settingsWith(document);
        // Capture begins after the file is written, so the single line counted below can only come
        // from reading the settings.
        platform::ScopedLogCapture log;
        EXPECT_EQ(settings.settingsDictionary(), std::nullopt);
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.contains(path_ + " is damaged"));
        EXPECT_TRUE(log.contains("the cached settings were lost"));
        // The damaged file is moved, not copied. From the second round on, a .damaged file already
        // exists, so setting aside has to work with the target name taken.
        EXPECT_FALSE(platform::FileManager::defaultManager()->fileExistsAtPath(path_));
        EXPECT_TRUE(platform::FileManager::defaultManager()->fileExistsAtPath(path_ + ".damaged"));
    }
    // A missing file gives nothing, every time, without a word.
    HBRSettings missing(path_);
    // Nothing is at path_ now because the last round of the loop moved its file away.
    platform::ScopedLogCapture log;
    EXPECT_EQ(missing.settingsDictionary(), std::nullopt);
    EXPECT_EQ(missing.settingsDictionary(), std::nullopt);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(HBRSettingsTest, KeepsTheParsedDocumentUntilCleared)
{
    HBRSettings settings = settingsWith(R"({"app":{"status":"new"}})");
    EXPECT_TRUE(settings.appNeedsOnboarding());
    // Replaces the file behind the object's back. The next check still sees "new" because the
    // parsed document is kept; only after clearSettingsDictionary is the file read again and
    // "activated" seen.
    ASSERT_TRUE(platform::FileManager::defaultManager()->writeFileAtomically(path_, std::string_view(R"({"app":{"status":"activated"}})")).ok());
    EXPECT_TRUE(settings.appNeedsOnboarding());
    settings.clearSettingsDictionary();
    EXPECT_FALSE(settings.appNeedsOnboarding());
}

TEST_F(HBRSettingsTest, SettingsURL)
{
    HBRSettings settings(path_);
    // No document is written in this test: the URL comes from the arguments and the bundle. An
    // absent instance or icon hash drops its whole parameter instead of leaving an empty one.
    EXPECT_EQ(settings.settingsURLForEndpoint("https://s.example", std::string(40, 'c'), std::nullopt),
        "https://s.example/spi/v2/platforms/ios/apps/no.ze_weather/settings?build_version=7%20b&instance="
            + std::string(40, 'c') + "&source=3");
    EXPECT_EQ(settings.settingsURLForEndpoint("https://s.example", std::nullopt, "abc"),
        "https://s.example/spi/v2/platforms/ios/apps/no.ze_weather/settings?build_version=7%20b&icon_hash=abc&source=3");
}

HBRExecutableSlice executableSlice(std::string architecture, std::uint8_t fill)
{
    HBRExecutableSlice s;
    s.architecture = std::move(architecture);
    // The uuid is optional, so it needs a value before fill can be called through it. A fill of
    // 0x11 gives sixteen equal bytes, which read as thirty-two '1' characters in hex.
    s.uuid = std::array<std::uint8_t, 16>{};
    s.uuid->fill(fill);
    return s;
}

TEST_F(HBRSettingsTest, InstanceIdentifierIsTheHashOfTheSliceIdentifiersInNameOrder)
{
    const std::string a(32, '1'), b = "22222222222222222222222222222222";
    auto thin = HBRApplicationIdentiferModel::initWithInstallID("install", {executableSlice("arm64", 0x11)});
    EXPECT_EQ(thin->architectureUUIDMap(), (std::map<std::string, std::string>{{"arm64", a}}));
    EXPECT_EQ(thin->instanceIdentifier(), HBRSHA1HexString(a.data(), 32));

    // The hash covers the hex text of the identifiers, 32 characters per slice, joined in order of
    // architecture name. "arm64" sorts before "armv7" because '6' is less than 'v', so both input
    // orders hash the same 64 characters.
    auto forward = HBRApplicationIdentiferModel::initWithInstallID("install", {executableSlice("arm64", 0x11), executableSlice("armv7", 0x22)});
    auto backward = HBRApplicationIdentiferModel::initWithInstallID("install", {executableSlice("armv7", 0x22), executableSlice("arm64", 0x11)});
    const std::string joined = a + b;
    EXPECT_EQ(forward->instanceIdentifier(), HBRSHA1HexString(joined.data(), 64));
    EXPECT_EQ(backward->instanceIdentifier(), forward->instanceIdentifier());

    // A slice without a uuid is left out of the map. The instance identifier is then still a
    // 40-digit hash, the SHA-1 of zero bytes of input.
    HBRExecutableSlice none;
    none.architecture = "x86_64";
    auto empty = HBRApplicationIdentiferModel::initWithInstallID("install", {none});
    EXPECT_TRUE(empty->architectureUUIDMap().empty());
    EXPECT_EQ(empty->instanceIdentifier(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(empty->minimumSDKString(), "0.0.0");
    EXPECT_EQ(empty->bundleIdentifier(), "no.ze_weather");
    EXPECT_EQ(empty->installID(), "install");
}

// The build identifier the loader sees for the running program.
int findBuildIdentifier(dl_phdr_info* info, size_t, void* out)
{
    // Returning 0 makes dl_iterate_phdr go on to the next loaded object; a non-zero result stops
    // it and becomes its own return value, which is why the test expects 1.
    if (info->dlpi_name && info->dlpi_name[0] != '\0')
        return 0; // the main program has an empty name
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_NOTE)
            continue;
        // p_vaddr is relative to where the program was loaded, so the load offset in dlpi_addr has
        // to be added to get a readable address.
        const auto* note = reinterpret_cast<const std::uint8_t*>(info->dlpi_addr + header.p_vaddr);
        std::size_t offset = 0;
        while (offset + sizeof(ElfW(Nhdr)) <= header.p_memsz) {
            const auto* nhdr = reinterpret_cast<const ElfW(Nhdr)*>(note + offset);
            std::size_t name = offset + sizeof(ElfW(Nhdr));
            // Name and descriptor are each padded to a multiple of four, while the stored sizes
            // leave the padding out: a size of 5 takes up 8 bytes, a size of 4 stays 4. Without
            // the rounding, the next header would be read from the wrong place.
            std::size_t desc = name + ((nhdr->n_namesz + 3) & ~3U);
            // Compares four bytes so that the terminating zero of "GNU" counts too.
            if (nhdr->n_type == NT_GNU_BUILD_ID && std::memcmp(note + name, "GNU", 4) == 0) {
                static_cast<platform::Data*>(out)->assign(note + desc, note + desc + nhdr->n_descsz);
                return 1;
            }
            offset = desc + ((nhdr->n_descsz + 3) & ~3U);
        }
    }
    return 0;
}

TEST(HBRExecutableImageTest, TheRunningProgramsIdentifierIsItsBuildIdentifier)
{
    platform::Data loaded;
    ASSERT_EQ(dl_iterate_phdr(findBuildIdentifier, &loaded), 1);
    // The comparison further down takes 16 bytes from loaded without an end iterator, so a shorter
    // identifier must stop the test here. A longer one, such as 20 bytes, is compared by its first
    // 16 only.
    ASSERT_GE(loaded.size(), 16U);
    auto slices = HBRExecutableSlicesAtPath("/proc/self/exe");
    ASSERT_TRUE(slices.has_value());
    ASSERT_EQ(slices->size(), 1U);
    EXPECT_EQ((*slices)[0].architecture, "x86_64");
    ASSERT_TRUE((*slices)[0].uuid.has_value());
    EXPECT_TRUE(std::equal((*slices)[0].uuid->begin(), (*slices)[0].uuid->end(), loaded.begin()));

    EXPECT_FALSE(HBRExecutableSlicesAtPath("/nonexistent").has_value());
    // A directory gives no slices, just like a path that does not exist.
    EXPECT_FALSE(HBRExecutableSlicesAtPath("/proc/self").has_value());
}

TEST(HBRApplicationFactsTest, HexAndHashHelpers)
{
    // Three bytes need six digits and a terminator. Filling the buffer with 'x' first means the
    // string comparison only succeeds if the function writes that terminator itself.
    char out[7];
    std::memset(out, 'x', sizeof out);
    HBRHexEncodeBytes("abc", 3, out);
    EXPECT_STREQ(out, "616263");
    HBRHexEncodeBytes("abc", 3, nullptr); // nothing to write into: nothing happens
    EXPECT_EQ(HBRHexStringFromData({0x00, 0xff, 0x10}), "00ff10");
    EXPECT_EQ(HBRSHA1HexString("abc", 3), "a9993e364706816aba3e25717850c26c9cd0d89d");
    std::uint8_t uuid[16];
    // Multiplying by 17 repeats the hex digit: 1 gives 0x11 and 15 gives 0xff, so a swapped or
    // dropped digit shows in the result.
    for (int i = 0; i < 16; ++i)
        uuid[i] = static_cast<std::uint8_t>(i * 17);
    EXPECT_EQ(HBRUUIDBytesToHexString(uuid), "00112233445566778899aabbccddeeff");
    std::string generated = HBRGenerateUUIDString();
    EXPECT_EQ(generated.size(), 36U);
    EXPECT_EQ(generated.find_first_not_of("0123456789ABCDEF-"), std::string::npos);
}

TEST(HBRApplicationFactsTest, FactsFromTheInformationDictionary)
{
    {
        // Each block has its own bundle, gone before the next is set up, because the functions
        // under test take no arguments and read the bundle in place.
        KitHostTestBundle bundle(platform::Dictionary{{"CFBundleIdentifier", "a/b.c"}, {"CFBundleVersion", "9"},
            {"MaydaySignedForDistribution", true}, {"MaydayCollectDeviceIdentifiers", true},
            {"Harbor", platform::Dictionary{{"ReportIdentifiers", false}}}});
        EXPECT_EQ(HBREscapedBundleIdentifier(), "a_b.c");
        EXPECT_EQ(HBRInstallationSource(), 3);
        EXPECT_FALSE(HBRShouldReportDeviceIdentifiers()); // the "Harbor" key wins
        // With neither a display name nor a bundle name, the version stands in. The blocks below
        // show the rest of the order: CFBundleName comes before the version, and
        // CFBundleDisplayName before both.
        EXPECT_EQ(HBRApplicationDisplayName(), "9");
    }
    {
        KitHostTestBundle bundle(platform::Dictionary{{"CFBundleName", "Weather"}, {"MaydayCollectDeviceIdentifiers", false}});
        // Without the signed flag the source is 1 instead of 3.
        EXPECT_EQ(HBRInstallationSource(), 1);
        EXPECT_FALSE(HBRShouldReportDeviceIdentifiers());
        EXPECT_EQ(HBRApplicationDisplayName(), "Weather");
    }
    {
        KitHostTestBundle bundle(platform::Dictionary{{"CFBundleDisplayName", "Vær"}, {"CFBundleName", "Weather"}});
        // Neither key about device identifiers is present here, so reporting is on by default.
        EXPECT_TRUE(HBRShouldReportDeviceIdentifiers());
        EXPECT_EQ(HBRApplicationDisplayName(), "Vær");
    }
}

} // namespace
