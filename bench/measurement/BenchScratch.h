/*
 * Construction creates a uniquely named temporary folder, points ZE_CONTAINER at it and then
 * installs the monitor; destruction takes the monitor out before deleting the folder. The variable
 * and the current monitor are process-wide, so a second live instance would replace the first
 * one's.
 */
#pragma once
// A container folder for one measurement benchmark with a silent monitor installed; both are gone
// afterwards.

#include "services/measurement/diagnostics/ZVRAMonitor.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class BenchScratch {
public:
    BenchScratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ze-measurement-bench-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
        ::setenv("ZE_CONTAINER", path_.c_str(), 1);
        ZVRAMonitor::setCurrent(std::make_shared<ZVRAMonitor>(0, std::make_shared<ZVRAASLLogger>(), 3404,
            ZVRAMonitor::Environment{std::vector<std::string>{}, nullptr, nullptr}));
    }
    ~BenchScratch()
    {
        ZVRAMonitor::setCurrent(nullptr);
        std::filesystem::remove_all(path_);
    }
    // A copy's destructor would delete the folder and clear the monitor while the original still
    // relied on them.
    BenchScratch(const BenchScratch&) = delete;
    BenchScratch& operator=(const BenchScratch&) = delete;

    std::string file(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};
