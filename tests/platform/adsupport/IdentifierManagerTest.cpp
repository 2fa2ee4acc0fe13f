/*
 * Checks that the advertising identifier and the tracking flag follow the innermost
 * ScopedAdvertisingIdentifier in force, and fall back when it ends or SharedInstances::resetAll
 * runs. The manager is shared by the process, so the first two tests read the changes through a
 * pointer taken beforehand. The last test reaches the same manager by name through the shared
 * ClassRegistry.
 */
#include "platform/adsupport/IdentifierManager.h"

#include "platform/core/ClassRegistry.h"
#include "platform/core/SharedInstances.h"

#include <gtest/gtest.h>

#include <memory>

namespace platform {
namespace {

TEST(IdentifierManagerTest, HasNoIdentifierUnlessATestProvidesOne)
{
    auto manager = IdentifierManager::sharedManager();
    EXPECT_FALSE(manager->isAdvertisingTrackingEnabled());
    EXPECT_EQ(manager->advertisingIdentifier().UUIDString(), "00000000-0000-0000-0000-000000000000");
    const UUID given = *UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    {
        // Scopes nest like a stack: the flag is true here, false inside the inner scope, true
        // again once that ends and false after this one, so a destructor must restore what its
        // constructor found.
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

// An identifier a test left in force (its scope outlives the test) is not what the next test sees.
TEST(IdentifierManagerTest, ResetAllForgetsAnIdentifierLeftInForce)
{
    auto manager = IdentifierManager::sharedManager();
    const UUID given = *UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // Held by pointer so that its destruction can be placed after resetAll, the order under test.
    auto left = std::make_unique<ScopedAdvertisingIdentifier>(given, true);
    ASSERT_TRUE(manager->isAdvertisingTrackingEnabled());
    SharedInstances::resetAll();
    EXPECT_FALSE(manager->isAdvertisingTrackingEnabled());
    EXPECT_EQ(manager->advertisingIdentifier().UUIDString(), "00000000-0000-0000-0000-000000000000");
    left.reset(); // puts back what it found, which is no answer either
    EXPECT_FALSE(manager->isAdvertisingTrackingEnabled());
}

TEST(IdentifierManagerTest, IsFoundByItsPlatformNameOnlyOnceRegistered)
{
    ClassRegistry& registry = ClassRegistry::shared();
    // The name may already be registered in this process-wide registry, so it is removed first,
    // whatever the call returns.
    registry.unregisterClass(IdentifierManager::kClassName);
    EXPECT_EQ(registry.create<IdentifierManager>(IdentifierManager::kClassName), nullptr);
    IdentifierManager::registerClass();
    for (const char* capability : {"sharedManager", "isAdvertisingTrackingEnabled", "advertisingIdentifier"})
        EXPECT_TRUE(registry.respondsTo(IdentifierManager::kClassName, capability)) << capability;
    // Creating by name yields the shared manager itself, not a second instance.
    EXPECT_EQ(registry.create<IdentifierManager>(IdentifierManager::kClassName), IdentifierManager::sharedManager());
    registry.unregisterClass(IdentifierManager::kClassName);
}

} // namespace
} // namespace platform
