/*
 * Builds the events: fixes their creation time and identifier, chooses names and attribute keys,
 * and assembles payloads. The base payload holds the identifier; crash, custom and predefined
 * events start from it and add their own entries, while life-cycle events differ by name alone.
 * Each predefined factory makes an event with the custom attributes, fills in the predefined ones,
 * and then hands it out. Attributes pass through TLYAttributeDictionary, so a refused one is
 * missing from the payload but the event is still made.
 */
#include "services/events/TLYEvent.h"

#include "platform/core/Clock.h"
#include "platform/core/NotificationCenter.h"
#include "platform/foundation/UUID.h"
#include "platform/ui/application/Application.h"

#include <array>
#include <random>

namespace {

// A random (version 4) identifier in the platform's upper-case 8-4-4-4-12 form. Events are made on
// the caller's thread, often in bursts: drawing from a generator seeded once per thread keeps that
// cheap, where asking the system for fresh random bytes each time would not. The identifier only
// tells events apart; it guards nothing.
std::string newEventIdentifier()
{
    // One generator per thread, set up at that thread's first event, so drawing needs no lock and
    // threads do not disturb each other's state.
    thread_local std::mt19937_64 random = [] {
        const platform::UUID seed;
        // The seed sequence spreads the UUID's bytes over the generator's much larger state.
        std::seed_seq sequence(seed.bytes().begin(), seed.bytes().end());
        return std::mt19937_64(sequence);
    }();
    std::array<std::uint8_t, 16> bytes{};
    // Two 64-bit draws fill the sixteen bytes, the lowest byte of each word first.
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        const std::uint64_t word = random();
        for (std::size_t k = 0; k < 8; ++k)
            bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
    // The upper half of byte 6 becomes the version digit 4 (0xA7 turns into 0x47), and the top two
    // bits of byte 8 become binary 10 (0xFF turns into 0xBF), which marks the standard UUID
    // layout.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 split the 32 digits into 8-4-4-4-12, which makes the
        // 36 characters reserved above.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

} // namespace

// Both values are set once here, so reading the payload again gives the same "eventId".
TLYEvent::TLYEvent() : timestamp_(platform::Clock::current().now()), identifier_(newEventIdentifier()) {}

platform::Dictionary TLYEvent::dictionaryRepresentation() const
{
    return platform::Dictionary{{"eventId", identifier_}};
}

// Both calls are virtual: an event type without its own description, such as a crash, still prints
// its own name and full payload.
std::string TLYEvent::description() const
{
    return "<" + name() + ": " + platform::Value(dictionaryRepresentation()).debugDescription() + ">";
}

// ---- Life cycle ------------------------------------------------------------------------------------

TLYLifecycleEvent::TLYLifecycleEvent(const platform::Notification& notification)
    : name_(nameFromNotification(notification))
{
}

// This name asks for a flush and is not among those TLYEventFilter samples, so an install is kept
// whatever the factor.
std::shared_ptr<TLYLifecycleEvent> TLYLifecycleEvent::installEvent()
{
    return std::make_shared<TLYLifecycleEvent>("app_installed");
}

std::shared_ptr<TLYLifecycleEvent> TLYLifecycleEvent::appLaunchedEvent()
{
    return std::make_shared<TLYLifecycleEvent>("app_launched");
}

std::shared_ptr<TLYLifecycleEvent> TLYLifecycleEvent::eventWithNotification(const platform::Notification& notification)
{
    return std::make_shared<TLYLifecycleEvent>(notification);
}

const std::map<std::string, std::string>& TLYLifecycleEvent::notificationNameMap()
{
    // Built on the first call, which the language makes thread-safe for a local static, and only
    // read afterwards.
    static const std::map<std::string, std::string> map{
        {platform::kApplicationWillTerminateNotification, "app_terminated"},
        {platform::kApplicationDidReceiveMemoryWarningNotification, "app_memory_warning"},
        {platform::kApplicationWillEnterForegroundNotification, "app_entered_foreground"},
        {platform::kApplicationDidEnterBackgroundNotification, "app_entered_background"},
        {platform::kApplicationWillResignActiveNotification, "app_became_inactive"},
        {platform::kApplicationDidBecomeActiveNotification, "app_became_active"},
    };
    return map;
}

// An unmatched notification still gives a usable event; its fallback name neither triggers a flush
// nor is subject to sampling.
std::string TLYLifecycleEvent::nameFromNotification(const platform::Notification& notification)
{
    const auto& map = notificationNameMap();
    const auto found = map.find(notification.name());
    return found == map.end() ? "unknown-notification" : found->second;
}

// The decision rests on the name's text, so these strings must stay equal to those in the map and
// in installEvent. Entering the background or terminating does not flush by itself.
bool TLYLifecycleEvent::triggersFlush() const
{
    return name_ == "app_became_inactive" || name_ == "app_became_active" || name_ == "app_installed";
}

// ---- Crash -----------------------------------------------------------------------------------------

std::string TLYCrashEvent::payloadStringForCrashState(std::int64_t state)
{
    // The state is a plain integer that callers can set freely, so an unexpected number such as 0
    // or -1 still yields a valid payload text.
    switch (state) {
    case 1:
        return "foreground";
    case 2:
        return "background";
    default:
        return "unknown";
    }
}

platform::Dictionary TLYCrashEvent::dictionaryRepresentation() const
{
    // The qualified call is essential: without it this override would call itself without end.
    platform::Dictionary payload = TLYEvent::dictionaryRepresentation();
    payload.set("crash_state", payloadStringForCrashState(crashState_));
    return payload;
}

// ---- Custom ----------------------------------------------------------------------------------------

TLYCustomEvent::TLYCustomEvent(std::string customEventName, const std::optional<platform::Dictionary>& customAttributes)
    : customEventName_(std::move(customEventName)), customAttributes_(customAttributes)
{
}

platform::Dictionary TLYCustomEvent::dictionaryRepresentation() const
{
    platform::Dictionary payload = TLYEvent::dictionaryRepresentation();
    payload.set("custom_type", customEventName_);
    // Nesting the attributes under their own key keeps an application key such as "eventId" from
    // overwriting the event's own entries. With no attributes, the key holds an empty dictionary.
    payload.set("custom_attributes", customAttributes_.dictionaryRepresentation());
    return payload;
}

std::string TLYCustomEvent::description() const
{
    return "<TLYCustomEvent: " + customEventName_ + "\n" + customAttributes_.description() + ">";
}

// ---- Predefined ------------------------------------------------------------------------------------

TLYPredefinedEvent::TLYPredefinedEvent(std::string predefinedEventName, const Attributes& customAttributes)
    : predefinedEventName_(std::move(predefinedEventName)), customAttributes_(customAttributes)
{
}

// The test is for presence, not content, so an empty text is still passed on as a value.
void TLYPredefinedEvent::add(Text value, std::string_view key)
{
    if (value)
        predefinedAttributes_.addAttribute(platform::Value(*value), key);
}

// The number arrives as a general value, so its type and finiteness are judged in addAttribute; an
// infinite score, for example, is logged and left out.
void TLYPredefinedEvent::add(const Number& value, std::string_view key)
{
    if (value)
        predefinedAttributes_.addAttribute(*value, key);
}

// The three keys are set independently, so a caller may give a name without a type or identifier.
void TLYPredefinedEvent::addContent(Text name, Text type, Text identifier)
{
    add(name, "content_name");
    add(type, "content_type");
    add(identifier, "content_id");
}

void TLYPredefinedEvent::addItem(Text name, Text type, Text identifier)
{
    add(name, "item_name");
    add(type, "item_type");
    add(identifier, "item_id");
}

// Custom and predefined attributes stay in separate dictionaries, each with its own limit of 21.
// Many custom entries therefore cannot crowd out predefined ones, and "method" may occur in both.
platform::Dictionary TLYPredefinedEvent::dictionaryRepresentation() const
{
    platform::Dictionary payload = TLYEvent::dictionaryRepresentation();
    payload.set("predefined_type", predefinedEventName_);
    payload.set("custom_attributes", customAttributes_.dictionaryRepresentation());
    payload.set("predefined_attributes", predefinedAttributes_.dictionaryRepresentation());
    return payload;
}

std::string TLYPredefinedEvent::description() const
{
    return "<TLYPredefinedEvent: " + predefinedEventName_ + "\n" + predefinedAttributes_.description() + "\n" +
           customAttributes_.description() + ">";
}

using Pointer = TLYPredefinedEvent::Pointer;

Pointer TLYPredefinedEvent::signUpEvent(Text method, Flag success, const Attributes& customAttributes)
{
    // The constructor is private, which puts it out of reach of std::make_shared; hence the plain
    // new here and in the other factories.
    Pointer event(new TLYPredefinedEvent("sign_up", customAttributes));
    event->add(method, "method");
    event->predefinedAttributes_.addBooleanAttribute(success, "success");
    return event;
}

// Uses the same keys as a sign-up; "predefined_type" is what tells the two apart.
Pointer TLYPredefinedEvent::loginEvent(Text method, Flag success, const Attributes& customAttributes)
{
    Pointer event(new TLYPredefinedEvent("login", customAttributes));
    event->add(method, "method");
    event->predefinedAttributes_.addBooleanAttribute(success, "success");
    return event;
}

Pointer TLYPredefinedEvent::shareEvent(Text method, Text contentName, Text contentType, Text contentId,
    const Attributes& customAttributes)
{
    Pointer event(new TLYPredefinedEvent("share", customAttributes));
    event->add(method, "method");
    event->addContent(contentName, contentType, contentId);
    return event;
}

Pointer TLYPredefinedEvent::inviteEvent(Text method, const Attributes& customAttributes)
{
    Pointer event(new TLYPredefinedEvent("invite", customAttributes));
    event->add(method, "method");
    return event;
}

// A price of "4.99" is stored under "item_price" as 4990000. If the price is refused, the other
// attributes are still recorded.
Pointer TLYPredefinedEvent::purchaseEvent(Text price, Text currency, Flag success, Text itemName, Text itemType,
    Text itemId, const Attributes& customAttributes)
{
    Pointer event(new TLYPredefinedEvent("purchase", customAttributes));
    event->predefinedAttributes_.addPriceAttribute(price, "item_price");
    event->add(currency, "currency");
    event->predefinedAttributes_.addBooleanAttribute(success, "success");
    event->addItem(itemName, itemType, itemId);
    return event;
}

Pointer TLYPredefinedEvent::levelStartEvent(Text levelName, const Attributes& customAttributes)
{
    Pointer event(new TLYPredefinedEvent("level_start", customAttributes));
    event->add(levelName, "level_name");
    return event;
}

// The score keeps the numeric type it came with, while the flag is stored as text.
Pointer TLYPredefinedEvent::levelEndEvent(Text levelName, Number score, Flag success, const Attributes& customAttributes)
{
    Pointer event(new TLYPredefinedEvent("level_end", customAttributes));
    event->add(levelName, "level_name");
    event->add(score, "score");
    event->predefinedAttributes_.addBooleanAttribute(success, "success");
    return event;
}

Pointer TLYPredefinedEvent::addToCartEvent(Text price, Text currency, Text itemName, Text itemType, Text itemId,
    const Attributes& customAttributes)
{
    Pointer event(new TLYPredefinedEvent("add_to_cart", customAttributes));
    event->predefinedAttributes_.addPriceAttribute(price, "item_price");
    event->add(currency, "currency");
    event->addItem(itemName, itemType, itemId);
    return event;
}

// The price goes under "total_price", not "item_price", but in the same millionths: "20" becomes
// 20000000.
Pointer TLYPredefinedEvent::startCheckoutEvent(Text price, Text currency, Number itemCount,
    const Attributes& customAttributes)
{
    Pointer event(new TLYPredefinedEvent("start_checkout", customAttributes));
    event->predefinedAttributes_.addPriceAttribute(price, "total_price");
    event->add(currency, "currency");
    event->add(itemCount, "item_count");
    return event;
}

// No scale is enforced: any finite rating is stored as given.
Pointer TLYPredefinedEvent::ratingEvent(Number rating, Text contentName, Text contentType, Text contentId,
    const Attributes& customAttributes)
{
    Pointer event(new TLYPredefinedEvent("rating", customAttributes));
    event->add(rating, "rating");
    event->addContent(contentName, contentType, contentId);
    return event;
}

Pointer TLYPredefinedEvent::contentViewEvent(Text contentName, Text contentType, Text contentId,
    const Attributes& customAttributes)
{
    Pointer event(new TLYPredefinedEvent("content_view", customAttributes));
    event->addContent(contentName, contentType, contentId);
    return event;
}

// A query longer than 100 UTF-16 units is cut, with a log entry, rather than refused.
Pointer TLYPredefinedEvent::searchEvent(Text query, const Attributes& customAttributes)
{
    Pointer event(new TLYPredefinedEvent("search", customAttributes));
    event->add(query, "query");
    return event;
}
