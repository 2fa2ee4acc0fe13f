#pragma once
// AMS_Gauge: the audience-measurement client. The application creates one with a site and an
// application name and commits named actions (life-cycle actions and screen names); each becomes one
// measurement request, an HTTPS GET whose path carries the serialised event:
//
//   https://ssl-<site>.<domain>/j0=,,,;+,ac=Main%2FPlace+v=iOS%201.9.1+app=ze;;;?lt=<ms in base 36>
//
// Online, a commit is sent at once on the client's operation queue; a send that fails goes to the
// persistent ring buffer (<Library>/.gauge/.buffer.ser). Offline, commits go to the buffer directly. A
// flush timer (first at once, then every offlineSendDelay seconds on the clock) sends buffered events
// oldest first, at most offlineSendCount per tick, and removes each only after the server answered
// 200; a record the server refuses for good (a 4xx other than 408 and 429) or that cannot be
// serialised is dropped alone so it cannot block the records behind it.
//
// On every activation of the application (and with the panel service on) the client hands the
// device's hashed identifiers to an installed panel application by URL (see AMS_Gauge+Panel.cpp).
//
// The request address is ServiceEndpoints' "audience.measurement" (default: the scheme prefix, the
// site and the build's measurement domain), asked before each request, followed by the path.
//
//   auto gauge = AMS_Gauge::initWithSiteAndApplication("mivo", "ze");
//   gauge->setTimeout(30.0);
//   gauge->commit({{AMS_GaugeActionKey, "Main/Place"}});
//
// Thread: create and commit on the main thread (any thread works); requests run on the operation
// queue, the flush timer and the panel attempts on global queues. Settings are locked and may be set
// from any thread.

#include "services/audience/AMSHost.h"
#include "services/audience/AMSPersistentRingBuffer.h"

#include "platform/core/Result.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"
#include "platform/net/UploadOutcome.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class DispatchTimerSource;
class OperationQueue;
class URLSession;
class NotificationCenter;
} // namespace platform

namespace ams {

inline constexpr const char* AMS_GaugeVersion = "iOS 1.9.1";
// The build's measurement domain: the host suffix of every request and the key of its configuration.
inline constexpr const char* AMS_GaugeDomain = "ze.gauge-measure.example";
inline constexpr const char* AMS_GaugeActionKey = "ac";
inline constexpr const char* AMS_GaugeStarted = "gauge.STARTED";
inline constexpr const char* AMS_GaugeForeground = "gauge.FOREGROUND";
inline constexpr const char* AMS_GaugeBackground = "gauge.BACKGROUND";
inline constexpr const char* AMS_GaugeClosed = "gauge.CLOSED";
inline constexpr const char* AMS_GaugeServicePanelKey = "Gauge_Service_Panel";
inline constexpr const char* AMS_GaugeDebugNotification = "gauge_debuginterface_notification";
// The site and application names the application reports as, unless its information dictionary
// names others under AMS_GaugeSiteKey and AMS_GaugeApplicationKey (see configuredSite()).
inline constexpr const char* AMS_GaugeDefaultSite = "mivo";
inline constexpr const char* AMS_GaugeDefaultApplication = "ze";
inline constexpr const char* AMS_GaugeSiteKey = "AMSGaugeSite";
inline constexpr const char* AMS_GaugeApplicationKey = "AMSGaugeApplication";
// The ServiceEndpoints key of the request address (scheme, host and port; the path is added).
inline constexpr const char* AMS_GaugeEndpointKey = "audience.measurement";

class AMS_Gauge : public std::enable_shared_from_this<AMS_Gauge> {
public:
    static constexpr const char* kBufferDirectory = ".gauge";
    static constexpr const char* kNewPanelFile = ".NPAifv.ser";
    static constexpr const char* kOldPanelFile = ".OPAifv.ser";

    // Creates, configures and starts the client: buffer, activation observer and flush timer run
    // when this returns. `setting` may hold "Gauge_Service_Panel" (boolean). `host` null: the
    // platform's.
    static std::shared_ptr<AMS_Gauge> initWithSiteAndApplication(std::string site, std::string application,
        const platform::Dictionary* setting = nullptr, std::shared_ptr<AMSHost> host = nullptr);
    ~AMS_Gauge();
    // The names to create the client with: the host's information dictionary entries, else the
    // defaults above.
    static std::string configuredSite(const AMSHost& host);
    static std::string configuredApplication(const AMSHost& host);
    AMS_Gauge(const AMS_Gauge&) = delete;
    AMS_Gauge& operator=(const AMS_Gauge&) = delete;

