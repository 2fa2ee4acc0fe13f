#pragma once
// PeerSettings: switches that change how a service peer answers, so a demo or a test can choose the
// case it wants to see ("new", "update" or failure for a settings download; the next configuration
// to serve). Keys are the service's name, a dot and the switch: "kithost.settings". ze-sandbox sets
// them with --peer-setting KEY=VALUE; the tests' SandboxPeerServer with setPeerSetting, also while
// serving. A peer reads its switch on every request:
//
//   void registerKitHostPeer(PeerRegistry& registry) {
//       registry.add("kithost", "GET", "/settings", [settings = registry.settings()](const PeerRequest&) {
//           std::string mode = settings->value("kithost.settings").value_or("update");
//           ...
//
// Thread: any; the settings are locked.

#include "platform/core/Result.h"

#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace sandbox {

// What a switch takes: one of its listed words, a whole number, or any text.
enum class PeerSettingValues { OneOf, Number, Text };

// A switch some peer reads, for ze-sandbox to list in its help and check what it is given against.
struct KnownPeerSetting {
    std::string_view key;
    // As the help shows them: "new|update", "a number (1)". For OneOf, the words before the first
    // space, separated by "|", are the values the peer knows.
    std::string_view values;
    PeerSettingValues accepts = PeerSettingValues::Text;
    // For Number: the least value the peer can serve (a sampling factor of 0 or less is none).
    std::int64_t least = std::numeric_limits<std::int64_t>::min();
};

class PeerSettings {
public:
    // Every switch the service peers read (kept beside them: a peer that reads a new one adds it
    // here, or ze-sandbox refuses it as mistyped).
    static std::span<const KnownPeerSetting> known();
    static bool isKnown(std::string_view key);
    // Why `value` is no value of the known switch `key` (a peer would take it silently for its
    // default), naming the values it takes; nothing when it is one.
    static std::optional<std::string> refusal(std::string_view key, std::string_view value);

    // "KEY=VALUE" split at the first "="; an error when there is none or the key is empty.
    static platform::Result<std::pair<std::string, std::string>> parse(std::string_view text);

    void set(std::string key, std::string value);
    void remove(std::string_view key);
    // The value of `key`; nothing when it is not set.
    std::optional<std::string> value(std::string_view key) const;

private:
    mutable std::mutex mutex_;
    // State below is protected by mutex_.
    std::map<std::string, std::string, std::less<>> values_;
};

} // namespace sandbox
