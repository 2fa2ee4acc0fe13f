#pragma once
// Collator: orders text as people of a language expect ("å" after "z" in Norwegian, "ä" beside "a" in
// German), for sorting names shown in lists.
//
// Strength: Primary ignores case and accents, Secondary ignores case only (the platform's
// localizedCaseInsensitiveCompare), Tertiary tells every difference apart (localizedCompare).
//
// Usage:
//   Collator norwegian(Locale("nb_NO"), Collator::Strength::Secondary);
//   std::sort(names.begin(), names.end(), [&](auto& a, auto& b) { return norwegian.less(a, b); });
//
// Thread: one thread at a time.

#include "platform/foundation/Locale.h"
#include "platform/foundation/StringUtils.h"

#include <memory>
#include <string_view>

namespace platform {

class Collator {
public:
    enum class Strength { Primary, Secondary, Tertiary };

    explicit Collator(Locale locale = Locale::currentLocale(), Strength strength = Strength::Tertiary);
    ~Collator();
    Collator(Collator&&) noexcept;
    Collator& operator=(Collator&&) noexcept;

    // Equal-ranking texts that differ in code points are OrderedSame, as the strength says.
    ComparisonResult compare(std::string_view a, std::string_view b) const;
    bool less(std::string_view a, std::string_view b) const { return compare(a, b) == ComparisonResult::OrderedAscending; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
