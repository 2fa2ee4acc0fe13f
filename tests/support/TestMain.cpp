// The main of every GoogleTest program built with ze_test: GoogleTest's own, plus the environment
// that keeps the tests' files and settings inside a temporary root and the listener that starts
// each test from fresh shared state.

#include "tests/support/HermeticEnvironment.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new platform::testing::HermeticEnvironment);
    ::testing::UnitTest::GetInstance()->listeners().Append(new platform::testing::FreshSharedState);
    return RUN_ALL_TESTS();
}
