/*
 * Checks the order in which SVCLookUpPreferringPrefix puts names to a lookup callback: first the
 * name with "SVC_" put in front, then the name as given. A small registry backs the callback and
 * logs each question, so one test can judge the result and the other the sequence of questions.
 */
#include "services/toolbox/SVCClassLookup.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Stands for the class registry: a name maps to the name it was registered under.
struct Registry {
    std::set<std::string, std::less<>> names;
    mutable std::vector<std::string> asked;

    // The result points into the set, so it is valid only while this registry lives and keeps the
    // entry. The name is logged before the search, so misses are logged too.
    const std::string* find(std::string_view name) const
    {
        asked.emplace_back(name);
        auto it = names.find(name);
        return it == names.end() ? nullptr : &*it;
    }
};

} // namespace

TEST(SVCClassLookupTest, PrefixedNameWinsThenPlainName)
{
    // The last case has both candidates registered: "SVC_X" still gets the prefix and finds
    // "SVC_SVC_X", not itself.
    struct Case {
        std::set<std::string, std::less<>> registered;
        const char* name;
        const char* expected; // nullptr: nothing found
    } cases[] = {
        {{"SVC_TMSManager"}, "TMSManager", "SVC_TMSManager"},
        {{"SVC_TMSManager", "TMSManager"}, "TMSManager", "SVC_TMSManager"},
        {{"TMSManager"}, "TMSManager", "TMSManager"},
        {{"Other"}, "TMSManager", nullptr},
        {{"SVC_PBMessageSignatureProtocol"}, "SVC_PBMessageSignatureProtocol", "SVC_PBMessageSignatureProtocol"},
        {{"SVC_SVC_X", "SVC_X"}, "SVC_X", "SVC_SVC_X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Registry registry{c.registered, {}};
        const std::string* found = SVCLookUpPreferringPrefix(c.name, [&](std::string_view n) { return registry.find(n); });
        if (c.expected) {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(*found, c.expected);
        } else {
            EXPECT_EQ(found, nullptr);
        }
    }
}

TEST(SVCClassLookupTest, TriesTheDoubledPrefixFirstForAPrefixedName)
{
    Registry registry{{"SVC_PBMessageSignatureProtocol"}, {}};
    SVCLookUpPreferringPrefix("SVC_PBMessageSignatureProtocol", [&](std::string_view n) { return registry.find(n); });
    EXPECT_EQ(registry.asked,
        (std::vector<std::string>{"SVC_SVC_PBMessageSignatureProtocol", "SVC_PBMessageSignatureProtocol"}));
}
