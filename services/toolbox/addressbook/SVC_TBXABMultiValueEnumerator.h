#pragma once
// SVC_TBXABMultiValueEnumerator: walks the values or the labels of a multi-value, which it keeps
// alive, one at a time (nextObject) or in batches (countByEnumerating, and range-for on top of it).
// Changing the multi-value while it is being walked is a programming error: the next step throws
// std::runtime_error "*** Collection <...> was mutated while being enumerated".
//
//   for (const platform::Value& phone : multiValue->valueEnumerator()) ...
//
// Thread: one thread at a time.

#include "services/toolbox/addressbook/SVC_TBXABMultiValue.h"

#include <array>
#include <cstddef>
#include <iterator>
#include <span>

// Where a batched walk stands between two countByEnumerating calls. Start from a value-initialised
// state; the enumerator fills in the rest.
struct TBXFastEnumerationState {
    std::size_t state = 0;                        // the index the next batch starts at
    const unsigned long* mutationsPtr = nullptr;  // the walked collection's mutation counter
};

class SVC_TBXABMultiValueEnumerator {
public:
    // Nothing for a null multi-value.
    static std::optional<SVC_TBXABMultiValueEnumerator> valueEnumeratorFor(std::shared_ptr<const SVC_TBXABMultiValue> multiValue);
    static std::optional<SVC_TBXABMultiValueEnumerator> labelEnumeratorFor(std::shared_ptr<const SVC_TBXABMultiValue> multiValue);

    // Requires: enumeree is not null.
    SVC_TBXABMultiValueEnumerator(std::shared_ptr<const SVC_TBXABMultiValue> enumeree, bool useLabels);

    // The next value (labels as string values), or nothing past the count taken at the first step.
    std::optional<platform::Value> nextObject();

    // Copies the items from `state.state` onward into `buffer`, as many as fit, advances the state
    // past them and points its mutationsPtr at the multi-value's counter. Returns how many were
    // copied: 0 once the walk is at the end. A caller that sees *mutationsPtr change between batches
    // must stop (throwIfMutated does so). Independent of nextObject's position.
    std::size_t countByEnumerating(TBXFastEnumerationState& state, std::span<platform::Value> buffer) const;

    // Range-for over the items in batches, checking the counter before each item.
    class Iterator {
    public:
        using value_type = platform::Value;
        using difference_type = std::ptrdiff_t;

        const platform::Value& operator*() const;
        Iterator& operator++();
        bool operator==(std::default_sentinel_t) const { return position_ == batchSize_; }

    private:
        friend class SVC_TBXABMultiValueEnumerator;
        explicit Iterator(const SVC_TBXABMultiValueEnumerator& enumerator);
        void fetchBatch();

        const SVC_TBXABMultiValueEnumerator* enumerator_;
        TBXFastEnumerationState state_;
        unsigned long mutationsAtStart_ = 0;
        std::array<platform::Value, 16> batch_;
        std::size_t batchSize_ = 0;
        std::size_t position_ = 0;
    };
    Iterator begin() const { return Iterator(*this); }
    std::default_sentinel_t end() const { return {}; }

private:
    // Throws the mutation error when the multi-value's counter is no longer `expected`.
    void throwIfMutated(unsigned long expected) const;
    // The value or label at `index`; nothing past the end.
    std::optional<platform::Value> itemAtIndex(std::size_t index) const;

    std::shared_ptr<const SVC_TBXABMultiValue> enumeree_;
    bool useLabels_;
    bool started_ = false;
    std::size_t count_ = 0;
    unsigned long mutations_ = 0;
    std::size_t index_ = 0;
};
