// Every service's server answering 307 to the same path on another host, whose certificate is valid
// (ze-sandbox's second name): the kit host's settings fetch took its key and token there, the
// instance identity its check-in, the remote configuration its fetch and the audience client its
// measurements. No service's request goes to a host it was not addressed to: each redirect to
// another host is refused, the engine says so, and what the request carried stays for a later
// launch.

#include "tests/tools/app/acceptance/AcceptanceRuns.h"

#include "platform/core/Value.h"
#include "platform/foundation/JSONSerialization.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace weather::testing {
namespace {

// The services whose requests a launch after a crash makes, each redirected at its server.
const std::vector<std::string> kRedirectedServices = {
    "kithost", "instanceid", "remoteconfig", "webanalytics", "measurement", "crash", "core", "audience"};

struct Border {
    int redirected = 0;
    int followed = 0;
};

class RedirectToAnotherHostTest : public AcceptanceRuns {
protected:
    // Per service, its requests the sandbox redirected and those that came to the other host.
    std::map<std::string, Border> border() const
    {
        std::map<std::string, Border> byService;
        std::ifstream in(received_ / "redirect-host.jsonl");
        for (std::string line; std::getline(in, line);) {
            auto parsed = platform::JSONSerialization::JSONObjectWithData(line);
            if (!parsed.ok()) {
                ADD_FAILURE() << "an unreadable record: " << line;
                continue;
            }
            const platform::Value& record = (*parsed)["record"];
            const std::string* service = record["service"].asString();
            const std::string* step = record["step"].asString();
            if (!service || !step)
                continue;
            Border& counts = byService[*service];
            (*step == "followed" ? counts.followed : counts.redirected) += 1;
        }
        return byService;
    }
};

TEST_F(RedirectToAnotherHostTest, NoServiceTakesItsRequestToAnotherHost)
{
    // A crash for the crash kit to report at the next launch.
    const TimedRun crashed = run({"--crash-test", "Oslo"});
    ASSERT_TRUE(crashed.hasLineContaining("crashing on purpose (--crash-test)")) << crashed.tail();

    std::vector<std::string> faults;
    for (const std::string& service : kRedirectedServices) {
        // The instance identity's check-in goes through, so that its registration (the device's
        // identifier, signature and public key) comes to be redirected; a redirected check-in has
        // a test of its own.
        const std::string target = service == "instanceid" ? "/psh/register4" : service;
        faults.insert(faults.end(), {"--fault", target + "=redirect-host"});
    }
    startSandbox(faults);
    const std::string tour = container_.path() + "/detail.tour";
    std::ofstream(tour) << "detail 1\n";
    const TimedRun redirected = run({"--tour", tour, "Oslo"});
    EXPECT_TRUE(redirected.ended) << redirected.tail();
    EXPECT_EQ(redirected.status, 0) << redirected.tail();
    EXPECT_TRUE(redirected.hasLine("Oslo (Oslo, ")) << redirected.tail();

    const std::map<std::string, Border> counts = border();
    for (const std::string& service : kRedirectedServices) {
        SCOPED_TRACE(service);
        const auto found = counts.find(service);
        ASSERT_NE(found, counts.end()) << "the service made no request the sandbox could redirect";
        EXPECT_GT(found->second.redirected, 0);
        EXPECT_EQ(found->second.followed, 0) << "requests went on to the other host";
    }
    // The refusals are said, naming the servers alone (never a path or query, which may carry
    // what the request sends); the hits the batch held stay for the next launch, and the run says so.
    EXPECT_TRUE(redirected.hasLineContaining("answered 307 with a redirect to another server, https://localhost:"))
        << redirected.tail(40);
    EXPECT_FALSE(redirected.hasLineContaining("redirect to another server, https://localhost:" + server_.substr(server_.rfind(':') + 1) + "/"));
    EXPECT_TRUE(redirected.hasLineContaining("the web-analytics hits were not all sent; they go at the next launch"))
        << redirected.tail(40);
}

} // namespace
} // namespace weather::testing
