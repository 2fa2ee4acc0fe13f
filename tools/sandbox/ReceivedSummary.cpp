/*
 * Adds up recorded uploads by reading the summary text of each record. summarizeReceived goes
 * through the .jsonl files of a folder and gives each file its own Tally. The Tally matches every
 * summary against a shared table of patterns, sums the counts by unit and words them as a list for
 * the service's sentence. The patterns must follow the wording the peers write: a summary whose
 * wording no longer matches is still counted, but only as an "other upload".
 */
#include "tools/sandbox/ReceivedSummary.h"

#include "platform/core/Value.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <string_view>
#include <utility>

namespace sandbox {
namespace {

// Holds views, so the words must outlive it; here they are string literals.
struct Unit {
    std::string_view one;
    std::string_view many;
};

// How a peer's summary counts: the pattern it starts with, and per unit the group holding the count
// (0: the record is one of that unit; -1: the group is a comma-separated list, one each).
struct SummaryKind {
    std::regex pattern;
    // A positive group must exist in the pattern and capture digits only, because addSummary
    // passes its text to std::stoull, which throws on anything that is not a number.
    std::vector<std::pair<int, Unit>> counts;
};

const std::vector<SummaryKind>& summaryKinds()
{
    // Compiled once, on the first call, and then shared; compiling the patterns for every record
    // would be slow. Initialization of a local static is thread-safe, and the table is const
    // afterwards.
    static const std::vector<SummaryKind> kinds = [] {
        const auto re = [](const char* pattern) { return std::regex(pattern, std::regex::ECMAScript | std::regex::optimize); };
        return std::vector<SummaryKind>{
            {re(R"(^(\d+) hit\(s\))"), {{1, {"hit", "hits"}}}},
            {re(R"(^(\d+) event\(s\), log source)"), {{1, {"diagnostic event", "diagnostic events"}}}},
            {re(R"(^(\d+) events:)"), {{1, {"event", "events"}}}},
            {re(R"(^(\d+) bundles, (\d+) events, (\d+) audience results)"),
                {{1, {"bundle", "bundles"}}, {2, {"event", "events"}}, {3, {"audience result", "audience results"}}}},
            {re(R"(^measurement (.+))"), {{-1, {"measurement", "measurements"}}}},
            {re(R"(^report )"), {{0, {"crash report", "crash reports"}}}},
            {re(R"(^beta check for )"), {{0, {"beta check", "beta checks"}}}},
            {re(R"(^check-in of )"), {{0, {"check-in", "check-ins"}}}},
            {re(R"(^registration for sender )"), {{0, {"token registration", "token registrations"}}}},
            {re(R"(^registration answered )"), {{0, {"token registration refused", "token registrations refused"}}}},
            {re(R"(^deletion for scope )"), {{0, {"token deletion", "token deletions"}}}},
            {re(R"(^settings for )"), {{0, {"settings fetch", "settings fetches"}}}},
            {re(R"(^created )"), {{0, {"application registered", "applications registered"}}}},
            {re(R"(^updated )"), {{0, {"application update", "application updates"}}}},
            {re(R"(^(fetch from |configuration fetch for ))"), {{0, {"configuration fetch", "configuration fetches"}}}},
            // The border between the hosts (PeerDispatcher.h).
            {re(R"(^redirected )"), {{0, {"redirect to another host", "redirects to another host"}}}},
            {re(R"(^followed )"), {{0, {"request that followed one there", "requests that followed one there"}}}},
        };
    }();
    return kinds;
}

constexpr Unit kOtherUpload{"other upload", "other uploads"};
constexpr Unit kUpload{"upload", "uploads"};

std::string counted(std::uint64_t count, const Unit& unit)
{
    return std::to_string(count) + " " + std::string(count == 1 ? unit.one : unit.many);
}

// The counts of one service, in the order their units were first met.
class Tally {
public:
    void add(const Unit& unit, std::uint64_t count)
    {
        // The singular identifies a unit, so kinds that share its wording add up: "12 events: ..."
        // and "2 bundles, 5 events, 0 audience results" together make 17 events. A new unit needs
        // a singular of its own, or its counts land in another's.
        auto it = std::find_if(counts_.begin(), counts_.end(), [&](const auto& entry) { return entry.first.one == unit.one; });
        if (it == counts_.end())
            counts_.emplace_back(unit, count);
        else
            it->second += count;
    }

