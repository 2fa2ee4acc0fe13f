/*
 * Drives HBRNetworkClient against a loopback HTTPS server, then checks its delay calculation and
 * the pinned certificate list without sending a request. Most server tests share one path:
 * script() fixes the statuses, pinnedClient() builds a client whose scheduler records each delay,
 * and run() sends the request, moves the manual clock past each recorded delay and waits for the
 * completion. The fixture's hit counter, delay list and semaphore tie the server, the client and
 * the test thread together. The script must be in place before the request goes out, and run()
 * must be told exactly how many retries to release.
 */
#include "services/kithost/HBRNetworkClient.h"

#include "tests/support/LoopbackHTTPServer.h"

#include "platform/core/Clock.h"
#include "platform/core/DispatchSemaphore.h"
#include "platform/core/RunLoop.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/net/NetworkEngine.h"
#include "platform/net/URLError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

using platform::testing::LoopbackHTTPServer;
using platform::testing::ScopedTrustedCA;

namespace {

// Copies of the completion's three arguments, kept so that a test can examine them after the
// callback has returned.
struct Outcome {
    platform::Data data;
    std::optional<platform::HTTPURLResponse> response;
    std::optional<platform::Error> error;
};

// A fresh server, clock and set of counters serve each test. Member order matters here, because a
// later member is built from an earlier one and destruction runs the other way.
class HBRNetworkClientTest : public ::testing::Test {
protected:
    // Answers `statuses` in turn on "/settings", then the last one for ever.
    void script(std::vector<int> statuses)
    {
        // The list is captured by value because requests arrive after script() has returned.
        server_.handle("/settings", [this, statuses](const httplib::Request&, httplib::Response& response) {
            // With {503, 200} the hits 0, 1 and 2 give the indexes 0, 1 and 1, so the answers are
            // 503, 200 and 200. The list must hold at least one status, since size() - 1 on an
            // empty one would wrap round.
            std::size_t index = std::min<std::size_t>(hits_++, statuses.size() - 1);
            response.status = statuses[index];
            response.set_content("{\"ok\":true}", "application/json");
        });
    }

    // The fixed seed makes the jitter the same on every run. The returned client keeps a scheduler
    // that points at this fixture, so it must not outlive the test.
    std::shared_ptr<HBRNetworkClient> pinnedClient(std::vector<platform::Data> anchors)
    {
        auto client = HBRNetworkClient::create(nullptr, std::move(anchors));
        client->seedJitter(7);
        // The order of the three steps matters. The delay is stored first so that run() finds it,
        // the block is queued next, and the signal comes last, because run() advances the clock as
        // soon as it wakes. A block queued after that advance would count its delay from the later
        // time.
        client->setRetryScheduler([this](double delay, std::function<void()> block) {
            {
                std::lock_guard guard(mutex_);
                delays_.push_back(delay);
            }
            platform::DispatchQueue::global()->after(delay, std::move(block));
            scheduled_.signal();
        });
        return client;
    }

    // Sends one request and returns what its completion received. Each of the `expectedRetries`
    // rounds uses up one scheduler signal and releases one retry. With too small a number the next
    // retry would stay behind the manual clock and the wait for the completion would time out.
    Outcome run(HBRNetworkClient& client, unsigned limit, int expectedRetries)
    {
        Outcome outcome;
        std::atomic<int> calls{0};
        platform::DispatchSemaphore done(0);
        platform::URLRequest request(server_.url("/settings"));
        request.setValue("application/json", "Accept");
        client.startDataTaskWithRequest(request, limit, [&](const auto& data, const auto& response, const auto& error) {
            outcome = {data, response, error};
            calls++;
            done.signal();
        });
        for (int i = 0; i < expectedRetries; ++i) {
            EXPECT_TRUE(scheduled_.wait(20.0)) << "retry " << i;
            std::lock_guard guard(mutex_);
            // The last delay belongs to the retry just signalled: the following one cannot be
            // scheduled until this advance has let the present one run.
            clock_->advance(delays_.back());
        }
        // The completion writes to locals of this function by reference, so the function has to
        // wait for it before returning the outcome.
        EXPECT_TRUE(done.wait(20.0));
        // The semaphore alone would not show a second completion, so the calls are counted as
        // well.
        EXPECT_EQ(calls, 1);
        return outcome;
    }

