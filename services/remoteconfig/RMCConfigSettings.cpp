/*
 * Keeps the state that decides whether a fetch may run and what its request says, and mirrors much
 * of it to the database. The constructor loads the internal metadata, and
 * loadConfigFromMetadataTable separately restores the fetch history and the other stored fields.
 * After a fetch, updateInternalContentWithResponse takes in the service's limits, and
 * updateMetadata then records the result and rewrites the row. The throttle and time-out getters
 * work from the history and those limits on each call, so new limits apply at once. Without a
 * database the object works from memory alone.
 */
#include "services/remoteconfig/RMCConfigSettings.h"

#include "platform/core/Clock.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/NumberFormatting.h"
#include "platform/foundation/StringUtils.h"
#include "services/remoteconfig/RMCDevice.h"

#include <cmath>

namespace zvr {

namespace {

// Items that are not numbers are skipped and the order is kept, so [100, "x", 200] gives 100 and
// 200. The throttle relies on that order, as it takes the first time as the oldest. A value that
// is not an array gives an empty list.
std::vector<double> numbers(const platform::Value& value)
{
    std::vector<double> result;
    if (const platform::Array* array = value.asArray())
        for (const platform::Value& item : *array)
            if (std::optional<double> number = item.asNumber())
                result.push_back(*number);
    return result;
}

std::optional<platform::Data> json(const platform::Value& value)
{
    platform::Result<std::string> text = platform::JSONSerialization::dataWithJSONObject(value, platform::JSONWriting::PrettyPrinted);
    // Empty text counts as a failure too, so updateMetadataTable does not store a blank column.
    if (!text.ok() || text->empty())
        return std::nullopt;
    return platform::Data(text->begin(), text->end());
}

platform::Value stringMap(const std::map<std::string, std::string>& map)
{
    platform::Dictionary dictionary;
    for (const auto& [key, value] : map)
        dictionary.set(key, value);
    return dictionary;
}

platform::Value numberList(const std::vector<double>& list)
{
    platform::Array array;
    for (double number : list)
        array.emplace_back(number);
    return array;
}

// A 64-bit identifier from the check-in: unsigned, all digits; anything else is 0.
std::uint64_t identifierValue(const std::optional<std::string>& text)
{
    if (!text || text->empty() || text->find_first_not_of("0123456789") != std::string::npos)
        return 0;
    // Text made of digits can still be too large for 64 bits, such as 18446744073709551616; when
    // the parser gives no value, 0 is used.
    return platform::parseUInt64(*text).value_or(0);
}

} // namespace

double RMCConfigSettings::now() { return platform::Clock::current().now().timeIntervalSince1970(); }

RMCConfigSettings::RMCConfigSettings(std::shared_ptr<RMCConfigDBManager> database, std::string bundleIdentifier)
    : database_(std::move(database)), bundleIdentifier_(std::move(bundleIdentifier))
{
    // This loads the limits and time-outs but not the fetch history. Until
    // loadConfigFromMetadataTable runs, hasCachedData is false and no throttle applies. Without a
    // database the limits are the defaults given by the getters.
    if (database_)
        internalMetadata_ = database_->loadInternalMetadataTable();
}

// A field that is missing or of the wrong type mostly leaves the current member as it is. The
// digests are not copied into namespaceToDigest_ here, so the caller has to set them before
// something rewrites the row, such as setCustomVariables; otherwise the row is stored with the
// digests held in memory.
platform::Dictionary RMCConfigSettings::loadConfigFromMetadataTable()
{
    if (!database_)
        return {};
    platform::Dictionary loaded = database_->loadMetadataWithBundleIdentifier(bundleIdentifier_);
    platform::Value row(loaded);
    if (std::optional<double> time = row["fetch_time"].asNumber())
        lastFetchTimeInterval_ = *time;
    if (const platform::Dictionary* context = row["device_context"].asDictionary())
        deviceContext_ = *context;
    if (const platform::Dictionary* variables = row["app_context"].asDictionary()) {
        // The stored variables replace those in memory and are not merged with them; entries whose
        // value is not text are dropped.
        customVariables_.clear();
        for (const auto& entry : *variables)
            if (const std::string* text = entry.value.asString())
                customVariables_[entry.key] = *text;
    }
    // The presence check separates two cases: a missing column keeps the history in memory, while
    // a column that is present but not a list empties it.
    if (loaded.contains("success_fetch_time"))
        successFetchTimes_ = numbers(row["success_fetch_time"]);
    if (loaded.contains("failure_fetch_time"))
        failureFetchTimes_ = numbers(row["failure_fetch_time"]);
    if (std::optional<std::int64_t> status = row["last_fetch_status"].asInteger())
        lastFetchStatus_ = static_cast<int>(*status);
    if (std::optional<std::int64_t> error = row["last_fetch_error"].asInteger())
        lastFetchError_ = static_cast<int>(*error);
    if (std::optional<double> time = row["last_apply_time"].asNumber())
        lastApplyTimeInterval_ = *time;
    if (std::optional<double> time = row["last_set_defaults_time"].asNumber())
        lastSetDefaultsTimeInterval_ = *time;
    return loaded;
}

void RMCConfigSettings::updateInternalContentWithResponse(const rmc::config::RMCConfigFetchResponse& response)
{
    std::string prefix = bundleIdentifier_;
    // Entries that do not start with the bundle identifier stay until the response sends the same
    // key again. erase returns the next iterator, so the loop does not step from an erased
    // element.
    for (auto it = internalMetadata_.begin(); it != internalMetadata_.end();)
        it = it->first.starts_with(prefix) ? internalMetadata_.erase(it) : std::next(it);
    if (database_) {
        // LIKE treats "_" and "%" as wildcards: escape them so only this bundle's keys match.
        std::string pattern;
        for (char c : prefix) {
            if (c == '_' || c == '%' || c == '\\')
                pattern += '\\';
            pattern += c;
        }
        // The final "%" is added after the escaping, so it remains a wildcard: the identifier
        // "a_b" gives the pattern "a\_b%".
        database_->deleteRecordWithBundleIdentifier(pattern + "%", true);
    }
    for (const rmc::config::RMCKeyValue& entry : response.internalmetadataarray()) {
        if (!entry.has_key())
            continue;
        platform::Data bytes(entry.value().begin(), entry.value().end());
        // The map takes a copy, because the bytes are moved into the database call below.
        internalMetadata_[entry.key()] = bytes;
        if (database_)
            database_->insertInternalMetadataTableWithValues(entry.key(), std::move(bytes));
    }
}

void RMCConfigSettings::updateMetadata(bool success, std::map<std::string, std::string> namespaceToDigest)
{
    // Digests, history, status and error are all set before the row is written at the end, so one
    // write stores a consistent set.
    namespaceToDigest_ = std::move(namespaceToDigest);
    updateFetchTimeWithSuccessFetch(success);
    lastFetchStatus_ = success ? RMCConfigFetchStatusSuccess : RMCConfigFetchStatusFailure;
    lastFetchError_ = success ? RMCConfigErrorCodeSuccess : RMCConfigErrorCodeFailure;
    // A failure keeps the device context of the last success, so a changed device goes on being
    // seen as changed until a fetch succeeds.
    if (success) {
        lastFetchTimeInterval_ = now();
        deviceContext_ = RMCDevice::deviceContextWithProjectIdentifier(VAVProjectIdentifier);
    }
    updateMetadataTable();
}

void RMCConfigSettings::updateFetchTimeWithSuccessFetch(bool success)
{
    std::vector<double>& times = success ? successFetchTimes_ : failureFetchTimes_;
    times.push_back(now());
    std::size_t rate = static_cast<std::size_t>(success ? successRate() : failureRate());
    // Drops the oldest times until the list is no longer than the rate. With a rate of 5, a sixth
    // time removes one entry; if the rate has just fallen to 2, the same six times lose four. The
    // rate is at least 1, so the time just added stays.
    if (times.size() > rate)
        times.erase(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(times.size() - rate));
}

void RMCConfigSettings::updateMetadataTable()
{
    if (!database_ || bundleIdentifier_.empty())
        return;
    // Everything is written out before the stored row is touched, and the row is then replaced in
    // one transaction: a failure keeps the previous row rather than none.
    std::optional<platform::Data> digests = json(stringMap(namespaceToDigest_));
    std::optional<platform::Data> context = json(deviceContext_);
    std::optional<platform::Data> variables = json(stringMap(customVariables_));
    std::optional<platform::Data> successes = json(numberList(successFetchTimes_));
    std::optional<platform::Data> failures = json(numberList(failureFetchTimes_));
    if (!digests || !context || !variables || !successes || !failures)
        return;
    // The fields are given by position, and several neighbours share a type, such as the success
    // and failure lists. Swapping two of them would still compile and store each in the other's
    // place.
    database_->replaceMetadataRow(RMCMetadataRow{bundleIdentifier_, lastFetchTimeInterval_, std::move(*digests),
        std::move(*context), std::move(*variables), std::move(*successes), std::move(*failures), lastFetchStatus_,
        lastFetchError_, lastApplyTimeInterval_, lastSetDefaultsTimeInterval_});
}

void RMCConfigSettings::setCustomVariables(std::map<std::string, std::string> variables)
{
    customVariables_ = std::move(variables);
    // Rewrites the whole row, so the other stored fields are written again with their current
    // values.
    updateMetadataTable();
}

void RMCConfigSettings::setLastFetchError(int error)
{
    // Repeated throttled calls leave the error at 8002, so they return here without a database
    // write.
    if (error == lastFetchError_)
        return;
    lastFetchError_ = error;
    // The status is written along with the error, so a caller that changes both must set the
    // status first.
    if (database_)
        database_->updateMetadataWithOption(RMCMetadataUpdate::FetchStatus, {double(lastFetchStatus_), double(error)});
}

void RMCConfigSettings::setLastApplyTimeInterval(double time)
{
    lastApplyTimeInterval_ = time;
    if (database_)
        database_->updateMetadataWithOption(RMCMetadataUpdate::LastApplyTime, {time});
}

void RMCConfigSettings::setLastSetDefaultsTimeInterval(double time)
{
    lastSetDefaultsTimeInterval_ = time;
    if (database_)
        database_->updateMetadataWithOption(RMCMetadataUpdate::LastSetDefaultsTime, {time});
}

bool RMCConfigSettings::isCachedDataFresh() const
{
    // Without a success the age is counted from 1970, which is far beyond an ordinary expiration.
    // The comparison is strict: with 43200 seconds, a success at 1000 is fresh at 44199 and stale
    // at 44200.
    double last = successFetchTimes_.empty() ? 0 : successFetchTimes_.back();
    return now() - last < expirationInSeconds_;
}

double RMCConfigSettings::dataThrottledEndTimeForTimes(const std::vector<double>& times, std::int32_t rate, double window, double now)
{
    // The limit is reached when the list holds at least as many times as the rate allows and the
    // oldest still lies within the window. For times 1000 to 1400, a rate of 5 and a window of
    // 3600, the end is 4600; at 4700 the result is simply 4700. The test for an empty list
    // protects front() when a caller passes a rate of 0.
    if (times.size() >= static_cast<std::size_t>(rate) && !times.empty() && times.front() + window >= now)
        return times.front() + window;
    return now;
}

double RMCConfigSettings::cachedDataThrottledEndTimestamp() const
{
    // Read once, so an unthrottled result is the same instant whichever list is used.
    double current = now();
    auto successEnd = [&] {
        return dataThrottledEndTimeForTimes(successFetchTimes_, successRate(),
            internalMetadataValueForKey(kRMCThrottlingSuccessInterval, 300, 86400, 3600), current);
    };
    auto failureEnd = [&] {
        return dataThrottledEndTimeForTimes(failureFetchTimes_, failureRate(),
            internalMetadataValueForKey(kRMCThrottlingFailureInterval, 300, 86400, 3600), current);
    };
    if (successFetchTimes_.empty() && failureFetchTimes_.empty())
        return current;
    if (failureFetchTimes_.empty())
        return successEnd();
    if (successFetchTimes_.empty())
        return failureEnd();
    // The kind of the latest fetch decides which limit applies. Times are compared in whole
    // seconds and a tie goes to the successes: a success at 500.2 and a failure at 500.9 use the
    // success limit, while a failure at 501.1 uses the failure limit.
    return std::trunc(successFetchTimes_.back()) < std::trunc(failureFetchTimes_.back()) ? failureEnd() : successEnd();
}

std::int32_t RMCConfigSettings::internalMetadataValueForKey(
    std::string_view key, std::int32_t minValue, std::int32_t maxValue, std::int32_t defaultValue) const
{
    std::int32_t value = defaultValue;
    auto read = [&](const std::string& name) {
        auto found = internalMetadata_.find(name);
        if (found != internalMetadata_.end())
            value = platform::intValue(std::string(found->second.begin(), found->second.end()));
    };
    // The value shared by all packages is read first so that the bundle's own value can replace
    // it. Clamping comes last: a shared rate of 10 and a bundle rate of 50 give 20, not 10. The
    // default is clamped as well, so callers should pass one inside the range.
    read(std::string(kRMCAllPackagesPrefix) + ":" + std::string(key));
    read(bundleIdentifier_ + ":" + std::string(key));
    return std::clamp(value, minValue, maxValue);
}

// The lower bound of 1 matters to updateFetchTimeWithSuccessFetch: a rate of 0 would empty the
// list just after a success and make hasCachedData false.
std::int32_t RMCConfigSettings::successRate() const { return internalMetadataValueForKey(kRMCThrottlingSuccessRate, 1, 20, 5); }

std::int32_t RMCConfigSettings::failureRate() const { return internalMetadataValueForKey(kRMCThrottlingFailureRate, 1, 20, 5); }

double RMCConfigSettings::readTimeout() const
{
    // The division is between integers, so part of a second is dropped: 45500 milliseconds give 45
    // seconds. After clamping, the result lies between 30 and 1800.
    return internalMetadataValueForKey(kRMCHTTPReadTimeout, 30000, 1800000, 60000) / 1000;
}

double RMCConfigSettings::connectionTimeout() const
{
    return internalMetadataValueForKey(kRMCHTTPConnectionTimeout, 30000, 1800000, 60000) / 1000;
}

// Changes nothing, so it can run under the shared state lock, as sendRequest does. Optional
// identity values that are not set are left out of the package instead of being sent as empty
// text.
RMCConfigFetchRequest RMCConfigSettings::nextRequestWithUserProperties(const platform::Dictionary& userProperties) const
{
    rmc::config::RMCPackageData package;
    package.set_packagename(bundleIdentifier_);
    if (VAVProjectIdentifier)
        package.set_vavprojectid(*VAVProjectIdentifier);
    if (std::optional<std::string> games = RMCDevice::gameProjectIdentifier())
        package.set_gamesprojectid(*games);
    package.set_appversion(RMCDevice::appVersion());
    if (configInstanceID)
        package.set_appinstanceid(*configInstanceID);
    if (configInstanceIDToken)
        package.set_appinstanceidtoken(*configInstanceIDToken);
    package.set_sdkversion(RMCDevice::SDKVersion());
    for (const auto& entry : userProperties) {
        // The wire value is text: numbers are written in the C locale, other kinds left out.
        std::optional<std::string> text;
        // Integers are tried before doubles, so a count such as 42 is written without passing
        // through the floating-point formatter.
        if (const std::string* string = entry.value.asString())
            text = *string;
        else if (std::optional<std::int64_t> integer = entry.value.asInteger())
            text = std::to_string(*integer);
        else if (std::optional<double> number = entry.value.asDouble())
            text = platform::formatShortest(*number);
        if (!text)
            continue;
        rmc::config::RMCNamedValue* property = package.add_analyticsuserpropertyarray();
        property->set_name(entry.key);
        property->set_value(*text);
    }
    for (const auto& [name, value] : customVariables_) {
        rmc::config::RMCNamedValue* variable = package.add_customvariablearray();
        variable->set_name(name);
        variable->set_value(value);
    }
    // These are the digests last handed to updateMetadata or setNamespaceToDigest, not read from
    // the content at this point.
    for (const auto& [configNamespace, digest] : namespaceToDigest_) {
        rmc::config::RMCNamedValue* named = package.add_namespacedigestarray();
        named->set_name(configNamespace);
        named->set_value(digest);
    }

    // The package is moved into the request, so its fields have to be filled in before this step.
    RMCConfigFetchRequest request;
    *request.add_packagedataarray() = std::move(package);
    request.set_devicecountry(RMCDevice::deviceCountry());
    request.set_devicelocale(RMCDevice::deviceLocale());
    // Both identifiers are set even without a check-in, in which case they are 0, whereas the data
    // version below is left unset when it is missing.
    request.set_androidid(identifierValue(deviceAuthID));
    request.set_securitytoken(identifierValue(secretToken));
    if (deviceDataVersion)
        request.set_devicedataversioninfo(*deviceDataVersion);
    request.set_clientversion(2);
    request.set_osversion(RMCDevice::OSVersion());
    request.set_devicetype(rmc::config::RMCConfigDeviceType_Ios);
    request.set_devicesubtype(RMCDevice::deviceSubtype());
    request.set_devicetimezoneid(RMCDevice::timezone());
    return request;
}

} // namespace zvr
