// Remote configuration's fetch held back while the instance identity's default-token request runs:
// the registrar would refuse the fetch's request for the same sender and scope as busy, and the
// fetch would try again only 5 s later.

#include "tools/app/FetchAfterDefaultToken.h"

#include "services/instanceid/ZVRInstanceID.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using weather::FetchAfterDefaultToken;

void post(const std::string& name) { platform::NotificationCenter::defaultCenter().post(platform::Notification(name)); }

TEST(FetchAfterDefaultTokenTest, WithoutADefaultTokenRequestUnderWayTheFetchStartsAtOnce)
{
    int fetches = 0;
    auto held = std::make_shared<FetchAfterDefaultToken>([&] { ++fetches; }, [] { return false; });
    held->fetch();
    EXPECT_EQ(fetches, 1);
    held->fetch();
    EXPECT_EQ(fetches, 2);
}

TEST(FetchAfterDefaultTokenTest, WhileTheDefaultTokenIsFetchedTheFetchWaitsForItsOutcome)
{
    const struct {
        const char* outcome;
    } cases[] = {{kZVRInstanceIDDefaultTokenNotification}, {kZVRInstanceIDDefaultTokenFailureNotification}};
    for (const auto& [outcome] : cases) {
        SCOPED_TRACE(outcome);
        int fetches = 0;
        bool inFlight = true;
        auto held = std::make_shared<FetchAfterDefaultToken>([&] { ++fetches; }, [&] { return inFlight; });
        held->fetch();
        // Becoming active again while it waits asks for the same fetch: it joins the one held back.
        held->fetch();
        // Other news of the identity does not start it.
        post(kZVRInstanceIDTokenRefreshNotification);
        EXPECT_EQ(fetches, 0);

        inFlight = false;
        post(outcome);
        EXPECT_EQ(fetches, 1);
        // Later outcomes (a retried or refreshed default token) start nothing more.
        post(kZVRInstanceIDDefaultTokenNotification);
        post(kZVRInstanceIDDefaultTokenFailureNotification);
        EXPECT_EQ(fetches, 1);
    }
}

TEST(FetchAfterDefaultTokenTest, AFetchHeldBackByAnEndedApplicationNeverStarts)
{
    int fetches = 0;
    auto held = std::make_shared<FetchAfterDefaultToken>([&] { ++fetches; }, [] { return true; });
    held->fetch();
    held.reset();
    post(kZVRInstanceIDDefaultTokenNotification);
    EXPECT_EQ(fetches, 0);
}

} // namespace
