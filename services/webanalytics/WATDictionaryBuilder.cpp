/*
 * Composes the parameters of one analytics hit. The create functions go through withType, which
 * makes the builder, sets the hit type and reports the call to WATUsageTracker, and then fill in
 * their own fields. Plain parameters are written straight to the parameter map, where a later
 * write to a name replaces the earlier one. Products, promotions, impressions and the product
 * action are kept apart as objects until build(), because their parameter names depend on their
 * position in the hit. build() works on a copy, so the builder can be extended and built again.
 */
#include "services/webanalytics/WATDictionaryBuilder.h"

#include "services/webanalytics/WAT.h"
#include "services/webanalytics/WATEcommerceFields.h"
#include "services/webanalytics/WATLogger.h"
#include "services/webanalytics/WATStringUtil.h"
#include "services/webanalytics/WATUsageTracker.h"
#include "services/webanalytics/WATUtil.h"

#include "platform/core/Value.h"

namespace names = WATHitParameterNames;

namespace {
// The parameter map is keyed by std::string while the names come in as views, so each one is
// copied before it is stored.
std::string key(std::string_view name) { return std::string(name); }
} // namespace

// The selector is the text reported as usage, and an empty one reports nothing. The type goes in
// through wat_set rather than set, since set would count an extra "set:forKey:" action for each
// builder made.
std::shared_ptr<WATDictionaryBuilder> WATDictionaryBuilder::withType(std::string_view selector, std::string_view type)
{
    if (!selector.empty())
        WATUsageTracker::trackAction(selector);
    auto builder = std::make_shared<WATDictionaryBuilder>();
    builder->wat_set(std::string(type), key(names::kHitType));
    return builder;
}

// Makes the same hit as createScreenView; the two differ just in the action name reported to the
// usage tracker.
std::shared_ptr<WATDictionaryBuilder> WATDictionaryBuilder::createAppView()
{
    return withType("createAppView", names::kScreenView);
}

std::shared_ptr<WATDictionaryBuilder> WATDictionaryBuilder::createScreenView()
{
    return withType("createScreenView", names::kScreenView);
}

// All four fields are written even when not given: a missing label is stored as the null value
// instead of being left out, so the key is present in the built hit.
std::shared_ptr<WATDictionaryBuilder> WATDictionaryBuilder::createEventWithCategory(const OptionalString& category,
    const OptionalString& action, const OptionalString& label, const platform::Value& value)
{
    auto builder = withType("createEventWithCategory:action:label:value:", names::kEvent);
    builder->parameters_.insert_or_assign(key(names::kEventCategory), WATUtil::valueForString(category));
    builder->parameters_.insert_or_assign(key(names::kEventAction), WATUtil::valueForString(action));
    builder->parameters_.insert_or_assign(key(names::kEventLabel), WATUtil::valueForString(label));
    builder->parameters_.insert_or_assign(key(names::kEventValue), WATUtil::valueForNumber(value));
    return builder;
}

// Reports the usage and leaves the work to wat_exceptionWithDescription, which can be called
// directly to build the same hit without it being counted.
std::shared_ptr<WATDictionaryBuilder> WATDictionaryBuilder::createExceptionWithDescription(const OptionalString& description,
    const platform::Value& fatal)
{
    WATUsageTracker::trackAction("createExceptionWithDescription:withFatal:");
    return wat_exceptionWithDescription(description, fatal);
}

std::shared_ptr<WATDictionaryBuilder> WATDictionaryBuilder::wat_exceptionWithDescription(const OptionalString& description,
    const platform::Value& fatal)
{
    // The empty selector keeps withType from reporting an action; the public variant has already
    // done so by the time it gets here.
    auto builder = withType({}, names::kException);
    builder->parameters_.insert_or_assign(key(names::kExceptionFatal), WATUtil::valueForNumber(fatal));
    builder->parameters_.insert_or_assign(key(names::kExceptionDescription), WATUtil::valueForString(description));
    return builder;
}

// The transaction id and the currency code go under the same keys createTransactionWithId uses, so
// an item carries the id of its transaction only if the caller passes the same one to both.
std::shared_ptr<WATDictionaryBuilder> WATDictionaryBuilder::createItemWithTransactionId(const OptionalString& transactionId,
    const OptionalString& name, const OptionalString& sku, const OptionalString& category, const platform::Value& price,
    const platform::Value& quantity, const OptionalString& currencyCode)
{
    auto builder = withType("createItemWithTransactionId:name:sku:category:price:quantity:currencyCode:", names::kItem);
    WATParameters& p = builder->parameters_;
    p.insert_or_assign(key(names::kTransactionId), WATUtil::valueForString(transactionId));
    p.insert_or_assign(key(names::kItemName), WATUtil::valueForString(name));
    p.insert_or_assign(key(names::kItemSku), WATUtil::valueForString(sku));
    p.insert_or_assign(key(names::kItemCategory), WATUtil::valueForString(category));
    p.insert_or_assign(key(names::kItemPrice), WATUtil::valueForNumber(price));
    p.insert_or_assign(key(names::kItemQuantity), WATUtil::valueForNumber(quantity));
    p.insert_or_assign(key(names::kCurrencyCode), WATUtil::valueForString(currencyCode));
    return builder;
}

