/*
 * Declares stateless builders that turn an index into a parameter name; the ones that take a
 * suffix accept it with or without its "&". Indexes are written as given, with no range check, so
 * 0 yields a name such as "&cd0".
 */
#pragma once
// WATEcommerceFields and WATFields: names of indexed hit parameters ("&pr3id", "&il1pi2id",
// "&promo1cr", "&cd3").
//
// Thread: any (no state).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class WATEcommerceFields {
public:
    WATEcommerceFields() = delete;
    static std::string stripAmpersandIfPresent(std::string_view text);
    static std::string productFieldForIndex(std::uint64_t index, std::optional<std::string_view> suffix);
    static std::string impressionListForIndex(std::uint64_t index);
    static std::string productImpressionForList(std::string_view listPrefix, std::uint64_t index, std::string_view suffix);
    static std::string promotionForIndex(std::uint64_t index, std::string_view suffix);
};

class WATFields {
public:
    WATFields() = delete;
    static std::string contentGroupForIndex(std::uint64_t index) { return "&cg" + std::to_string(index); }
    // The index is what keeps this apart from kScreenName, which is plain "&cd".
    static std::string customDimensionForIndex(std::uint64_t index) { return "&cd" + std::to_string(index); }
    static std::string customMetricForIndex(std::uint64_t index) { return "&cm" + std::to_string(index); }
};
