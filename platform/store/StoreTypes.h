#pragma once
// The values the in-app-purchase stand-in trades in: products the store sells, payments asked for,
// and the store's errors. (The platform's store is not here; see PaymentQueue.h.)
//
// Thread: plain value types.

#include "platform/foundation/Locale.h"
#include "platform/store/DecimalNumber.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

inline constexpr const char* kStoreErrorDomain = "SKErrorDomain";
enum StoreErrorCode : std::int64_t {
    StoreErrorUnknown = 0,
    StoreErrorClientInvalid = 1,
    StoreErrorPaymentCancelled = 2,
    StoreErrorPaymentInvalid = 3,
    StoreErrorPaymentNotAllowed = 4,
    StoreErrorStoreProductNotAvailable = 5,
};

// Something the store sells, with its price in the buyer's currency.
struct Product {
    std::string productIdentifier;
    std::string localizedTitle;
    std::string localizedDescription;
    DecimalNumber price;
    Locale priceLocale{"en_US"};
    // The ISO 4217 code of the price locale's currency ("NOK").
    std::string currencyCode;
};

// A request to buy `quantity` of a product.
struct Payment {
    std::string productIdentifier;
    std::int64_t quantity = 1;
};

// The store's answer to a products request: the products it knows, and the identifiers it does not.
struct ProductsResponse {
    std::vector<Product> products;
    std::vector<std::string> invalidProductIdentifiers;
};

} // namespace platform