    // Read by the server's handler, so it outlives the server.
    std::atomic<std::size_t> hits_{0};
    LoopbackHTTPServer server_;
    // Reads the CA file of server_ while being constructed, so it has to stay below server_ in the
    // declaration order.
    ScopedTrustedCA trust_{server_.caFile()};
    platform::ScopedManualClock clock_;
    // Guards delays_, which the scheduler appends to while the test thread may be reading it in
    // run().
    std::mutex mutex_;
    std::vector<double> delays_;
    platform::DispatchSemaphore scheduled_{0};
};

} // namespace

TEST_F(HBRNetworkClientTest, RetriesAServerErrorAfterAJitteredDelay)
{
    script({503, 200});
    auto client = pinnedClient(HBRCertificatePinner::certificatesFromPEMFile(server_.caFile()));
    Outcome outcome = run(*client, 10, 1);
    EXPECT_FALSE(outcome.error.has_value());
    EXPECT_EQ(std::string(outcome.data.begin(), outcome.data.end()), "{\"ok\":true}");
    ASSERT_EQ(delays_.size(), 1u);
    // The server sends no Retry-After, so the wait is the default 2 seconds times a jitter between
    // 0.9 and 1.1, which gives 1.8 to 2.2.
    EXPECT_GE(delays_[0], 1.8);
    EXPECT_LE(delays_[0], 2.2);
    EXPECT_EQ(hits_, 2u);
}

TEST_F(HBRNetworkClientTest, GivesUpAfterTheRetryLimitWithItsOwnError)
{
    script({500});
    auto client = pinnedClient(HBRCertificatePinner::certificatesFromPEMFile(server_.caFile()));
    // A limit of 3 counts retries, not requests: the first request plus three retries make the
    // four hits expected below.
    Outcome outcome = run(*client, 3, 3);
    ASSERT_TRUE(outcome.error.has_value());
    // The caller sees the client's own error for the exhausted limit, not the one belonging to the
    // last 500.
    EXPECT_TRUE(outcome.error->is(kHBRNetworkErrorDomain, HBRNetworkErrorRetryLimitReached));
    EXPECT_EQ(hits_, 4u);
    // Back-off grows: about 2, 2, 4 seconds, each within 10 %.
    const double expected[] = {2, 2, 4};
    // The exponent is the number of tries but at least 1, so tries 0, 1 and 2 give 2^1, 2^1 and
    // 2^2.
    for (std::size_t i = 0; i < delays_.size(); ++i) {
        EXPECT_GE(delays_[i], expected[i] * 0.9);
        EXPECT_LE(delays_[i], expected[i] * 1.1);
    }
}

TEST_F(HBRNetworkClientTest, ClientErrorIsNotRetried)
{
    script({404});
    auto client = pinnedClient(HBRCertificatePinner::certificatesFromPEMFile(server_.caFile()));
    // The limit of 10 leaves plenty of room for retries, so a single hit shows that the status
    // itself ended the request. A retry would wait on the unmoved clock and fail the wait in
    // run().
    Outcome outcome = run(*client, 10, 0);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->code(), HBRNetworkErrorClientError);
    EXPECT_EQ(hits_, 1u);
}

TEST_F(HBRNetworkClientTest, PinnerAcceptsOnlyChainsEndingInItsAnchors)
{
    script({200});
    struct Case {
        const char* name;
        std::vector<platform::Data> anchors;
        bool accepted;
    };
    // An empty list must refuse every chain. It does not mean that pinning is off.
    const std::vector<Case> table = {
        {"own CA", HBRCertificatePinner::certificatesFromPEMFile(server_.caFile()), true},
        {"other CA", HBRCertificatePinner::certificatesFromPEMFile(server_.unrelatedCAFile()), false},
        {"empty list", {}, false},
    };
    for (const Case& c : table) {
        auto client = pinnedClient(c.anchors);
        Outcome outcome = run(*client, 0, 0);
        EXPECT_EQ(!outcome.error.has_value(), c.accepted) << c.name;
        // Testing the error again avoids reading an empty optional when a chain was accepted
        // against expectation. That case has already failed on the line above.
        if (!c.accepted && outcome.error) {
            // A refused chain surfaces as a transport error in the URL domain, not as one of the
            // client's own errors.
            EXPECT_EQ(outcome.error->domain(), platform::kURLErrorDomain) << c.name;
        }
    }
}

