#include "services/audience/AMS_Gauge.h"

#include "platform/core/Clock.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/DispatchSemaphore.h"
#include "platform/core/DispatchTimerSource.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/OperationQueue.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/ServiceEndpoints.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/RetryPolicy.h"
#include "platform/net/UploadOutcome.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLSession.h"
#include "platform/net/URLSessionConfiguration.h"
#include "platform/net/URLSessionTask.h"
#include "platform/ui/application/Application.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ams {
namespace {

constexpr const char* kGaugeLog = "gauge";
constexpr const char* kSerialisationDomain = "AMS_Gauge";
// What the sending answers when tracking is off and nothing was sent.
constexpr int kNotSent = -1;

// The measurement server's statuses. Anything else (no answer, a server failure, a time-out or
// rate-limit answer) keeps the record for a later pass.
constexpr platform::UploadStatusRule kStatusRules[] = {
    {200, 200, platform::UploadResult::Sent},
    // A refusal that will not change however often the record is sent again: only the server's
    // word that it cannot take this request (a 4xx other than the time-out and rate-limit answers).
    {400, 407, platform::UploadResult::Refused},
    {409, 428, platform::UploadResult::Refused},
    {430, 499, platform::UploadResult::Refused},
};
// A kept record goes again at the next pass, however many it takes: the passes set the pace, so the
// policy's back-off and limit are not read.
constexpr platform::RetryPolicy<platform::UploadResult> kGaugeRetryPolicy{
    .statusRules = kStatusRules,
    .otherwise = platform::UploadResult::RetryLater,
    .backoff = {},
    .retryLimit = 0,
};

// How long one request may take from start to answer, in seconds: the configured time-out, or the
// default one when the configured value is no usable time.
double exchangeLimit(double timeout)
{
    constexpr double kDefaultTimeout = 10.0;
    return std::isfinite(timeout) && timeout > 0 ? timeout : kDefaultTimeout;
}

platform::Error unsupported(const platform::Value& object)
{
    return platform::Error::make(kSerialisationDomain, 2, "unsupported object for transit: " + object.debugDescription());
}

// Characters a path segment may carry unescaped that the request format leaves alone.
bool passesUnescaped(unsigned char c)
{
    if (c <= 0x20 || c >= 0x7F)
        return false;
    static constexpr std::string_view kEscaped = "!*'();:@&=+$,/?%#[]~\"<>\\^`{|}";
    return kEscaped.find(static_cast<char>(c)) == std::string_view::npos;
}

std::optional<std::string> hashed(const std::optional<std::string>& plain)
{
    if (!plain || plain->empty())
        return std::nullopt;
    return AMS_Gauge::md5HexDigest(*plain).substr(0, 16);
}

} // namespace

// --- Start-up -------------------------------------------------------------------------------------

AMS_Gauge::AMS_Gauge(std::shared_ptr<AMSHost> host) : host_(host ? std::move(host) : AMSHost::platformHost()) {}

std::shared_ptr<AMS_Gauge> AMS_Gauge::initWithSiteAndApplication(
    std::string site, std::string application, const platform::Dictionary* setting, std::shared_ptr<AMSHost> host)
{
    std::shared_ptr<AMS_Gauge> gauge(new AMS_Gauge(std::move(host)));
    {
        std::lock_guard lock(gauge->settingsMutex_);
        gauge->settings_.site = std::move(site);
        gauge->settings_.application = std::move(application);
    }
    gauge->start(setting);
    return gauge;
}

void AMS_Gauge::start(const platform::Dictionary* setting)
{
    if (setting)
        if (const platform::Value* panel = setting->find(AMS_GaugeServicePanelKey))
            setPanelAppService(panel->asBool().value_or(panel->asInteger().value_or(0) != 0));
    queue_ = platform::OperationQueue::create("AMS_Gauge requests");
    platform::URLSessionConfiguration configuration = platform::URLSessionConfiguration::ephemeralSessionConfiguration();
    configuration.maximumBodySize = platform::kAcknowledgementMaximumBodySize;
    // A measurement names the device: it goes to the measurement server it was addressed to only.
    configuration.followsRedirectsToOtherHosts = false;
    session_ = platform::URLSession::make(std::move(configuration));
    panelAttempts_ = platform::OperationQueue::create("AMS_Gauge panel");
    configure(getConfig());

    const bool offline = offlineMode();
    if (offline)
        trace("initializing buffer for offlinemode");
    ringBuffer_ = std::make_shared<AMSPersistentRingBuffer>(bufferSize(), kBufferDirectory, std::make_shared<AMSStandardComparator>());
    if (offline)
        trace("buffer for offlinemode initilized");

    userAgent_ = host_->userAgent();
    registerForApplicationEvents();
    startTimers();
}

