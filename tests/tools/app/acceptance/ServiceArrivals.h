#pragma once
// ServiceArrivals: what ze-sandbox --record wrote for the services' servers, taken apart into the
// single things each upload carried, each with a name that is the same when the same thing is sent
// again, so that a test can say what arrived twice and what never came:
//
//   measurement    each bundle, by its app instance and bundle_sequential_index, and each event
//                  in it, by name, timestamp_millis and parameters;
//   webanalytics   each hit, by all its parameters but the queue time "qt" (which grows while a hit
//                  waits; "ht", the hit's own time, and "z", its cache buster, stay);
//   events         each uploaded event file, by its name, and each event line in it, by eventId;
//   core           each diagnostic event, by its whole decoded record (time, uptime, contents);
//   audience       each measurement, by its action and the time it was made (a buffered one's
//                  createTime, in whole seconds: alike ones made in one second are numbered in
//                  their order within what since() was asked for, so a measurement sent again is
//                  seen between windows, by arrivedBefore) or, for one sent at once, the request's
//                  own time "lt".
//
//   ServiceArrivals received(directory);
//   ServiceArrivals::Mark before = received.mark();
//   ... a run ...
//   std::vector<Arrival> run = received.since(before);          // what that run's servers took
//   EXPECT_EQ(repeatedArrivals(received.all()), "") ;           // nothing twice, said by name
//
// Thread: the test's own.

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace weather::testing {

// The services whose uploads are taken apart.
inline const std::vector<std::string> kCountedServices = {"measurement", "webanalytics", "events", "core", "audience", "crash"};

struct Arrival {
    std::string service;
    // What it is: "bundle", "event", "hit", "file", "line", "measurement", "report".
    std::string kind;
    // Its name: equal for the same thing sent twice, different for two things.
    std::string identity;
    // The request that carried it: the record's method and path, and its line in <service>.jsonl
    // (from 1).
    std::string request;
    std::size_t upload = 0;
    // For measurement and event lines, the event's name; for hits, their type ("t"); for
    // audience measurements, their action ("ac"); else empty.
    std::string name;
};

class ServiceArrivals {
public:
    // How many uploads each service's file held at a moment.
    using Mark = std::map<std::string, std::size_t>;

    explicit ServiceArrivals(std::filesystem::path directory) : directory_(std::move(directory)) {}

    Mark mark() const;
    // Everything recorded so far, in order of arrival per service.
    std::vector<Arrival> all() const { return since({}); }
    // What was recorded after `from` (and before `to`, when given).
    std::vector<Arrival> since(const Mark& from, const Mark& to = {}) const;
    // How many requests each of the service's paths got after `from` (and before `to`, when given)
    // ("POST /a" → 2).
    std::map<std::string, std::size_t> requestsSince(const std::string& service, const Mark& from, const Mark& to = {}) const;
    // Lines of <service>.jsonl that could not be taken apart (a decoding fault of the test or the
    // recorder): said, so a test never passes on records it did not read.
    std::vector<std::string> unreadable() const;

private:
    std::vector<std::string> lines(const std::string& service) const;

    std::filesystem::path directory_;
};

// The value of the parameter `name` in a hit's identity ("hit _s=3 cid=… t=screenview …"); empty
// when it has none. Meant for parameters whose values hold no space (numbers, ids).
std::string hitParameter(const std::string& identity, const std::string& name);
// Hit numbers (`_s`, per property and client) that came with two different hits, one line each;
// empty when none did.
std::string reusedHitNumbers(const std::vector<Arrival>& arrivals);

// What arrived more than once, one line each, saying what it is, how often it came and in which
// uploads; empty when nothing did. Each service's list is cut after `limit` lines with a count of
// the rest.
std::string repeatedArrivals(const std::vector<Arrival>& arrivals, std::size_t limit = 6);
// How many of `arrivals` are of `service` and `kind`, and (when given) named `name`.
std::size_t countArrivals(const std::vector<Arrival>& arrivals, const std::string& service, const std::string& kind,
    const std::string& name = {});
// The arrivals of `later` whose identity is among `earlier`'s: sent again although they had come.
std::string arrivedBefore(const std::vector<Arrival>& earlier, const std::vector<Arrival>& later, std::size_t limit = 6);

} // namespace weather::testing
