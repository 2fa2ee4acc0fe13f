/*
 * Walks a multi-value's values or labels, either one by one or in batches, and throws once the
 * list has changed under the walk. Both ways read through itemAtIndex, which picks value or label.
 * nextObject keeps its position in the enumerator, whereas batched walks keep theirs in a caller's
 * state, so several can run over one enumerator. Iterator builds range-for on the batches and
 * compares the mutation counter with the one it saw at the start.
 */
#include "services/toolbox/addressbook/SVC_TBXABMultiValueEnumerator.h"

#include <algorithm>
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

void SVC_TBXABMultiValueEnumerator::throwIfMutated(unsigned long expected) const
{
    if (enumeree_->mutations() == expected)
        return;
    // Room for a pointer's text, such as 0x and sixteen hex digits on a 64-bit platform.
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(enumeree_.get()));
    throw std::runtime_error(std::string("*** Collection <SVC_TBXABMultiValue: ") + address
        + "> was mutated while being enumerated");
}

std::optional<Value> SVC_TBXABMultiValueEnumerator::itemAtIndex(std::size_t index) const
{
    if (!useLabels_)
        return enumeree_->valueAtIndex(index);
    std::optional<std::string> label = enumeree_->labelAtIndex(index);
    // Labels are wrapped as string values so that both kinds of walk yield the same type.
    return label ? std::optional<Value>(std::move(*label)) : std::nullopt;
}

std::optional<Value> SVC_TBXABMultiValueEnumerator::nextObject()
{
    // Count and counter are taken at the first step, not at construction, so changes made before
    // that step are accepted.
    if (!started_) {
        started_ = true;
        count_ = enumeree_->count();
        mutations_ = enumeree_->mutations();
    }
    // Checked before the end test, so a change made after the last item still throws on the next
    // call.
    throwIfMutated(mutations_);
    if (index_ >= count_)
        return std::nullopt;
    return itemAtIndex(index_++);
}

std::size_t SVC_TBXABMultiValueEnumerator::countByEnumerating(TBXFastEnumerationState& state,
    std::span<Value> buffer) const
{
    // Set before the early return, because Iterator reads through this pointer even when the list
    // is empty.
    state.mutationsPtr = enumeree_->mutationsPointer();
    const std::size_t count = enumeree_->count();
    // Also keeps the unsigned subtraction below from wrapping when the state lies past the end.
    if (state.state >= count)
        return 0;
    // With 40 items and a buffer of 16, successive calls copy 16, 16 and 8, then return 0.
    const std::size_t filled = std::min(buffer.size(), count - state.state);
    for (std::size_t i = 0; i < filled; ++i)
        buffer[i] = *itemAtIndex(state.state + i);
    state.state += filled;
    return filled;
}

// Holds a plain pointer, so the enumerator must outlive the iterator; range-for keeps a temporary
// enumerator alive for the whole loop.
SVC_TBXABMultiValueEnumerator::Iterator::Iterator(const SVC_TBXABMultiValueEnumerator& enumerator)
    : enumerator_(&enumerator)
{
    // Must run before the next line, since it is what fills in mutationsPtr.
    fetchBatch();
    mutationsAtStart_ = *state_.mutationsPtr;
}

void SVC_TBXABMultiValueEnumerator::Iterator::fetchBatch()
{
    batchSize_ = enumerator_->countByEnumerating(state_, batch_);
    position_ = 0;
}

const Value& SVC_TBXABMultiValueEnumerator::Iterator::operator*() const
{
    // The batch holds copies that would still be readable after a change; this check is what stops
    // the walk from handing out stale items.
    enumerator_->throwIfMutated(mutationsAtStart_);
    return batch_[position_];
}

SVC_TBXABMultiValueEnumerator::Iterator& SVC_TBXABMultiValueEnumerator::Iterator::operator++()
{
    // Leaving a batch checks the counter before fetching, so a shortened list throws instead of
    // quietly ending the loop. At the true end the fetch returns 0, which makes position_ equal
    // batchSize_ and so equal to end().
    if (++position_ == batchSize_) {
        enumerator_->throwIfMutated(mutationsAtStart_);
        fetchBatch();
    }
    return *this;
}