    void addSummary(const std::string& summary)
    {
        // The first pattern that matches wins and the rest are not tried, so a more specific
        // pattern has to stand before a general one that would also match.
        for (const SummaryKind& kind : summaryKinds()) {
            std::smatch match;
            if (!std::regex_search(summary, match, kind.pattern))
                continue;
            // One summary can feed several units: "2 bundles, 5 events, 1 audience results" adds
            // to three. For a list, the commas are counted and one is added, so "measurement
            // a,b,c" counts 3.
            for (const auto& [group, unit] : kind.counts) {
                if (group == 0)
                    add(unit, 1);
                else if (group < 0)
                    add(unit, static_cast<std::uint64_t>(std::count(match[1].first, match[1].second, ',')) + 1);
                else
                    add(unit, std::stoull(match[static_cast<std::size_t>(group)].str()));
            }
            return;
        }
        // The empty text that summarizeReceived passes for a record without a summary ends here as
        // well.
        add(kOtherUpload, 1);
    }

    // "a, b and c", leaving out what counted none.
    std::string list() const
    {
        // Zero counts are dropped before joining, so that the separators fit what remains: 2
        // bundles, 0 events and 1 audience result read "2 bundles and 1 audience result".
        std::vector<std::string> parts;
        for (const auto& [unit, count] : counts_)
            if (count > 0)
                parts.push_back(counted(count, unit));
        std::string text;
        // The last part is joined with " and ", the ones between with a comma. The test for the
        // first part comes first, so a single part gets no separator.
        for (std::size_t i = 0; i < parts.size(); ++i)
            text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
        return text;
    }

private:
    // A vector rather than a map, to keep the order in which units were met; the few units make
    // the linear search cheap.
    std::vector<std::pair<Unit, std::uint64_t>> counts_;
};

} // namespace

std::vector<std::string> summarizeReceived(const std::string& directory)
{
    auto names = platform::FileManager::defaultManager()->contentsOfDirectoryAtPath(directory);
    if (!names.ok())
        return {};
    std::vector<std::string> files = std::move(names).value();
    // The order of a folder listing is not fixed, so sorting keeps the output the same from run to
    // run.
    std::sort(files.begin(), files.end());
    std::vector<std::string> sentences;
    constexpr std::string_view kSuffix = ".jsonl";
    for (const std::string& name : files) {
        // The size test also drops a file named just ".jsonl", which would leave an empty service
        // name.
        if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix))
            continue;
        std::ifstream in(directory + "/" + name, std::ios::binary);
        std::uint64_t uploads = 0;
        Tally tally;
        for (std::string line; std::getline(in, line);) {
            auto record = platform::JSONSerialization::JSONObjectWithData(line);
            // A line that is not a JSON object, such as one cut off while it was written, is
            // skipped and not counted as an upload.
            if (!record.ok() || !record->asDictionary())
                continue;
            const std::string* summary = (*record)["summary"].asString();
            ++uploads;
            tally.addSummary(summary ? *summary : std::string());
        }
        // Also the case for a file that cannot be opened, as its stream yields no lines.
        if (uploads == 0)
            continue;
        const std::string service = name.substr(0, name.size() - kSuffix.size());
        // Empty when every count was zero: a single record "0 hit(s)" gives "webanalytics received
        // 1 upload." without the colon.
        const std::string what = tally.list();
        sentences.push_back(service + " received " + counted(uploads, kUpload) + (what.empty() ? "" : ": " + what) + ".");
    }
    return sentences;
}

} // namespace sandbox
