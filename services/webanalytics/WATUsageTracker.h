#pragma once
// WATUsageTracker: records which public operations of the tracker library the application calls, one
// character per call, and hands the collected characters out with the next hit ("&_u").
//
// The sequence is capped at kMaxUsageCodes characters: without a cap it grows for as long as nothing
// is sent and can push a hit past the request size limit, which would lose the hit.
//
// Thread: any; the sequence is guarded by one process-wide lock, so each code lands in exactly one hit.

#include <cstddef>
#include <string>
#include <string_view>

class WATUsageTracker {
public:
    static constexpr std::size_t kMaxUsageCodes = 40;

    // Appends the code of the operation named `selector` ("send:"); unknown names add nothing.
    static void trackTarget(const void* target, std::string_view action);
    static void trackAction(std::string_view selector) { trackTarget(nullptr, selector); }
    // Takes the sequence, leaving it empty: "." followed by the codes, or "" when there were none.
    static std::string getUsageSequence();

    // The per-object form a tracker owns.
    void trackActionFor(std::string_view selector) const { trackTarget(this, selector); }
};
