/*
 * Reads the per-service .jsonl files the sandbox recorded and turns each line into arrivals whose
 * identity text is the same when the same thing is sent again. A line is parsed as JSON, then
 * RecordReader picks the branch for its service and appends what the record carried. Marks are
 * line counts, so a test takes one before a run and asks since() for what came after it. The free
 * functions at the end compare those lists by service and identity and return text that is empty
 * when there is nothing to report. They match on words inside the identities, so the wording built
 * by RecordReader and the searches must change together.
 */
#include "tests/tools/app/acceptance/ServiceArrivals.h"

#include "platform/core/Value.h"
#include "platform/foundation/JSONSerialization.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

namespace weather::testing {

namespace {

using platform::Value;

// A value as compact JSON with sorted keys (or a string as itself): the same value gives the same text.
std::string text(const Value& value)
{
    if (const std::string* string = value.asString())
        return *string;
    // Sorted keys make the text independent of the order a dictionary was sent in;
    // FragmentsAllowed lets a bare number or null be written as well as an array or dictionary.
    platform::Result<std::string> json = platform::JSONSerialization::dataWithJSONObject(
        value, platform::JSONWriting::SortedKeys | platform::JSONWriting::FragmentsAllowed);
    return json ? *json : value.debugDescription();
}

// Gives an empty array for a value that is not an array, so a loop over a missing field runs zero
// times. The empty array is static because the function returns a reference, which must outlive
// the call.
const platform::Array& arrayOf(const Value& value)
{
    static const platform::Array empty;
    const platform::Array* array = value.asArray();
    return array ? *array : empty;
}

// The uploads of one record line taken apart; false when the record is not the service's.
class RecordReader {
public:
    // Method and path come from the outer line, not from its "record" part. They are put in base_
    // once, and add() copies it for each thing found, so all arrivals of one line share request
    // and upload number.
    RecordReader(const std::string& service, const Value& line, std::size_t number, std::vector<Arrival>& out)
        : service_(service), record_(line["record"]), out_(out)
    {
        base_.service = service;
        base_.request = text(line["method"]) + " " + text(line["path"]);
        base_.upload = number;
    }

    // False means the record does not have the shape its service needs, or the service has no
    // branch here. Arrivals added before a branch gives up stay in the output list: a malformed
    // third hit leaves the first two there.
    bool read()
    {
        if (!record_.isDictionary())
            return false;
        if (service_ == "measurement")
            return measurement();
        if (service_ == "webanalytics")
            return webAnalytics();
        if (service_ == "events")
            return events();
        if (service_ == "core")
            return core();
        if (service_ == "audience")
            return audience();
        if (service_ == "crash")
            return crash();
        return false;
    }

private:
    void add(std::string kind, std::string identity, std::string name = {})
    {
        Arrival arrival = base_;
        arrival.kind = std::move(kind);
        arrival.identity = std::move(identity);
        arrival.name = std::move(name);
        out_.push_back(std::move(arrival));
    }

    bool measurement()
    {
        // A configuration fetch is a download, not an upload: nothing in it can arrive twice.
        if (record_.asDictionary()->contains("appInstanceID"))
            return true;
        const platform::Array* bundles = record_["bundles"].asArray();
        if (!bundles)
            return false;
        for (const Value& bundle : *bundles) {
            const std::string instance = text(bundle["app_instance_id"]);
            // The app instance is part of the name because two instances may use the same bundle
            // index; without it they would look like one bundle sent twice.
            add("bundle", "bundle " + text(bundle["bundle_sequential_index"]) + " of app instance " + instance);
            for (const Value& event : arrayOf(bundle["events"])) {
                const std::string name = text(event["name"]);
                add("event", "event " + name + " at " + text(event["timestamp_millis"]) + " " + text(event["params"]) + " of "
                        + instance,
                    name);
            }
        }
        return true;
    }

