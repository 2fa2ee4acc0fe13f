#pragma once
// ReceivedSummary: what the uploads recorded with --record DIR (DIR/<service>.jsonl, one accepted
// upload a line, see PeerRecorder.h) come to, one sentence a service that received anything:
//
//   measurement received 3 uploads: 2 bundles, 17 events and 1 configuration fetch.
//   webanalytics received 1 upload: 6 hits.
//
// Each record's summary, as its peer wrote it, is read for what it counts (hits, events, bundles,
// crash reports, check-ins ...); the counts of one kind are added up and named with that count's
// own singular or plural. A summary no peer writes counts as one "other upload". Services that
// received nothing are left out; so are files that are not JSON lines of records.
//
// Thread: any (reads files, keeps nothing).

#include <string>
#include <vector>

namespace sandbox {

// The services' sentences, sorted by service name; none when nothing was received (or `directory`
// does not exist).
std::vector<std::string> summarizeReceived(const std::string& directory);

} // namespace sandbox