AMS_Gauge::~AMS_Gauge()
{
    terminateTimers();
    activationObserver_.reset();
    if (queue_)
        queue_->waitUntilAllOperationsAreFinished();
    if (panelAttempts_)
        panelAttempts_->waitUntilAllOperationsAreFinished();
    if (session_)
        session_->finishTasksAndInvalidate();
}

void AMS_Gauge::registerForApplicationEvents()
{
    std::weak_ptr<AMS_Gauge> weak = weak_from_this();
    activationObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        platform::kApplicationDidBecomeActiveNotification, nullptr, nullptr, [weak](const platform::Notification&) {
            if (auto gauge = weak.lock(); gauge && gauge->panelAppService())
                gauge->urlSchemeTrigger();
        });
}

// --- Committing -----------------------------------------------------------------------------------

void AMS_Gauge::commit(const platform::Dictionary& values)
{
    if (!isTracking())
        return;
    platform::Dictionary event = values;
    const platform::Value* action = event.find(AMS_GaugeActionKey);
    if (action && action->asString() && *action->asString() == AMS_GaugeBackground) {
        platform::DispatchQueue::global()->async(
            [self = shared_from_this(), event = std::move(event)]() mutable { self->backgroundCommit(std::move(event)); });
        return;
    }
    send(std::move(event));
}

void AMS_Gauge::backgroundCommit(platform::Dictionary event)
{
    // Each task is ended by its own identifier, whichever of the drain and the expiration comes
    // first, so two background commits in flight never leave one task open.
    auto identifier = std::make_shared<std::atomic<AMSHost::BackgroundTaskId>>(AMSHost::kBackgroundTaskInvalid);
    auto endTask = [weak = weak_from_this(), identifier] {
        auto self = weak.lock();
        if (!self)
            return;
        const AMSHost::BackgroundTaskId id = identifier->load();
        {
            std::lock_guard lock(self->backgroundMutex_);
            auto found = std::find(self->bgTaskIdList_.begin(), self->bgTaskIdList_.end(), id);
            if (found == self->bgTaskIdList_.end())
                return;
            self->bgTaskIdList_.erase(found);
        }
        self->host_->endBackgroundTask(id);
    };
    {
        std::lock_guard lock(backgroundMutex_);
        identifier->store(host_->beginBackgroundTask(endTask));
        if (identifier->load() != AMSHost::kBackgroundTaskInvalid)
            bgTaskIdList_.push_back(identifier->load());
    }
    sendRequestAsynchron(std::move(event));
    queue_->waitUntilAllOperationsAreFinished();
    endTask();
}

void AMS_Gauge::send(platform::Dictionary event)
{
    if (offlineMode() && ringBuffer_)
        buffer(std::move(event), getCurrentTime());
    else
        sendRequestAsynchron(std::move(event));
}

void AMS_Gauge::sendRequestAsynchron(platform::Dictionary event)
{
    const bool useOfflineMode = offlineMode();
    queue_->addOperationWithBlock([self = shared_from_this(), event = std::move(event), useOfflineMode]() mutable {
        self->sendNow(std::move(event), useOfflineMode);
    });
}

void AMS_Gauge::waitUntilAllOperationsAreFinished() { queue_->waitUntilAllOperationsAreFinished(); }

void AMS_Gauge::stop()
{
    terminateTimers();
    {
        // Taking the lock waits for a pass under way; a tick already on its way finds stopped_.
        std::lock_guard pass(flushMutex_);
        stopped_ = true;
    }
    queue_->waitUntilAllOperationsAreFinished();
    panelAttempts_->waitUntilAllOperationsAreFinished();
}

