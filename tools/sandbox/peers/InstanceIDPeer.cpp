/*
 * Plays the identity server in two steps: a check-in hands out a device identifier and secret, and
 * a registration trades them for a token. Both handlers share one IssuedCredentials. handleCheckin
 * fills its device map, handleRegister authorises against that map and adds auth tokens that can
 * stand in for the secret on later requests. A registration therefore succeeds only after a
 * check-in with the same running peer. The lock is held just around the map work; parsing, key
 * checks and building replies happen outside it.
 */
#include "tools/sandbox/peers/InstanceIDPeer.h"

#include "tools/sandbox/PeerSupport.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/SecureRandom.h"
#include "platform/security/RSAKey.h"
#include "services/toolbox/text/SVC_TBXStringEncoding.h"

#include <map>
#include <mutex>

namespace sandbox {
namespace {

constexpr const char* kInstanceIDService = "instanceid";

// Identities the peer issued; shared by its routes and locked (handlers run concurrently).
struct IssuedCredentials {
    // Guards both maps; hold it for as long as an iterator into either of them is in use.
    std::mutex mutex;
    // Identifier and secret are kept as decimal text, the form in which the "DevLogin" credentials
    // carry them.
    std::map<std::string, std::string> secretByDevice;
    // Leads from an auth token handed out at registration to the device that registered.
    std::map<std::string, std::string> deviceByAuthToken;
};

std::string randomDecimal()
{
    // 62 random bits: positive as a signed 64-bit number, as the client reads it.
    std::uint64_t value = 0;
    for (std::uint8_t byte : platform::SecureRandom::bytes(8))
        value = (value << 8) | byte;
    // The shift clears the top two bits and the OR sets bit 61, so the value lies between 2^61 and
    // 2^62 - 1. It is never zero, has 19 digits and can be read back by std::stoll without
    // overflow.
    value = (value >> 2) | (std::uint64_t{1} << 61);
    return std::to_string(value);
}

// Three bytes become four characters: 48 bytes give a token of 64 characters, 24 bytes one of 32.
// The web-safe alphabet has no colon, which handleRegister relies on to tell an auth token from
// "<id>:<secret>".
std::string randomToken(std::size_t bytes)
{
    SVC_TBXStringEncoding encoding = SVC_TBXStringEncoding::rfc4648Base64WebsafeStringEncoding();
    encoding.setDoPad(false);
    return encoding.encode(platform::SecureRandom::bytes(bytes));
}

// A missing value or one that is no integer gives empty text. No issued identifier is empty, so
// such a check-in is treated as that of a new device.
std::string decimalText(const platform::Value* value)
{
    if (!value)
        return {};
    if (std::optional<std::int64_t> number = value->asInteger())
        return std::to_string(*number);
    return {};
}

PeerReply handleCheckin(const PeerRequest& request, const std::shared_ptr<PeerSettings>& settings, const std::shared_ptr<IssuedCredentials>& issued)
{
    // The "failure" switch answers before the request is looked at, while "malformed" waits until
    // the request has passed its checks. Neither issues credentials.
    const std::string mode = settings->value("instanceid.checkin").value_or("ok");
    if (mode == "failure")
        return PeerReply::rejected(503, "check-in is unavailable");
    std::optional<std::string> contentType = request.header("content-type");
    // Matching the start alone lets parameters through, as in "application/json; charset=utf-8".
    if (!contentType || contentType->rfind("application/json", 0) != 0)
        return PeerReply::rejected(415, "a check-in is JSON");
    platform::Result<platform::Value> body = jsonBody(request);
    if (!body || !body->asDictionary())
        return PeerReply::rejected(400, "the check-in body is no JSON object");
    const platform::Dictionary& fields = *body->asDictionary();
    const platform::Value* checkin = fields.find("checkin");
    // Only the presence of the last three is required, not a useful value: a first check-in can
    // send 0 for both id and security_token and is then issued new ones.
    if (!checkin || !checkin->asDictionary() || !fields.find("id") || !fields.find("security_token") || !fields.find("version"))
        return PeerReply::rejected(400, "the check-in request lacks checkin, id, security_token or version");
    if (mode == "malformed")
        return PeerReply::json(200, R"({"stats_ok":true})");

    std::string deviceID = decimalText(fields.find("id"));
    std::string secret = decimalText(fields.find("security_token"));
    bool known = false;
    {
        // One lock covers the search, the use of its iterator and the insertion. A known
        // identifier with the wrong secret gets a fresh pair, and the entry stored under that
        // identifier stays as it was.
        std::lock_guard lock(issued->mutex);
        auto found = issued->secretByDevice.find(deviceID);
        known = found != issued->secretByDevice.end() && found->second == secret;
        if (!known) {
            deviceID = randomDecimal();
            secret = randomDecimal();
            issued->secretByDevice[deviceID] = secret;
        }
    }
    // The cast drops the fraction before the multiplication, so 1700000000.9 seconds become
    // 1700000000000 milliseconds.
    const std::int64_t now = static_cast<std::int64_t>(platform::Clock::current().now().timeIntervalSince1970()) * 1000;
    // Both texts are by now a matched or a fresh result of randomDecimal, never unchecked client
    // input, so std::stoll can't throw here.
    platform::Dictionary reply{{"stats_ok", true}, {"time_msec", now}, {"android_id", std::stoll(deviceID)},
        {"security_token", std::stoll(secret)}, {"version_info", "sandbox-1"}, {"device_data_version_info", "sandbox-data-1"},
        {"digest", "sandbox-digest"},
        {"setting", platform::Array{platform::Value(platform::Dictionary{{"name", "gcm_sync"}, {"value", "1"}})}}};
    platform::Result<std::string> text = platform::JSONSerialization::dataWithJSONObject(platform::Value(reply));
    // The record shows the request with its credentials masked; newly issued ones appear in the
    // reply alone.
    platform::Value record = *body;
    maskSecretFields(record, {"security_token", "id"});
    PeerReply answer = PeerReply::accepted(PeerRecord{std::move(record), known ? "check-in of a known device" : "check-in of a new device"},
        text.value(), "application/json");
    return answer;
}

// The instance identifier of a public key: SHA-1 of its DER, first byte 0x7_, 8 bytes web-safe.
std::string identifierOf(const platform::Data& publicKeyDER)
{
    // SHA-1 gives 20 bytes. The first keeps its low four bits under a fixed high half, so 0xAB
    // becomes 0x7B. The first 8 bytes then encode to 11 characters without padding, the first of
    // them one of c, d, e or f.
    platform::Data digest = platform::Digest::digest(platform::DigestAlgorithm::SHA1, publicKeyDER);
    digest[0] = static_cast<std::uint8_t>((digest[0] & 0x0F) | 0x70);
    digest.resize(8);
    SVC_TBXStringEncoding encoding = SVC_TBXStringEncoding::rfc4648Base64WebsafeStringEncoding();
    encoding.setDoPad(false);
    return encoding.encode(digest);
}

// Checks that `pub2` (base64 of a PKCS#1 public key, in lines) derives `appid` and that `sig` signs
// "<app>\n<pub2>"; the failure names the server's error.
platform::Result<void> checkKey(const std::string& app, const std::string& pub2, const std::string& appid, const std::string& sig)
{
    // The reason travels as the error's description, which handleRegister sends back as the body
    // of its 400 reply.
    auto refused = [](const char* reason) { return platform::Error::make("InstanceIDPeer", 400, reason); };
    // Line breaks are dropped for decoding only. The signature below is verified over `pub2`
    // exactly as sent, so the two texts must not be swapped.
    std::string base64;
    for (char c : pub2) {
        if (c != '\r' && c != '\n')
            base64 += c;
    }
    std::optional<platform::Data> der = SVC_TBXStringEncoding::rfc4648Base64StringEncoding().decode(base64);
    if (!der || der->empty())
        return refused("Error=INVALID_PUBLIC_KEY");
    platform::Result<platform::RSAKey> key = platform::RSAKey::fromPublicKeyDER(*der);
    if (!key)
        return refused("Error=INVALID_PUBLIC_KEY");
    if (identifierOf(*der) != appid)
        return refused("Error=APPID_MISMATCH");
    // The signature comes in the unpadded web-safe alphabet, unlike `pub2`, which uses the
    // standard one.
    SVC_TBXStringEncoding webSafe = SVC_TBXStringEncoding::rfc4648Base64WebsafeStringEncoding();
    webSafe.setDoPad(false);
    std::optional<platform::Data> signature = webSafe.decode(sig);
    if (!signature || !key->verifySHA256(app + "\n" + pub2, *signature))
        return refused("Error=INVALID_SIGNATURE");
    return {};
}

PeerReply handleRegister(const PeerRequest& request, const std::shared_ptr<PeerSettings>& settings, const std::shared_ptr<IssuedCredentials>& issued)
{
    std::optional<std::string> contentType = request.header("content-type");
    if (!contentType || contentType->rfind("application/x-www-form-urlencoded", 0) != 0)
        return PeerReply::rejected(415, "a registration is a form");
    platform::Result<std::vector<platform::QueryItem>> form = parseForm(request.body);
    if (!form)
        return PeerReply::rejected(400, form.error().localizedDescription());
    // A missing field reads as empty text, so the tests below treat absent and empty alike.
    auto field = [&](std::string_view name) { return fieldValue(*form, name).value_or(""); };

    // Authorisation: the check-in credentials, or an instance auth token this peer issued.
    const std::string authorization = request.header("authorization").value_or("");
    // The trailing space belongs to the scheme, so what follows it is the bare credentials.
    constexpr std::string_view kScheme = "DevLogin ";
    if (authorization.rfind(kScheme, 0) != 0)
        return PeerReply::rejected(401, "Error=MISSING_AUTHORIZATION");
    const std::string credentials = authorization.substr(kScheme.size());
    std::string device;
    {
        std::lock_guard lock(issued->mutex);
        // With "DevLogin 123:456" the device is "123" if 456 is its stored secret. Credentials
        // without a colon, or with a wrong secret, leave `device` empty and go on to the auth
        // token lookup.
        const std::size_t colon = credentials.find(':');
        if (colon != std::string::npos) {
            auto found = issued->secretByDevice.find(credentials.substr(0, colon));
            if (found != issued->secretByDevice.end() && found->second == credentials.substr(colon + 1))
                device = found->first;
        }
        // The clearing must come before the lookup so that the token just presented fails. It
        // drops every auth token issued so far, and they stay void after the switch returns to
        // "ok". Valid check-in credentials have filled `device` already and skip this.
        if (device.empty() && settings->value("instanceid.iid-auth").value_or("ok") == "refused")
            issued->deviceByAuthToken.clear();
        if (device.empty()) {
            if (auto token = issued->deviceByAuthToken.find(credentials); token != issued->deviceByAuthToken.end())
                device = token->second;
        }
    }
    if (device.empty())
        return PeerReply::rejected(401, "Error=AUTHENTICATION_FAILED");
    // Valid credentials are not enough: the form must name the same device they belong to.
    if (field("device") != device)
        return PeerReply::rejected(400, "Error=DEVICE_MISMATCH");
    // The second test is needed because a missing header and a missing field are both empty and
    // would count as equal.
    if (request.header("app").value_or("") != field("app") || field("app").empty())
        return PeerReply::rejected(400, "Error=APP_MISMATCH");
    if (field("X-scope").empty() || field("X-kid").empty())
        return PeerReply::rejected(400, "Error=INVALID_PARAMETERS");
    const bool deletion = field("delete") == "true";

    // The key: "pub2" holds the public key, "appid" must be derived from it, "sig" must verify. Only
    // the deletion a reinstalled application sends for its old registrations comes without one.
    const bool keyless = deletion && field("pub2").empty() && field("sig").empty();
    // A deletion that sends just one of "pub2" and "sig" is not keyless and goes through the full
    // check.
    if (!keyless) {
        if (platform::Result<void> key = checkKey(field("app"), field("pub2"), field("appid"), field("sig")); !key)
            return PeerReply::rejected(400, key.error().localizedDescription());
    }

    platform::Dictionary record;
    for (const platform::QueryItem& item : *form)
        record.set(item.name, platform::Value(item.value.value_or("")));
    record.set("authorization", platform::Value(maskSecret(credentials)));
    platform::Value recordValue(std::move(record));
    maskSecretFields(recordValue, {"sig", "device"});

    // Deletions are answered before the "instanceid.register" switch is read, so that switch
    // doesn't affect them. A keyless one has its scope echoed, any other its "appid".
    if (deletion) {
        return PeerReply::accepted(PeerRecord{std::move(recordValue), "deletion for scope " + field("X-scope")},
            "deleted=" + (keyless ? field("X-scope") : field("appid")));
    }
    // Both switched errors go out as accepted replies: the request is recorded, and the client
    // learns of the error from the body alone. They also come before the sender check, so a form
    // without a sender gets them too.
    const std::string mode = settings->value("instanceid.register").value_or("ok");
    if (mode == "failure")
        return PeerReply::accepted(PeerRecord{std::move(recordValue), "registration answered PHONE_REGISTRATION_ERROR"},
            "Error=PHONE_REGISTRATION_ERROR");
    if (mode == "error")
        return PeerReply::accepted(PeerRecord{std::move(recordValue), "registration answered INVALID_PARAMETERS"}, "Error=INVALID_PARAMETERS");
    if (field("sender").empty())
        return PeerReply::rejected(400, "Error=MISSING_SENDER");

    const std::string token = field("appid") + ":" + randomToken(48);
    // Remembered with its device so that a later registration can present it in place of the
    // identifier and secret.
    const std::string authToken = randomToken(24);
    {
        std::lock_guard lock(issued->mutex);
        issued->deviceByAuthToken[authToken] = device;
    }
    // Any setting other than "old" gives the new format. With "X-kid" 7 and the command SYNC, the
    // value is "|ID|7|SYNC|:" followed by the token, against "7:" and the token in the old one.
    const std::string format = settings->value("instanceid.token").value_or("new");
    const std::string value = format == "old"
        ? field("X-kid") + ":" + token
        : "|ID|" + field("X-kid") + "|" + settings->value("instanceid.command").value_or("NONE") + "|:" + token;
    // Neither the token nor the auth token goes into the record or its summary.
    PeerReply reply = PeerReply::accepted(
        PeerRecord{std::move(recordValue), "registration for sender " + field("sender") + " scope " + field("X-scope")}, "token=" + value);
    reply.headers.emplace_back("X-iid-auth", authToken);
    return reply;
}

} // namespace

// Each call creates its own set of credentials. The two handlers own it jointly through the
// captured shared_ptr, so it lives as long as they do and is not written anywhere else.
void registerInstanceIDPeer(PeerRegistry& registry)
{
    auto issued = std::make_shared<IssuedCredentials>();
    std::shared_ptr<PeerSettings> settings = registry.settings();
    registry.add(kInstanceIDService, "POST", "/checkin", [settings, issued](const PeerRequest& request) { return handleCheckin(request, settings, issued); });
    registry.add(kInstanceIDService, "POST", "/psh/register4",
        [settings, issued](const PeerRequest& request) { return handleRegister(request, settings, issued); });
}

} // namespace sandbox
