/*
 * Turns a reported message into a console line, an entry in a stored random sample, or both,
 * depending on its level. The reporting thread checks the level and builds all the text, then
 * queues blocks on a serial queue. After construction the sample and the random source are touched
 * only on that queue, so they carry no lock. Each change of the sample goes to user defaults, and
 * a restarted process picks it up from there. Once the period is over, monitoringDataForDispatch
 * hands the sample out and empties it.
 */
#include "services/measurement/diagnostics/ZVRAMonitor.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/SharedDefault.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/StoreFaults.h"
#include "services/measurement/diagnostics/Error+ZVRAAdditions.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>
#include <mutex>
#include <random>
#include <sstream>

namespace {

constexpr const char* kTag = "RUZOzodidavo";

// Draws from 0 to bound - 1, so bound must be at least 1: at 0 the unsigned subtraction would wrap
// to the largest 64-bit value. The generator sits behind a shared pointer so that copies of the
// std::function advance one common state. It has no lock of its own; sample() calls it on the
// monitor queue.
std::function<std::uint64_t(std::uint64_t)> randomSource()
{
    auto generator = std::make_shared<std::mt19937_64>(std::random_device{}());
    return [generator](std::uint64_t bound) { return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(*generator); };
}

// "p...q" for the decade that holds a number of magnitude >= 100, built as text so that no
// magnitude can overflow: p is 1 followed by `zeros` zeros, the other end `zeros + 1` nines.
std::string decade(int zeros, bool negative)
{
    std::string power = "1" + std::string(static_cast<std::size_t>(zeros), '0');
    std::string nines(static_cast<std::size_t>(zeros) + 1, '9');
    return negative ? "-" + nines + "...-" + power : power + "..." + nines;
}

// Keeps whole numbers up to 99 exact and blurs larger ones to their order of magnitude: -42 stays
// "-42", while 1234 has four digits, so zeros is 3 and the result "1000...9999". The number must
// be numeric, since asNumber is dereferenced unchecked.
std::string encodedNumber(const platform::Value& number)
{
    if (std::optional<std::int64_t> integer = number.asInteger()) {
        // Negating in unsigned arithmetic also covers the smallest int64, whose magnitude does not
        // fit in an int64.
        std::uint64_t magnitude = *integer < 0 ? 0 - static_cast<std::uint64_t>(*integer) : static_cast<std::uint64_t>(*integer);
        if (magnitude <= 99)
            return std::to_string(*integer);
        return decade(static_cast<int>(std::to_string(magnitude).size()) - 1, *integer < 0);
    }
    double value = *number.asNumber();
    // Infinity and NaN have no decade, and converting their logarithm to int below would be
    // undefined.
    if (!std::isfinite(value))
        return "?";
    double magnitude = std::fabs(value);
    if (magnitude <= 99)
        return platform::strCat(value);
    int zeros = static_cast<int>(std::floor(std::log10(magnitude)));
    // log10 can land just below an exact power of ten.
    if (std::pow(10.0, zeros + 1) <= magnitude)
        ++zeros;
    return decade(zeros, value < 0);
}

// The readable form for the console, with string contents, error descriptions and exception
// reasons in full. encodedContext is its counterpart for text that may leave the device.
std::string plainContext(const ZVRAMonitorContextValue& context)
{
    struct Visitor {
        std::string operator()(std::monostate) const { return "(nil)"; }
        std::string operator()(const platform::Value& value) const
        {
            if (const std::string* text = value.asString())
                return *text;
            if (value.isInteger())
                return std::to_string(*value.asInteger());
            if (value.isDouble())
                return platform::strCat(*value.asDouble());
            if (value.isNull())
                return "(nil)";
            return value.debugDescription();
        }
        std::string operator()(const platform::Error& error) const { return error.description(); }
        std::string operator()(const ZVRAExceptionContext& exception) const
        {
            std::string symbol = ZVRAMonitor::lastZVRASymbolFromException(exception);
            // With two or more stack lines the reason gets a prefix: the symbol found, or the
            // exception's name when no line matches. With fewer, the lookup only returns the name
            // and the reason stands alone.
            bool found = symbol != exception.name || exception.callStackSymbols.size() >= 2;
            return found && !symbol.empty() ? symbol + ": " + exception.reason : exception.reason;
        }
    };
    return std::visit(Visitor{}, context);
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            text += separator;
        text += parts[i];
    }
    return text;
}

} // namespace

