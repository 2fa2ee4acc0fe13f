// A file the event kit finds in its events folder at start-up, read as a log, as a gzip file and as
// a package: whatever a damaged disk or another program left there. What reads back is a sound log
// made only of lines the input holds, and a sound input gives back exactly itself.

#include "fuzz/FuzzSupport.h"
#include "services/events/TLYStoredLogCheck.h"

#include <string_view>

namespace {

void requireSoundLog(const TLYStoredLog& read)
{
    if (read.log.empty()) {
        fuzz::require(read.events == 0, "events counted without a log");
        return;
    }
    const TLYStoredLog again = TLYReadEventLog(read.log);
    fuzz::require(!again.damage && again.events == read.events && again.log == read.log,
        "what reads back of a file is not itself a sound log");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const TLYStoredLog log = TLYReadEventLog(text);
    requireSoundLog(log);
    if (!log.damage && !text.empty() && log.events > 0)
        fuzz::require(log.log == text, "a sound log reads back as something else");
    for (std::size_t start = 0; start < log.log.size();) {
        const std::size_t end = log.log.find('\n', start);
        fuzz::require(end != std::string::npos && text.find(log.log.substr(start, end + 1 - start)) != std::string_view::npos,
            "a line that reads back is not in the file");
        start = end + 1;
    }
    requireSoundLog(TLYReadCompressedLog(text));
    requireSoundLog(TLYReadPackagedLog(text, "FUZZ-BOUNDARY"));
    return 0;
}
