// What the sandbox's crash peer reads from clients: a report package. The first line of the input is
// the multipart boundary; the rest is the body. An accepted package always names its report and
// holds at least one file.

#include "fuzz/FuzzSupport.h"
#include "tools/sandbox/peers/CrashPeer.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t lineEnd = input.find('\n');
    const std::string_view boundary = lineEnd == std::string_view::npos ? std::string_view() : input.substr(0, lineEnd);
    const std::string_view body = lineEnd == std::string_view::npos ? input : input.substr(lineEnd + 1);
    auto record = sandbox::crashReportRecord(body, boundary);
    if (record.ok()) {
        fuzz::require(record->isDictionary(), "a record is no dictionary");
        const std::string* report = (*record)["reportId"].asString();
        fuzz::require(report && !report->empty(), "an accepted package names no report");
        const platform::Array* parts = (*record)["parts"].asArray();
        fuzz::require(parts && !parts->empty(), "an accepted package holds no file");
    } else {
        const std::int64_t status = record.error().code();
        fuzz::require(status == 400 || status == 415 || status == 422, "a refusal has no client-error status");
    }
    return 0;
}
