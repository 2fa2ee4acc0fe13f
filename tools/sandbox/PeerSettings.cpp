#include "tools/sandbox/PeerSettings.h"

#include <algorithm>
#include <array>

namespace sandbox {

namespace {

// What a value outside the listed ones does is the peer's default, named first.
constexpr std::array kKnownSettings{
    KnownPeerSetting{"crash.beta", "newer|current (a newer build on offer, or none)"},
    KnownPeerSetting{"instanceid.checkin", "ok|failure|malformed"},
    KnownPeerSetting{"instanceid.command", "a command word carried in the token answer (NONE)"},
    KnownPeerSetting{"instanceid.iid-auth", "ok|refused"},
    KnownPeerSetting{"instanceid.register", "ok|failure|error"},
    KnownPeerSetting{"instanceid.token", "new|old"},
    KnownPeerSetting{"kithost.settings", "activated|new|update"},
    KnownPeerSetting{"measurement.config", "serve|missing|empty|garbage|html|other-app"},
    KnownPeerSetting{"measurement.config.audiences", "audiences in protocol-buffer text"},
    KnownPeerSetting{"measurement.config.settings", "NAME=VALUE;... settings served"},
    KnownPeerSetting{"measurement.config.version", "a number (1)"},
    KnownPeerSetting{"remoteconfig.answer", "new|update|nochange|failure"},
};

} // namespace

std::span<const KnownPeerSetting> PeerSettings::known()
{
    return kKnownSettings;
}

bool PeerSettings::isKnown(std::string_view key)
{
    return std::any_of(kKnownSettings.begin(), kKnownSettings.end(), [&](const KnownPeerSetting& setting) { return setting.key == key; });
}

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
