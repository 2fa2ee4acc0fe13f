// A diagnostic-log queue file as the next launch reads it back: whatever a killed writer, a full
// disk, a damaged disk or another program left there. Only events that read back as written are
// what a log request carries, each a whole stamped event, those events stored again read back the
// same, and the server's own reader accepts them, so a damaged file can never put a broken event on
// the wire (nor, being unstamped, the empty events zeros read as).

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
    static const std::shared_ptr<zvr::ZVRDiaglogLogger> instance = [] {
        auto made = zvr::ZVRDiaglogLogger::make(folder.path(), zvr::ZVRNetwork::make("127.0.0.1", zvr::ZVRReachabilityApi::fixed(0)));
        // Its start work (judging the queue by its marks) ends before the first input: a replay of a
        // few files could otherwise end the process while that work still ran on a worker thread,
        // which then met the folder and the file manager already gone.
        made->drain();
        return made;
    }();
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
    const zvr::ZVRDiaglogReadBack read = zvr::ZVRDiaglogReadQueueFile(contents);
    fuzz::require(read.unreadableBytes <= size, "more bytes unreadable than the file has");
    fuzz::require(read.events.size() <= size, "more bytes sent than the file has");

    zvr::ZVR_DIAGLOGLogRequest request = logger().requestForFile(137, contents);
    fuzz::require(request.serialized_log_events_size() == 1 && request.serialized_log_events(0) == read.events,
        "the request carries other bytes than the file's readable events");

    // What is sent is whole events, each as this logger writes them; stored again with their
    // checks, they read back the same and nothing else.
    std::vector<std::string> events;
    fuzz::require(zvr::ZVRDiaglogCompleteRecordsPrefix(read.events, &events) == read.events.size() && events.size() == read.eventCount,
        "the readable events are not whole records");
    std::string stored;
    for (const std::string& event : events) {
        zvr::ZVR_DIAGLOGLogEvent parsed;
        fuzz::require(parsed.ParseFromString(event), "an event sent does not parse");
        const std::string sealed = zvr::ZVRDiaglogSealEvent(event);
        zvr::ZVRDiaglogAppendVarint(stored, sealed.size());
        stored += sealed;
    }
    const zvr::ZVRDiaglogReadBack again = zvr::ZVRDiaglogReadQueueFile(stored);
    fuzz::require(again.unreadableBytes == 0 && again.events == read.events, "events stored again read back differently");

    platform::Result<std::vector<std::string>> received = sandbox::splitDiagnosticEvents(request.serialized_log_events(0));
    fuzz::require(received.ok() && received->size() == events.size(), "the server refuses what a request carries");
    return 0;
}
