#include "services/toolbox/logging/SVC_TBXLogLevelFilter.h"

#include "platform/foundation/StringUtils.h"

#include <cstdlib>

using platform::Value;

SVC_TBXLogLevelFilter::SVC_TBXLogLevelFilter(std::shared_ptr<platform::UserDefaults> defaults)
    : defaults_(std::move(defaults)), state_(std::make_shared<State>())
{
    state_->defaults = defaults_;
    // Observing before the first reading, so a change in between is not missed. Changes made on
    // several threads can be reported out of order, so each report reads the default again, one
    // reading at a time: the last reading stored is never older than the last change reported.
    observerToken_ = defaults_->addObserver(kTBXVerboseLoggingKey, [state = state_](const Value&) { state->refresh(); });
    state_->refresh();
}

SVC_TBXLogLevelFilter::~SVC_TBXLogLevelFilter()
{
    defaults_->removeObserver(observerToken_);
}

void SVC_TBXLogLevelFilter::State::refresh()
{
    std::shared_ptr<platform::UserDefaults> strongDefaults = defaults.lock();
    if (!strongDefaults)
        return;
    std::lock_guard lock(mutex);
    verbose.store(verboseFrom(*strongDefaults));
}

bool SVC_TBXLogLevelFilter::verboseFrom(const platform::UserDefaults& defaults)
{
    if (const char* variable = std::getenv(kTBXVerboseLoggingKey)) {
        const std::string value =
            platform::uppercaseString(platform::stringByTrimmingCharacters(variable, platform::CharacterSet::WhitespaceAndNewline));
        if (value.starts_with('Y') || value.starts_with('T'))
            return true;
        return platform::intValue(value) != 0;
    }
    return defaults.boolForKey(kTBXVerboseLoggingKey);
}

bool SVC_TBXLogLevelFilter::filterAllowsMessage(std::string_view, TBXLogLevel level)
{
    switch (level) {
    case kTBXLogLevelDebug: return false;
    case kTBXLogLevelInfo: return isVerbose();
    default: return true;
    }
}