// The session comes from the kit host's URL-session layer: the platform's session where the system
// has that interface, a compatibility session before version 8 (which loads on the main run loop, so
// the wait runs it). On either kind only the pinned roots are trusted, and a retryable answer is sent
// again.
TEST_F(HBRNetworkClientTest, EitherKindOfSessionPinsAndRetries)
{
    script({503, 200});
    const struct {
        const char* systemVersion;
        bool compatibility;
    } systems[] = {{"7.1", true}, {"9.3", false}};
    const struct {
        const char* name;
        std::vector<platform::Data> anchors;
        bool accepted;
    } pins[] = {
        {"own CA", HBRCertificatePinner::certificatesFromPEMFile(server_.caFile()), true},
        {"other CA", HBRCertificatePinner::certificatesFromPEMFile(server_.unrelatedCAFile()), false},
    };
    for (const auto& system : systems) {
        // The profile has to be changed before the client is created, since the kind of session is
        // checked straight after creation.
        platform::DeviceProfile profile = platform::DeviceProfile::current();
        profile.systemVersion = system.systemVersion;
        platform::DeviceProfile::setCurrent(profile);
        for (const auto& pin : pins) {
            SCOPED_TRACE(std::string(system.systemVersion) + ", " + pin.name);
            // The script reads its position from hits_, so the reset makes every combination start
            // again at the 503.
            hits_ = 0;
            auto client = HBRNetworkClient::create(nullptr, pin.anchors);
            ASSERT_TRUE(client);
            EXPECT_EQ(std::holds_alternative<std::shared_ptr<MDYURLSession>>(client->session()), system.compatibility);
            std::atomic<int> retries{0};
            // Running the block at once removes the wait, so the manual clock need not move. run()
            // is no use here, because it blocks the thread without turning the main run loop.
            client->setRetryScheduler([&](double, std::function<void()> block) {
                retries++;
                block();
            });

            std::mutex mutex;
            std::optional<Outcome> outcome;
            std::atomic<int> calls{0};
            platform::URLRequest request(server_.url("/settings"));
            request.setValue("application/json", "Accept");
            client->startDataTaskWithRequest(request, [&](const auto& data, const auto& response, const auto& error) {
                // The outcome is stored before the count goes up, both under the lock. The test
                // sees the count first and then takes the same lock, so it reads a complete
                // outcome.
                std::lock_guard guard(mutex);
                outcome = Outcome{data, response, error};
                calls++;
            });
            ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return calls > 0; }, 20.0));
            std::lock_guard guard(mutex);
            if (pin.accepted) {
                // The streamed description is evaluated only if the expectation fails, and then
                // the error is present.
                EXPECT_FALSE(outcome->error) << outcome->error->description();
                EXPECT_EQ(std::string(outcome->data.begin(), outcome->data.end()), "{\"ok\":true}");
                EXPECT_EQ(hits_, 2u);
                EXPECT_EQ(retries, 1);
            } else {
                ASSERT_TRUE(outcome->error);
                EXPECT_EQ(outcome->error->domain(), platform::kURLErrorDomain) << outcome->error->description();
                // No hit at all: the chain is refused during the handshake, before an HTTP request
                // reaches the handler.
                EXPECT_EQ(hits_, 0u);
            }
            EXPECT_EQ(calls, 1);
        }
    }
}

TEST(HBRNetworkClient, DelayIsBoundedWhateverTheServerAsks)
{
    auto client = HBRNetworkClient::create();
    platform::HTTPHeaderFields fields;
    // The value is a finite double, but raising it to the power 10 or 1000 overflows to infinity.
    // The bound has to hold for that too.
    fields.set("Retry-After", "1e300");
    platform::HTTPURLResponse response("https://h.test", 503, fields);
    for (unsigned count : {0u, 1u, 10u, 1000u}) {
        double delay = client->computeDelayForResponse(response, count);
        EXPECT_TRUE(std::isfinite(delay));
        EXPECT_LE(delay, HBRNetworkClient::kMaximumDelaySeconds);
    }
    // This response carries no Retry-After, so its base is the default 2 and three tries give 2^3
    // = 8.
    platform::HTTPURLResponse thirty("https://h.test", 503, platform::HTTPHeaderFields());
    client->seedJitter(1);
    double first = client->computeDelayForResponse(thirty, 3);
    // Each calculation draws a new jitter. Seeding again with the same number repeats the draw,
    // which is what makes the two results equal.
    client->seedJitter(1);
    EXPECT_EQ(client->computeDelayForResponse(thirty, 3), first);
    EXPECT_GE(first, 8 * 0.9);
    EXPECT_LE(first, 8 * 1.1);
}

