/*
 * Steps through a multi-value by index, giving values or labels according to the flag its factory
 * set. The first nextObject() call records the count and mutation number, and each call compares
 * that number before it reads an entry.
 */
#include "services/toolbox/SVC_TBXABMultiValueEnumerator.h"

#include <cstdio>
#include <stdexcept>

using platform::Value;

std::optional<SVC_TBXABMultiValueEnumerator> SVC_TBXABMultiValueEnumerator::valueEnumeratorFor(
    std::shared_ptr<const SVC_TBXABMultiValue> multiValue)
{
    if (!multiValue)
        return std::nullopt;
    return SVC_TBXABMultiValueEnumerator(std::move(multiValue), false);
}

std::optional<SVC_TBXABMultiValueEnumerator> SVC_TBXABMultiValueEnumerator::labelEnumeratorFor(
    std::shared_ptr<const SVC_TBXABMultiValue> multiValue)
{
    if (!multiValue)
        return std::nullopt;
    return SVC_TBXABMultiValueEnumerator(std::move(multiValue), true);
}

SVC_TBXABMultiValueEnumerator::SVC_TBXABMultiValueEnumerator(std::shared_ptr<const SVC_TBXABMultiValue> enumeree,
    bool useLabels)
    : enumeree_(std::move(enumeree)), useLabels_(useLabels)
{
}

std::optional<Value> SVC_TBXABMultiValueEnumerator::nextObject()
{
    // Recorded at the first step, not at construction, so changes made between creating the
    // enumerator and first using it are accepted.
    if (!started_) {
        started_ = true;
        count_ = enumeree_->count();
        mutations_ = enumeree_->mutations();
    }
    // Tested before the end check, so a change made after the last entry was given still throws at
    // the next call.
    if (enumeree_->mutations() != mutations_) {
        char address[32];
        std::snprintf(address, sizeof address, "%p", static_cast<const void*>(enumeree_.get()));
        throw std::runtime_error(std::string("*** Collection <SVC_TBXABMultiValue: ") + address
            + "> was mutated while being enumerated");
    }
    if (index_ >= count_)
        return std::nullopt;
    const std::size_t index = index_++;
    if (!useLabels_)
        return enumeree_->valueAtIndex(index);
    std::optional<std::string> label = enumeree_->labelAtIndex(index);
    return label ? std::optional<Value>(std::move(*label)) : std::nullopt;
}
