#pragma once
// SVC_TBXABMultiValueEnumerator: walks the values or the labels of a multi-value, which it keeps
// alive. Changing the multi-value while it is being walked is a programming error: the next step
// throws std::runtime_error "*** Collection <...> was mutated while being enumerated".
//
// Thread: one thread at a time.

#include "services/toolbox/SVC_TBXABMultiValue.h"

class SVC_TBXABMultiValueEnumerator {
public:
    // Nothing for a null multi-value.
    static std::optional<SVC_TBXABMultiValueEnumerator> valueEnumeratorFor(std::shared_ptr<const SVC_TBXABMultiValue> multiValue);
    static std::optional<SVC_TBXABMultiValueEnumerator> labelEnumeratorFor(std::shared_ptr<const SVC_TBXABMultiValue> multiValue);

    // Requires: enumeree is not null.
    SVC_TBXABMultiValueEnumerator(std::shared_ptr<const SVC_TBXABMultiValue> enumeree, bool useLabels);

    // The next value (labels as string values), or nothing past the count taken at the first step.
    std::optional<platform::Value> nextObject();

private:
    std::shared_ptr<const SVC_TBXABMultiValue> enumeree_;
    bool useLabels_;
    bool started_ = false;
    std::size_t count_ = 0;
    unsigned long mutations_ = 0;
    std::size_t index_ = 0;
};
