/*
 * Checks the names, timestamps, flush flags and payloads of the event classes. The payload tests
 * share one helper that verifies the event identifier and strips it, so the rest can be compared
 * with a fixed dictionary. Lifecycle events are made from application notifications, crash events
 * from a time and a state number, and custom and predefined events from optional arguments plus
 * the caller's own attributes. Tests that depend on time install a manual clock before they make
 * an event.
 */
#include "services/events/TLYEvent.h"

#include "platform/core/Clock.h"
#include "platform/core/NotificationCenter.h"
#include "platform/ui/application/Application.h"

#include <gtest/gtest.h>

namespace {

using platform::Dictionary;
using platform::Value;

// Returns the event's payload with the identifier taken out, after checking that it equals
// identifier(). The identifier differs from event to event, so leaving it in would make comparison
// with a literal dictionary impossible. The check is an EXPECT because the fatal ASSERT macros
// can't be used in a function that returns a value.
Dictionary withoutEventId(const TLYEvent& event)
{
    Dictionary payload = event.dictionaryRepresentation();
    EXPECT_EQ(*payload.find("eventId")->asString(), event.identifier());
    payload.erase("eventId");
    return payload;
}

TEST(TLYEvent, BaseEventHasAnIdentifierAndTheTimeOfMaking)
{
    // Time stands still under this clock, so the timestamp can be compared for exact equality
    // although now() is read after the events are made.
    platform::ScopedManualClock clock;
    const TLYEvent first;
    const TLYEvent second;
    EXPECT_EQ(first.identifier().size(), 36u);
    // Both events are made at the same clock reading, so the identifier can't rest on the time
    // alone.
    EXPECT_NE(first.identifier(), second.identifier());
    EXPECT_EQ(first.timestamp(), clock->now());
    EXPECT_EQ(first.name(), "unknown");
    // The base class contributes nothing to the payload but the identifier that the helper
    // removed.
    EXPECT_TRUE(withoutEventId(first).empty());
    EXPECT_FALSE(first.triggersFlush());
}

TEST(TLYEvent, LifecycleNamesAndFlushes)
{
    struct Case {
        std::string notification;
        std::string name;
        // Among these notifications, becoming inactive and becoming active ask for a flush;
        // entering the background and terminating do not.
        bool flush;
    };
    const Case cases[] = {
        {platform::kApplicationWillTerminateNotification, "app_terminated", false},
        {platform::kApplicationDidReceiveMemoryWarningNotification, "app_memory_warning", false},
        {platform::kApplicationWillEnterForegroundNotification, "app_entered_foreground", false},
        {platform::kApplicationDidEnterBackgroundNotification, "app_entered_background", false},
        {platform::kApplicationWillResignActiveNotification, "app_became_inactive", true},
        {platform::kApplicationDidBecomeActiveNotification, "app_became_active", true},
        {"SomethingElseNotification", "unknown-notification", false},
    };
    for (const Case& c : cases) {
        // A notification that isn't recognized still gives an event, under the name
        // "unknown-notification", so there is something to dereference on the last row.
        const auto event = TLYLifecycleEvent::eventWithNotification(platform::Notification(c.notification));
        EXPECT_EQ(event->name(), c.name);
        EXPECT_EQ(event->triggersFlush(), c.flush) << c.name;
        EXPECT_TRUE(withoutEventId(*event).empty());
    }
    EXPECT_EQ(TLYLifecycleEvent::installEvent()->name(), "app_installed");
    // Install and launch differ here: the install event asks for a flush, the launch event does
    // not.
    EXPECT_TRUE(TLYLifecycleEvent::installEvent()->triggersFlush());
    EXPECT_EQ(TLYLifecycleEvent::appLaunchedEvent()->name(), "app_launched");
    EXPECT_FALSE(TLYLifecycleEvent::appLaunchedEvent()->triggersFlush());
}

TEST(TLYEvent, CrashEventCarriesTheCrashTimeAndState)
{
    platform::ScopedManualClock clock;
    // One hour before the clock's present, so an event that took its timestamp from the clock
    // would fail the check below.
    const platform::Date crashTime = clock->now().dateByAddingTimeInterval(-3600);
    const TLYCrashEvent unknown(crashTime, 0);
    EXPECT_EQ(unknown.timestamp(), crashTime);
    EXPECT_EQ(unknown.name(), "app_crashed");
    EXPECT_FALSE(unknown.triggersFlush());
    // The numeric state is written as text: 0 becomes "unknown", 1 "foreground" and 2
    // "background".
    EXPECT_EQ(Value(withoutEventId(unknown)), Value(Dictionary{{"crash_state", "unknown"}}));
    EXPECT_EQ(*TLYCrashEvent(crashTime, 1).dictionaryRepresentation().find("crash_state")->asString(), "foreground");
    EXPECT_EQ(*TLYCrashEvent(crashTime, 2).dictionaryRepresentation().find("crash_state")->asString(), "background");
}

TEST(TLYEvent, CustomEventPayload)
{
    const TLYCustomEvent event("opened_map", Dictionary{{"zoom", 3}});
    // The event's own name is the fixed "custom"; the name given by the caller travels in the
    // payload as custom_type.
    EXPECT_EQ(event.name(), "custom");
    EXPECT_EQ(Value(withoutEventId(event)),
        Value(Dictionary{{"custom_type", "opened_map"}, {"custom_attributes", Dictionary{{"zoom", 3}}}}));
    // With the attributes left out, custom_attributes is still present as an empty dictionary, so
    // the payload keeps the same two keys.
    const TLYCustomEvent bare("bare", std::nullopt);
    EXPECT_EQ(Value(withoutEventId(bare)), Value(Dictionary{{"custom_type", "bare"}, {"custom_attributes", Dictionary{}}}));
}

TEST(TLYEvent, TwelvePredefinedFactoriesPayloads)
{
    using E = TLYPredefinedEvent;
    // The same attributes go to all twelve factories and must come back unchanged under
    // custom_attributes, apart from what the factory adds itself.
    const Dictionary custom{{"source", "widget"}};
    struct Case {
        E::Pointer event;
        const char* type;
        Dictionary predefined;
    };
    // Arguments are converted on the way in: the price "9.99" is expected as 9990000 and a success
    // flag as the text "true" or "false", while scores, counts and ratings keep their numbers.
    const Case cases[] = {
        {E::signUpEvent("mail", true, custom), "sign_up", {{"method", "mail"}, {"success", "true"}}},
        {E::loginEvent("mail", false, custom), "login", {{"method", "mail"}, {"success", "false"}}},
        {E::shareEvent("sms", "Oslo", "city", "c1", custom), "share",
            {{"method", "sms"}, {"content_name", "Oslo"}, {"content_type", "city"}, {"content_id", "c1"}}},
        {E::inviteEvent("link", custom), "invite", {{"method", "link"}}},
        {E::purchaseEvent("9.99", "NOK", true, "Pro", "plan", "p1", custom), "purchase",
            {{"item_price", 9990000}, {"currency", "NOK"}, {"success", "true"}, {"item_name", "Pro"},
                {"item_type", "plan"}, {"item_id", "p1"}}},
        {E::levelStartEvent("one", custom), "level_start", {{"level_name", "one"}}},
        {E::levelEndEvent("one", Value(42), true, custom), "level_end",
            {{"level_name", "one"}, {"score", 42}, {"success", "true"}}},
        {E::addToCartEvent("1.5", "EUR", "Pro", "plan", "p1", custom), "add_to_cart",
            {{"item_price", 1500000}, {"currency", "EUR"}, {"item_name", "Pro"}, {"item_type", "plan"},
                {"item_id", "p1"}}},
        {E::startCheckoutEvent("20", "EUR", Value(2), custom), "start_checkout",
            {{"total_price", 20000000}, {"currency", "EUR"}, {"item_count", 2}}},
        {E::ratingEvent(Value(4.5), "Oslo", "city", "c1", custom), "rating",
            {{"rating", 4.5}, {"content_name", "Oslo"}, {"content_type", "city"}, {"content_id", "c1"}}},
        {E::contentViewEvent("Oslo", "city", "c1", custom), "content_view",
            {{"content_name", "Oslo"}, {"content_type", "city"}, {"content_id", "c1"}}},
        {E::searchEvent("rain", custom), "search", {{"query", "rain"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(c.event->name(), "predefined");
        EXPECT_FALSE(c.event->triggersFlush());
        // This call also checks the identifier of each predefined event.
        const Dictionary payload = withoutEventId(*c.event);
        // Compares a list of names, so the order of the three top-level keys is fixed as well as
        // their presence.
        EXPECT_EQ(payload.keys(), (std::vector<std::string>{"predefined_type", "custom_attributes", "predefined_attributes"}));
        EXPECT_EQ(*payload.find("predefined_type")->asString(), c.type);
        EXPECT_EQ(*payload.find("custom_attributes"), Value(custom));
        // Keys in the order of the factory's arguments.
        EXPECT_EQ(*payload.find("predefined_attributes"), Value(c.predefined));
    }
}

TEST(TLYEvent, PredefinedEventWithEveryArgumentLeftOut)
{
    // All seven arguments are missing, the custom attributes too. No key with an empty value may
    // appear: predefined_type remains, and both attribute dictionaries are there but empty.
    const auto event = TLYPredefinedEvent::purchaseEvent(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(Value(withoutEventId(*event)),
        Value(Dictionary{{"predefined_type", "purchase"}, {"custom_attributes", Dictionary{}},
            {"predefined_attributes", Dictionary{}}}));
}

TEST(TLYEvent, AttributeLimitAppliesToCustomAndPredefinedSeparately)
{
    Dictionary custom;
    // Exactly fills the limit of 21. If the two sets shared one count, the four share attributes
    // would bring it to 25 and some entries would be refused.
    for (int i = 0; i < 21; ++i)
        custom.set("c" + std::to_string(i), i);
    const auto event = TLYPredefinedEvent::shareEvent("sms", "Oslo", "city", "c1", custom);
    EXPECT_EQ(event->customAttributes().dictionaryRepresentation().size(), 21u);
    // The four are method, content_name, content_type and content_id, stored in full although the
    // custom set has no room left.
    EXPECT_EQ(event->predefinedAttributes().dictionaryRepresentation().size(), 4u);
}

} // namespace
