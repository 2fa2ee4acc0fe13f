#pragma once
// The events the kit records. Each type fixes the name its log line carries, its JSON payload and
// whether writing it makes the controller rotate the log. The log line itself is made by
// TLYWriteEventOperation from timestamp(), name() and dictionaryRepresentation().
//
// Thread: an event is made on the caller's thread and then only read, so it may be read anywhere.

#include "services/events/TLYAttributeDictionary.h"

#include "platform/core/Date.h"
#include "platform/core/Value.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Notification;
}

class TLYEvent {
public:
    TLYEvent();
    virtual ~TLYEvent() = default;

    virtual platform::Date timestamp() const { return timestamp_; }
    const std::string& identifier() const { return identifier_; }
    virtual std::string name() const { return "unknown"; }
    // Every payload holds "eventId" with identifier().
    virtual platform::Dictionary dictionaryRepresentation() const;
    virtual bool triggersFlush() const { return false; }
    virtual std::string description() const;

private:
    platform::Date timestamp_;
    std::string identifier_;
};

// Application life-cycle events, made from the application's notifications and at launch.
class TLYLifecycleEvent final : public TLYEvent {
public:
    explicit TLYLifecycleEvent(std::string name) : name_(std::move(name)) {}
    explicit TLYLifecycleEvent(const platform::Notification& notification);

    static std::shared_ptr<TLYLifecycleEvent> installEvent();
    static std::shared_ptr<TLYLifecycleEvent> appLaunchedEvent();
    static std::shared_ptr<TLYLifecycleEvent> eventWithNotification(const platform::Notification& notification);

    static const std::map<std::string, std::string>& notificationNameMap();
    // "unknown-notification" for a notification the map does not know.
    static std::string nameFromNotification(const platform::Notification& notification);

    std::string name() const override { return name_; }
    // Installing and becoming active or inactive close the current file so it leaves promptly.
    bool triggersFlush() const override;

private:
    std::string name_;
};

// Made at the launch after a crash; its line carries the time of the crash, not of its making.
class TLYCrashEvent final : public TLYEvent {
public:
    TLYCrashEvent(platform::Date crashTimestamp, std::int64_t crashState)
        : crashTimestamp_(crashTimestamp), crashState_(crashState)
    {
    }

    platform::Date crashTimestamp() const { return crashTimestamp_; }
    void setCrashTimestamp(platform::Date date) { crashTimestamp_ = date; }
    std::int64_t crashState() const { return crashState_; }
    void setCrashState(std::int64_t state) { crashState_ = state; }

    // "foreground" for 1, "background" for 2, "unknown" otherwise.
    static std::string payloadStringForCrashState(std::int64_t state);

    platform::Date timestamp() const override { return crashTimestamp_; }
    std::string name() const override { return "app_crashed"; }
    platform::Dictionary dictionaryRepresentation() const override;

private:
    platform::Date crashTimestamp_;
    std::int64_t crashState_;
};

// An event the application names itself.
class TLYCustomEvent final : public TLYEvent {
public:
    TLYCustomEvent(std::string customEventName, const std::optional<platform::Dictionary>& customAttributes);

    const std::string& customEventName() const { return customEventName_; }
    const TLYAttributeDictionary& customAttributes() const { return customAttributes_; }
    void setCustomAttributes(TLYAttributeDictionary attributes) { customAttributes_ = std::move(attributes); }

    std::string name() const override { return "custom"; }
    platform::Dictionary dictionaryRepresentation() const override;
    std::string description() const override;

private:
    std::string customEventName_;
    TLYAttributeDictionary customAttributes_;
};

// The twelve predefined events with fixed attribute keys. Prices are decimal text (see
// TLYAttributeDictionary); every argument may be left out, which leaves its key out.
class TLYPredefinedEvent final : public TLYEvent {
public:
    using Text = std::optional<std::string_view>;
    using Number = std::optional<platform::Value>;
    using Flag = std::optional<bool>;
    using Attributes = std::optional<platform::Dictionary>;
    using Pointer = std::shared_ptr<TLYPredefinedEvent>;

    static Pointer signUpEvent(Text method, Flag success, const Attributes& customAttributes);
    static Pointer loginEvent(Text method, Flag success, const Attributes& customAttributes);
    static Pointer shareEvent(Text method, Text contentName, Text contentType, Text contentId,
        const Attributes& customAttributes);
    static Pointer inviteEvent(Text method, const Attributes& customAttributes);
    static Pointer purchaseEvent(Text price, Text currency, Flag success, Text itemName, Text itemType, Text itemId,
        const Attributes& customAttributes);
    static Pointer levelStartEvent(Text levelName, const Attributes& customAttributes);
    static Pointer levelEndEvent(Text levelName, Number score, Flag success, const Attributes& customAttributes);
    static Pointer addToCartEvent(Text price, Text currency, Text itemName, Text itemType, Text itemId,
        const Attributes& customAttributes);
    static Pointer startCheckoutEvent(Text price, Text currency, Number itemCount, const Attributes& customAttributes);
    static Pointer ratingEvent(Number rating, Text contentName, Text contentType, Text contentId,
        const Attributes& customAttributes);
    static Pointer contentViewEvent(Text contentName, Text contentType, Text contentId,
        const Attributes& customAttributes);
    static Pointer searchEvent(Text query, const Attributes& customAttributes);

    const std::string& predefinedEventName() const { return predefinedEventName_; }
    const TLYAttributeDictionary& customAttributes() const { return customAttributes_; }
    const TLYAttributeDictionary& predefinedAttributes() const { return predefinedAttributes_; }

    std::string name() const override { return "predefined"; }
    platform::Dictionary dictionaryRepresentation() const override;
    std::string description() const override;

private:
    TLYPredefinedEvent(std::string predefinedEventName, const Attributes& customAttributes);

    void add(Text value, std::string_view key);
    void add(const Number& value, std::string_view key);
    // The content_{name,type,id} and item_{name,type,id} triples several events share.
    void addContent(Text name, Text type, Text identifier);
    void addItem(Text name, Text type, Text identifier);

    std::string predefinedEventName_;
    TLYAttributeDictionary customAttributes_;
    TLYAttributeDictionary predefinedAttributes_;
};
