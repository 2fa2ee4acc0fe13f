/*
 * Answers the launch arguments from a replacement list held in shared state or, while none is set,
 * from the kernel's record, which is read afresh on each such call. hasArgument searches whichever
 * list arguments gives.
 */
#include "platform/foundation/ProcessInfo.h"

#include "platform/core/SharedState.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace platform {
namespace {

SharedState<std::optional<std::vector<std::string>>>& launchArguments()
{
    static SharedState<std::optional<std::vector<std::string>>> arguments;
    return arguments;
}

std::vector<std::string> commandLine()
{
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    // Each argument ends with a NUL.
    for (std::size_t start = 0; start < all.size();) {
        // When no NUL follows, find gives npos and min turns it into the end, so an unterminated
        // last argument is kept. Empty arguments are kept too.
        const std::size_t end = std::min(all.find('\0', start), all.size());
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

} // namespace

std::vector<std::string> ProcessInfo::arguments()
{
    // A set but empty list still counts as set.
    if (std::optional<std::vector<std::string>> set = launchArguments().with([](auto& arguments) { return arguments; }))
        return *set;
    return commandLine();
}

bool ProcessInfo::hasArgument(std::string_view argument)
{
    const std::vector<std::string> all = arguments();
    // The size test keeps begin() + 1 valid when the list is empty.
    return all.size() > 1 && std::find(all.begin() + 1, all.end(), argument) != all.end();
}

void ProcessInfo::setArguments(std::optional<std::vector<std::string>> arguments)
{
    launchArguments().with([&](auto& current) { current = std::move(arguments); });
}

} // namespace platform