void AMS_Gauge::sendNow(platform::Dictionary event, bool useOfflineMode)
{
    if (useOfflineMode) {
        send(std::move(event));
        return;
    }
    const std::int64_t createTime = getCurrentTime();
    platform::Dictionary completed = event;
    platform::Result<std::string> address = createRequest({generateEventObject(completed)});
    if (!address) {
        trace("error while sending async request", address.error().localizedDescription());
        return;
    }
    if (!isTracking())
        return;
    if (!outcomeForStatus(sendSynchronous(*address)).retryLater())
        return;
    // A failed send waits in the buffer for the flush timer instead of being lost.
    if (ringBuffer_) {
        trace("request failed, buffering the event");
        buffer(std::move(event), createTime);
    }
}

void AMS_Gauge::buffer(platform::Dictionary event, std::int64_t createTime)
{
    platform::Value value(std::move(event));
    // Only what can be sent is kept: a record the request format refuses could never leave.
    if (platform::Result<std::string> text = sf(value); !text) {
        trace("error sending request", text.error().localizedDescription());
        return;
    }
    ringBuffer_->push(AMSBufferObject::make(std::move(value), createTime));
    trace(platform::strCat("buffer size=", ringBuffer_->size()));
}

// --- Requests -------------------------------------------------------------------------------------

platform::Value AMS_Gauge::generateEventObject(platform::Dictionary& event) const
{
    const Settings current = settings();
    if (auto mid = getMacAddressId())
        event.set("mid", *mid);
    if (auto ai = getAI())
        event.set("ai", *ai);
    if (auto ifv = getIFV())
        event.set("ifv", *ifv);
    if (current.debug)
        event.set("isDebug", "1");
    event.set("v", AMS_GaugeVersion);
    event.set("app", current.application);
    if (current.useAppVersion)
        if (platform::Value version = host_->infoDictionaryValue("CFBundleVersion"); version.isString())
            event.set("av", std::move(version));
    if (current.useSystemName)
        if (auto name = host_->systemName())
            event.set("os", *name);
    if (current.useSystemVersion)
        if (auto version = host_->systemVersion())
            event.set("osv", *version);
    if (current.useAppName)
        if (platform::Value name = host_->infoDictionaryValue("CFBundleDisplayName"); name.isString())
            event.set("an", std::move(name));
    return platform::Array{platform::Array{}, event};
}

platform::Result<std::string> AMS_Gauge::createRequest(const platform::Array& events) const
{
    std::string path = ZE_TRY(sf(platform::Value(events)));
    // The whole milliseconds: the first 13 characters of the "%lf" text of the time in milliseconds.
    char text[64];
    std::snprintf(text, sizeof text, "%lf", platform::Clock::current().now().timeIntervalSince1970() * 1000.0);
    const std::int64_t milliseconds = std::strtoll(std::string(text, std::min<std::size_t>(13, std::strlen(text))).c_str(), nullptr, 10);

    std::string base = platform::ServiceEndpoints::address(AMS_GaugeEndpointKey, getSSLMethod() + findSite() + "." + AMS_GaugeDomain);
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/j0=" + path + "?lt=" + convertNumberToStringWithRadix(milliseconds, 36);
}

platform::Result<std::string> AMS_Gauge::sf(const platform::Value& object)
{
    std::string buf;
    ZE_TRY(sf(object, buf));
    return buf;
}

