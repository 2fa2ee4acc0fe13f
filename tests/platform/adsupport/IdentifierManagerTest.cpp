#include "platform/adsupport/IdentifierManager.h"

#include "platform/core/ClassRegistry.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(IdentifierManagerTest, HasNoIdentifierUnlessATestProvidesOne)
{
    auto manager = IdentifierManager::sharedManager();
    EXPECT_FALSE(manager->isAdvertisingTrackingEnabled());
    EXPECT_EQ(manager->advertisingIdentifier().UUIDString(), "00000000-0000-0000-0000-000000000000");
    const UUID given = *UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    {
        ScopedAdvertisingIdentifier provided(given, true);
        EXPECT_TRUE(manager->isAdvertisingTrackingEnabled());
        EXPECT_EQ(manager->advertisingIdentifier(), given);
        {
            ScopedAdvertisingIdentifier limited(given, false); // the user limited ad tracking
            EXPECT_FALSE(manager->isAdvertisingTrackingEnabled());
        }
        EXPECT_TRUE(manager->isAdvertisingTrackingEnabled());
    }
    EXPECT_FALSE(manager->isAdvertisingTrackingEnabled());
    EXPECT_EQ(manager->advertisingIdentifier().UUIDString(), "00000000-0000-0000-0000-000000000000");
}

TEST(IdentifierManagerTest, IsFoundByItsPlatformNameOnlyOnceRegistered)
{
    ClassRegistry& registry = ClassRegistry::shared();
    registry.unregisterClass(IdentifierManager::kClassName);
    EXPECT_EQ(registry.create<IdentifierManager>(IdentifierManager::kClassName), nullptr);
    IdentifierManager::registerClass();
    for (const char* capability : {"sharedManager", "isAdvertisingTrackingEnabled", "advertisingIdentifier"})
        EXPECT_TRUE(registry.respondsTo(IdentifierManager::kClassName, capability)) << capability;
    EXPECT_EQ(registry.create<IdentifierManager>(IdentifierManager::kClassName), IdentifierManager::sharedManager());
    registry.unregisterClass(IdentifierManager::kClassName);
}

} // namespace
} // namespace platform
