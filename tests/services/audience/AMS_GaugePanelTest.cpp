/*
 * Checks which URL the gauge opens to hand a hashed vendor identifier to a panel application, and
 * what it then leaves in the two hand-off files. Each test gives an AudienceTestHost an identifier
 * and a list of installed schemes, builds a gauge on it and causes an activation. The attempt has
 * to be waited for with waitForPanelAttempts before the host's opened list and the files are
 * compared. The files are the memory between attempts: a stored hash equal to the current one
 * keeps that application from being opened again.
 */
#include "services/audience/AMS_Gauge.h"

#include "tests/services/audience/AudienceTestHost.h"
#include "tests/support/TemporaryContainer.h"

#include "platform/core/NotificationCenter.h"
#include "platform/foundation/Container.h"
#include "platform/ui/application/Application.h"

#include <gtest/gtest.h>

#include "platform/core/Log.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace ams {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;
using testing::AudienceTestHost;

constexpr const char* kIFV = "6F1E0B54-4A3C-4F0B-9D55-2E8E5C3A1B2C";
constexpr const char* kNew = "example.gauge.ze.panel";
constexpr const char* kOld = "zepanelapp";

// Keeps the first 16 of the digest's 32 hex digits; the URLs and the hand-off files are expected
// to carry this same string.
std::string hashedIFV() { return AMS_Gauge::md5HexDigest(kIFV).substr(0, 16); }
// schemePart lands right after the "?" and must bring its own ending. With
// "scheme=zeweather&deviceInfo=" the query starts
// "scheme=zeweather&deviceInfo=v=iOS%201.9.1+app=ze", so the usual fields become the value of
// deviceInfo.
std::string newURL(const std::string& schemePart = "")
{
    return std::string(kNew) + "://panelapp?" + schemePart + "v=iOS%201.9.1+app=ze+ifv=" + hashedIFV() + "+ispanel=1";
}
// The older form has no "?" and carries neither version nor application. URLs are compared whole,
// so the "&" straight after "://" matters.
std::string oldURL() { return std::string(kOld) + "://&pifv=" + hashedIFV() + "&ispanel=1"; }
Value urlTypes(std::vector<std::string> schemes)
{
    Array list;
    for (std::string& scheme : schemes)
        list.emplace_back(std::move(scheme));
    // Same shape as CFBundleURLTypes in an Info.plist: an array of dictionaries, here a single one
    // holding all the schemes.
    return Array{Dictionary{{"CFBundleURLSchemes", std::move(list)}}};
}
std::string file(const char* name) { return platform::Container::libraryPath() + "/.gauge/" + name; }
std::optional<std::string> contents(const std::string& path)
{
    // A missing file gives nullopt and an empty one gives "", so a row can demand that no file was
    // written at all.
    if (!std::filesystem::exists(path))
        return std::nullopt;
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AMSPanelTest, HandsTheIdentifiersToTheInstalledPanelApplicationWhenTheyChanged)
{
    struct Case {
        const char* name;
        std::optional<std::string> ifv;
        Value urlTypes;
        std::vector<std::string> installed;
        // Put into the newer panel's file before the activation; nullopt leaves the file absent.
        std::optional<std::string> storedNew;
        bool failOpening;
        bool panelService;
        std::vector<std::string> opened;
        std::optional<std::string> newFile;
        std::optional<std::string> oldFile;
    };
    const std::string h = hashedIFV();
    // With both applications installed, one activation opens the newer alone. A panel scheme
    // declared by the host itself stops both hand-offs, whatever its letter case and its place in
    // the list.
    const Case cases[] = {
        {"current panel app installed", kIFV, {}, {kNew, kOld}, {}, false, true, {newURL()}, h, {}},
        {"only the older one installed", kIFV, {}, {kOld}, {}, false, true, {oldURL()}, {}, h},
        {"host declares its own scheme", kIFV, urlTypes({"zeweather"}), {kNew}, {}, false, true, {newURL("scheme=zeweather&deviceInfo=")}, h, {}},
        {"no identifier for vendor", {}, {}, {kNew, kOld}, {}, false, true, {}, {}, {}},
        {"empty identifier for vendor", "", {}, {kNew, kOld}, {}, false, true, {}, {}, {}},
        {"host declares the current panel scheme", kIFV, urlTypes({"zeweather", "EXAMPLE.Gauge.ZE.panel"}), {kNew, kOld}, {}, false, true, {}, {}, {}},
        {"host declares the older panel scheme", kIFV, urlTypes({"ZEPANELAPP"}), {kNew, kOld}, {}, false, true, {}, {}, {}},
        {"identifier already handed over", kIFV, {}, {kNew}, h, false, true, {}, h, {}},
        {"identifier changed since", kIFV, {}, {kNew}, std::string("0000000000000000"), false, true, {newURL()}, h, {}},
        {"opening fails", kIFV, {}, {kNew}, {}, true, true, {}, {}, {}},
        {"nothing installed", kIFV, {}, {}, {}, false, true, {}, {}, {}},
        {"panel service off", kIFV, {}, {kNew, kOld}, {}, false, false, {}, {}, {}},
    };
    for (const Case& c : cases) {
        // A fresh container for each row keeps one row's hand-off files from deciding the next
        // row's outcome.
        platform::testing::TemporaryContainer container;
        auto host = std::make_shared<AudienceTestHost>();
        host->ifv = c.ifv;
        host->urlTypes = c.urlTypes;
        host->installed = c.installed;
        host->failOpening = c.failOpening;
        const Dictionary setting{{AMS_GaugeServicePanelKey, c.panelService}};
        auto gauge = AMS_Gauge::initWithSiteAndApplication("mivo", "ze", &setting, host);
        // Has to be in place before the notification is posted, because the attempt compares the
        // stored hash with the current one.
        if (c.storedNew) {
            ASSERT_TRUE(AMS_Gauge::writeIFV(*c.storedNew, file(AMS_Gauge::kNewPanelFile)));
        }

        // Goes through the notification centre, so the gauge's own subscription is covered too;
        // the other tests call urlSchemeTrigger directly.
        platform::NotificationCenter::defaultCenter().post(platform::kApplicationDidBecomeActiveNotification);
        gauge->waitForPanelAttempts();

        EXPECT_EQ(host->locked([&] { return host->opened; }), c.opened) << c.name;
        EXPECT_EQ(contents(file(AMS_Gauge::kNewPanelFile)), c.newFile) << c.name;
        EXPECT_EQ(contents(file(AMS_Gauge::kOldPanelFile)), c.oldFile) << c.name;
    }
}