namespace {
// Never destroyed: engine work may still report while the process exits, after the dispatch
// machinery the monitor drains on destruction is gone. The engine's start installs the monitor
// it reports to, so a restart in a test does not put it back.
platform::SharedDefault<ZVRAMonitor>& currentMonitor()
{
    static platform::NeverDestroyed<platform::SharedDefault<ZVRAMonitor>> monitor(
        [] { return std::make_shared<ZVRAMonitor>(kZVRALibraryVersion); }, platform::OnResetAll::Untouched);
    return *monitor;
}
} // namespace

std::shared_ptr<ZVRAMonitor> ZVRAMonitor::current() { return currentMonitor().get(); }

void ZVRAMonitor::setCurrent(std::shared_ptr<ZVRAMonitor> monitor) { currentMonitor().replace(std::move(monitor)); }

ZVRAMonitor::ZVRAMonitor(std::int64_t libraryVersion)
    : ZVRAMonitor(6, std::make_shared<ZVRAASLLogger>(), libraryVersion)
{
}

// Only the random function is moved out of environment in the initializers, so its arguments are
// still intact when the body reads them.
ZVRAMonitor::ZVRAMonitor(int logLevel, std::shared_ptr<ZVRAASLLogger> logger, std::int64_t libraryVersion, Environment environment)
    : logLevel_(logLevel)
    , logger_(std::move(logger))
    , libraryVersion_(libraryVersion)
    , defaults_(environment.userDefaults ? environment.userDefaults : platform::UserDefaults::standardUserDefaults())
    , random_(environment.random ? std::move(environment.random) : randomSource())
    , monitorQueue_(platform::DispatchQueue::create("ZVRAMonitorQueue"))
{
    // Touches sample_ off the queue, which is sound only because no block has been submitted yet.
    loadSample();
    std::vector<std::string> arguments = environment.arguments ? *environment.arguments : platform::ProcessInfo::arguments();
    auto has = [&](std::string_view flag) { return std::find(arguments.begin(), arguments.end(), flag) != arguments.end(); };
    // The switch that turns debug mode off wins over both the stored flag and the switch that
    // turns it on. Turning it on stores the flag, so later launches stay in debug mode without the
    // switch. When none of the three is present, the log level passed in stays and nothing is
    // written.
    if (has("-noRUZOzodidavoDebugEnabled"))
        setIsDebugModeEnabled(false);
    else if (defaults_->boolForKey(kZVRADebugModeKey) || has("-RUZOzodidavoDebugEnabled"))
        setIsDebugModeEnabled(true);
}

ZVRAMonitor::~ZVRAMonitor()
{
    // Queued sampling blocks hold a bare this, so they must finish before the members go away. The
    // last reference must therefore not be released on the monitor queue, which would wait for
    // itself.
    drain();
}

std::string ZVRAMonitor::logLevelDescriptionFromLogLevel(int level)
{
    if (level >= 0 && level <= 2)
        return "ERROR";
    if (level >= 3 && level <= 5)
        return "WARNING";
    if (level == 6)
        return "INFO";
    if (level == 7)
        return "DEBUG";
    return "";
}

// Silent levels are kept off the console by isLoggable but are still sampled, because
// isMonitorableLevel accepts both.
bool ZVRAMonitor::isSilentLevel(int level)
{
    return level == 2 || level == 5;
}

// Levels 0 and 3 are the opposite of the silent ones: they can be printed but never enter the
// sample.
bool ZVRAMonitor::isMonitorableLevel(int level)
{
    return level == 1 || level == 2 || level == 4 || level == 5;
}

bool ZVRAMonitor::isLoggable(int level) const
{
    return level >= 0 && level <= logLevel_ && !isSilentLevel(level);
}

// Finds the first stack line, from the third on, whose symbol contains "zvra" in any letter case,
// and falls back to the exception's name. Lines are split at white space, with the symbol expected
// as the fourth word.
std::string ZVRAMonitor::lastZVRASymbolFromException(const ZVRAExceptionContext& exception)
{
    if (exception.callStackSymbols.size() < 2)
        return exception.name;
    for (std::size_t i = 2; i < exception.callStackSymbols.size(); ++i) {
        std::istringstream words(exception.callStackSymbols[i]);
        std::vector<std::string> parts{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
        if (parts.size() < 5)
            continue;
        // A symbol may hold one space. "3 App 0x1 zvra_run + 12" gives "zvra_run", while "3 App
        // 0x1 -[ZVRAFoo run] + 12" has "run]" as its fifth word and gives "-[ZVRAFoo run]".
        std::string symbol = parts[4] == "+" ? parts[3] : parts[3] + " " + parts[4];
        std::string lower = symbol;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.find("zvra") != std::string::npos)
            return symbol;
    }
    return exception.name;
}

