/*
 * Lets a fetch run from request to applied answer without a network. A test builds an answer with
 * responseWith, ScriptedTransport gzips it, records the parsed request and queues the reply on the
 * main dispatch queue, so the test has to run the main run loop before the client sees it.
 * ScriptedIdentity is installed through RMCInstanceIDProvider::setShared and FakeMeasurementEngine
 * through the class registry; both are shared by the process, so a test that changes them affects
 * whatever client runs next. Public fields serve as script before a fetch and as record after it.
 */
#pragma once
// Stand-ins for the remote configuration's tests: a transport that answers from a script, an identity
// service with scripted token and check-in answers, a measurement engine class with user properties,
// and a fresh container with the app's bundle.

#include "platform/core/ClassRegistry.h"
#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"
#include "services/core/ZVRMeasurementStart.h"
#include "services/core/ZVRMeasurementUserProperties.h"
#include "services/remoteconfig/RMCConfigTransport.h"
#include "services/remoteconfig/RMCInstanceID.h"
#include "services/remoteconfig/proto/rmc_config.pb.h"
#include "services/toolbox/compression/Data+TBXZLibAdditions.h"
#include "tests/services/core/CoreTestEnvironment.h"

#include <atomic>
#include <deque>
#include <mutex>

namespace zvr::testing {

inline const platform::Dictionary kAppInfo{{"CFBundleIdentifier", "no.ze.weather"}, {"CFBundleVersion", "42"}};

inline platform::Data gzipped(const google::protobuf::Message& message)
{
    std::string bytes = message.SerializeAsString();
    return *tbx_dataByGzippingBytes(bytes.data(), bytes.size());
}

// A response for "no.ze.weather" with one namespace table per entry.
struct NamespaceAnswer {
    std::string configNamespace;
    rmc::config::RMCAppNamespaceConfigTable::NamespaceStatus status;
    std::vector<std::pair<std::string, std::string>> entries;
};

// The digest depends on the namespace's name alone: "ns" gets "digest-ns" however its entries
// change. An empty list still yields one app table, only without namespaces.
inline rmc::config::RMCConfigFetchResponse responseWith(const std::vector<NamespaceAnswer>& answers, std::string app = "no.ze.weather")
{
    rmc::config::RMCConfigFetchResponse response;
    auto* table = response.add_appconfigarray();
    table->set_appname(app);
    for (const NamespaceAnswer& answer : answers) {
        auto* ns = table->add_namespaceconfigarray();
        ns->set_namespace_(answer.configNamespace);
        ns->set_digest("digest-" + answer.configNamespace);
        ns->set_status(answer.status);
        for (const auto& [key, value] : answer.entries) {
            auto* entry = ns->add_entryarray();
            entry->set_key(key);
            entry->set_value(value);
        }
    }
    return response;
}

// Answers each post with the next scripted reply (the last one repeats), on the main queue; with
// hold() the replies wait until release().
class ScriptedTransport final : public RMCConfigTransport {
public:
    void post(const std::string& url, platform::Data payload, double timeout, double connectionTimeout,
        std::function<void(RMCConfigReply)> handler) override
    {
        // Posts may come from another thread than the test's, which polls requestCount meanwhile,
        // so the records and the script are changed under the lock.
        std::lock_guard lock(mutex_);
        rmc::config::RMCConfigFetchRequest request;
        request.ParseFromArray(payload.data(), static_cast<int>(payload.size()));
        requests.push_back(request);
        urls.push_back(url);
        timeouts.push_back(timeout);
        connectionTimeouts.push_back(connectionTimeout);
        // Without a script the post succeeds with an empty app table. The reply is copied before
        // the pop below, which would otherwise leave it dangling.
        RMCConfigReply reply = replies.empty() ? RMCConfigReply{200, gzipped(responseWith({})), std::nullopt} : replies.front();
        // With replies A and B, the first post takes A and removes it; the second and later posts
        // take B, which stays.
        if (replies.size() > 1)
            replies.pop_front();
        // Handler and reply are captured by value, so a held reply is unaffected when a test
        // rewrites the script.
        pending_.push_back([handler, reply] { handler(reply); });
        if (!held_)
            flush();
    }
    void hold() { held_ = true; }
    void release()
    {
        std::lock_guard lock(mutex_);
        held_ = false;
        flush();
    }
    // Can be polled while a post is running. The public vectors have no such guard, so tests read
    // them once the fetch has completed.
    std::size_t requestCount()
    {
        std::lock_guard lock(mutex_);
        return requests.size();
    }
    // Replaces the whole script with one repeating reply.
    void answer(const google::protobuf::Message& response, int status = 200)
    {
        replies = {RMCConfigReply{status, gzipped(response), std::nullopt}};
    }

