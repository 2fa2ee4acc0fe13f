/*
 * Takes one class name through its life in a registry: registered with a factory and a capability
 * list, looked up, created, then removed. Names match exactly, and an unknown name gives false or
 * null instead of an error.
 */
#include "platform/core/ClassRegistry.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {
struct Archivable {
    virtual ~Archivable() = default;
    virtual std::string className() const = 0;
};
struct Place : Archivable {
    std::string className() const override { return "ZEPlace"; }
};
} // namespace

TEST(ClassRegistryTest, LooksUpCreatesAndAnswersCapabilities)
{
    ClassRegistry registry;
    // The base type given here is part of the key to creation: the factory makes a Place, yet only
    // create<Archivable> returns it, and create<Place> further down gets null.
    registry.registerClass<Archivable>("ZEPlace", [] { return std::make_shared<Place>(); }, {"encodeWithCoder", "initWithCoder"});

    EXPECT_TRUE(registry.isRegistered("ZEPlace"));
    EXPECT_FALSE(registry.isRegistered("ZEPlaces"));
    struct Row {
        const char* className;
        const char* capability;
        bool expected;
    } rows[] = {
        {"ZEPlace", "initWithCoder", true},
        {"ZEPlace", "encodeWithCoder", true},
        {"ZEPlace", "copyWithZone", false},
        {"Unknown", "initWithCoder", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(registry.respondsTo(r.className, r.capability), r.expected) << r.className << " " << r.capability;

    std::shared_ptr<Archivable> made = registry.create<Archivable>("ZEPlace");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->className(), "ZEPlace");
    EXPECT_EQ(registry.create<Archivable>("Unknown"), nullptr);
    EXPECT_EQ(registry.create<Place>("ZEPlace"), nullptr) << "registered for another base type";

    // The result tells whether there was something to remove, hence true, then false.
    EXPECT_TRUE(registry.unregisterClass("ZEPlace"));
    EXPECT_FALSE(registry.unregisterClass("ZEPlace"));
    EXPECT_EQ(registry.create<Archivable>("ZEPlace"), nullptr);
}