// Reduces a context to what the sample may carry: an error keeps its domain but loses its code and
// description, and an exception keeps a symbol or name but loses its reason. A missing context
// becomes empty text, which still takes its place between the separators.
std::string ZVRAMonitor::encodedContext(const ZVRAMonitorContextValue& context)
{
    struct Visitor {
        std::string operator()(std::monostate) const { return ""; }
        std::string operator()(const platform::Value& value) const
        {
            if (value.isNull())
                return "";
            if (value.isString())
                return "-"; // string contents never leave the device
            if (value.isNumber())
                return encodedNumber(value);
            if (value.isBool())
                return *value.asBool() ? "1" : "0";
            return "?";
        }
        std::string operator()(const platform::Error& error) const { return error.domain().empty() ? "-" : error.domain(); }
        std::string operator()(const ZVRAExceptionContext& exception) const
        {
            std::string symbol = ZVRAMonitor::lastZVRASymbolFromException(exception);
            return symbol.empty() ? "-" : symbol;
        }
    };
    return std::visit(Visitor{}, context);
}

// Level 6 with message "Started" and the contexts "abc" and 1234 gives "<RUZOzodidavo/INFO>
// Started: -, 1000...9999" when encoded, and ends in "abc, 1234" when plain.
std::string ZVRAMonitor::stringWithLogMessage(std::string_view message, int logLevel,
    const std::vector<ZVRAMonitorContextValue>& contexts, bool encodeContexts)
{
    std::string line = platform::strCat("<", kTag, "/", logLevelDescriptionFromLogLevel(logLevel), "> ", message);
    if (contexts.empty())
        return line;
    std::vector<std::string> parts;
    for (const ZVRAMonitorContextValue& context : contexts)
        parts.push_back(encodeContexts ? encodedContext(context) : plainContext(context));
    return line + ": " + joined(parts, ", ");
}

void ZVRAMonitor::setIsDebugModeEnabled(bool enabled)
{
    debugModeEnabled_ = enabled;
    if (enabled) {
        logger_->setMaxASLLevel(4);
        // Raised before the message below, because isLoggable rejects level 7 while the limit is
        // 6.
        logLevel_ = 7;
        defaults_->setBool(true, kZVRADebugModeKey);
        logWithLevel(7, "Debug mode is on");
    } else {
        logger_->setMaxASLLevel(7);
        logLevel_ = 6;
        defaults_->removeObjectForKey(kZVRADebugModeKey);
        logWithLevel(7, "Debug mode is off");
    }
}

void ZVRAMonitor::logWithLevel(int level, std::string_view message, std::vector<ZVRAMonitorContextValue> contexts)
{
    log(level, message, std::move(contexts), encodeContexts_);
}

void ZVRAMonitor::logWithPlainContexts(int level, std::string_view message, std::vector<ZVRAMonitorContextValue> contexts)
{
    log(level, message, std::move(contexts), false);
}

void ZVRAMonitor::log(int level, std::string_view message, std::vector<ZVRAMonitorContextValue> contexts, bool encodeOnConsole)
{
    // A write the disk refused (full, read-only, forbidden) is said once a launch for the engine's
    // store, in StoreFaults' line; every message it causes is sampled but not printed again.
    const bool storageFault = std::any_of(contexts.begin(), contexts.end(), [](const ZVRAMonitorContextValue& context) {
        // Only contexts that hold an error are offered to StoreFaults, up to the first one it
        // claims. This comes before the level check, so errors in messages that will not be
        // printed are offered as well.
        const auto* error = std::get_if<platform::Error>(&context);
        return error && platform::StoreFaults::report(kZVRAStoreName, {}, *error);
    });
    if (isLoggable(level) && !storageFault) {
        std::string line = stringWithLogMessage(message, level, contexts, encodeOnConsole);
        // The block owns the finished line and a reference to the logger, so it needs neither the
        // monitor nor the caller's contexts.
        monitorQueue_->async([logger = logger_, line = std::move(line), level] { logger->logMessage(line, level); });
    }
    // Sampling ignores encodeOnConsole: the contexts are encoded here even when the console shows
    // them plain.
    if (isMonitorableLevel(level)) {
        std::vector<std::string> encoded;
        std::vector<std::string> monitorContexts;
        for (const ZVRAMonitorContextValue& context : contexts) {
            encoded.push_back(encodedContext(context));
            if (const auto* error = std::get_if<platform::Error>(&context)) {
                if (std::string monitorContext = zvra_monitorContext(*error); !monitorContext.empty())
                    monitorContexts.push_back(monitorContext);
            }
        }
        // Extra texts from errors follow all the encoded contexts. A string plus an error with
        // domain "D" and extra text "m" gives "-,D,m".
        std::string context = joined(encoded, ",");
        if (!monitorContexts.empty())
            context += "," + joined(monitorContexts, ",");
        // The message is copied because the caller's string_view need not outlive this call.
        monitorQueue_->async([this, level, message = std::string(message), context = std::move(context)]() mutable {
            sample(level, std::move(message), std::move(context));
        });
    }
}

