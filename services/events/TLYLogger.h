#pragma once
// TLYLogger: the event kit's diagnostic messages. They are written only while debug mode is on (the
// kit host's debug switch, set at start-up); messages are plain text put together by the caller, so
// nothing a caller passes is ever read as a format.
//
// Thread: any; the flag is atomic.

#include <atomic>
#include <string_view>

// What the kit is called in its lines about its files: one that cannot be written (said once a
// launch, platform::StoreFaults) and one set aside as damaged (platform::DamagedFiles).
inline constexpr std::string_view kTLYStoreName = "Tally";

class TLYLogger {
public:
    static TLYLogger& sharedLogger();

    bool debugMode() const { return debugMode_.load(std::memory_order_relaxed); }
    void setDebugMode(bool debugMode) { debugMode_.store(debugMode, std::memory_order_relaxed); }

    // "[Tally] message".
    void log(std::string_view message) const;
    // "[Tally:label] message".
    void logWithLabel(std::string_view label, std::string_view message) const;
    // "[Tally] message", written whatever the debug mode: a failure the user of the application
    // should be able to find (data kept or not sent).
    void logFailure(std::string_view message) const;

private:
    std::atomic<bool> debugMode_{false};
};