// The wait before each retry, against the jitter the seeded generator draws: the server's value
// (at least 2) to the power of the tries (at least 1), bounded at an hour before the jitter and after.
TEST(HBRNetworkClient, RetryWaitsGrowByThePowerOfTheServersValue)
{
    auto client = HBRNetworkClient::create();
    // `grown` is the wait before the jitter. \"30\" with 2 tries gives 900, and with 3 tries
    // 27000, which is cut to 3600. \"1\", \"0\" and \"-5\" are all lifted to the base 2.
    const struct {
        const char* retryAfter;
        unsigned tries;
        double grown;
    } cases[] = {
        {nullptr, 0, 2.0}, {nullptr, 1, 2.0}, {nullptr, 2, 4.0}, {nullptr, 9, 512.0}, {nullptr, 11, 2048.0},
        {"1", 3, 8.0}, {"-5", 3, 8.0}, {"0", 1, 2.0},
        {"30", 0, 30.0}, {"30", 1, 30.0}, {"30", 2, 900.0}, {"30", 3, 3600.0},
        {"1e300", 1, 3600.0}, {"1e300", 1000, 3600.0},
    };
    for (const auto& c : cases) {
        platform::HTTPHeaderFields fields;
        if (c.retryAfter)
            fields.set("Retry-After", c.retryAfter);
        const platform::HTTPURLResponse response("https://h.test", 503, fields);
        client->seedJitter(c.tries);
        const double jitter = client->generateRandomJitter();
        // The limits are floats: widened to double, 0.9f lies slightly below 0.9 and 1.1f slightly
        // above 1.1, so a jitter drawn in float precision still fits.
        EXPECT_GE(jitter, 0.9f);
        EXPECT_LT(jitter, 1.1f);
        client->seedJitter(c.tries);
        // The second bound shows when the grown wait is already 3600: a jitter of 0.95 gives 3420,
        // while 1.05 would give 3780 and is cut back to 3600.
        EXPECT_DOUBLE_EQ(client->computeDelayForResponse(response, c.tries), std::min(jitter * c.grown, 3600.0))
            << (c.retryAfter ? c.retryAfter : "(absent)") << ", tries " << c.tries;
    }
}

TEST(HBRPinnedCertificates, ConfiguredFileKeepsOnlyFingerprintedRoots)
{
    LoopbackHTTPServer server;
    std::vector<platform::Data> own = HBRCertificatePinner::certificatesFromPEMFile(server.caFile());
    ASSERT_EQ(own.size(), 1u);
    std::string fingerprint = HBRCertificatePinner::SHA256Fingerprint(own[0]);
    // Builds the list from a configuration that always names the same file, so only the
    // fingerprints differ between the checks.
    auto listWith = [&](platform::Array fingerprints) {
        platform::Dictionary harbor{{"PinnedCertificatesFile", server.caFile()},
            {"PinnedCertificateFingerprints", std::move(fingerprints)}};
        return HBRPinnedCertificatesFromConfiguration(platform::Dictionary{{"Harbor", harbor}}, "/nonexistent");
    };
    // The built-in roots come first in every list.
    const std::vector<platform::Data> builtIn = HBRCertificatePinner::certificatesFromPEM(HBRBuiltInRootsPEM());
    std::vector<platform::Data> withOwn = builtIn;
    withOwn.insert(withOwn.end(), own.begin(), own.end());
    EXPECT_EQ(listWith({fingerprint}).certificates, withOwn);
    std::string upperWithColons;
    // Rewrites the fingerprint byte by byte, two hex digits at a time, so that \"ab12\" becomes
    // \"AB:12\". Both spellings must select the same certificate.
    for (std::size_t i = 0; i < fingerprint.size(); i += 2)
        upperWithColons += (i ? ":" : "") + std::string(1, static_cast<char>(std::toupper(fingerprint[i]))) +
            std::string(1, static_cast<char>(std::toupper(fingerprint[i + 1])));
    EXPECT_EQ(listWith({upperWithColons}).certificates, withOwn);
    // Naming a file is not enough to pin what is in it. A certificate whose fingerprint is not
    // listed is left out, and an empty list adds nothing.
    EXPECT_EQ(listWith({std::string(64, '0')}).certificates, builtIn);
    EXPECT_EQ(listWith({}).certificates, builtIn);
}

