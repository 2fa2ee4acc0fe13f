#pragma once
// Result<T>: a value or the Error that kept it from being made. Marked [[nodiscard]] so a failure
// cannot be dropped by accident. ZE_TRY keeps error paths to one line:
//
//   Result<Data> readAll(const std::string& path);
//   Result<Value> load(const std::string& path) {
//       Data bytes = ZE_TRY(readAll(path));
//       return parse(bytes);
//   }
//
// "Not found" is not a failure of this kind: functions that look something up return std::optional
// or a null pointer, and keep Result for I/O, parse and protocol errors.

#include "platform/core/Error.h"

#include <cassert>
#include <utility>
#include <variant>

namespace platform {

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : storage_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : storage_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return storage_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Requires: ok().
    T& value() &
    {
        assert(ok());
        return std::get<0>(storage_);
    }
    const T& value() const&
    {
        assert(ok());
        return std::get<0>(storage_);
    }
    T&& value() &&
    {
        assert(ok());
        return std::get<0>(std::move(storage_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // Requires: !ok().
    const Error& error() const
    {
        assert(!ok());
        return std::get<1>(storage_);
    }

    T valueOr(T fallback) const& { return ok() ? value() : std::move(fallback); }

private:
    std::variant<T, Error> storage_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    void value() const { assert(ok()); }
    const Error& error() const
    {
        assert(!ok());
        return error_;
    }

private:
    Error error_;
    bool failed_ = false;
};

namespace detail {
template <typename T>
T takeValue(Result<T>&& r) { return std::move(r).value(); }
inline void takeValue(Result<void>&&) {}
} // namespace detail

} // namespace platform

// Evaluates a Result; on failure returns its error from the enclosing function, otherwise yields
// the value. Uses a GNU statement expression (g++ and clang both support it).
#define ZE_TRY(expr)                                                                                         \
    ({                                                                                                       \
        auto ze_try_result_ = (expr);                                                                        \
        if (!ze_try_result_.ok())                                                                            \
            return ze_try_result_.error();                                                                   \
        ::platform::detail::takeValue(std::move(ze_try_result_));                                            \
    })