std::shared_ptr<WATDictionaryBuilder> WATDictionaryBuilder::createSocialWithNetwork(const OptionalString& network,
    const OptionalString& action, const OptionalString& target)
{
    auto builder = withType("createSocialWithNetwork:action:target:", names::kSocial);
    builder->parameters_.insert_or_assign(key(names::kSocialNetwork), WATUtil::valueForString(network));
    builder->parameters_.insert_or_assign(key(names::kSocialAction), WATUtil::valueForString(action));
    builder->parameters_.insert_or_assign(key(names::kSocialTarget), WATUtil::valueForString(target));
    return builder;
}

// The interval is the second argument but is stored last, as the timing value, and the name goes
// under kTimingVar. Label and name are both optional strings, so swapping them still compiles.
std::shared_ptr<WATDictionaryBuilder> WATDictionaryBuilder::createTimingWithCategory(const OptionalString& category,
    const platform::Value& interval, const OptionalString& name, const OptionalString& label)
{
    auto builder = withType("createTimingWithCategory:interval:name:label:", names::kTiming);
    builder->parameters_.insert_or_assign(key(names::kTimingCategory), WATUtil::valueForString(category));
    builder->parameters_.insert_or_assign(key(names::kTimingVar), WATUtil::valueForString(name));
    builder->parameters_.insert_or_assign(key(names::kTimingLabel), WATUtil::valueForString(label));
    builder->parameters_.insert_or_assign(key(names::kTimingValue), WATUtil::valueForNumber(interval));
    return builder;
}

std::shared_ptr<WATDictionaryBuilder> WATDictionaryBuilder::createTransactionWithId(const OptionalString& transactionId,
    const OptionalString& affiliation, const platform::Value& revenue, const platform::Value& tax, const platform::Value& shipping,
    const OptionalString& currencyCode)
{
    auto builder = withType("createTransactionWithId:affiliation:revenue:tax:shipping:currencyCode:", names::kTransaction);
    WATParameters& p = builder->parameters_;
    p.insert_or_assign(key(names::kTransactionId), WATUtil::valueForString(transactionId));
    p.insert_or_assign(key(names::kTransactionAffiliation), WATUtil::valueForString(affiliation));
    p.insert_or_assign(key(names::kTransactionRevenue), WATUtil::valueForNumber(revenue));
    p.insert_or_assign(key(names::kTransactionTax), WATUtil::valueForNumber(tax));
    p.insert_or_assign(key(names::kTransactionShipping), WATUtil::valueForNumber(shipping));
    p.insert_or_assign(key(names::kCurrencyCode), WATUtil::valueForString(currencyCode));
    return builder;
}

// The counted form of wat_set. Code that should not show up as an application's own call uses
// wat_set instead.
WATDictionaryBuilder& WATDictionaryBuilder::set(const OptionalString& value, const OptionalString& name)
{
    WATUsageTracker::trackAction("set:forKey:");
    return wat_set(value, name);
}

// The value comes before the name, and both have the same type, so swapped arguments compile.
// Without a name the builder stays as it was. Without a value the name is kept with the null
// value, replacing what it held, rather than being erased.
WATDictionaryBuilder& WATDictionaryBuilder::wat_set(const OptionalString& value, const OptionalString& name)
{
    if (!name) {
        WAT_LOG(warning, "nil key not allowed in setString");
        return *this;
    }
    parameters_.insert_or_assign(*name, WATUtil::valueForString(value));
    return *this;
}

WATDictionaryBuilder& WATDictionaryBuilder::setAll(const WATParameters& parameters)
{
    WATUsageTracker::trackAction("setAll:");
    for (const auto& [name, value] : parameters) {
        // Each entry is judged alone: a skipped one leaves an earlier value under its name in
        // place, and the entries after it are still taken. Numbers are not converted here, so a
        // value holding the number 3 is skipped while the string "3" is stored.
        if (!value.isString() && !value.isNull()) {
            WAT_LOG(warning, std::string("Unexpected value type: ") + platform::toString(value.type()));
            continue;
        }
        parameters_.insert_or_assign(name, value);
    }
    return *this;
}

WATDictionaryBuilder::OptionalString WATDictionaryBuilder::get(std::string_view name)
{
    WATUsageTracker::trackAction("dictionaryGet:");
    auto it = parameters_.find(name);
    // A name stored with the null value reads the same as one never set; parameters() shows the
    // difference.
    if (it == parameters_.end() || it->second.isNull())
        return std::nullopt;
    if (const std::string* text = it->second.asString())
        return *text;
    WAT_LOG(warning, std::string("Unexpected type in Builder: ") + platform::toString(it->second.type()));
    return std::nullopt;
}