// Runs on the monitor queue. The key joins level letter, library version and message, so level 1
// under version 3404 gives "1E_3404:" and then the message.
void ZVRAMonitor::sample(int level, std::string message, std::string context)
{
    char letter = level <= 2 ? 'E' : level <= 5 ? 'W' : '?';
    std::string key = platform::strCat("1", letter, "_", libraryVersion_, ":", message);
    if (!sample_) {
        sample_ = Sample{std::move(context), 1, std::move(key), platform::Clock::current().now()};
    } else {
        ++sample_->population;
        // The count already includes this message, so the n-th one replaces the kept one with
        // probability 1/n. The third gets in with 1/3, and each of the first two remains with 1/2
        // * 2/3 = 1/3. The start date is left alone, so the period runs from the first message
        // counted.
        if (random_(static_cast<std::uint64_t>(sample_->population)) == 0) {
            sample_->key = std::move(key);
            sample_->context = std::move(context);
        }
    }
    saveSample();
}

// Accepts only the four-element layout that saveSample writes, in the same order. Anything else
// leaves the sample empty, and the next sampled message starts a new one.
void ZVRAMonitor::loadSample()
{
    sample_.reset();
    std::optional<platform::Array> stored = defaults_->arrayForKey(kZVRAHealthMonitorKey);
    if (!stored || stored->size() != 4)
        return;
    const platform::Array& array = *stored;
    const std::string* context = array[0].asString();
    std::optional<std::int64_t> population = array[1].asInteger();
    const std::string* key = array[2].asString();
    std::optional<platform::Date> start = array[3].asDate();
    if (!context || !population || !key || !start)
        return;
    sample_ = Sample{*context, *population, *key, *start};
}

void ZVRAMonitor::saveSample()
{
    if (!sample_)
        defaults_->removeObjectForKey(kZVRAHealthMonitorKey);
    else
        defaults_->setObject(platform::Array{sample_->context, sample_->population, sample_->key, sample_->start}, kZVRAHealthMonitorKey);
    defaults_->synchronize();
}

// Answers "population:key", plus ":context" when there is one. Waiting on the queue means messages
// submitted earlier are counted.
std::optional<std::string> ZVRAMonitor::monitoringDataForDispatch(double samplePeriod, double lastSampledTimestamp)
{
    std::optional<std::string> data;
    monitorQueue_->sync([&] {
        platform::Date now = platform::Clock::current().now();
        if (!sample_) {
            // "0:" reports a period without messages, and a timestamp of 0 or less suppresses it.
            // No state changes here, so the same arguments yield "0:" again until the caller
            // passes a later timestamp.
            if (lastSampledTimestamp > 0 && now.timeIntervalSince1970() - lastSampledTimestamp > samplePeriod)
                data = "0:";
            return;
        }
        if (now.timeIntervalSinceDate(sample_->start) <= samplePeriod)
            return;
        data = sample_->context.empty() ? platform::strCat(sample_->population, ":", sample_->key)
                                        : platform::strCat(sample_->population, ":", sample_->key, ":", sample_->context);
        // The sample is handed out once: a caller that fails to send the returned text cannot
        // fetch it again.
        sample_.reset();
        saveSample();
    });
    return data;
}

// Removes the stored debug flag but leaves the running monitor's debug mode and log level as they
// are. Reloading after the removal is what empties the sample in memory.
void ZVRAMonitor::clearMonitoringData()
{
    monitorQueue_->sync([&] {
        defaults_->removeObjectForKey(kZVRADebugModeKey);
        defaults_->removeObjectForKey(kZVRAHealthMonitorKey);
        defaults_->synchronize();
        loadSample();
    });
}

void ZVRAMonitor::drain()
{
    // The queue is serial, so an empty block runs only after everything submitted before it.
    monitorQueue_->sync([] {});
}

void ZVRAReport(int level, std::string_view message, std::vector<ZVRAMonitorContextValue> contexts)
{
    // The returned shared pointer keeps the monitor alive for this call even if setCurrent
    // replaces it meanwhile.
    ZVRAMonitor::current()->logWithLevel(level, message, std::move(contexts));
}
