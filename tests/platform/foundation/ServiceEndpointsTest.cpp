/*
 * Checks how the address for a service key is chosen: an acceptable entry in the main bundle's
 * information dictionary wins over an override, and an override wins over the default the caller
 * passes. A server, once set, then replaces the scheme, host and port of an override or a default
 * and leaves the rest. These choices are kept for the whole process, so the fixture resets the
 * shared instances when each test ends.
 */
#include "platform/foundation/ServiceEndpoints.h"

#include "platform/core/Log.h"
#include "platform/core/SharedInstances.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using testing::ScopedEnvironmentVariable;
using testing::TemporaryContainer;

// Path, query and fragment are all present, so the server test can show that each one survives
// when scheme, host and port are replaced.
constexpr const char* kLogDefault = "https://log.example.test/v1/log?format=pb&key=abc#top";
constexpr const char* kTokenDefault = "https://tokens.example.test:8443/register";

class ServiceEndpointsTest : public ::testing::Test {
protected:
    // Some tests end with an override or a server still set, and this keeps them from the next
    // test. A destructor body runs before the members are destroyed, so the reset happens while
    // the bundle folder still exists.
    ~ServiceEndpointsTest() override { SharedInstances::resetAll(); }

    // Makes the main bundle a folder whose Info.plist holds `info`, for the life of the test.
    void useInfoDictionary(Dictionary info)
    {
        // A failed assertion returns from this helper only: the test is marked as failed but goes
        // on, without the variable set.
        ASSERT_TRUE(PropertyListSerialization::writePropertyList(Value(std::move(info)), bundle_.path() + "/Info.plist",
            PropertyListFormat::XML).ok());
        resources_.emplace("ZE_RESOURCES", bundle_.path());
        // Comes after the variable is set, so that a main bundle made earlier is dropped and the
        // next lookup finds the new folder. Shared state that a test needs has to be set up after
        // this call.
        SharedInstances::resetAll();
    }

    TemporaryContainer bundle_;
    // Empty until useInfoDictionary() is called. Declared after bundle_, so it is destroyed before
    // the folder its value names.
    std::optional<ScopedEnvironmentVariable> resources_;
};

TEST_F(ServiceEndpointsTest, TheDefaultIsUsedUntilSomethingOverridesIt)
{
    EXPECT_EQ(ServiceEndpoints::address("core.log", kLogDefault), kLogDefault);
    EXPECT_EQ(ServiceEndpoints::url("core.log", kLogDefault)->host(), "log.example.test");
}

TEST_F(ServiceEndpointsTest, AnOverrideReplacesOnlyItsOwnKeyUntilRemoved)
{
    ASSERT_TRUE(ServiceEndpoints::setOverride("core.log", "https://other.example.test/log"));
    EXPECT_EQ(ServiceEndpoints::address("core.log", kLogDefault), "https://other.example.test/log");
    EXPECT_EQ(ServiceEndpoints::address("instanceid.token", kTokenDefault), kTokenDefault);

    ServiceEndpoints::removeOverride("core.log");
    EXPECT_EQ(ServiceEndpoints::address("core.log", kLogDefault), kLogDefault);
}

TEST_F(ServiceEndpointsTest, TheInformationDictionaryWinsOverAnOverrideAndRefusesPlainHTTP)
{
    // One entry for each outcome: an https address that is used, a plain http address that is
    // refused, and a number where an address belongs.
    useInfoDictionary({{"ZEServiceEndpoints", Dictionary{
                                                  {"core.log", "https://info.example.test/log"},
                                                  {"instanceid.token", "http://tokens.example.test/register"},
                                                  {"audience.hit", 7},
                                              }}});
    ASSERT_TRUE(ServiceEndpoints::setOverride("core.log", "https://options.example.test/log"));
    // Opened after the override is set and still expected to catch both refusals, so the
    // dictionary has to be checked by the lookups below.
    ScopedLogCapture log;

    EXPECT_EQ(ServiceEndpoints::address("core.log", kLogDefault), "https://info.example.test/log");
    // Refused entries fall through to the next source, each with one line naming its key.
    EXPECT_EQ(ServiceEndpoints::address("instanceid.token", kTokenDefault), kTokenDefault);
    EXPECT_EQ(ServiceEndpoints::address("audience.hit", "https://a.example.test/h"), "https://a.example.test/h");
    EXPECT_TRUE(log.contains("\"instanceid.token\""));
    EXPECT_TRUE(log.contains("\"audience.hit\""));
    EXPECT_EQ(log.lines().size(), 2U) << "the dictionary is checked once, not on every lookup";
}

