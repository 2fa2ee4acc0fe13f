/*
 * Checks how the server class builds an address from a static host, a place path and an end point,
 * and what it refuses. A refused path or end point gives no address at all, and a refused host
 * leaves the current one in force. As the host is shared, the fixture sets it before each test.
 */
#include "app/ZEForecastServer.h"

#include <gtest/gtest.h>

namespace {

class ZEForecastServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZEForecastServer::setHost("weather.test")); }
};

TEST_F(ZEForecastServerTest, ComposesSchemeHostPathAndEndPoint)
{
    EXPECT_EQ(ZEForecastServer::urlWithPlacePath("/place/Norway/Oslo/Oslo/Oslo/", "varsel.xml"),
        "https://weather.test/place/Norway/Oslo/Oslo/Oslo/varsel.xml");
    // A path that is already percent-encoded is passed on as it is; encoding it again would turn
    // %C3 into %25C3.
    EXPECT_EQ(ZEForecastServer::urlWithPlacePath("/sted/Norge/%C3%98stfold/", "varsel_nu.xml"),
        "https://weather.test/sted/Norge/%C3%98stfold/varsel_nu.xml");
}

TEST_F(ZEForecastServerTest, PathsThatCouldLeaveThePlaceAreRefused)
{
    const char* refused[] = {
        "",                          // would join the end point to the host
        "place/Norway/",             // no leading slash
        ".other.example/x/",         // would extend the host name
        "@other.example/",           // would turn the host into a user name
        "//other.example/x/",        // empty segment
        "/place/../../admin/",       // climbs the tree
        "/place/./Oslo/",
        "/place/Oslo?x=1/",          // starts a query
        "/place/Oslo#frag/",
        "/place/Os lo/",             // white space
        "/place\\Oslo/",
        "/place/Oslo\n/",
        "/",
    };
    for (const char* path : refused) {
        // Both calls are checked, so that the validity test and the composing function cannot
        // drift apart.
        EXPECT_FALSE(ZEForecastServer::isValidPlacePath(path)) << path;
        EXPECT_EQ(ZEForecastServer::urlWithPlacePath(path, "varsel.xml"), std::nullopt) << path;
    }
}

TEST_F(ZEForecastServerTest, EndPointMustBeAPlainFileName)
{
    // The place path is valid here, so the slash in the end point is what causes the refusal.
    EXPECT_EQ(ZEForecastServer::urlWithPlacePath("/place/Oslo/", "../x.xml"), std::nullopt);
    EXPECT_EQ(ZEForecastServer::urlWithPlacePath("/place/Oslo/", "a/b.xml"), std::nullopt);
}

TEST_F(ZEForecastServerTest, HostIsConfigurable)
{
    EXPECT_TRUE(ZEForecastServer::setHost("127.0.0.1:8443"));
    EXPECT_EQ(ZEForecastServer::baseURL(), "https://127.0.0.1:8443");
    // Ports 1 and 65535 are the ends of the accepted range; 0 and 65536 are refused below.
    for (const char* host : {"weather.test:1", "localhost:65535"})
        EXPECT_TRUE(ZEForecastServer::setHost(host)) << host;
    // The loop above left another host in place, so a known one is set again for the final check.
    ASSERT_TRUE(ZEForecastServer::setHost("127.0.0.1:8443"));
    const char* refused[] = {"", "evil.example/path", "user@host", "host:", "host:abc", ".host", "host name",
        "host:0", "host:00000", "host:65536", "host:99999", "host:123456"};
    for (const char* host : refused)
        EXPECT_FALSE(ZEForecastServer::setHost(host)) << host;
    // After twelve refused hosts the last accepted one is still in use.
    EXPECT_EQ(ZEForecastServer::host(), "127.0.0.1:8443");
}

} // namespace