platform::Result<void> AMS_Gauge::sf(const platform::Value& object, std::string& buf)
{
    using Type = platform::Value::Type;
    switch (object.type()) {
    case Type::Null:
        buf += "null";
        return {};
    case Type::String:
        buf += encode(object.asString());
        return {};
    case Type::Bool:
        buf += *object.asBool() ? "1" : "0";
        return {};
    case Type::Integer:
        buf += std::to_string(*object.asInteger());
        return {};
    case Type::Double: {
        const double number = *object.asDouble();
        if (!std::isfinite(number))
            return unsupported(object);
        char digits[32];
        const auto result = std::to_chars(digits, digits + sizeof digits, number);
        buf.append(digits, result.ptr);
        return {};
    }
    case Type::Array: {
        buf += ",";
        bool first = true;
        for (const platform::Value& element : *object.asArray()) {
            if (!first)
                buf += "+";
            first = false;
            ZE_TRY(sf(element, buf));
        }
        buf += ";";
        return {};
    }
    case Type::Dictionary: {
        buf += ",";
        bool first = true;
        for (const auto& entry : *object.asDictionary()) {
            if (!first)
                buf += "+";
            first = false;
            buf += encode(&entry.key);
            buf += "=";
            ZE_TRY(sf(entry.value, buf));
        }
        buf += ";";
        return {};
    }
    case Type::Data:
    case Type::Date:
        break;
    }
    return unsupported(object);
}

std::string AMS_Gauge::encode(const std::string* string)
{
    if (!string)
        return "NULL";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(string->size() + 8);
    for (const char character : *string) {
        const auto c = static_cast<unsigned char>(character);
        if (passesUnescaped(c)) {
            escaped += character;
        } else {
            escaped += '%';
            escaped += kHex[c >> 4];
            escaped += kHex[c & 0xF];
        }
    }
    return escaped;
}

std::string AMS_Gauge::convertNumberToStringWithRadix(std::int64_t number, int radix)
{
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    radix = std::clamp(radix, 2, 36);
    number = std::max<std::int64_t>(number, 0);
    std::string digits;
    do {
        const std::int64_t remainder = number % radix;
        digits.insert(digits.begin(), kDigits[remainder]);
        number = (number - remainder) / radix;
    } while (number > 0);
    return digits;
}

std::string AMS_Gauge::getSSLMethod() const
{
    std::lock_guard lock(settingsMutex_);
    return settings_.ssl ? settings_.httpsPrefix : std::string("http://");
}

std::string AMS_Gauge::findSite() const { return site(); }

std::int64_t AMS_Gauge::getCurrentTime()
{
    return static_cast<std::int64_t>(platform::Clock::current().now().timeIntervalSince1970());
}

platform::UploadOutcome AMS_Gauge::outcomeForStatus(int status)
{
    return {kGaugeRetryPolicy.valueForStatus(status), status, std::nullopt, std::nullopt};
}

bool AMS_Gauge::sendRequestSynchron(const std::string& address)
{
    if (!isTracking())
        return true;
    return sendSynchronous(address) == 200;
}

int AMS_Gauge::sendSynchronous(const std::string& address)
{
    const Settings current = settings();
    if (!current.tracking)
        return kNotSent;
    platform::URLRequest request(address, current.timeout, platform::URLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData);
    request.addValue(userAgent_, "User-Agent");
    auto done = std::make_shared<platform::DispatchSemaphore>(0);
    auto status = std::make_shared<int>(0);
    auto task = session_->dataTaskWithRequest(std::move(request),
        [done, status](const platform::Data&, const std::optional<platform::HTTPURLResponse>& response, const std::optional<platform::Error>& error) {
            // The status the server said, as every uploader judges it: one cut short in the body
            // stands, one whose exchange failed otherwise (timed out after it) is no answer.
            *status = response && !platform::failureOfAnswer(response, error) ? response->statusCode() : 0;
            done->signal();
        });
    if (!task) {
        trace("error while sending request", "no task could be made");
        return 0;
    }
    task->resume();
    // The request's time-out is the longest the transfer may sit idle; a server that drips a byte
    // now and then never lets it pass. The whole exchange gets that long, then it is given up: the
    // caller keeps the record for a later pass or launch.
    if (!done->wait(exchangeLimit(current.timeout))) {
        task->cancel();
        trace("error while sending request", "no answer within the time-out");
        return 0;
    }

    if (current.debug)
        postDebugNotification(address, *status);
    if (!current.offlineMode || *status == 200) {
        // The address carries the hashed device identifiers: the log shows where it went, not them.
        trace(platform::strCat("request ", address.substr(0, address.find("/j0=")), "/j0=... (", address.size(), " bytes)"));
        trace(platform::strCat("http status code: ", *status, " - ", platform::HTTPURLResponse::localizedStringForStatusCode(*status)));
    }
    return *status;
}