    // --- Committing ------------------------------------------------------------------------------
    // Sends one measurement; returns at once and never blocks on the network. Nothing while tracking
    // is off. The exact action "gauge.BACKGROUND" is sent under a background task that lasts until
    // every queued request has finished.
    void commit(const platform::Dictionary& values);
    // Online: sendRequestAsynchron; offline: into the ring buffer.
    void send(platform::Dictionary event);
    void sendRequestAsynchron(platform::Dictionary event);
    // Waits until the request queue is empty (the background commit does; tests do).
    void waitUntilAllOperationsAreFinished();
    // Ends the client's background work in order, as the process ends: the flush timer stops for
    // good, a flush pass under way finishes (no later one starts), and the queued requests and panel
    // attempts finish. A flush timer tick may hold the client for a moment after its owner lets go,
    // so the owner calls this rather than relying on the destructor. Not on the client's own queues.
    void stop();

    // --- Requests --------------------------------------------------------------------------------
    // Adds the device and application fields to `event` (replacing the caller's "v", "app", ...) and
    // returns the event object: the list ([], event).
    platform::Value generateEventObject(platform::Dictionary& event) const;
    // The request address for `events`; an error when a value cannot be serialised.
    platform::Result<std::string> createRequest(const platform::Array& events) const;
    // The compact serialisation: null "null", strings encode(), numbers their decimal text (booleans
    // "1"/"0"), lists ",a+b;", dictionaries ",k=v+k2=v2;". Data and dates are refused.
    static platform::Result<std::string> sf(const platform::Value& object);
    static platform::Result<void> sf(const platform::Value& object, std::string& buf);
    // Percent-encodes "!*'();:@&=+$,/?%#[] " and "~" (upper-case hex per UTF-8 byte), and also every
    // control character and every character a URL path cannot carry as is ("\"<>\\^`{|}" and DEL),
    // so outside text never changes the request line. Nothing gives "NULL".
    static std::string encode(const std::string* string);
    static std::string encode(std::string_view string) { const std::string text(string); return encode(&text); }
    // Digits of `number` in `radix` (2-36), lower case; negative numbers count as 0.
    static std::string convertNumberToStringWithRadix(std::int64_t number, int radix);
    std::string getSSLMethod() const;
    std::string findSite() const;
    // Whole seconds since 1970 on the clock.
    static std::int64_t getCurrentTime();
    // Sends one GET; true only for status 200. True without sending while tracking is off.
    bool sendRequestSynchron(const std::string& address);
    // The status of one GET (0 when nothing came back, -1 when tracking is off and nothing was sent).
    // The whole exchange takes at most timeout() seconds (10 when that is no usable time): a server
    // that answers slower, even one that keeps dripping bytes, gets the request cancelled and 0.
    int sendSynchronous(const std::string& address);
    // What a status sendSynchronous answered means for the record sent; the sending pass decides.
    static platform::UploadOutcome outcomeForStatus(int status);

    // --- Identifiers (16 lower-case hex digits of MD5, or nothing) -------------------------------
    std::string getIFVinPlainText() const;
    std::optional<std::string> getIFV() const;
    std::optional<std::string> getAIinPlainText() const;
    std::optional<std::string> getAI() const;
    std::optional<std::string> getMacAddress() const;
    std::optional<std::string> getMacAddressId() const;
    static std::string md5HexDigest(std::string_view text);

    // --- Offline buffer and flush timer ----------------------------------------------------------
    void startTimers();
    void terminateTimers();
    // One flush pass. Passes never overlap.
    void doSend();
    std::shared_ptr<AMSPersistentRingBuffer> ringBuffer() const { return ringBuffer_; }

    // --- Panel hand-off --------------------------------------------------------------------------
    void urlSchemeTrigger();
    bool urlSchemeTrigger(const std::string& filePath, bool triggersNewPanelApp);
    // Runs one attempt on the calling thread (the scheduled attempts run this on a global queue).
    void panelAttempt(const std::string& filePath, bool triggersNewPanelApp);
    // True when no hand-off is needed: no identifier, or `filePath` already holds it.
    bool checkIFV(const std::optional<std::string>& ifv, const std::string& filePath);
    static std::optional<std::string> readIFV(const std::string& filePath);
    static bool writeIFV(const std::string& ifv, const std::string& filePath);
    // The URLs of the two generations of panel application.
    std::string newPanelURL(const std::optional<std::string>& mid, const std::optional<std::string>& ifv,
        const std::optional<std::string>& ai) const;
    std::string oldPanelURL(const std::string& ifv) const;
    // Waits for the panel attempts scheduled so far (tests).
    void waitForPanelAttempts();

