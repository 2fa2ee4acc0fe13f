#include "tools/sandbox/PeerSettings.h"

namespace sandbox {

platform::Result<std::pair<std::string, std::string>> PeerSettings::parse(std::string_view text)
{
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0)
        return platform::Error::make("PeerSettings", 1, "bad peer setting \"" + std::string(text) + "\" (KEY=VALUE)");
    return std::pair{std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))};
}

void PeerSettings::set(std::string key, std::string value)
{
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(std::move(key), std::move(value));
}

void PeerSettings::remove(std::string_view key)
{
    std::lock_guard lock(mutex_);
    if (auto found = values_.find(key); found != values_.end())
        values_.erase(found);
}

std::optional<std::string> PeerSettings::value(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    return found == values_.end() ? std::nullopt : std::optional<std::string>(found->second);
}

} // namespace sandbox