void AMS_Gauge::postDebugNotification(const std::string& address, int status) const
{
    auto object = std::make_shared<platform::Dictionary>(
        platform::Dictionary{{"Request", address}, {"Statuscode", std::to_string(status)}});
    platform::DispatchQueue::main()->async([object] {
        platform::NotificationCenter::defaultCenter().post(AMS_GaugeDebugNotification, object);
    });
}

// --- Identifiers ----------------------------------------------------------------------------------

std::string AMS_Gauge::getIFVinPlainText() const { return host_->identifierForVendor().value_or(""); }

std::optional<std::string> AMS_Gauge::getIFV() const { return hashed(getIFVinPlainText()); }

std::optional<std::string> AMS_Gauge::getAIinPlainText() const { return host_->advertisingIdentifier(); }

std::optional<std::string> AMS_Gauge::getAI() const { return hashed(getAIinPlainText()); }

std::optional<std::string> AMS_Gauge::getMacAddress() const
{
    std::optional<std::string> address = host_->hardwareAddress();
    if (address && *address == "02:00:00:00:00:00")
        return std::nullopt;
    return address;
}

std::optional<std::string> AMS_Gauge::getMacAddressId() const { return hashed(getMacAddress()); }

std::string AMS_Gauge::md5HexDigest(std::string_view text)
{
    return platform::Digest::hexDigest(platform::DigestAlgorithm::MD5, text);
}

// --- Offline buffer and flush timer ---------------------------------------------------------------

void AMS_Gauge::startTimers()
{
    std::lock_guard lock(timerMutex_);
    if (dispatchSource_)
        return;
    dispatchSource_ = platform::DispatchTimerSource::create(platform::DispatchQueue::global());
    dispatchSource_->setEventHandler([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->doSend();
    });
    // A period below one second would keep a queue busy for nothing.
    dispatchSource_->schedule(0, std::max<std::int32_t>(offlineSendDelay(), 1));
    dispatchSource_->resume();
}

void AMS_Gauge::terminateTimers()
{
    std::lock_guard lock(timerMutex_);
    if (dispatchSource_)
        dispatchSource_->cancel();
    dispatchSource_.reset();
}

void AMS_Gauge::doSend()
{
    std::lock_guard pass(flushMutex_);
    if (stopped_)
        return;
    if (!ringBuffer_) {
        if (offlineMode())
            trace("buffer could not initilize ringbuffer -> switch offlineMode off");
        setOfflineMode(false);
        host_->didFinishFlushPass(0);
        return;
    }
    std::size_t sent = 0;
    // A record sent from a buffer that cannot record its removal (a read-only container) would stay
    // in the file and go again at the next launch: the records wait for a launch that can.
    if (ringBuffer_->peek() && !ringBuffer_->canRecordRemovals()) {
        host_->didFinishFlushPass(0);
        return;
    }
    // Records leave memory as each is sent and the file once, at the end of the pass: a crash in
    // between sends this pass's records again, but never loses one.
    std::vector<AMSRecord> removed;
    const std::int32_t count = offlineSendCount();
    for (std::int32_t i = 0; i < count; ++i) {
        AMSRecord head = ringBuffer_->peek();
        if (!head)
            break;
        // The stored record stays as committed: its copy gets the device fields.
        platform::Dictionary event;
        if (const platform::Dictionary* stored = head->value().asDictionary())
            event = *stored;
        platform::Result<std::string> address = head->value().isDictionary()
            ? createRequest(platform::Array{platform::Value(platform::Array{head->createTime(), generateEventObject(event)})})
            : platform::Result<std::string>(unsupported(head->value()));
        if (!address) {
            trace("ERROR generating event object - dropping the record", address.error().localizedDescription());
            if (ringBuffer_->dropFirst(head))
                removed.push_back(head);
            continue;
        }
        const int status = isTracking() ? sendSynchronous(*address) : kNotSent;
        const platform::UploadOutcome outcome = outcomeForStatus(status);
        if (outcome.sent() || status == kNotSent) {
            if (ringBuffer_->dropFirst(head))
                removed.push_back(head);
            ++sent;
        } else if (outcome.refused()) {
            trace(platform::strCat("doSend: the server refused a record for good (", status, "), dropping it"));
            if (ringBuffer_->dropFirst(head))
                removed.push_back(head);
        } else {
            break;
        }
    }
    // A file that cannot be written was said by the buffer (once a launch, for a full disk or a
    // read-only container); what went is then in the record of the sending.
    if (!removed.empty())
        (void)ringBuffer_->writeAfterSending(removed);
    host_->didFinishFlushPass(sent);
}

