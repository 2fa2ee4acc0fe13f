/*
 * Tests the lookup that turns a class name into the name under which it is registered, trying the
 * name with SVC_ in front before the name as given. Most cases use a registry of their own; one
 * goes through the shared registry and has to tidy up after itself.
 */
#include "services/toolbox/runtime/SVCClassLookup.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

struct Engine {
    std::string kind;
};


} // namespace

TEST(SVCClassLookupTest, PrefixedNameWinsThenPlainName)
{
    struct Case {
        std::set<std::string> registered;
        const char* name;
        // Empty when neither form is registered. A name that already starts with SVC_ gets no
        // special treatment: SVC_X finds SVC_SVC_X if that exists and falls back to SVC_X.
        std::optional<std::string> expected;
    } cases[] = {
        {{"SVC_TMSManager"}, "TMSManager", "SVC_TMSManager"},
        {{"SVC_TMSManager", "TMSManager"}, "TMSManager", "SVC_TMSManager"},
        {{"TMSManager"}, "TMSManager", "TMSManager"},
        {{"Other"}, "TMSManager", std::nullopt},
        {{}, "", std::nullopt},
        {{"SVC_SVC_X", "SVC_X"}, "SVC_X", "SVC_SVC_X"},
        {{"SVC_X"}, "SVC_X", "SVC_X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new registry for each case keeps names registered for one from being found in the
        // next.
        platform::ClassRegistry registry;
        for (const std::string& name : c.registered)
            registry.registerClass<Engine>(name, [name] { return std::make_shared<Engine>(Engine{name}); });
        EXPECT_EQ(SVCClassFromString(c.name, registry), c.expected);
        EXPECT_EQ(SVCLookUpClass(c.name, registry), c.expected);
        EXPECT_EQ(SVCGetClass(c.name, registry), c.expected);
    }
}

TEST(SVCClassLookupTest, TheFoundNameMakesInstancesThroughTheRegistry)
{
    platform::ClassRegistry::shared().registerClass<Engine>("SVC_TBXLookupTestEngine",
        [] { return std::make_shared<Engine>(Engine{"prefixed"}); });
    std::optional<std::string> name = SVCClassFromString("TBXLookupTestEngine");
    ASSERT_TRUE(name);
    EXPECT_EQ(platform::ClassRegistry::shared().create<Engine>(*name)->kind, "prefixed");
    // The shared registry outlives this test, so the name is taken out again; the same lookup then
    // finds nothing.
    platform::ClassRegistry::shared().unregisterClass("SVC_TBXLookupTestEngine");
    EXPECT_FALSE(SVCClassFromString("TBXLookupTestEngine"));
    EXPECT_FALSE(SVCLookUpClass(nullptr));
}

TEST(SVCClassLookupTest, TriesTheDoubledPrefixFirstForAPrefixedName)
{
    std::vector<std::string> asked;
    SVCLookUpPreferringPrefix("SVC_PBMessageSignatureProtocol", [&](std::string_view n) {
        asked.emplace_back(n);
        // Refusing each candidate makes the lookup go through its whole list, so the order of all
        // attempts is recorded.
        return false;
    });
    EXPECT_EQ(asked, (std::vector<std::string>{"SVC_SVC_PBMessageSignatureProtocol", "SVC_PBMessageSignatureProtocol"}));
}