    std::deque<RMCConfigReply> replies;
    std::vector<rmc::config::RMCConfigFetchRequest> requests;
    std::vector<std::string> urls;
    std::vector<double> timeouts;
    std::vector<double> connectionTimeouts;

private:
    // The caller holds mutex_, as post and release do; the mutex is not recursive, so locking here
    // would deadlock.
    void flush()
    {
        for (auto& reply : pending_)
            platform::DispatchQueue::main()->async(reply);
        pending_.clear();
    }
    std::mutex mutex_;
    bool held_ = false;
    std::vector<std::function<void()>> pending_;
};

class ScriptedIdentity final : public RMCInstanceIDProvider {
public:
    void tokenWithAuthorizedEntity(const std::string& entity, const std::string& scope, TokenHandler handler) override
    {
        tokenRequests.push_back(entity + "/" + scope);
        // Read from the current clock, so under a manual clock the retry delays can be compared
        // exactly.
        tokenRequestTimes.push_back(platform::Clock::current().now().timeIntervalSince1970());
        if (busyAnswers > 0) {
            --busyAnswers;
            handler(std::nullopt, platform::Error("identity", kRMCInstanceIDErrorCodeRequestInProgress));
        } else {
            handler(token, std::nullopt);
        }
        // Counted once the handler has returned, so whatever it queued is queued by now.
        answeredTokenRequests.fetch_add(1);
    }
    std::optional<std::string> appInstanceID() override { return instanceID; }
    void fetchCheckinInfo(CheckinHandler handler) override
    {
        if (checkin)
            handler(checkin, std::nullopt);
        else
            handler(std::nullopt, platform::Error("identity", 1));
    }

    int busyAnswers = 0;
    std::string token = "token-1";
    std::optional<std::string> instanceID = "instance-1";
    // The first value is the largest unsigned 64-bit number, which a signed reading could not
    // hold.
    std::optional<RMCCheckinInfo> checkin = RMCCheckinInfo{"18446744073709551615", "4242", "version-7"};
    std::vector<std::string> tokenRequests;
    std::vector<double> tokenRequestTimes;
    // Written on whichever thread asks; a test waits on this count rather than on the vectors.
    std::atomic<std::size_t> answeredTokenRequests{0};
};

// The measurement engine's class as the engine registers it.
class FakeMeasurementEngine final : public ZVRMeasurementEngineClass, public ZVRMeasurementUserProperties {
public:
    void startWithConfiguration(std::shared_ptr<RUZOzodidavoConfiguration>, std::shared_ptr<ZVROptions>) override {}
    // Answers later, on the queue the caller passes. One value is text and one a number, so the
    // request has to turn the 3 into text.
    void userPropertiesIncludingInternal(bool, std::shared_ptr<platform::DispatchQueue> queue,
        std::function<void(platform::Dictionary)> callback) override
    {
        queue->async([callback] { callback(platform::Dictionary{{"favourite_kind", "city"}, {"visits", 3}}); });
    }
    // Registers under both capabilities, so the class can be found for starting and for user
    // properties. The registration lasts until uninstall.
    static void install()
    {
        platform::ClassRegistry::shared().registerClass<ZVRMeasurementEngineClass>(std::string(kZVRMeasurementClassName),
            [] { return std::make_shared<FakeMeasurementEngine>(); },
            {std::string(kZVRMeasurementStartCapability), std::string(kZVRMeasurementUserPropertiesCapability)});
    }
    static void uninstall() { platform::ClassRegistry::shared().unregisterClass(kZVRMeasurementClassName); }
};

} // namespace zvr::testing
