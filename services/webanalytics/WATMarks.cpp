/*
 * Raises the marks and turns a failure into an empty result, logging it at most once per
 * caller-held flag.
 */
#include "services/webanalytics/WATMarks.h"

#include "services/webanalytics/WAT.h"
#include "services/webanalytics/WATLogger.h"

#include "platform/core/Log.h"

#include <cerrno>
#include <utility>

std::optional<platform::StoreMarks::Values> raiseWATMarks(platform::StoreMarks& marks, const platform::StoreMarks::Values& values, bool& saidFailure,
    std::string_view what)
{
    platform::Result<platform::StoreMarks::Values> raised = marks.raise(values);
    if (raised)
        return std::move(raised).value();
    const auto code = raised.error().code();
    const bool lockHeldElsewhere = code == EWOULDBLOCK || code == EAGAIN || code == ETIMEDOUT || code == EBUSY;
    // The lock test comes first, so a lock held elsewhere does not set saidFailure and a later
    // real failure is still logged.
    if (!lockHeldElsewhere && !std::exchange(saidFailure, true))
        WAT_LOG(error, platform::strCat("Unable to keep the marks of ", what, " in ", marks.path(), ": ", raised.error().localizedDescription()));
    return std::nullopt;
}
