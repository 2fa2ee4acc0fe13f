/*
 * Holds the table of known switches, the checks on a KEY=VALUE text and the map of values set.
 * parse() and refusal() only judge text, and set() stores what it is given without calling either,
 * so a caller that wants checked values runs parse(), then refusal(), then set(). The map is read
 * and changed under mutex_, which lets switches change while peers read them. The table is
 * constant and needs no lock.
 */
#include "tools/sandbox/PeerSettings.h"

#include "platform/foundation/NumberFormatting.h"

#include <algorithm>
#include <array>
#include <vector>

namespace sandbox {

namespace {

// The values of a OneOf switch must stay the words its peer compares with; the first is what the
// peer does when the key is not set.
constexpr std::array kKnownSettings{
    KnownPeerSetting{"crash.beta", "newer|current (a newer build on offer, or none)", PeerSettingValues::OneOf},
    KnownPeerSetting{"instanceid.checkin", "ok|failure|malformed", PeerSettingValues::OneOf},
    KnownPeerSetting{"instanceid.command", "a command word carried in the token answer (NONE)"},
    KnownPeerSetting{"instanceid.iid-auth", "ok|refused", PeerSettingValues::OneOf},
    KnownPeerSetting{"instanceid.register", "ok|failure|error", PeerSettingValues::OneOf},
    KnownPeerSetting{"instanceid.token", "new|old", PeerSettingValues::OneOf},
    KnownPeerSetting{"kithost.sampling_rate", "a whole number from 1, the events' sampling factor (1: no sampling)",
        PeerSettingValues::Number, 1},
    KnownPeerSetting{"kithost.settings", "activated|new|update", PeerSettingValues::OneOf},
    KnownPeerSetting{"measurement.config", "serve|missing|empty|garbage|html|other-app", PeerSettingValues::OneOf},
    KnownPeerSetting{"measurement.config.audiences", "audiences in protocol-buffer text"},
    KnownPeerSetting{"measurement.config.settings", "NAME=VALUE;... settings served"},
    KnownPeerSetting{"measurement.config.version", "a number (1)", PeerSettingValues::Number},
    KnownPeerSetting{"remoteconfig.answer", "new|update|nochange|failure", PeerSettingValues::OneOf},
};

// The pointer leads into the constant table, so it stays valid for the whole run.
const KnownPeerSetting* knownSetting(std::string_view key)
{
    auto found = std::find_if(kKnownSettings.begin(), kKnownSettings.end(), [&](const KnownPeerSetting& setting) { return setting.key == key; });
    return found == kKnownSettings.end() ? nullptr : &*found;
}

// The words of a OneOf switch.
std::vector<std::string_view> choices(const KnownPeerSetting& setting)
{
    // The words end at the first space, and what follows is a note for people: "newer|current (a
    // newer ..." is cut to "newer|current". Without a space find() gives npos and the whole text
    // is taken.
    std::string_view words = setting.values.substr(0, setting.values.find(' '));
    std::vector<std::string_view> all;
    // For "new|old" the bar at 3 gives "new" and start 4; no further bar gives "old" up to 7 and
    // start 8, which ends the loop.
    for (std::size_t start = 0; start <= words.size();) {
        std::size_t bar = std::min(words.find('|', start), words.size());
        all.push_back(words.substr(start, bar - start));
        start = bar + 1;
    }
    return all;
}

} // namespace

std::span<const KnownPeerSetting> PeerSettings::known()
{
    return kKnownSettings;
}

bool PeerSettings::isKnown(std::string_view key)
{
    return knownSetting(key) != nullptr;
}

std::optional<std::string> PeerSettings::refusal(std::string_view key, std::string_view value)
{
    const KnownPeerSetting* setting = knownSetting(key);
    // No refusal is not proof that the key exists: an unknown one passes here, and isKnown() tells
    // the difference.
    if (!setting)
        return std::nullopt;
    const std::string refused = "bad value \"" + std::string(value) + "\" for peer setting " + std::string(key);
    switch (setting->accepts) {
    case PeerSettingValues::Text:
        return std::nullopt;
    case PeerSettingValues::Number:
        // Text that is not a number and a number below the least are refused alike: "0" for
        // kithost.sampling_rate, whose least is 1, gets "(it takes a whole number from 1)".
        if (const std::optional<std::int64_t> number = platform::parseInt64(value); number && *number >= setting->least)
            return std::nullopt;
        // The smallest 64-bit number stands for no lower limit, so the message leaves it out.
        if (setting->least != std::numeric_limits<std::int64_t>::min())
            return refused + " (it takes a whole number from " + std::to_string(setting->least) + ")";
        return refused + " (it takes a whole number)";
    case PeerSettingValues::OneOf: {
        const std::vector<std::string_view> words = choices(*setting);
        if (std::find(words.begin(), words.end(), value) != words.end())
            return std::nullopt;
        std::string listed;
        // Joins with commas and a final "or": "ok", "failure" and "error" become "ok, failure or
        // error", and two words become "new or old".
        for (std::size_t i = 0; i < words.size(); ++i)
            listed += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + std::string(words[i]);
        return refused + " (it takes " + listed + ")";
    }
    }
    return std::nullopt;
}

platform::Result<std::pair<std::string, std::string>> PeerSettings::parse(std::string_view text)
{
    std::size_t equals = text.find('=');
    // The first '=' splits, so a value may hold more of them:
    // "measurement.config.settings=A=1;B=2" gives the value "A=1;B=2". An empty key is refused, an
    // empty value is not.
    if (equals == std::string_view::npos || equals == 0)
        return platform::Error::make("PeerSettings", 1, "bad peer setting \"" + std::string(text) + "\" (KEY=VALUE)");
    return std::pair{std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))};
}

void PeerSettings::set(std::string key, std::string value)
{
    std::lock_guard lock(mutex_);
    // Setting a key again replaces its value.
    values_.insert_or_assign(std::move(key), std::move(value));
}

void PeerSettings::remove(std::string_view key)
{
    std::lock_guard lock(mutex_);
    // Removing a key that is not set does nothing.
    if (auto found = values_.find(key); found != values_.end())
        values_.erase(found);
}

std::optional<std::string> PeerSettings::value(std::string_view key) const
{
    // The value is copied while the lock is held, so the caller's string outlives a set() or
    // remove() on another thread.
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    return found == values_.end() ? std::nullopt : std::optional<std::string>(found->second);
}

} // namespace sandbox
