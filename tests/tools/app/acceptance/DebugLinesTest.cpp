// ze-weather with the measurement engine's debug lines on: they say where each request goes, never
// the identifiers it carries (the configuration fetch's address holds the app instance id in its
// query).

#include "tests/tools/app/acceptance/AcceptanceRuns.h"

#include <gtest/gtest.h>

#include <string>

namespace weather::testing {
namespace {

class DebugLinesTest : public AcceptanceRuns {};

TEST_F(DebugLinesTest, TheMeasurementDebugLinesNameNoIdentifier)
{
    const TimedRun run = this->run({"-RUZOzodidavoDebugEnabled", "Oslo"});
    ASSERT_TRUE(run.ended) << run.tail();
    ASSERT_EQ(run.status, 0) << run.tail();
    // Else the test saw no debug line about a request at all.
    ASSERT_TRUE(run.hasLineContaining("Downloading data. Host")) << run.tail(40);
    EXPECT_FALSE(run.hasLineContaining("app_instance_id")) << run.linesWith("app_instance_id");
}

} // namespace
} // namespace weather::testing
