#pragma once
// The crash kit's peer: the report service and the beta-update service.
//
//   POST /sdk-api/v1/platforms/<platform>/apps/<app>/reports
//        a multipart package: "api_key", "report_id", then one part per report file, each the gzip of
//        the file (application/x-gzip, filename "<name>.gz") or, where compression failed, the file
//        itself (text/plain). Each gzip part must inflate; the package must name its report, carry
//        the API key of its header and hold at least one file, else 400/401/422. Accepted reports
//        answer 202 with "{}".
//   GET  /spi/v2/platforms/<platform>/apps/<app>/beta_update_check?build_version&display_version&…
//        needs the API key and the beta token; answers {"url", "version_string"} for a newer build,
//        or {} when the peer setting "crash.beta" is "current".
//
// Each accepted request is recorded (API key and beta token masked) with what the package held: its
// parts with their inflated sizes, the crash record's kind and the crashed thread's first symbols
// when a symbolicated record came along.

#include "tools/sandbox/PeerRegistry.h"

#include <string>
#include <string_view>

namespace sandbox {

void registerCrashPeer(PeerRegistry& registry);

// What a report package holds, as recorded; an error (HTTP status as code) when it is malformed.
platform::Result<platform::Value> crashReportRecord(std::string_view body, std::string_view boundary);

} // namespace sandbox
