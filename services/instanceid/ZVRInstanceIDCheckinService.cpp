/*
 * Turns a device check-in into stored credentials. checkinWithCompletion builds the request from
 * the current preferences, sends it through a new session or hands it to the test block, and the
 * answer comes back through one closure into handleReply. There parseCheckinReply turns the body
 * into a plain struct, from which new preferences are made, set as current, saved through the
 * weakly held cache and passed to the completion. The current preferences link one check-in to the
 * next: their identifier, secret, digest and time stamp go into the following request, and a reply
 * is compared with them before it replaces them.
 */
#include "services/instanceid/ZVRInstanceIDCheckinService.h"

#include "services/instanceid/ZVRInstanceIDLogger.h"
#include "services/instanceid/ZVRInstanceIDStore.h"
#include "services/instanceid/ZVRInstanceIDUtilities.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"
#include "platform/core/SharedState.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/SecureRandom.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/foundation/TimeZone.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLSessionConfiguration.h"

#include <charconv>

namespace {

// The block tests set in place of the server; none by default.
platform::SharedState<ZVRInstanceIDCheckinService::TestBlock>& testBlock()
{
    // A function-local static is built on first use, so the block can be set whatever the
    // initialization order of other globals. The services of a process share it.
    static platform::SharedState<ZVRInstanceIDCheckinService::TestBlock> block;
    return block;
}

// Parses the whole text as a signed 64-bit decimal and gives 0 when it cannot: "123" gives 123,
// while an empty text, "12a", "+5" and a number past the 64-bit range give 0. A real zero and a
// failure look the same to callers, which suits them because zero is no credential.
std::int64_t decimal(const std::string& text)
{
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

// A credential number as decimal text: the JSON integer, or digits given as a string.
std::optional<std::string> credential(const platform::Value* value)
{
    if (!value)
        return std::nullopt;
    // Zero is refused here as it is for text below: zero is what a request sends when there is no
    // identifier or secret.
    if (std::optional<std::int64_t> number = value->asInteger())
        return *number != 0 ? std::optional<std::string>(std::to_string(*number)) : std::nullopt;
    // The round trip through decimal accepts just the text that the next request can send back
    // unchanged. "0123" parses to 123 and prints as "123", so it is refused; "123" passes, and so
    // does "-5".
    if (const std::string* text = value->asString(); text && decimal(*text) != 0 && std::to_string(decimal(*text)) == *text)
        return *text;
    return std::nullopt;
}

// A missing key and a value that is no string both give an empty text, so these optional reply
// fields do not fail the parse.
std::string textOrEmpty(const platform::Dictionary& reply, std::string_view key)
{
    const platform::Value* value = reply.find(key);
    return value && value->asString() ? *value->asString() : std::string();
}

} // namespace

ZVRInstanceIDCheckinService::ZVRInstanceIDCheckinService(std::weak_ptr<ZVRInstanceIDCheckinCache> cache) : cache_(std::move(cache))
{
    // With the cache gone the preferences stay null: the first request then carries zeros and an
    // empty digest, and its reply cannot count as pre-cached.
    if (auto strong = cache_.lock())
        checkinPreferences_ = strong->cachedCheckinPreferences();
}

ZVRInstanceIDCheckinService::~ZVRInstanceIDCheckinService()
{
    // Cancelled so that a request does not outlive its service; a reply closure that still runs
    // finds its weak pointer expired.
    if (session_)
        session_->invalidateAndCancel();
}

void ZVRInstanceIDCheckinService::setCheckinTestBlock(TestBlock block)
{
    testBlock().with([&](TestBlock& current) { current = std::move(block); });
}

void ZVRInstanceIDCheckinService::stopFetching()
{
    if (session_)
        session_->invalidateAndCancel();
    // With the pointer dropped, a repeated call does nothing, and a later check-in builds its own
    // session.
    session_.reset();
}

bool ZVRInstanceIDCheckinService::hasCachedDeviceID(const std::string& deviceID, const std::string& secret) const
{
    // Both halves must match. The same identifier with a new secret is not pre-cached, which makes
    // the store write the pair to the keychain.
    return checkinPreferences_ && !deviceID.empty() && !secret.empty() && checkinPreferences_->deviceID() == deviceID
        && checkinPreferences_->secretToken() == secret;
}

platform::Dictionary ZVRInstanceIDCheckinService::checkinParameters() const
{
    const platform::DeviceProfile device = platform::DeviceProfile::current();
    const std::int64_t lastCheckin = checkinPreferences_ ? checkinPreferences_->lastCheckinTimestampMillis() : 0;
    platform::Dictionary build{{"model", ZVRInstanceIDDeviceModelVersion().value_or("")}, {"os_version", "IOS_" + device.systemVersion}};
    platform::Dictionary checkin{{"iosbuild", platform::Value(std::move(build))}, {"type", std::int64_t{2}}, {"user_number", std::int64_t{0}},
        {"last_checkin_msec", lastCheckin}};
    // The identifier and secret are held as text but sent as numbers, so a text that decimal
    // cannot read goes out as 0, just as on a first check-in.
    return platform::Dictionary{
        {"checkin", platform::Value(std::move(checkin))},
        {"fragment", std::int64_t{0}},
        {"logging_id", static_cast<std::int64_t>(platform::SecureRandom::uint32())},
        {"locale", ZVRInstanceIDLookupMessagingLocale()},
        {"version", std::int64_t{2}},
        {"digest", checkinPreferences_ ? checkinPreferences_->digest() : std::string()},
        {"timezone", platform::TimeZone::defaultTimeZone().name()},
        {"user_serial_number", std::int64_t{0}},
        {"id", checkinPreferences_ ? decimal(checkinPreferences_->deviceID()) : 0},
        {"security_token", checkinPreferences_ ? decimal(checkinPreferences_->secretToken()) : 0},
    };
}

void ZVRInstanceIDCheckinService::checkinWithCompletion(Completion completion)
{
    platform::URLRequest request(ZVRInstanceIDCheckinServerURL(), 60.0);
    request.setHTTPMethod("POST");
    request.setValue("application/json", "content-type");
    // A body that cannot be serialized is reported through the main queue, not from inside this
    // call: a caller on that queue gets the completion after this method has returned.
    platform::Result<std::string> body = platform::JSONSerialization::dataWithJSONObject(platform::Value(checkinParameters()));
    if (!body) {
        platform::DispatchQueue::main()->async([completion, error = body.error()] { completion(nullptr, error); });
        return;
    }
    // The parameters carry the device secret: the log gets only their size.
    ZVRInstanceIDLogDebug(platform::strCat("Checkin parameters: ", body->size(), " bytes"));
    request.setHTTPBody(platform::Data(body->begin(), body->end()));
    // The closure holds the service weakly, so a pending request does not keep it alive. If the
    // service is gone when the reply comes, the completion gets an unknown error and nothing is
    // saved. The service must be owned by a shared_ptr: otherwise weak_from_this gives an empty
    // pointer and every reply ends in that error.
    std::weak_ptr<ZVRInstanceIDCheckinService> weak = weak_from_this();
    platform::URLSession::DataCompletion reply = [weak, completion](const platform::Data& data,
                                                     const std::optional<platform::HTTPURLResponse>& response,
                                                     const std::optional<platform::Error>& error) {
        if (auto self = weak.lock())
            self->handleReply(data, response, error, completion);
        else
            completion(nullptr, ZVRInstanceIDError(kZVRInstanceIDErrorCodeUnknown));
    };
    // Copied out so that the block runs after with() has returned; a block that sets another one
    // would otherwise re-enter the shared state.
    const TestBlock block = testBlock().with([](TestBlock& current) { return current; });
    if (block) {
        ZVRInstanceIDLogDebug("Test block set, will not hit the server");
        block(request, std::move(reply));
        return;
    }
    platform::URLSessionConfiguration configuration = platform::URLSessionConfiguration::defaultSessionConfiguration();
    configuration.timeoutIntervalForResource = 60.0;
    configuration.maximumBodySize = platform::kSettingsMaximumBodySize;
    // The check-in carries the device's identifiers and credentials: to its server only.
    configuration.followsRedirectsToOtherHosts = false;
    // Delivery on the main queue keeps handleReply on the same thread as the other users of
    // checkinPreferences_, which has no lock.
    session_ = platform::URLSession::make(configuration, nullptr, platform::DispatchQueue::main());
    // With no task there is no reply to wait for, so the completion gets an error directly. It is
    // captured anew because the reply closure has been moved into the call.
    if (auto task = session_->dataTaskWithRequest(std::move(request), std::move(reply)))
        task->resume();
    else
        platform::DispatchQueue::main()->async([completion] { completion(nullptr, ZVRInstanceIDError(kZVRInstanceIDErrorCodeUnknown)); });
}

platform::Result<ZVRInstanceIDCheckinReply> ZVRInstanceIDCheckinService::parseCheckinReply(const platform::Data& body)
{
    platform::Value json = ZE_TRY(platform::JSONSerialization::JSONObjectWithData(body));
    const platform::Dictionary* reply = json.asDictionary();
    if (!reply)
        return ZVRInstanceIDError(kZVRInstanceIDErrorCodeInvalidRequest, {{platform::kLocalizedDescriptionKey, "the check-in reply is no object"}});
    // Both credentials are required and everything after them is optional: a reply with an
    // identifier but a zero secret fails as a whole instead of giving half a pair.
    std::optional<std::string> deviceID = credential(reply->find("android_id"));
    std::optional<std::string> secret = credential(reply->find("security_token"));
    if (!deviceID || !secret)
        return ZVRInstanceIDError(kZVRInstanceIDErrorCodeInvalidRequest, {{platform::kLocalizedDescriptionKey, "the check-in reply has no credentials"}});
    ZVRInstanceIDCheckinReply result;
    result.deviceID = std::move(*deviceID);
    result.secretToken = std::move(*secret);
    // A missing or non-integer time leaves 0. By the one-day rule of the preferences such a
    // check-in is stale at once, though its credentials are kept.
    if (const platform::Value* time = reply->find("time_msec"))
        result.timeMillis = time->asInteger().value_or(0);
    result.deviceDataVersion = textOrEmpty(*reply, "device_data_version_info");
    result.digest = textOrEmpty(*reply, "digest");
    result.versionInfo = textOrEmpty(*reply, "version_info");
    // Flattens the list of name and value pairs into one dictionary. An entry that is no object,
    // has no text as its name or has a null value is passed over without failing the reply:
    // [{"name":"a","value":"1"},{"name":"b","value":null}] gives {"a":"1"}.
    if (const platform::Value* settings = reply->find("setting"); settings && settings->asArray()) {
        for (const platform::Value& entry : *settings->asArray()) {
            const platform::Dictionary* pair = entry.asDictionary();
            const platform::Value* name = pair ? pair->find("name") : nullptr;
            const platform::Value* value = pair ? pair->find("value") : nullptr;
            if (name && name->asString() && value && !value->isNull())
                result.settings.set(*name->asString(), *value);
        }
    }
    return result;
}

void ZVRInstanceIDCheckinService::handleReply(const platform::Data& body, const std::optional<platform::HTTPURLResponse>& response,
    const std::optional<platform::Error>& error, const Completion& completion)
{
    // A failure at any of the three gates (transport, status, body) returns before
    // checkinPreferences_ is touched, so the credentials held so far stay current.
    if (error) {
        ZVRInstanceIDLogDebug(platform::strCat("Device checkin HTTP fetch error. Error Code: ", error->code()));
        completion(nullptr, error);
        return;
    }
    if (response && response->statusCode() != 200) {
        ZVRInstanceIDLogDebug(platform::strCat("Device checkin HTTP status: ", response->statusCode()));
        completion(nullptr, ZVRInstanceIDError(kZVRInstanceIDErrorCodeUnknown, {{"status", static_cast<std::int64_t>(response->statusCode())}}));
        return;
    }
    platform::Result<ZVRInstanceIDCheckinReply> reply = parseCheckinReply(body);
    if (!reply) {
        ZVRInstanceIDLogDebug(platform::strCat("Error serializing json object. Error Code: ", reply.error().code()));
        completion(nullptr, reply.error());
        return;
    }
    // A stamp ahead of the device's clock is logged and otherwise used as it came.
    if (reply->timeMillis > ZVRInstanceIDNowMillis())
        ZVRInstanceIDLogDebug("Invalid last checkin timestamp in future.");
    ZVRInstanceIDLogDebug(platform::strCat("Checkin successful with authId: ", ZVRInstanceIDRedacted(reply->deviceID),
        ", digest: ", reply->digest, ", lastCheckinTimestamp: ", reply->timeMillis));

    // Must come before checkinPreferences_ is replaced below: afterwards the reply would be
    // compared with itself and count as pre-cached each time.
    const bool preCached = hasCachedDeviceID(reply->deviceID, reply->secretToken);
    auto preferences = std::make_shared<ZVRInstanceIDCheckinPreferences>(reply->deviceID, reply->secretToken);
    // The fields go in under the plist keys, the same way the store fills them on load, so both
    // paths treat them alike.
    preferences->updateWithCheckinPlistContents(platform::Dictionary{
        {std::string(kZVRInstanceIDDigestKey), reply->digest},
        {std::string(kZVRInstanceIDVersionInfoKey), reply->versionInfo},
        {std::string(kZVRInstanceIDDeviceDataVersionKey), reply->deviceDataVersion},
        {std::string(kZVRInstanceIDLastCheckinTimestampKey), reply->timeMillis},
        {std::string(kZVRInstanceIDPlatformSettingsDataKey), platform::Value(reply->settings)},
    });
    preferences->setHasPreCachedAuthCredentials(preCached);
    // Made current before the save, so a failed save still leaves the new credentials for the next
    // request of this launch.
    checkinPreferences_ = preferences;

    std::optional<platform::Error> saveError;
    // With the cache gone nothing is saved and nothing logged; the completion still gets the
    // preferences.
    auto cache = cache_.lock();
    // The library's own log lets nothing through: this goes to the system's. Once a launch: with the
    // credentials held, the launch checks in no more. A container gone unusable is said once for
    // every store, this one included.
    if (cache && !cache->saveCheckinPreferences(*preferences, &saveError) && !platform::StoreFaults::containerAtFault())
        platform::Log::error("ZVRInstanceID",
            "the check-in's credentials could not be saved" + (saveError ? " (" + saveError->description() + ")" : std::string())
                + "; the device keeps them for this launch, and the next launch checks in again");
    completion(preferences, std::nullopt);
}
