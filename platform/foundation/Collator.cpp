/*
 * Orders UTF-8 text through an ICU collator built once in the constructor, and goes back to
 * compareStrings whenever ICU has no collator or reports an error.
 */
#include "platform/foundation/Collator.h"

#include "platform/foundation/IcuSupport.h"

#include <unicode/coll.h>

namespace platform {

struct Collator::Impl {
    std::unique_ptr<icu::Collator> collator;
};

Collator::Collator(Locale locale, Strength strength) : impl_(std::make_unique<Impl>())
{
    // ICU calls do nothing when handed a failed status, so it starts at zero and is reset before
    // the second try.
    UErrorCode status = U_ZERO_ERROR;
    impl_->collator.reset(icu::Collator::createInstance(icu_support::icuLocale(locale), status));
    if (U_FAILURE(status)) {
        // Without collation data, fall back to the root order rather than to byte order.
        status = U_ZERO_ERROR;
        impl_->collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    // Indexed by Strength's numeric value, so both must keep the same order: Secondary is 1 and
    // picks icu::Collator::SECONDARY.
    const icu::Collator::ECollationStrength levels[] = {icu::Collator::PRIMARY, icu::Collator::SECONDARY,
                                                         icu::Collator::TERTIARY};
    if (impl_->collator)
        impl_->collator->setStrength(levels[static_cast<int>(strength)]);
}

Collator::~Collator() = default;
Collator::Collator(Collator&&) noexcept = default;
Collator& Collator::operator=(Collator&&) noexcept = default;

ComparisonResult Collator::compare(std::string_view a, std::string_view b) const
{
    // Null when creating the root collator failed too.
    if (!impl_->collator)
        return compareStrings(a, b);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = impl_->collator->compareUTF8(
        icu::StringPiece(a.data(), static_cast<int32_t>(a.size())), icu::StringPiece(b.data(), static_cast<int32_t>(b.size())),
        status);
    if (U_FAILURE(status))
        return compareStrings(a, b);
    // ICU gives -1, 0 or 1; the cast relies on ComparisonResult numbering its cases alike.
    return static_cast<ComparisonResult>(static_cast<int>(result));
}

} // namespace platform