    // --- Settings --------------------------------------------------------------------------------
    // The configuration table: measurement domain -> entry (configuration key -> value).
    static platform::Dictionary getConfig();
    // Applies the entry of AMS_GaugeDomain; an absent entry or key leaves the setting as it is.
    void configure(const platform::Dictionary& table);

    std::string site() const;
    void setSite(std::string site);
    std::string application() const;
    void setApplication(std::string application);
    bool isTracking() const;
    void setTracking(bool tracking);
    bool debug() const;
    void setDebug(bool debug);
    bool offlineMode() const;
    void setOfflineMode(bool offlineMode);
    double timeout() const;
    void setTimeout(double timeout);
    bool isSSL() const;
    void setSSL(bool ssl);
    bool panelAppService() const;
    void setPanelAppService(bool panelAppService);
    std::int32_t bufferSize() const;
    void setBufferSize(std::int32_t size);
    std::int32_t offlineSendDelay() const;
    std::int32_t offlineSendCount() const;
    std::string httpsPrefix() const;
    std::optional<std::string> newUrlScheme() const;
    std::optional<std::string> oldUrlScheme() const;
    bool useAppVersion() const;
    bool useSystemName() const;
    bool useSystemVersion() const;
    bool useAppName() const;
    // The open background tasks, oldest first.
    std::vector<AMSHost::BackgroundTaskId> bgTaskIdList() const;

    // --- Log -------------------------------------------------------------------------------------
    void trace(std::string_view message) const;
    void trace(std::string_view message, std::string_view error) const;

private:
    struct Settings {
        std::string site;
        std::string application;
        bool tracking = true;
        bool debug = false;
        bool offlineMode = false;
        double timeout = 10.0;
        std::int32_t bufferSize = 1000;
        std::int32_t offlineSendDelay = 10;
        std::int32_t offlineSendCount = 20;
        bool ssl = false;
        std::string httpsPrefix = "https://ssl-";
        bool panelAppService = true;
        bool useAppVersion = false;
        bool useSystemName = false;
        bool useSystemVersion = false;
        bool useAppName = false;
        std::optional<std::string> newUrlScheme;
        std::optional<std::string> oldUrlScheme;
    };
    struct PanelState {
        int schemeIsInPlist = 0; // 0 not examined, 1 the host declares a panel scheme, 2 it does not
        std::optional<std::string> appScheme;
        bool newURLSchemeTriggerdFlag = false;
        bool oldURLSchemeTriggerdFlag = false;
        bool newScheduled = false;
        bool oldScheduled = false;
    };

    AMS_Gauge(std::shared_ptr<AMSHost> host);
    void start(const platform::Dictionary* setting);
    Settings settings() const;
    void backgroundCommit(platform::Dictionary event);
    void buffer(platform::Dictionary event, std::int64_t createTime);
    void sendNow(platform::Dictionary event, bool useOfflineMode);
    void postDebugNotification(const std::string& address, int status) const;
    void registerForApplicationEvents();

    const std::shared_ptr<AMSHost> host_;
    std::shared_ptr<platform::OperationQueue> queue_;
    // The client's own session, so it trusts the roots in force when it started (ze-weather --ca).
    std::shared_ptr<platform::URLSession> session_;
    std::shared_ptr<AMSPersistentRingBuffer> ringBuffer_;
    std::string userAgent_;

    mutable std::mutex settingsMutex_;
    Settings settings_ GUARDED_BY(settingsMutex_);

    std::mutex timerMutex_;
    std::shared_ptr<platform::DispatchTimerSource> dispatchSource_ GUARDED_BY(timerMutex_);
    std::mutex flushMutex_; // one flush pass at a time
    bool stopped_ GUARDED_BY(flushMutex_) = false;

    mutable std::mutex backgroundMutex_;
    std::vector<AMSHost::BackgroundTaskId> bgTaskIdList_ GUARDED_BY(backgroundMutex_);

    mutable std::mutex panelMutex_;
    PanelState panel_ GUARDED_BY(panelMutex_);
    // The identifier last handed over, per hand-off file (an empty text: the file was never read).
    std::map<std::string, std::string> ifvContentInFile_ GUARDED_BY(panelMutex_);
    std::shared_ptr<platform::OperationQueue> panelAttempts_;

    std::shared_ptr<void> activationObserver_;
};

} // namespace ams
