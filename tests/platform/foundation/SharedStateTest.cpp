#include "platform/core/SharedInstances.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// What the foundation keeps for the whole process goes back with one call, as in a new process, so
// no test leaves a device, a zone or cached stores behind for the next.
TEST(FoundationSharedStateTest, OneCallForgetsWhatTheProcessKept)
{
    testing::TemporaryContainer container;
    DeviceProfile pad;
    pad.idiom = UserInterfaceIdiom::Pad;
    pad.localeIdentifier = "nb_NO";
    DeviceProfile::setCurrent(pad);
    TimeZone::setDefaultTimeZone(TimeZone::timeZoneWithName("Asia/Tokyo"));
    Locale::setCurrentLocale(Locale("nn_NO"));
    Locale::setPreferredLanguagesProvider([] { return std::vector<std::string>{"se"}; });
    const auto standard = UserDefaults::standardUserDefaults();
    const auto bundle = Bundle::mainBundle();

    SharedInstances::resetAll();
    EXPECT_FALSE(DeviceProfile::current().isPad());
    EXPECT_NE(DeviceProfile::current().localeIdentifier, "nb_NO");
    EXPECT_NE(TimeZone::defaultTimeZone().name(), "Asia/Tokyo");
    EXPECT_NE(Locale::currentLocale().identifier(), "nn_NO");
    EXPECT_NE(Locale::preferredLanguages(), std::vector<std::string>{"se"});
    EXPECT_NE(UserDefaults::standardUserDefaults(), standard);
    EXPECT_NE(Bundle::mainBundle(), bundle);
}

} // namespace
} // namespace platform
