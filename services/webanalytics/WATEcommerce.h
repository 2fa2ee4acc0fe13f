#pragma once
// Extended e-commerce value objects: a product, a promotion and the hit's product action. Each keeps
// its fields under short keys (strings, or the null value for a value not given) and turns them into
// indexed hit parameters when the hit builder asks. Setters return the object for chaining.
//
// Thread: not synchronised; each object belongs to the thread that builds the hit.

#include "services/webanalytics/WATHitParameterNames.h"

#include <cstdint>
#include <optional>
#include <string>

// The shared field store: a nil key stores nothing and logs a warning.
class WATEcommerceObject {
public:
    const WATParameters& parameters() const { return parameters_; }

protected:
    void storeString(const std::optional<std::string>& key, const std::optional<std::string>& value);
    void storeNumber(const std::optional<std::string>& key, const platform::Value& value);

    WATParameters parameters_;
};

class WATEcommerceProduct : public WATEcommerceObject {
public:
    WATEcommerceProduct& setString(const std::optional<std::string>& value, const std::optional<std::string>& key);
    WATEcommerceProduct& setNumber(const platform::Value& value, const std::optional<std::string>& key);
    WATEcommerceProduct& setId(const std::optional<std::string>& v) { return setString(v, "id"); }
    WATEcommerceProduct& setName(const std::optional<std::string>& v) { return setString(v, "nm"); }
    WATEcommerceProduct& setBrand(const std::optional<std::string>& v) { return setString(v, "br"); }
    WATEcommerceProduct& setCategory(const std::optional<std::string>& v) { return setString(v, "ca"); }
    WATEcommerceProduct& setVariant(const std::optional<std::string>& v) { return setString(v, "va"); }
    WATEcommerceProduct& setPrice(const platform::Value& v) { return setNumber(v, "pr"); }
    WATEcommerceProduct& setQuantity(const platform::Value& v) { return setNumber(v, "qt"); }
    WATEcommerceProduct& setCouponCode(const std::optional<std::string>& v) { return setString(v, "cc"); }
    WATEcommerceProduct& setPosition(const platform::Value& v) { return setNumber(v, "ps"); }
    WATEcommerceProduct& setCustomDimension(std::uint64_t index, const std::optional<std::string>& value);
    WATEcommerceProduct& setCustomMetric(std::uint64_t index, const platform::Value& value);

    WATParameters buildWithIndex(std::uint64_t index) const;
    WATParameters buildWithListIndex(std::uint64_t listIndex, std::uint64_t index) const;
};

class WATEcommercePromotion : public WATEcommerceObject {
public:
    WATEcommercePromotion& setString(const std::optional<std::string>& value, const std::optional<std::string>& key);
    WATEcommercePromotion& setId(const std::optional<std::string>& v) { return setString(v, "id"); }
    WATEcommercePromotion& setName(const std::optional<std::string>& v) { return setString(v, "nm"); }
    WATEcommercePromotion& setCreative(const std::optional<std::string>& v) { return setString(v, "cr"); }
    WATEcommercePromotion& setPosition(const std::optional<std::string>& v) { return setString(v, "ps"); }

    WATParameters buildWithIndex(std::uint64_t index) const;
};

class WATEcommerceProductAction : public WATEcommerceObject {
public:
    WATEcommerceProductAction& setString(const std::optional<std::string>& value, const std::optional<std::string>& key);
    WATEcommerceProductAction& setNumber(const platform::Value& value, const std::optional<std::string>& key);
    WATEcommerceProductAction& setAction(const std::optional<std::string>& v) { return setString(v, "&pa"); }
    WATEcommerceProductAction& setTransactionId(const std::optional<std::string>& v) { return setString(v, "&ti"); }
    WATEcommerceProductAction& setAffiliation(const std::optional<std::string>& v) { return setString(v, "&ta"); }
    WATEcommerceProductAction& setRevenue(const platform::Value& v) { return setNumber(v, "&tr"); }
    WATEcommerceProductAction& setTax(const platform::Value& v) { return setNumber(v, "&tt"); }
    WATEcommerceProductAction& setShipping(const platform::Value& v) { return setNumber(v, "&ts"); }
    WATEcommerceProductAction& setCouponCode(const std::optional<std::string>& v) { return setString(v, "&tcc"); }
    WATEcommerceProductAction& setCheckoutStep(const platform::Value& v) { return setNumber(v, "&cos"); }
    WATEcommerceProductAction& setCheckoutOption(const std::optional<std::string>& v) { return setString(v, "&col"); }
    WATEcommerceProductAction& setProductActionList(const std::optional<std::string>& v) { return setString(v, "&pal"); }
    WATEcommerceProductAction& setProductListSource(const std::optional<std::string>& v) { return setString(v, "&pls"); }

    // A copy of the fields: handing out the live dictionary would let later changes to the action
    // alter hits already built.
    WATParameters build() const { return parameters_; }
};
