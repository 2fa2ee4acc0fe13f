// A diagnostic-log queue file as the next launch reads it back: whatever a killed writer, a full
// disk or another program left there. What is read as whole records is exactly what a log request
// carries, those records written again read back the same, and the server's own reader accepts
// them, so a damaged file can never put a broken stream on the wire.

#include "fuzz/FuzzSupport.h"
#include "services/core/ZVRDiaglogLogger.h"
#include "tools/sandbox/peers/CorePeer.h"

#include <google/protobuf/stubs/logging.h>

#include <cstdlib>
#include <filesystem>

namespace {


zvr::ZVRDiaglogLogger& logger()
{
    // Made first, so destroyed after the logger.
    static const fuzz::TemporaryFolder folder("fuzz-diaglog");
    static const std::shared_ptr<zvr::ZVRDiaglogLogger> instance =
        zvr::ZVRDiaglogLogger::make(folder.path(), zvr::ZVRNetwork::make("127.0.0.1", zvr::ZVRReachabilityApi::fixed(0)));
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    // Events with text fields that are not UTF-8 parse, and the protobuf runtime says so each time.
    static const bool quiet = (google::protobuf::SetLogHandler(nullptr), true);
    (void)quiet;
    const std::string contents(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> events;
    const std::size_t whole = zvr::ZVRDiaglogCompleteRecordsPrefix(contents, &events);
    fuzz::require(whole <= size, "more bytes read than the file has");

    zvr::ZVR_DIAGLOGLogRequest request = logger().requestForFile(137, contents);
    fuzz::require(request.serialized_log_events_size() == 1 && request.serialized_log_events(0) == contents.substr(0, whole),
        "the request carries other bytes than the file's whole records");

    std::string rewritten;
    for (const std::string& event : events) {
        zvr::ZVRDiaglogAppendVarint(rewritten, event.size());
        rewritten += event;
        zvr::ZVR_DIAGLOGLogEvent parsed;
        (void)parsed.ParseFromString(event);
    }
    std::vector<std::string> again;
    fuzz::require(zvr::ZVRDiaglogCompleteRecordsPrefix(rewritten, &again) == rewritten.size() && again == events,
        "records written again read back differently");

    platform::Result<std::vector<std::string>> received = sandbox::splitDiagnosticEvents(request.serialized_log_events(0));
    fuzz::require(received.ok() && received->size() == events.size(), "the server refuses what a request carries");
    return 0;
}