// Holds one gauge across several activations, with both applications installed. Members are built
// in declaration order, so the container and the filled host must stay above the gauge that uses
// them.
class AMSPanelSequenceTest : public ::testing::Test {
protected:
    // One complete activation: returning only after the attempt has ended lets callers check
    // results at once and keeps successive activations from overlapping.
    void activate()
    {
        gauge->urlSchemeTrigger();
        gauge->waitForPanelAttempts();
    }
    std::vector<std::string> opened() { return host->locked([&] { return host->opened; }); }

    platform::testing::TemporaryContainer container;
    // The lambda runs at once, so the identifier and schemes are set before the gauge's
    // initializer receives the host.
    std::shared_ptr<AudienceTestHost> host = [] {
        auto made = std::make_shared<AudienceTestHost>();
        made->ifv = kIFV;
        made->installed = {kNew, kOld};
        return made;
    }();
    std::shared_ptr<AMS_Gauge> gauge = AMS_Gauge::initWithSiteAndApplication("mivo", "ze", nullptr, host);
};

TEST_F(AMSPanelSequenceTest, TheOlderPanelApplicationIsTriedOnTheNextActivationAndEachOnlyOnce)
{
    activate();
    EXPECT_EQ(opened(), (std::vector<std::string>{newURL()}));
    // The newer file now holds the current hash, so this attempt moves on to the older
    // application.
    activate();
    EXPECT_EQ(opened(), (std::vector<std::string>{newURL(), oldURL()}));
    activate();
    EXPECT_EQ(opened().size(), 2U);
    // Each file holds what was handed to its own application.
    EXPECT_EQ(contents(file(AMS_Gauge::kNewPanelFile)), hashedIFV());
    EXPECT_EQ(contents(file(AMS_Gauge::kOldPanelFile)), hashedIFV());
}