// Of the kits' public roots, those this system's certificate store still carries are built in, each
// exactly the store's certificate (found there by its fingerprint).
TEST(HBRPinnedCertificates, TheRootsTheSystemStoreStillCarriesAreBuiltIn)
{
    const std::vector<platform::Data> store = HBRCertificatePinner::certificatesFromPEMFile("/etc/ssl/certs/ca-certificates.crt");
    ASSERT_FALSE(store.empty()) << "the system's certificate bundle is missing";
    std::vector<std::string> storeFingerprints;
    for (const platform::Data& certificate : store)
        storeFingerprints.push_back(HBRCertificatePinner::SHA256Fingerprint(certificate));

    const std::vector<platform::Data> builtIn = HBRCertificatePinner::certificatesFromPEM(HBRBuiltInRootsPEM());
    // The loop pairs certificate i with fingerprint i, so the two lists must be equally long and
    // in the same order.
    ASSERT_EQ(builtIn.size(), HBRBuiltInRootFingerprints().size());
    for (std::size_t i = 0; i < builtIn.size(); ++i) {
        const std::string fingerprint = HBRCertificatePinner::SHA256Fingerprint(builtIn[i]);
        EXPECT_EQ(fingerprint, HBRBuiltInRootFingerprints()[i]);
        EXPECT_NE(std::find(storeFingerprints.begin(), storeFingerprints.end(), fingerprint), storeFingerprints.end())
            << fingerprint;
    }

    // With nothing configured and no roots given to the process, the list is the built-in roots,
    // verified by the system store.
    const platform::TransferOptions previous = platform::NetworkEngine::defaultTransferOptions();
    platform::TransferOptions none = previous;
    none.trust.anchorCertificatesFile.clear();
    // The default options belong to the whole process. They are put back straight after the one
    // call that needs them, before any expectation can fail.
    platform::NetworkEngine::setDefaultTransferOptions(none);
    const HBRPinnedCertificateList list = HBRPinnedCertificatesFromConfiguration(platform::Dictionary{}, "/nonexistent");
    platform::NetworkEngine::setDefaultTransferOptions(previous);
    EXPECT_EQ(list.certificates, builtIn);
    EXPECT_TRUE(list.anchorsFile.empty());
}

// A configured root beside the built-in ones: one anchors file holds them all, and a server chained
// to the configured root is reached through it.
TEST_F(HBRNetworkClientTest, AConfiguredRootIsReachedBesideTheBuiltInOnes)
{
    script({200});
    const std::string fingerprint =
        HBRCertificatePinner::SHA256Fingerprint(HBRCertificatePinner::certificatesFromPEMFile(server_.caFile()).at(0));
    const HBRPinnedCertificateList list = HBRPinnedCertificatesFromConfiguration(
        platform::Dictionary{{"Harbor", platform::Dictionary{{"PinnedCertificatesFile", server_.caFile()},
                                            {"PinnedCertificateFingerprints", platform::Array{fingerprint}}}}},
        "/nonexistent");
    ASSERT_FALSE(list.anchorsFile.empty());
    // Reading the file back must give the same certificates in the same order, so the list and the
    // file handed to the pinner agree.
    EXPECT_EQ(HBRCertificatePinner::certificatesFromPEMFile(list.anchorsFile), list.certificates);

    auto client = HBRNetworkClient::createWithSessionConfiguration(platform::URLSessionConfiguration::defaultSessionConfiguration(),
        nullptr, std::make_shared<HBRCertificatePinner>(list.certificates, list.anchorsFile));
    // This client has no recording scheduler and would never signal scheduled_, so the request has
    // to succeed without a retry.
    const Outcome outcome = run(*client, 0, 0);
    EXPECT_FALSE(outcome.error) << outcome.error->description();
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->statusCode(), 200);
}