// --- Settings -------------------------------------------------------------------------------------

AMS_Gauge::Settings AMS_Gauge::settings() const
{
    std::lock_guard lock(settingsMutex_);
    return settings_;
}

#define AMS_SETTING(getter, setter, type, field)                                                                       \
    type AMS_Gauge::getter() const                                                                                     \
    {                                                                                                                  \
        std::lock_guard lock(settingsMutex_);                                                                          \
        return settings_.field;                                                                                        \
    }                                                                                                                  \
    void AMS_Gauge::setter(type value)                                                                                 \
    {                                                                                                                  \
        std::lock_guard lock(settingsMutex_);                                                                          \
        settings_.field = std::move(value);                                                                            \
    }

AMS_SETTING(site, setSite, std::string, site)
AMS_SETTING(application, setApplication, std::string, application)
AMS_SETTING(isTracking, setTracking, bool, tracking)
AMS_SETTING(offlineMode, setOfflineMode, bool, offlineMode)
AMS_SETTING(timeout, setTimeout, double, timeout)
AMS_SETTING(isSSL, setSSL, bool, ssl)
AMS_SETTING(panelAppService, setPanelAppService, bool, panelAppService)
#undef AMS_SETTING

bool AMS_Gauge::debug() const
{
    std::lock_guard lock(settingsMutex_);
    return settings_.debug;
}

void AMS_Gauge::setDebug(bool debug)
{
    // The plain identifiers are never written to the log, debug or not.
    std::lock_guard lock(settingsMutex_);
    settings_.debug = debug;
}

std::int32_t AMS_Gauge::bufferSize() const
{
    std::lock_guard lock(settingsMutex_);
    return settings_.bufferSize;
}

void AMS_Gauge::setBufferSize(std::int32_t size)
{
    {
        std::lock_guard lock(settingsMutex_);
        settings_.bufferSize = size;
    }
    if (ringBuffer_)
        ringBuffer_->setSize(size);
}

std::int32_t AMS_Gauge::offlineSendDelay() const { return settings().offlineSendDelay; }
std::int32_t AMS_Gauge::offlineSendCount() const { return settings().offlineSendCount; }
std::string AMS_Gauge::httpsPrefix() const { return settings().httpsPrefix; }
std::optional<std::string> AMS_Gauge::newUrlScheme() const { return settings().newUrlScheme; }
std::optional<std::string> AMS_Gauge::oldUrlScheme() const { return settings().oldUrlScheme; }
bool AMS_Gauge::useAppVersion() const { return settings().useAppVersion; }
bool AMS_Gauge::useSystemName() const { return settings().useSystemName; }
bool AMS_Gauge::useSystemVersion() const { return settings().useSystemVersion; }
bool AMS_Gauge::useAppName() const { return settings().useAppName; }

std::vector<AMSHost::BackgroundTaskId> AMS_Gauge::bgTaskIdList() const
{
    std::lock_guard lock(backgroundMutex_);
    return bgTaskIdList_;
}

// --- Log ------------------------------------------------------------------------------------------

void AMS_Gauge::trace(std::string_view message) const
{
    if (debug())
        platform::Log::info(kGaugeLog, platform::strCat("gauge (", AMS_GaugeVersion, ") - ", application(), "> ", message));
}

void AMS_Gauge::trace(std::string_view message, std::string_view error) const
{
    platform::Log::error(kGaugeLog,
        platform::strCat("gauge (", AMS_GaugeVersion, ") - ", application(), " - ERROR> ", message, " - caused: ", error));
}

} // namespace ams