TEST_F(AMSPanelSequenceTest, AFailedOpenIsRetriedAtTheNextActivation)
{
    host->set([](AudienceTestHost& h) { h.failOpening = true; });
    activate();
    EXPECT_TRUE(opened().empty());
    // The file is written only for a successful open. Without it nothing marks the hand-off as
    // done, and the next activation starts with the newer application again.
    EXPECT_FALSE(contents(file(AMS_Gauge::kNewPanelFile)));
    host->set([](AudienceTestHost& h) { h.failOpening = false; });
    activate();
    EXPECT_EQ(opened(), (std::vector<std::string>{newURL()}));
}

TEST_F(AMSPanelSequenceTest, ANewProcessHandsAnUnchangedIdentifierOverOnlyOnce)
{
    activate();
    activate();
    ASSERT_EQ(opened().size(), 2U);
    // A second host and gauge on the same container play the new process; the hand-off files are
    // what carries over from the first.
    auto next = std::make_shared<AudienceTestHost>();
    next->ifv = kIFV;
    next->installed = {kNew, kOld};
    auto again = AMS_Gauge::initWithSiteAndApplication("mivo", "ze", nullptr, next);
    again->urlSchemeTrigger();
    again->waitForPanelAttempts();
    // The older application gets its turn on a second activation, so a single trigger would not
    // show a repeated hand-off to it.
    again->urlSchemeTrigger();
    again->waitForPanelAttempts();
    EXPECT_TRUE(next->locked([&] { return next->opened; }).empty());
}

// What stands at a hand-off file and is no file of the kit's is set aside once, with one line naming
// it: the panel application is opened once, as for a first hand-off, and not again by the next
// process (before, the file was refused and the application opened at every launch).
TEST(AMSPanelTest, WhatIsNoHandOffFileIsSetAsideOnceAndThePanelApplicationOpenedOnce)
{
    const struct {
        const char* name;
        // Puts the foreign object at path; outside is used by the link case alone, as the link's
        // target.
        std::function<void(const std::string& path, const std::string& outside)> plant;
    } kinds[] = {
        {"a folder", [](const std::string& path, const std::string&) { std::filesystem::create_directories(path + "/inside"); }},
        {"a link to a file outside", [](const std::string& path, const std::string& outside) {
             std::ofstream(outside) << "outside";
             std::filesystem::create_symlink(outside, path);
         }},
        {"a named pipe", [](const std::string& path, const std::string&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        platform::testing::TemporaryContainer container;
        const std::string path = file(AMS_Gauge::kNewPanelFile);
        const std::string outside = container.path() + "/outside";
        // No gauge has run in this container yet, and neither mkfifo nor create_symlink creates
        // missing parent folders.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        kind.plant(path, outside);
        // Collected over both launches, so the check for exactly one line also proves that the
        // second launch logs nothing about the path.
        std::vector<std::string> lines;
        for (int launch = 0; launch < 2; ++launch) {
            platform::ScopedLogCapture log;
            auto host = std::make_shared<AudienceTestHost>();
            host->ifv = kIFV;
            host->installed = {kNew};
            auto gauge = AMS_Gauge::initWithSiteAndApplication("mivo", "ze", nullptr, host);
            gauge->urlSchemeTrigger();
            gauge->waitForPanelAttempts();
            EXPECT_EQ(host->locked([&] { return host->opened; }), launch == 0 ? std::vector<std::string>{newURL()} : std::vector<std::string>{})
                << "launch " << launch;
            for (const std::string& line : log.lines())
                if (line.find(path) != std::string::npos)
                    lines.push_back(line);
        }
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_NE(lines[0].find(path + " is damaged ("), std::string::npos) << lines[0];
        EXPECT_EQ(contents(path), hashedIFV());
        // symlink_status looks at the entry itself, so a link that was set aside counts without
        // its target being consulted.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path + ".damaged")));
        // Exists in the link case alone. Its text must be unchanged: writing the hash through the
        // link would have replaced it.
        if (std::filesystem::exists(outside)) {
            EXPECT_EQ(contents(outside), "outside");
        }
    }
}

} // namespace
} // namespace ams
