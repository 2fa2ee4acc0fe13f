/*
 * Opens the suite by the group identifier, which every sharer must match.
 */
#include "Libraries/RoruDev/UserDefaults+ZE.h"

std::shared_ptr<platform::UserDefaults> groupUserDefaults()
{
    return platform::UserDefaults::initWithSuiteName(kZEApplicationGroupIdentifier);
}