    bool webAnalytics()
    {
        const platform::Array* hits = record_["hits"].asArray();
        if (!hits)
            return false;
        for (const Value& hit : *hits) {
            const platform::Dictionary* fields = hit.asDictionary();
            if (!fields)
                return false;
            std::vector<std::string> parameters;
            for (const auto& [name, value] : *fields)
                if (name != "qt")
                    parameters.push_back(name + "=" + text(value));
            // Sorting keeps the identity the same whatever order the parameters come in. Each is
            // then added with a space before it, which hitParameter() relies on to find where a
            // name starts.
            std::sort(parameters.begin(), parameters.end());
            std::string identity = "hit";
            for (const std::string& parameter : parameters)
                identity += " " + parameter;
            add("hit", std::move(identity), text(hit["t"]));
        }
        return true;
    }

    bool events()
    {
        const platform::Array* lines = record_["lines"].asArray();
        // An empty list is refused here, whereas an empty list of hits or diagnostic events is
        // accepted and adds nothing.
        if (!lines || lines->empty())
            return false;
        add("file", "event file " + text(record_["file"]));
        // Starts at 1, so the first line of the file yields no arrival: a file of three lines
        // gives one "file" and two "line" arrivals.
        for (std::size_t i = 1; i < lines->size(); ++i) {
            const Value& line = (*lines)[i];
            const std::string name = text(line["name"]);
            add("line", "event line " + name + " eventId " + text(line["payload"]["eventId"]), name);
        }
        return true;
    }

    bool core()
    {
        const platform::Array* events = record_["events"].asArray();
        if (!events)
            return false;
        for (const Value& event : *events)
            add("event", "diagnostic event " + text(event["event"]));
        return true;
    }

    bool crash()
    {
        // A beta-update check asks; only a report is an upload that can arrive twice.
        if (text(record_["kind"]) != "report")
            return true;
        const std::string id = text(record_["reportId"]);
        if (id.empty())
            return false;
        add("report", "crash report " + id);
        return true;
    }

    bool audience()
    {
        const platform::Array* events = record_["events"].asArray();
        if (!events)
            return false;
        for (const Value& event : *events) {
            const std::string action = text(event["fields"]["ac"]);
            const Value& created = event["createTime"];
            // Gives for example "measurement view made at 1700 {...}". The space after the time
            // lets a test match by prefix without 170 also matching 1700. since() looks for " made
            // at " and repeatedArrivals() for " sent at lt=", so both phrases must stay as they
            // are.
            add("measurement",
                "measurement " + action + (created.isNull() ? " sent at lt=" + text(record_["lt"]) : " made at " + text(created)) + " "
                    + text(event["fields"]),
                action);
        }
        return true;
    }

