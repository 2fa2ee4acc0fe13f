/*
 * Holds the fields of products, promotions and product actions and turns them into hit parameters.
 * The setters go through storeString or storeNumber, which convert the value and write it to the
 * object's own map under a short key. The build methods leave that map alone and return a new one
 * with the keys rewritten for the position the caller gives, so one object can be built at several
 * positions.
 */
#include "services/webanalytics/WATEcommerce.h"

#include "services/webanalytics/WAT.h"
#include "services/webanalytics/WATEcommerceFields.h"
#include "services/webanalytics/WATLogger.h"
#include "services/webanalytics/WATUtil.h"

// Key first, value second, the reverse of the public setters; both are optional strings, so a
// mix-up compiles. A missing value is stored as null and replaces an earlier one.
void WATEcommerceObject::storeString(const std::optional<std::string>& key, const std::optional<std::string>& value)
{
    if (!key) {
        WAT::sharedLogger()->warning("nil key not allowed in setString");
        return;
    }
    parameters_.insert_or_assign(*key, WATUtil::valueForString(value));
}

void WATEcommerceObject::storeNumber(const std::optional<std::string>& key, const platform::Value& value)
{
    if (!key) {
        WAT::sharedLogger()->warning("nil key not allowed in setNumber");
        return;
    }
    parameters_.insert_or_assign(*key, WATUtil::valueForNumber(value));
}

WATEcommerceProduct& WATEcommerceProduct::setString(const std::optional<std::string>& value, const std::optional<std::string>& key)
{
    storeString(key, value);
    return *this;
}

WATEcommerceProduct& WATEcommerceProduct::setNumber(const platform::Value& value, const std::optional<std::string>& key)
{
    storeNumber(key, value);
    return *this;
}

// The index becomes part of the field's key, so setting the same index again replaces the value
// while another index adds a field.
WATEcommerceProduct& WATEcommerceProduct::setCustomDimension(std::uint64_t index, const std::optional<std::string>& value)
{
    return setString(value, WATFields::customDimensionForIndex(index));
}

WATEcommerceProduct& WATEcommerceProduct::setCustomMetric(std::uint64_t index, const platform::Value& value)
{
    return setNumber(value, WATFields::customMetricForIndex(index));
}

// The index is the product's place in the hit, counted from 1 by the hit builder. Fields holding
// null are carried over too.
WATParameters WATEcommerceProduct::buildWithIndex(std::uint64_t index) const
{
    WATParameters built;
    for (const auto& [key, value] : parameters_)
        built.insert_or_assign(WATEcommerceFields::productFieldForIndex(index, key), value);
    return built;
}

// Used for impressions, where a key needs both the list's index and the product's place in that
// list: the second product of the first list is built with 1 and 2.
WATParameters WATEcommerceProduct::buildWithListIndex(std::uint64_t listIndex, std::uint64_t index) const
{
    const std::string list = WATEcommerceFields::impressionListForIndex(listIndex);
    WATParameters built;
    for (const auto& [key, value] : parameters_)
        built.insert_or_assign(WATEcommerceFields::productImpressionForList(list, index, key), value);
    return built;
}

WATEcommercePromotion& WATEcommercePromotion::setString(const std::optional<std::string>& value, const std::optional<std::string>& key)
{
    storeString(key, value);
    return *this;
}

WATParameters WATEcommercePromotion::buildWithIndex(std::uint64_t index) const
{
    WATParameters built;
    for (const auto& [key, value] : parameters_)
        built.insert_or_assign(WATEcommerceFields::promotionForIndex(index, key), value);
    return built;
}

// The action's named setters use keys that already begin with "&", and build() returns them
// unchanged: with one action to a hit, no index is needed.
WATEcommerceProductAction& WATEcommerceProductAction::setString(const std::optional<std::string>& value, const std::optional<std::string>& key)
{
    storeString(key, value);
    return *this;
}

WATEcommerceProductAction& WATEcommerceProductAction::setNumber(const platform::Value& value, const std::optional<std::string>& key)
{
    storeNumber(key, value);
    return *this;
}
