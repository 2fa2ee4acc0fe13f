#pragma once
// WATDictionaryBuilder: composes one hit. A constructor makes a builder pre-filled for a hit type;
// parameters and e-commerce objects are added; build() gives the dictionary for a tracker's send().
// Strings not given and non-numbers become the null value, which clears the parameter for that hit.
//
// Thread: not synchronised; a builder belongs to the thread that composes the hit.
//
// Usage:
//   tracker->send(WATDictionaryBuilder::createEventWithCategory("ui", "tap", std::nullopt, 3)->build());

#include "services/webanalytics/WATEcommerce.h"
#include "services/webanalytics/WATHitParameterNames.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class WATDictionaryBuilder {
public:
    using OptionalString = std::optional<std::string>;

    static std::shared_ptr<WATDictionaryBuilder> createAppView();
    static std::shared_ptr<WATDictionaryBuilder> createScreenView();
    static std::shared_ptr<WATDictionaryBuilder> createEventWithCategory(const OptionalString& category, const OptionalString& action,
        const OptionalString& label, const platform::Value& value);
    static std::shared_ptr<WATDictionaryBuilder> createExceptionWithDescription(const OptionalString& description, const platform::Value& fatal);
    static std::shared_ptr<WATDictionaryBuilder> wat_exceptionWithDescription(const OptionalString& description, const platform::Value& fatal);
    static std::shared_ptr<WATDictionaryBuilder> createItemWithTransactionId(const OptionalString& transactionId, const OptionalString& name,
        const OptionalString& sku, const OptionalString& category, const platform::Value& price, const platform::Value& quantity,
        const OptionalString& currencyCode);
    static std::shared_ptr<WATDictionaryBuilder> createSocialWithNetwork(const OptionalString& network, const OptionalString& action,
        const OptionalString& target);
    static std::shared_ptr<WATDictionaryBuilder> createTimingWithCategory(const OptionalString& category, const platform::Value& interval,
        const OptionalString& name, const OptionalString& label);
    static std::shared_ptr<WATDictionaryBuilder> createTransactionWithId(const OptionalString& transactionId, const OptionalString& affiliation,
        const platform::Value& revenue, const platform::Value& tax, const platform::Value& shipping, const OptionalString& currencyCode);

    WATDictionaryBuilder& set(const OptionalString& value, const OptionalString& key);
    WATDictionaryBuilder& wat_set(const OptionalString& value, const OptionalString& key);
    // Entries whose value is neither a string nor the null value are skipped with a warning.
    WATDictionaryBuilder& setAll(const WATParameters& parameters);
    OptionalString get(std::string_view key);
    // Stores the eleven campaign parameters from a link's query (or from the whole text when it has
    // none); each one the link does not carry is cleared.
    WATDictionaryBuilder& setCampaignParametersFromUrl(std::string_view urlString);
    WATDictionaryBuilder& setProductAction(WATEcommerceProductAction action);
    WATDictionaryBuilder& addProduct(WATEcommerceProduct product);
    WATDictionaryBuilder& addPromotion(WATEcommercePromotion promotion);
    // A later source for an existing list is ignored.
    WATDictionaryBuilder& addProductImpression(std::optional<WATEcommerceProduct> product, const OptionalString& impressionList,
        const OptionalString& impressionSource);
    WATParameters build();

    const WATParameters& parameters() const { return parameters_; }

private:
    static std::shared_ptr<WATDictionaryBuilder> withType(std::string_view selector, std::string_view type);

    WATParameters parameters_;
    std::map<std::string, std::vector<WATEcommerceProduct>> impressionLists_;
    std::vector<std::string> impressionListNames_;
    std::vector<std::string> impressionListSources_;
    std::vector<WATEcommerceProduct> products_;
    std::vector<WATEcommercePromotion> promotions_;
    std::optional<WATEcommerceProductAction> productAction_;
};
