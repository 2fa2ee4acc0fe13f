#pragma once
// SVC_TBXSystemVersion: which operating-system version and build the process runs on, and build
// comparisons.
//
// The version is the device profile's system version ("9.3", "10.0.2"), read once on first use.
// The build has no source on Linux other than the kernel: it is the kernel release (uname), read
// once. Builds compare case-insensitively with digit runs compared as numbers, so "13E238" comes
// before "13E1000" and equals "13e238".
//
// A version that does not read as two or three numbers with a non-zero major is logged and taken
// as 0.0.0, since it comes from the profile's file or environment.
//
// Thread: any.

#include <optional>
#include <string>
#include <string_view>

class SVC_TBXSystemVersion {
public:
    // Writes each number whose pointer is not null; bugFix is 0 for a two-part version.
    static void getMajor(int* major, int* minor, int* bugFix);
    static std::string build();

    static bool isBuildLessThan(std::string_view build);
    static bool isBuildLessThanOrEqualTo(std::string_view build);
    static bool isBuildGreaterThan(std::string_view build);
    static bool isBuildGreaterThanOrEqualTo(std::string_view build);
    static bool isBuildEqualTo(std::string_view build);

    static std::string runtimeArchitecture() { return "iPhone"; }

    // `build` stands in for the kernel's from now on (SharedInstances::resetAll() ends that).
    static void setBuildForTesting(std::string build);
};
