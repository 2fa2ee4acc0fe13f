/*
 * Answers remote configuration fetches with one of a few prepared responses. The handler unpacks
 * and checks the request, reads the answer mode from the peer settings, masks the credentials in
 * the record and lets remoteConfigReplyBody build the gzip'd response. That function depends only
 * on its arguments, so the same app name and mode describe the same configuration. Changing the
 * mode between two fetches is how a client is shown an update.
 */
#include "tools/sandbox/peers/RemoteConfigPeer.h"

#include "services/remoteconfig/proto/rmc_config.pb.h"
#include "services/toolbox/compression/Data+TBXZLibAdditions.h"
#include "tools/sandbox/PeerSupport.h"

namespace sandbox {

namespace {

using rmc::config::RMCAppNamespaceConfigTable;
using rmc::config::RMCConfigFetchRequest;
using rmc::config::RMCConfigFetchResponse;

constexpr std::string_view kDefaultNamespace = "configns:zevurivi";

PeerReply handleRemoteConfigFetch(const std::shared_ptr<PeerSettings>& settings, const PeerRequest& request)
{
    // The client gzips the body without naming the encoding in a header; one that names it is
    // decoded as any other.
    auto body = request.header("Content-Encoding") ? decodedBody(request) : gunzip(request.body);
    if (!body)
        return PeerReply::rejected(400, body.error().localizedDescription());
    auto fetch = parseProtobuf<RMCConfigFetchRequest>(*body);
    if (!fetch)
        return PeerReply::rejected(400, fetch.error().localizedDescription());
    if (fetch->packagedataarray_size() != 1)
        return PeerReply::rejected(400, "the request must carry exactly one package");
    const rmc::config::RMCPackageData& package = fetch->packagedataarray(0);
    if (!package.has_packagename() || package.packagename().empty())
        return PeerReply::rejected(400, "the package names no app");
    // An unset version is refused just like a wrong one, rather than being read as a default.
    if (!fetch->has_clientversion() || fetch->clientversion() != 2)
        return PeerReply::rejected(400, "unsupported client version");
    if (!fetch->has_devicetype())
        return PeerReply::rejected(400, "the request names no device type");

    // Read after the request checks, so a malformed request gets 400 even in "failure" mode. A
    // fetch that ends in the 503 makes no record here.
    std::string mode = settings->value(kRemoteConfigAnswerSetting).value_or("new");
    if (mode == "failure")
        return PeerReply::rejected(503, "the configuration service is unavailable (peer setting)");

    auto requestRecord = protobufRecord(*fetch);
    if (!requestRecord)
        return PeerReply::rejected(400, requestRecord.error().localizedDescription());
    platform::Value record = platform::Dictionary{{"answer", mode}, {"request", *requestRecord}};
    // Must run before the record is moved into the reply, since the request was copied into it
    // with its credentials readable.
    maskSecretFields(record, {"androidId", "securityToken", "appInstanceIdToken"});
    std::string summary = "fetch from " + package.packagename() + ", answered " + mode;
    return PeerReply::accepted(PeerRecord{std::move(record), std::move(summary)},
        remoteConfigReplyBody(package.packagename(), mode), "application/x-protobuffer");
}

} // namespace

std::string remoteConfigReplyBody(const std::string& appName, std::string_view mode)
{
    RMCConfigFetchResponse response;
    response.set_status(RMCConfigFetchResponse::Success);
    rmc::config::RMCAppConfigTable* app = response.add_appconfigarray();
    app->set_appname(appName);
    RMCAppNamespaceConfigTable* table = app->add_namespaceconfigarray();
    table->set_namespace_(std::string(kDefaultNamespace));
    // Only "update" and "nochange" are told apart here; other modes, a misspelt one included, get
    // the first set of values.
    bool update = mode == "update";
    table->set_digest(update ? "digest-2" : "digest-1");
    // "nochange" sends "digest-1" without entries. That is the digest that came with the "new"
    // values, so the mode fits a client that fetched those before.
    if (mode == "nochange") {
        table->set_status(RMCAppNamespaceConfigTable::NoChange);
    } else {
        table->set_status(RMCAppNamespaceConfigTable::Update);
        auto add = [&](std::string key, std::string value) {
            rmc::config::RMCKeyValue* entry = table->add_entryarray();
            entry->set_key(std::move(key));
            entry->set_value(std::move(value));
        };
        add("experiment01", update ? "B" : "A");
        add("restore_state", update ? "1" : "0");
    }
    std::string bytes = response.SerializeAsString();
    std::optional<platform::Data> compressed = tbx_dataByGzippingBytes(bytes.data(), bytes.size());
    // If compression fails the body is an empty string, and the handler still sends it as an
    // accepted reply.
    return compressed ? std::string(compressed->begin(), compressed->end()) : std::string();
}

void registerRemoteConfigPeer(PeerRegistry& registry)
{
    std::shared_ptr<PeerSettings> settings = registry.settings();
    // The handler keeps a shared pointer, not a copy of the mode, so a setting changed while the
    // server runs applies to the next fetch.
    registry.add("remoteconfig", "POST", "/config",
        [settings](const PeerRequest& request) { return handleRemoteConfigFetch(settings, request); });
}

} // namespace sandbox
