/*
 * Abstract interface through which callers set and read named parameters, send hits and switch
 * IDFA collection, without depending on a concrete tracker. An absent optional stands for "no
 * value" in both directions.
 */
#pragma once
// WATTracker: one web-analytics property (one tracking id).
//
// Thread: any.

#include "services/webanalytics/WATHitParameterNames.h"

#include <optional>
#include <string>

class WATTracker {
public:
    virtual ~WATTracker() = default;
    virtual const std::string& name() const = 0;
    virtual void set(std::string_view parameterName, std::optional<std::string> value) = 0;
    virtual std::optional<std::string> get(std::string_view parameterName) = 0;
    virtual void send(const WATParameters& parameters) = 0;
    virtual bool allowIDFACollection() const = 0;
    virtual void setAllowIDFACollection(bool allow) = 0;
};
