#pragma once
// ZVRInstanceIDCheckinService: one device check-in: a JSON POST to the check-in endpoint, whose reply
// gives the device identifier and secret with the service's data; the result is saved through the
// check-in cache and becomes the current preferences.
//
// A reply counts only with HTTP status 200 and a non-zero identifier and secret: an error page that
// happens to carry numbers must not become credentials.
//
// Credentials that cannot be saved (the keychain held by another process, unreadable, on a full
// disk) stay the device's for the launch: the check-in completes with them, and one line says they
// were not saved. Each check-in the server answers makes a device there, so checking in again
// because the first could not be kept would make one device after another, none of which any later
// launch could name; the next launch checks in again (once).
//
// Thread: main queue; the session delivers its reply there.

#include "services/instanceid/ZVRInstanceIDCheckinPreferences.h"

#include "platform/core/Error.h"
#include "platform/core/Result.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLSession.h"

#include <functional>
#include <memory>
#include <optional>

class ZVRInstanceIDCheckinCache;

// What a check-in reply says, before it is compared with what is held.
struct ZVRInstanceIDCheckinReply {
    std::string deviceID;
    std::string secretToken;
    std::int64_t timeMillis = 0;
    std::string deviceDataVersion;
    std::string digest;
    std::string versionInfo;
    platform::Dictionary settings;
};

class ZVRInstanceIDCheckinService : public std::enable_shared_from_this<ZVRInstanceIDCheckinService> {
public:
    using Completion = std::function<void(std::shared_ptr<ZVRInstanceIDCheckinPreferences>, std::optional<platform::Error>)>;
    // Stands in for the network in tests: gets the request and the reply handler.
    using TestBlock = std::function<void(const platform::URLRequest&, platform::URLSession::DataCompletion)>;

    // Takes the cache's preferences as the current ones; holds the cache weakly.
    explicit ZVRInstanceIDCheckinService(std::weak_ptr<ZVRInstanceIDCheckinCache> cache);
    ~ZVRInstanceIDCheckinService();

    // Checks in; `completion` is called exactly once, on the main queue.
    void checkinWithCompletion(Completion completion);
    void stopFetching();
    bool hasCachedDeviceID(const std::string& deviceID, const std::string& secret) const;
    platform::Dictionary checkinParameters() const;
    std::shared_ptr<ZVRInstanceIDCheckinPreferences> checkinPreferences() const { return checkinPreferences_; }

    static void setCheckinTestBlock(TestBlock block);

    // Reads a check-in reply body. Errors: a body that is no JSON object (the parser's error), a
    // missing or zero identifier or secret (code 7).
    static platform::Result<ZVRInstanceIDCheckinReply> parseCheckinReply(const platform::Data& body);

private:
    void handleReply(const platform::Data& body, const std::optional<platform::HTTPURLResponse>& response,
        const std::optional<platform::Error>& error, const Completion& completion);
    std::weak_ptr<ZVRInstanceIDCheckinCache> cache_;
    std::shared_ptr<platform::URLSession> session_;
    std::shared_ptr<ZVRInstanceIDCheckinPreferences> checkinPreferences_;
};
