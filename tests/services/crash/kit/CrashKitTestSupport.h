#pragma once
// Fixtures of the crash kit's tests: report directories written line by line in the record format,
// and a kit bundle (information dictionary) in force for one test.

#include "services/crash/kit/MDYNetworkClient.h"
#include "tests/services/kithost/KitHostTestBundle.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <sys/stat.h>

namespace mdykit {

inline void writeFile(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline unsigned permissions(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return 0;
    return status.st_mode & 0777;
}

// The three metadata lines the capture layer writes, with the given session and start time.
inline std::string metadataRecord(const std::string& session, uint64_t startedAt = 1765600000,
    const std::string& apiKey = "k123")
{
    return "{\"identity\":{\"generator\":\"Mayday iOS SDK/3.8.4\",\"api_key\":\"" + apiKey + "\",\"started_at\":"
        + std::to_string(startedAt) + ",\"session_id\":\"" + session + "\"}}\n"
        + "{\"host\":{\"os_build_version\":\"#1 SMP\",\"os_display_version\":\"6.1.0\"}}\n"
        + "{\"application\":{\"bundle_id\":\"com.example.weather\",\"build_version\":\"42\",\"display_version\":\"4.2\"}}\n";
}

inline platform::Dictionary bundleInfo(const std::string& bundleIdentifier = "com.example.weather")
{
    return platform::Dictionary{{"CFBundleIdentifier", bundleIdentifier}, {"CFBundleVersion", "42"},
        {"CFBundleShortVersionString", "4.2"},
        {"Harbor", platform::Dictionary{{"APIKey", "k123"}, {"Kits", platform::Array{}}}}};
}

// The upload client's session's tasks not yet ended (none while a retry waits for its time).
inline size_t runningTasks(MDYNetworkClient& client)
{
    std::promise<size_t> running;
    std::visit(
        [&](const auto& session) {
            session->getTasksWithCompletionHandler([&](auto data, auto uploads, auto downloads) {
                running.set_value(data.size() + uploads.size() + downloads.size());
            });
        },
        client.session());
    return running.get_future().get();
}

} // namespace mdykit
