#include "tools/sandbox/FaultPlan.h"

#include <charconv>

namespace sandbox {

namespace {

platform::Error faultError(std::string_view text, std::string_view problem)
{
    return platform::Error::make("FaultPlan", 1,
        "bad fault \"" + std::string(text) + "\": " + std::string(problem) + " (PATH=STATUS[xN] or PATH=drop[xN])");
}

// The whole of `text` as a number, or nothing.
std::optional<int> number(std::string_view text)
{
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

platform::Result<Fault> FaultPlan::parse(std::string_view text)
{
    std::size_t equals = text.rfind('=');
    if (equals == std::string_view::npos)
        return faultError(text, "no \"=\"");
    Fault fault;
    fault.path = std::string(text.substr(0, equals));
    if (!fault.path.starts_with('/') || fault.path.find('?') != std::string::npos)
        return faultError(text, "the path must begin with \"/\" and have no query");
    std::string_view action = text.substr(equals + 1);
    if (std::size_t times = action.find('x'); times != std::string_view::npos) {
        fault.count = number(action.substr(times + 1));
        if (!fault.count || *fault.count < 1)
            return faultError(text, "the count after \"x\" must be a number from 1");
        action = action.substr(0, times);
    }
    if (action != "drop") {
        fault.status = number(action);
        if (!fault.status || *fault.status < 100 || *fault.status > 599)
            return faultError(text, "the status must be a number from 100 to 599, or \"drop\"");
    }
    return fault;
}

void FaultPlan::add(Fault fault)
{
    std::lock_guard lock(mutex_);
    std::string path = fault.path;
    faults_.insert_or_assign(std::move(path), std::move(fault));
}

void FaultPlan::remove(const std::string& path)
{
    std::lock_guard lock(mutex_);
    faults_.erase(path);
}

void FaultPlan::clear()
{
    std::lock_guard lock(mutex_);
    faults_.clear();
}

std::optional<Fault> FaultPlan::take(const std::string& path)
{
    std::lock_guard lock(mutex_);
    auto found = faults_.find(path);
    if (found == faults_.end())
        return std::nullopt;
    Fault fault = found->second;
    if (found->second.count && --*found->second.count == 0)
        faults_.erase(found);
    return fault;
}

} // namespace sandbox