    // The service, record and output list are held by reference, so they must outlive the reader;
    // the callers use it as a temporary within one statement.
    const std::string& service_;
    const Value& record_;
    std::vector<Arrival>& out_;
    Arrival base_;
};

} // namespace

// Reads the file afresh at each call, so lines written since the last call are seen. A file that
// cannot be opened gives an empty list, the same as a service that got no request. Blank lines are
// left out and so do not count in marks or upload numbers.
std::vector<std::string> ServiceArrivals::lines(const std::string& service) const
{
    std::vector<std::string> all;
    std::ifstream file(directory_ / (service + ".jsonl"));
    for (std::string line; std::getline(file, line);)
        if (!line.empty())
            all.push_back(std::move(line));
    return all;
}

ServiceArrivals::Mark ServiceArrivals::mark() const
{
    Mark counts;
    for (const std::string& service : kCountedServices)
        counts[service] = lines(service).size();
    return counts;
}

std::vector<Arrival> ServiceArrivals::since(const Mark& from, const Mark& to) const
{
    std::vector<Arrival> arrivals;
    for (const std::string& service : kCountedServices) {
        const std::vector<std::string> all = lines(service);
        const auto first = from.find(service);
        const auto end = to.find(service);
        // A service absent from `to` is read to its end, which is how the default empty mark means
        // "until now". The minimum keeps the index in range when the mark is larger than the file.
        const std::size_t last = end == to.end() ? all.size() : std::min(end->second, all.size());
        // A mark is a count and so also the index of the first line after it: with a mark of 3,
        // reading starts at index 3, which is upload 4.
        for (std::size_t i = first == from.end() ? 0 : first->second; i < last; ++i) {
            platform::Result<Value> line = platform::JSONSerialization::JSONObjectWithData(std::string_view(all[i]));
            if (line)
                (void)RecordReader(service, *line, i + 1, arrivals).read();
        }
    }
    // A buffered audience measurement is named by its action and the second it was made in: two
    // alike made in one second are told apart by their order within what was asked for.
    std::map<std::string, std::size_t> seen;
    // The first of three alike keeps its plain name and the others get "(#2 alike)" and "(#3
    // alike)". Counting starts anew at each call, so the same measurement has the same plain name
    // in two separate windows.
    for (Arrival& arrival : arrivals)
        if (arrival.service == "audience" && arrival.identity.find(" made at ") != std::string::npos)
            if (const std::size_t count = ++seen[arrival.identity]; count > 1)
                arrival.identity += " (#" + std::to_string(count) + " alike)";
    return arrivals;
}

std::map<std::string, std::size_t> ServiceArrivals::requestsSince(const std::string& service, const Mark& from, const Mark& to) const
{
    std::map<std::string, std::size_t> requests;
    const std::vector<std::string> all = lines(service);
    const auto first = from.find(service);
    const auto end = to.find(service);
    const std::size_t last = end == to.end() ? all.size() : std::min(end->second, all.size());
    for (std::size_t i = first == from.end() ? 0 : first->second; i < last; ++i) {
        platform::Result<Value> line = platform::JSONSerialization::JSONObjectWithData(std::string_view(all[i]));
        // Counts requests without RecordReader, so downloads and records it would refuse are
        // included.
        if (line)
            ++requests[text((*line)["method"]) + " " + text((*line)["path"])];
    }
    return requests;
}

// Goes through the whole of each file, whatever marks were taken, and reports the lines since()
// passes over silently. The arrivals are thrown away; what matters is whether parsing and read()
// succeed.
std::vector<std::string> ServiceArrivals::unreadable() const
{
    std::vector<std::string> problems;
    for (const std::string& service : kCountedServices) {
        const std::vector<std::string> all = lines(service);
        for (std::size_t i = 0; i < all.size(); ++i) {
            platform::Result<Value> line = platform::JSONSerialization::JSONObjectWithData(std::string_view(all[i]));
            std::vector<Arrival> ignored;
            if (!line || !RecordReader(service, *line, i + 1, ignored).read())
                problems.push_back(service + ".jsonl line " + std::to_string(i + 1) + ": " + all[i].substr(0, 200));
        }
    }
    return problems;
}

std::string repeatedArrivals(const std::vector<Arrival>& arrivals, std::size_t limit)
{
    std::map<std::pair<std::string, std::string>, std::vector<const Arrival*>> byIdentity;
    std::vector<std::pair<std::string, std::string>> order;
    for (const Arrival& arrival : arrivals) {
        // An audience view sent at once is named by its action and its request's millisecond: two
        // alike there are two views counted one right after the other and sent side by side, since a
        // request sent again carries a later time.
        if (arrival.service == "audience" && arrival.identity.find(" sent at lt=") != std::string::npos)
            continue;
        auto key = std::make_pair(arrival.service, arrival.identity);
        auto& seen = byIdentity[key];
        // The size is tested before this arrival is added, so a key enters the order once, at its
        // second arrival, and things that came once never enter it.
        if (seen.size() == 1)
            order.push_back(key);
        seen.push_back(&arrival);
    }
    // Up to `limit` lines per service, so that one service's many repeats hide no other's.
    std::string report;
    std::map<std::string, std::size_t> said;
    for (const auto& key : order) {
        // The count goes up even for lines that are cut, so the closing line can tell the rest: 8
        // repeats with a limit of 6 give 6 lines and "2 more".
        if (said[key.first]++ >= limit)
            continue;
        const std::vector<const Arrival*>& seen = byIdentity[key];
        std::string uploads;
        for (const Arrival* arrival : seen)
            uploads += (uploads.empty() ? "" : ", ") + std::to_string(arrival->upload);
        report += key.first + ": " + key.second.substr(0, 300) + " arrived " + std::to_string(seen.size()) + " times (" + seen.front()->request
            + ", uploads " + uploads + " of " + key.first + ".jsonl)\n";
    }
    for (const auto& [service, count] : said)
        if (count > limit)
            report += "... and " + std::to_string(count - limit) + " more things of " + service + " that arrived more than once\n";
    return report;
}

std::size_t countArrivals(
    const std::vector<Arrival>& arrivals, const std::string& service, const std::string& kind, const std::string& name)
{
    return static_cast<std::size_t>(std::count_if(arrivals.begin(), arrivals.end(), [&](const Arrival& arrival) {
        return arrival.service == service && arrival.kind == kind && (name.empty() || arrival.name == name);
    }));
}

std::string arrivedBefore(const std::vector<Arrival>& earlier, const std::vector<Arrival>& later, std::size_t limit)
{
    std::set<std::pair<std::string, std::string>> known;
    for (const Arrival& arrival : earlier)
        known.emplace(arrival.service, arrival.identity);
    // Up to `limit` lines per service, as for repeatedArrivals.
    std::string report;
    std::map<std::string, std::size_t> said;
    // Each matching arrival gets its own line, so a thing that came twice in `later` is listed
    // twice.
    for (const Arrival& arrival : later) {
        if (!known.contains({arrival.service, arrival.identity}))
            continue;
        if (said[arrival.service]++ < limit)
            report += arrival.service + ": " + arrival.identity.substr(0, 300) + " arrived again (" + arrival.request + ", upload "
                + std::to_string(arrival.upload) + " of " + arrival.service + ".jsonl)\n";
    }
    for (const auto& [service, count] : said)
        if (count > limit)
            report += "... and " + std::to_string(count - limit) + " more of " + service + "\n";
    return report;
}

std::string hitParameter(const std::string& identity, const std::string& name)
{
    // The leading space and the "=" make the whole name match: "t" does not find "ht=".
    const std::string key = " " + name + "=";
    const std::size_t at = identity.find(key);
    if (at == std::string::npos)
        return {};
    const std::size_t start = at + key.size();
    // In "hit _s=3 cid=ab" the key " _s=" is found at 3, the value starts at 7 and the next space
    // is at 8, which gives "3". For the last parameter no space is found, and substr cuts the huge
    // length to the end of the text.
    return identity.substr(start, identity.find(' ', start) - start);
}

std::string reusedHitNumbers(const std::vector<Arrival>& arrivals)
{
    std::map<std::string, std::set<std::string>> hitsByNumber;
    for (const Arrival& arrival : arrivals) {
        if (arrival.service != "webanalytics" || arrival.kind != "hit")
            continue;
        const std::string number = hitParameter(arrival.identity, "_s");
        // The set holds whole identities, so the same hit sent again counts once and is not
        // reported here; two hits that share tid, cid and _s but differ elsewhere are.
        if (!number.empty())
            hitsByNumber[hitParameter(arrival.identity, "tid") + " " + hitParameter(arrival.identity, "cid") + " _s=" + number].insert(arrival.identity);
    }
    std::string reused;
    for (const auto& [number, hits] : hitsByNumber)
        if (hits.size() > 1)
            reused += "\n  " + number + " on " + std::to_string(hits.size()) + " different hits";
    return reused;
}

} // namespace weather::testing
