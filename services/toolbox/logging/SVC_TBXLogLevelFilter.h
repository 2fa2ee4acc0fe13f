#pragma once
// SVC_TBXLogLevelFilter: the standard logger's filter. Debug messages are always dropped; info
// messages pass only in verbose mode; everything else passes.
//
// Verbose mode comes from the environment variable "TBXVerboseLogging" when it is set (after
// trimming, a value starting with Y or T in either case, or a non-zero number, turns it on; any
// other value turns it off), and otherwise from the user default of the same name, which is
// followed while the filter lives.
//
// Thread: any.

#include "services/toolbox/logging/TBXLogProtocols.h"

#include "platform/foundation/UserDefaults.h"

#include <atomic>
#include <memory>
#include <mutex>

inline constexpr const char* kTBXVerboseLoggingKey = "TBXVerboseLogging";

class SVC_TBXLogLevelFilter : public TBXLogFilter {
public:
    explicit SVC_TBXLogLevelFilter(
        std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standardUserDefaults());
    ~SVC_TBXLogLevelFilter() override;
    SVC_TBXLogLevelFilter(const SVC_TBXLogLevelFilter&) = delete;
    SVC_TBXLogLevelFilter& operator=(const SVC_TBXLogLevelFilter&) = delete;

    bool filterAllowsMessage(std::string_view message, TBXLogLevel level) override;
    bool isVerbose() const { return state_->verbose.load(); }

private:
    // Shared with the defaults observer, which may outlive the filter while a call is in progress.
    struct State {
        std::weak_ptr<platform::UserDefaults> defaults;
        std::mutex mutex;
        std::atomic<bool> verbose{false};
        // Reads the user default again and stores the reading.
        void refresh();
    };
    // The environment variable when set, else the user default as the defaults read a boolean.
    static bool verboseFrom(const platform::UserDefaults& defaults);

    const std::shared_ptr<platform::UserDefaults> defaults_;
    const std::shared_ptr<State> state_;
    int observerToken_;
};
