#pragma once
// ZVRAMonitor: where every part of the measurement engine reports. A message is printed when its
// level is loggable, and messages of levels 1, 2, 4 and 5 feed the health sample: one message chosen
// uniformly at random among those of a sampling period (reservoir sampling of size one), which the
// bundler sends so that the service sees how installations fare without any user data. String
// contexts are therefore encoded as "-" in samples, and in console lines once the engine turns
// encoding on.
//
// Levels: 0-2 "ERROR", 3-5 "WARNING", 6 "INFO", 7 "DEBUG"; 2 and 5 are never printed.
//
// Thread: any. Printing and sampling run on the serial queue "ZVRAMonitorQueue" in submission order;
// monitoringDataForDispatch waits for that queue, so it must not be called from it.

#include "platform/core/DispatchQueue.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/foundation/UserDefaults.h"
#include "services/measurement/diagnostics/ZVRAASLLogger.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The measurement library version this build reports.
inline constexpr std::int64_t kZVRALibraryVersion = 3404;

inline constexpr const char* kZVRAHealthMonitorKey = "/ravova/measurement/health_monitor";
inline constexpr const char* kZVRADebugModeKey = "/ravova/measurement/debug_mode";

// An exception reported as a context: its name, its text and its call-stack lines.
struct ZVRAExceptionContext {
    std::string name;
    std::string reason;
    std::vector<std::string> callStackSymbols;
};

// One context of a message. monostate is the placeholder of a missing context; a Value holds a
// string or a number (other kinds of value encode as "?").
using ZVRAMonitorContextValue = std::variant<std::monostate, platform::Value, platform::Error, ZVRAExceptionContext>;

class ZVRAMonitor {
public:
    struct Environment {
        // The process arguments (debug mode switches); empty: read from the process.
        std::optional<std::vector<std::string>> arguments;
        // Where the debug flag and the health sample are kept; null: the standard user defaults.
        std::shared_ptr<platform::UserDefaults> userDefaults;
        // A uniform draw in [0, bound); null: a generator seeded at random.
        std::function<std::uint64_t(std::uint64_t bound)> random;
    };

    explicit ZVRAMonitor(std::int64_t libraryVersion);
    ZVRAMonitor(int logLevel, std::shared_ptr<ZVRAASLLogger> logger, std::int64_t libraryVersion, Environment environment = {});
    ~ZVRAMonitor();
    ZVRAMonitor(const ZVRAMonitor&) = delete;
    ZVRAMonitor& operator=(const ZVRAMonitor&) = delete;

    // The engine's monitor, through which every part reports; made with the build's library version
    // on first use until the engine installs its own.
    static std::shared_ptr<ZVRAMonitor> current();
    static void setCurrent(std::shared_ptr<ZVRAMonitor> monitor);

    static std::string logLevelDescriptionFromLogLevel(int level);
    static bool isSilentLevel(int level);
    static bool isMonitorableLevel(int level);
    static std::string lastZVRASymbolFromException(const ZVRAExceptionContext& exception);
    // The encoded form of one context (see the header comment).
    static std::string encodedContext(const ZVRAMonitorContextValue& context);
    // The console line, with the tag "RUZOzodidavo".
    static std::string stringWithLogMessage(std::string_view message, int logLevel,
        const std::vector<ZVRAMonitorContextValue>& contexts, bool encodeContexts);

    int logLevel() const { return logLevel_; }
    bool isLoggable(int level) const;
    bool encodeContexts() const { return encodeContexts_; }
    void setEncodeContexts(bool encode) { encodeContexts_ = encode; }
    bool isDebugModeEnabled() const { return debugModeEnabled_; }
    void setIsDebugModeEnabled(bool enabled);
    std::int64_t libraryVersion() const { return libraryVersion_; }
    const std::shared_ptr<ZVRAASLLogger>& logger() const { return logger_; }

    void logWithLevel(int level, std::string_view message, std::vector<ZVRAMonitorContextValue> contexts = {});
    // As logWithLevel, but the console line shows the contexts as they are even while contexts are
    // encoded: for the network layer's lines, whose contexts are its own words (a status, an error's
    // description) and without which "Encounter network error. Code, error: -, -" says nothing. The
    // health sample, which leaves the device, still takes them encoded.
    void logWithPlainContexts(int level, std::string_view message, std::vector<ZVRAMonitorContextValue> contexts);

    // The sample text to send for a period of `samplePeriod` seconds, or nothing; see the source for
    // the rules. Saves the sample state when it returns something.
    std::optional<std::string> monitoringDataForDispatch(double samplePeriod, double lastSampledTimestamp);
    // Forgets the debug flag and the health sample.
    void clearMonitoringData();
    // Waits until everything submitted so far was printed and sampled.
    void drain();

private:
    struct Sample {
        std::string context;
        std::int64_t population = 0;
        std::string key;
        platform::Date start;
    };

    void log(int level, std::string_view message, std::vector<ZVRAMonitorContextValue> contexts, bool encodeOnConsole);
    void loadSample();
    void saveSample();
    void sample(int level, std::string message, std::string context);

    std::atomic<int> logLevel_;
    std::shared_ptr<ZVRAASLLogger> logger_;
    const std::int64_t libraryVersion_;
    std::atomic<bool> encodeContexts_ = false;
    std::atomic<bool> debugModeEnabled_ = false;
    std::shared_ptr<platform::UserDefaults> defaults_;
    std::function<std::uint64_t(std::uint64_t)> random_;
    std::shared_ptr<platform::DispatchQueue> monitorQueue_;
    std::optional<Sample> sample_; // on monitorQueue_
};

// Logs `message` at `level` through the current monitor: what every part of the engine reports with.
void ZVRAReport(int level, std::string_view message, std::vector<ZVRAMonitorContextValue> contexts = {});

