#pragma once
// ScopedEnvironmentVariable: sets one environment variable (or, given nothing, removes it) for the
// life of the object, then gives it back the value it had before.
//
//   ScopedEnvironmentVariable resources("ZE_RESOURCES", fixturesFolder);
//   ScopedEnvironmentVariable noLocale("ZE_LOCALE", std::nullopt);
//
// Thread: the test's own; setting the environment is not safe while other threads read it.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace platform::testing {

class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value) : name_(std::move(name))
    {
        if (const char* previous = std::getenv(name_.c_str()))
            previous_ = previous;
        set(value);
    }
    ~ScopedEnvironmentVariable() { set(previous_); }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    void set(const std::optional<std::string>& value) const
    {
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

    std::string name_;
    std::optional<std::string> previous_;
};

} // namespace platform::testing