TEST_F(ServiceEndpointsTest, RefusesOverridesThatAreNotHTTPSAndKeepsThePreviousOne)
{
    ASSERT_TRUE(ServiceEndpoints::setOverride("core.log", "https://kept.example.test/log"));
    struct Case {
        const char* address;
        const char* why;
    };
    const Case refused[] = {
        {"http://log.example.test/log", "plain http"},
        {"ftp://log.example.test/log", "another scheme"},
        {"https:///log", "no host"},
        {"/log", "relative"},
        {"not a url", "no URL at all"},
        {"http://127.0.0.1:8080/log", "loopback http without the test allowance"},
    };
    for (const Case& c : refused) {
        // A fresh capture for each case, so a line from an earlier refusal cannot satisfy the
        // check for the key.
        ScopedLogCapture log;
        EXPECT_FALSE(ServiceEndpoints::setOverride("core.log", c.address)) << c.why;
        EXPECT_TRUE(log.contains("\"core.log\"")) << c.why;
        // For the relative case this means that "/log" may not occur anywhere in the captured
        // lines.
        EXPECT_FALSE(log.contains(c.address)) << "addresses stay out of log lines: " << c.why;
        EXPECT_EQ(ServiceEndpoints::address("core.log", kLogDefault), "https://kept.example.test/log") << c.why;
    }
}

TEST_F(ServiceEndpointsTest, PlainHTTPIsAllowedOnlyToLoopbackHostsAndOnlyWhenATestAsks)
{
    ServiceEndpoints::allowHTTPForLoopback(true);
    EXPECT_TRUE(ServiceEndpoints::isAcceptableAddress("http://127.0.0.1:8080/log"));
    EXPECT_TRUE(ServiceEndpoints::isAcceptableAddress("http://localhost/log"));
    EXPECT_TRUE(ServiceEndpoints::isAcceptableAddress("http://[::1]:9/log"));
    EXPECT_FALSE(ServiceEndpoints::isAcceptableAddress("http://log.example.test/log"));
    EXPECT_FALSE(ServiceEndpoints::isAcceptableAddress("http://127.0.0.2/log"));
    ServiceEndpoints::allowHTTPForLoopback(false);
    EXPECT_FALSE(ServiceEndpoints::isAcceptableAddress("http://127.0.0.1:8080/log"));
}

TEST_F(ServiceEndpointsTest, AServerReplacesSchemeHostAndPortAndKeepsPathQueryAndFragment)
{
    // Differs from the default in port and path and names a user. The expected "/v2/register?x=1"
    // shows that the server is applied to the override, not to the default, and that the user goes
    // together with the host.
    ASSERT_TRUE(ServiceEndpoints::setOverride("instanceid.token", "https://user@tokens.example.test:9443/v2/register?x=1"));
    // The lone trailing slash is accepted and dropped, as server() shows.
    ASSERT_TRUE(ServiceEndpoints::setServer("https://127.0.0.1:8443/"));
    EXPECT_EQ(ServiceEndpoints::server(), "https://127.0.0.1:8443");

    struct Case {
        const char* key;
        const char* defaultAddress;
        const char* expected;
    };
    const Case cases[] = {
        {"core.log", kLogDefault, "https://127.0.0.1:8443/v1/log?format=pb&key=abc#top"},
        {"instanceid.token", kTokenDefault, "https://127.0.0.1:8443/v2/register?x=1"},
        {"audience.hit", "https://a.example.test", "https://127.0.0.1:8443/"},
        {"audience.query", "https://a.example.test?s=1", "https://127.0.0.1:8443/?s=1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ServiceEndpoints::address(c.key, c.defaultAddress), c.expected) << c.key;

    ServiceEndpoints::clearServer();
    EXPECT_EQ(ServiceEndpoints::address("core.log", kLogDefault), kLogDefault);
    EXPECT_FALSE(ServiceEndpoints::server());
}

TEST_F(ServiceEndpointsTest, RefusesAServerThatIsNotABareHTTPSBase)
{
    ASSERT_TRUE(ServiceEndpoints::setServer("https://127.0.0.1:8443"));
    ScopedLogCapture log;
    // Each value breaks the rule in its own way: plain http, a path, a query, a user, no scheme,
    // nothing at all. The server set above has to outlast every refusal.
    for (const char* refused : {"http://127.0.0.1:8443", "https://127.0.0.1:8443/base", "https://127.0.0.1:8443/?q=1",
             "https://me@127.0.0.1:8443", "127.0.0.1:8443", ""}) {
        EXPECT_FALSE(ServiceEndpoints::setServer(refused)) << refused;
        EXPECT_EQ(ServiceEndpoints::server(), "https://127.0.0.1:8443") << refused;
    }
}

} // namespace
} // namespace platform
