#pragma once
// The measurement service's peer, configuration side: GET /config/app/<app id>?app_instance_id=…&
// platform=…&vav_version=… answers the application's measurement configuration (ACPMeasurementConfig)
// with a "Last-Modified" time, and 304 when the request's "If-Modified-Since" names that time. A
// request without the three query keys, with an unknown platform or a non-numeric version is
// answered 400. Every fetch is recorded, with the app instance id masked.
//
// The answer follows the peer setting "measurement.config":
//   "serve" (default)  the configuration for the requested app id, version "measurement.config.version"
//                      (default 1) with the settings "measurement.config.settings" ("key=value;…") and
//                      the audiences "measurement.config.audiences" (protocol-buffer text of the
//                      configuration's audiences, "audiences { … } …"; "" for none; unset: two
//                      built-in audiences, on sessions and on the "ABTester" property or a first open);
//   "missing"          404;
//   "empty"            204 without a body;
//   "other-app"        a configuration naming another app id;
//   "garbage"          200 with a body that is no configuration;
//   "html"             200 with a web page (as a captive portal or a misrouted proxy answers).
//
// Upload side: POST /a takes a gzip'd measurement batch (ACPMeasurementBatch), checks every bundle's
// header, events and audience results, records the batch (identifiers masked, the audience results
// with the rest) and answers 204; anything that is no such batch, an empty batch or a bundle lacking
// what the service files it by is answered 400.
//
// Thread: the handler runs on the server's worker threads; it keeps no state of its own.

#include "tools/sandbox/PeerRegistry.h"

#include "services/measurement/proto/config.pb.h"

#include <string>

namespace sandbox {

void registerMeasurementPeer(PeerRegistry& registry);

// The configuration the peer serves for `appID`: `version` and the settings of "key=value;…".
measurement::ACPMeasurementConfig measurementConfiguration(const std::string& appID, std::int64_t version, const std::string& settings);

} // namespace sandbox
