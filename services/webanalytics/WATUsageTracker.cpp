/*
 * Translates the names of public calls into one-character codes and gathers them in a single
 * string for the process until a hit takes them. Recording looks the name up in a sorted table and
 * appends; taking swaps the string for an empty one. "send:" followed by "dispatch" is handed out
 * as ".Ls".
 */
#include "services/webanalytics/WATUsageTracker.h"

#include "platform/core/SharedState.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

// Sorted by name for a binary search.
constexpr std::array<std::pair<std::string_view, char>, 28> kCodes = {{
    {"createAppView", '-'},
    {"createEventWithCategory:action:label:value:", 'y'},
    {"createExceptionWithDescription:withFatal:", 'h'},
    {"createItemWithTransactionId:name:sku:category:price:quantity:currencyCode:", 'z'},
    {"createScreenView", '9'},
    {"createSocialWithNetwork:action:target:", 'k'},
    {"createTimingWithCategory:interval:name:label:", 'j'},
    {"createTransactionWithId:affiliation:revenue:tax:shipping:currencyCode:", 'g'},
    {"defaultTracker", 'o'},
    {"dictionaryGet:", 'C'},
    {"dispatch", 's'},
    {"dryRun", '3'},
    {"get:", 'J'},
    {"optOut", 'r'},
    {"removeTrackerByName:", '7'},
    {"send:", 'L'},
    {"set:forKey:", 'A'},
    {"set:value:", 'K'},
    {"setAll:", 'B'},
    {"setCampaignParametersFromUrl:", 'D'},
    {"setDefaultTracker:", 'p'},
    {"setDispatchInterval:", 't'},
    {"setDryRun:", '2'},
    {"setLogger:", '4'},
    {"setOptOut:", 'q'},
    {"setTrackUncaughtExceptions:", 'e'},
    {"trackUncaughtExceptions", 'f'},
    {"trackerWithName:trackingId:", 'n'},
}};

// A misplaced entry stops the build instead of making the binary search miss names. The order is
// by character code, so "set:forKey:" comes before "setAll:".
static_assert(std::is_sorted(kCodes.begin(), kCodes.end(), [](const auto& a, const auto& b) { return a.first < b.first; }));

// The codes of the calls made since the sequence was last taken.
platform::SharedState<std::string>& sequence()
{
    static platform::SharedState<std::string> codes;
    return codes;
}

} // namespace

// The object is not used: calls on different trackers share one sequence.
void WATUsageTracker::trackTarget(const void*, std::string_view action)
{
    // lower_bound gives the first entry not below the name, so an unknown one lands on a neighbour
    // ("sendAll" on "set:forKey:") or on the end; hence both checks below.
    auto it = std::lower_bound(kCodes.begin(), kCodes.end(), action,
        [](const auto& entry, std::string_view name) { return entry.first < name; });
    if (it == kCodes.end() || it->first != action)
        return;
    sequence().with([&](std::string& codes) {
        // Once full, the earliest codes stay and later ones are dropped until the sequence is
        // taken.
        if (codes.size() < kMaxUsageCodes)
            codes.push_back(it->second);
    });
}

std::string WATUsageTracker::getUsageSequence()
{
    const std::string taken = sequence().with([](std::string& codes) { return std::exchange(codes, std::string()); });
    return taken.empty() ? std::string() : "." + taken;
}
