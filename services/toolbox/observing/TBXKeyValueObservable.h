#pragma once
// TBXKeyValueObservable: what an object offers to be observed by key path through the toolbox's
// observing centre: the observable property behind each key path it publishes. The platform has
// no run-time key-value observing, so objects name their observable properties themselves.
//
// Thread: the object's own.

#include "platform/core/ObservableProperty.h"
#include "platform/core/Value.h"

#include <string_view>

class TBXKeyValueObservable {
public:
    virtual ~TBXKeyValueObservable() = default;
    // The property published under `keyPath`, owned by the object; nullptr when there is none.
    virtual platform::ObservableProperty<platform::Value>* observablePropertyForKeyPath(std::string_view keyPath) = 0;
};
