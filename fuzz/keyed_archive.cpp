// Saved places: a keyed archive read back from user defaults, which anything with access to the
// container could have changed.

#include "app/ZEForecastPlace.h"
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/KeyedUnarchiver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    static const bool registered = [] {
        ZEForecastPlace::registerClassesForCoding();
        return true;
    }();
    (void)registered;
    (void)platform::KeyedUnarchiver::unarchivedObjectOfClasses(ZEForecastPlace::classesForCoding(), fuzz::bytes(data, size));
    return 0;
}