WATDictionaryBuilder& WATDictionaryBuilder::setCampaignParametersFromUrl(std::string_view urlString)
{
    WATUsageTracker::trackAction("setCampaignParametersFromUrl:");
    std::string query = WATStringUtil::urlParams(urlString);
    // Lets a caller pass a bare query such as "utm_source=news&utm_medium=email" instead of a
    // whole link.
    if (query.empty())
        query = urlString;
    const WATStringUtil::Parameters decoded = WATStringUtil::decodeParametersFromQuery(query);
    // Pairs the name in the link with the parameter it is stored under. Some are renamed, such as
    // utm_source to "&cs", while others only gain the "&".
    static constexpr std::pair<std::string_view, std::string_view> kCampaign[] = {{"pclid", "&pclid"}, {"xclid", "&xclid"},
        {"mads_t", "&mads_t"}, {"utm_source", "&cs"}, {"utm_medium", "&cm"}, {"utm_campaign", "&cn"}, {"utm_term", "&ck"},
        {"utm_content", "&cc"}, {"utm_id", "&ci"}, {"aclid", "&aclid"}, {"anid", "&anid"}};
    for (const auto& [queryName, parameter] : kCampaign) {
        auto it = decoded.find(queryName);
        // Writing null for an absent name keeps campaigns from mixing: after a link with just
        // utm_source=news, "&cs" is "news" and the other ten are null, even if an earlier link had
        // set them.
        parameters_.insert_or_assign(key(parameter), it != decoded.end() ? platform::Value(it->second) : platform::Value());
    }
    return *this;
}

// A hit has room for one action, so a second call replaces the first whole; fields of the two are
// not merged.
WATDictionaryBuilder& WATDictionaryBuilder::setProductAction(WATEcommerceProductAction action)
{
    productAction_ = std::move(action);
    return *this;
}

// The order of the calls matters: the first product added gets index 1 in build(), the next index
// 2.
WATDictionaryBuilder& WATDictionaryBuilder::addProduct(WATEcommerceProduct product)
{
    products_.push_back(std::move(product));
    return *this;
}

WATDictionaryBuilder& WATDictionaryBuilder::addPromotion(WATEcommercePromotion promotion)
{
    promotions_.push_back(std::move(promotion));
    return *this;
}

WATDictionaryBuilder& WATDictionaryBuilder::addProductImpression(std::optional<WATEcommerceProduct> product,
    const OptionalString& impressionList, const OptionalString& impressionSource)
{
    // Returns before the list is registered, so a missing product never leaves an empty list that
    // would take up an index.
    if (!product)
        return *this;
    // Impressions given without a list name are gathered under the empty name, which counts as a
    // list like the others.
    const std::string list = impressionList.value_or("");
    auto [it, inserted] = impressionLists_.try_emplace(list);
    // The names and sources grow together, once per new list, so the same position in both vectors
    // describes the same list. The map sorts by name, so these vectors are what remembers the
    // order of first use: lists added as "b" then "a" get indexes 1 and 2.
    if (inserted) {
        impressionListNames_.push_back(list);
        impressionListSources_.push_back(impressionSource.value_or(""));
    }
    it->second.push_back(std::move(*product));
    return *this;
}

WATParameters WATDictionaryBuilder::build()
{
    // Later additions win over earlier ones of the same name: first the plain parameters, then the
    // action, products, promotions and impressions.
    WATParameters built = parameters_;
    auto add = [&built](const WATParameters& entries) {
        for (const auto& [name, value] : entries)
            built.insert_or_assign(name, value);
    };
    if (productAction_)
        add(productAction_->build());
    // Positions count from 0 here but parameter indexes start at 1, hence the + 1 in this and the
    // following loops.
    for (std::size_t i = 0; i < products_.size(); ++i)
        add(products_[i].buildWithIndex(i + 1));
    for (std::size_t i = 0; i < promotions_.size(); ++i)
        add(promotions_[i].buildWithIndex(i + 1));
    for (std::size_t i = 0; i < impressionListNames_.size(); ++i) {
        const std::string prefix = WATEcommerceFields::impressionListForIndex(i + 1);
        built.insert_or_assign(prefix + "nm", impressionListNames_[i]);
        // A list has its name written even when that is empty, but a source only when one was
        // given.
        if (!impressionListSources_[i].empty())
            built.insert_or_assign(prefix + "ls", impressionListSources_[i]);
        // The lookup finds an existing entry, since a name is recorded only when its map entry is
        // made. The third product of the second list is built with the indexes 2 and 3.
        const std::vector<WATEcommerceProduct>& list = impressionLists_[impressionListNames_[i]];
        for (std::size_t j = 0; j < list.size(); ++j)
            add(list[j].buildWithListIndex(i + 1, j + 1));
    }
    return built;
}
