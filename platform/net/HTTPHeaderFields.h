#pragma once
// HTTPHeaderFields: the header fields of a request or a response, in the order they were set, with
// names looked up without regard to letter case as HTTP requires ("content-type" finds
// "Content-Type"). Setting a field replaces every field of that name; adding one joins the new value
// to the existing one with ", " (one field per name, as the platform keeps them).
//
// Thread: a plain value; not synchronised.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class HTTPHeaderFields {
public:
    using Field = std::pair<std::string, std::string>;

    // The value of `name`, or nullopt when absent.
    std::optional<std::string> value(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }

    // Replaces the value of `name` (keeping its position), or appends the field.
    void set(std::string_view name, std::string_view value);
    // Appends `value` to the field's value with ", ", or adds the field when absent.
    void add(std::string_view name, std::string_view value);
    // Removes `name`; returns whether it was present.
    bool remove(std::string_view name);

    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    std::size_t size() const { return fields_.size(); }

    friend bool operator==(const HTTPHeaderFields&, const HTTPHeaderFields&) = default;

private:
    const Field* find(std::string_view name) const;
    Field* find(std::string_view name);

    std::vector<Field> fields_;
};

// Compares ASCII letters without regard to case (HTTP token comparison).
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b);

} // namespace platform
