#include "tools/sandbox/FaultPlan.h"

#include "tools/sandbox/PeerRegistry.h"

#include <charconv>

namespace sandbox {

namespace {

platform::Error faultError(std::string_view text, std::string_view problem)
{
    return platform::Error::make("FaultPlan", 1,
        "bad fault \"" + std::string(text) + "\": " + std::string(problem)
            + " (PATH=STATUS[xN], PATH=drop[xN], PATH=hang[xN], PATH=drip[xN], PATH=flood[xN] or PATH=redirect-host[xN]; "
              "a service's name in place of PATH)");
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
    fault.target = std::string(text.substr(0, equals));
    if (fault.targetsService() ? !PeerRegistry::isServiceName(fault.target) : fault.target.find('?') != std::string::npos)
        return faultError(text, "the path must begin with \"/\" and have no query, or the service's name be a word");
    std::string_view action = text.substr(equals + 1);
    if (std::size_t times = action.find('x'); times != std::string_view::npos) {
        fault.count = number(action.substr(times + 1));
        if (!fault.count || *fault.count < 1)
            return faultError(text, "the count after \"x\" must be a number from 1");
        action = action.substr(0, times);
    }
    if (action == "drop") {
        fault.kind = FaultKind::Drop;
    } else if (action == "hang") {
        fault.kind = FaultKind::Hang;
    } else if (action == "drip") {
        fault.kind = FaultKind::Drip;
    } else if (action == "flood") {
        fault.kind = FaultKind::Flood;
    } else if (action == "redirect-host") {
        fault.kind = FaultKind::RedirectHost;
    } else {
        fault.status = number(action);
        if (!fault.status || *fault.status < 100 || *fault.status > 599)
            return faultError(text, "the status must be a number from 100 to 599, or \"drop\", \"hang\", \"drip\", \"flood\" or \"redirect-host\"");
    }
    return fault;
}

void FaultPlan::add(Fault fault)
{
    std::lock_guard lock(mutex_);
    std::string target = fault.target;
    faults_.insert_or_assign(std::move(target), std::move(fault));
}

void FaultPlan::remove(const std::string& target)
{
    std::lock_guard lock(mutex_);
    faults_.erase(target);
}

void FaultPlan::clear()
{
    std::lock_guard lock(mutex_);
    faults_.clear();
}

std::optional<Fault> FaultPlan::take(const std::string& path, const std::string& service)
{
    std::lock_guard lock(mutex_);
    if (std::optional<Fault> fault = takeFor(path))
        return fault;
    return service.empty() ? std::nullopt : takeFor(service);
}

std::optional<Fault> FaultPlan::takeFor(const std::string& target)
{
    auto found = faults_.find(target);
    if (found == faults_.end())
        return std::nullopt;
    Fault fault = found->second;
    if (found->second.count && --*found->second.count == 0)
        faults_.erase(found);
    return fault;
}

} // namespace sandbox
