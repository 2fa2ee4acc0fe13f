/*
 * Parses textual fault descriptions and keeps at most one active fault per target, a target being
 * a request path or a service name. parse is a pure check that turns text such as "/a=503x2" into
 * a Fault; add stores it, and take looks it up for a request and uses up one of its counted
 * occurrences. The map is shared, so each public method that touches it holds the mutex for its
 * whole run.
 */
#include "tools/sandbox/FaultPlan.h"

#include "tools/sandbox/PeerRegistry.h"

#include <charconv>
#include <utility>

namespace sandbox {

namespace {

// The longest a reply is held back: an hour outlasts every client's time-out here.
constexpr int kLongestLateSeconds = 3600;

platform::Error faultError(std::string_view text, std::string_view problem)
{
    return platform::Error::make("FaultPlan", 1,
        "bad fault \"" + std::string(text) + "\": " + std::string(problem)
            + " (PATH=STATUS[xN], PATH=drop[xN], PATH=cut[xN], PATH=lateSECONDS[xN], PATH=empty[xN], PATH=half[xN], "
              "PATH=hang[xN], PATH=drip[xN], PATH=flood[xN] or PATH=redirect-host[xN]; a service's name in place of PATH)");
}

// The whole of `text` as a number, or nothing.
std::optional<int> number(std::string_view text)
{
    // from_chars skips no spaces and reports overflow as an error, and the end check refuses
    // trailing characters such as "12a". A minus sign is accepted, so callers test the range
    // themselves.
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

platform::Result<Fault> FaultPlan::parse(std::string_view text)
{
    // The last "=" separates the two parts, so a path may itself contain one: "/a=b=drop" targets
    // "/a=b".
    std::size_t equals = text.rfind('=');
    if (equals == std::string_view::npos)
        return faultError(text, "no \"=\"");
    Fault fault;
    fault.target = std::string(text.substr(0, equals));
    if (fault.targetsService() ? !PeerRegistry::isServiceName(fault.target) : fault.target.find('?') != std::string::npos)
        return faultError(text, "the path must begin with \"/\" and have no query, or the service's name be a word");
    const std::string_view action = text.substr(equals + 1);
    // The action is a word or a status, then "x" and its count when it has one. The word is found
    // first, so that a word that is none ("explode", holding an "x") is said to be none rather than
    // read as a status and a count.
    constexpr std::pair<std::string_view, FaultKind> kWords[] = {
        {"drop", FaultKind::Drop},   {"cut", FaultKind::Cut},     {"late", FaultKind::Late},   {"held", FaultKind::Held},
        {"empty", FaultKind::Empty}, {"half", FaultKind::Half},
        {"hang", FaultKind::Hang},   {"drip", FaultKind::Drip},   {"flood", FaultKind::Flood},
        {"redirect-host", FaultKind::RedirectHost},
    };
    // The leading digits are the presumed status: "503x2" gives "503", and a word gives an empty
    // head, which the loop replaces if it knows the word.
    std::string_view head = action.substr(0, action.find_first_not_of("0123456789"));
    fault.kind = FaultKind::Status;
    // No word in the table is the beginning of another, so at most one matches and their order
    // does not matter.
    for (const auto& [word, kind] : kWords) {
        if (action.starts_with(word)) {
            head = word;
            fault.kind = kind;
        }
    }
    // What follows the word or status: "x2" for "503x2", "25x2" for "late25x2", nothing for
    // "drop".
    std::string_view rest = action.substr(head.size());
    if (fault.kind == FaultKind::Late) {
        // Its seconds follow the word: "late25", "late25x2".
        const std::string_view seconds = rest.substr(0, rest.find('x'));
        fault.seconds = number(seconds);
        if (!fault.seconds || *fault.seconds < 1 || *fault.seconds > kLongestLateSeconds)
            return faultError(text, "\"late\" takes its seconds, a number from 1 to 3600, not \"" + std::string(seconds) + "\"");
        // Dropping the seconds leaves "x2" or nothing, so the count is read the same way for every
        // kind.
        rest.remove_prefix(seconds.size());
    }
    // An empty head means neither digits nor a known word. The second test refuses leftovers such
    // as "dropped" or "503a".
    if (head.empty() || !(rest.empty() || rest.starts_with('x')))
        return faultError(text, "the action must be a status from 100 to 599, or \"drop\", \"cut\", \"late\" and its seconds, \"held\", \"empty\", "
                                "\"half\", \"hang\", \"drip\", \"flood\" or \"redirect-host\", not \""
                + std::string(action) + "\"");
    if (fault.kind == FaultKind::Status) {
        fault.status = number(head);
        if (!fault.status || *fault.status < 100 || *fault.status > 599)
            return faultError(text, "the status must be a number from 100 to 599, not " + std::string(head));
    }
    // Without an "x" the count stays unset, and takeFor then never removes the fault. A bare "x"
    // is refused, since its count is empty.
    if (!rest.empty()) {
        const std::string_view count = rest.substr(1);
        fault.count = number(count);
        if (!fault.count || *fault.count < 1)
            return faultError(text, "the count after \"x\" must be a number from 1, not \"" + std::string(count) + "\"");
    }
    return fault;
}

void FaultPlan::add(Fault fault)
{
    std::lock_guard lock(mutex_);
    // The key is copied first because `fault` is moved from in the same call. Adding a fault for a
    // target that has one replaces it, its remaining count included.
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

// A fault on the path wins over one on the service, and the service's count is then left
// untouched. An empty `service` means that the path alone is looked up.
std::optional<Fault> FaultPlan::take(const std::string& path, const std::string& service)
{
    std::lock_guard lock(mutex_);
    if (std::optional<Fault> fault = takeFor(path))
        return fault;
    return service.empty() ? std::nullopt : takeFor(service);
}

// Expects the caller to hold the mutex; locking again here would be undefined for a plain
// std::mutex.
std::optional<Fault> FaultPlan::takeFor(const std::string& target)
{
    auto found = faults_.find(target);
    if (found == faults_.end())
        return std::nullopt;
    // Copied before the count changes, since erasing would destroy the entry. With x2, the first
    // call returns a count of 2 and leaves 1; the second returns 1 and removes the entry.
    Fault fault = found->second;
    if (found->second.count && --*found->second.count == 0)
        faults_.erase(found);
    return fault;
}

} // namespace sandbox
