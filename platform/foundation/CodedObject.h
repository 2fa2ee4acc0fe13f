#pragma once
// CodedObject: one node of an object graph as keyed archives hold it: nil, a plain Value (string,
// number, data, date, or a whole tree of them), an archivable object (Coding), or an array or ordered
// dictionary whose members are CodedObjects, so arrays of archivable objects and dictionaries of
// arrays of them ("day" → [time steps]) can be archived as they stand.
//
// Encoding accepts either form for plain trees; decoding gives containers as array()/dictionary()
// nodes, and asValue() turns a tree holding no archivable object back into one Value.
//
// Thread: a plain value type; the objects it points to say their own.

#include "platform/core/Value.h"
#include "platform/foundation/Coding.h"

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

class CodedObject {
public:
    using Array = std::vector<CodedObject>;
    using Dictionary = std::vector<std::pair<std::string, CodedObject>>;

    CodedObject() = default;
    // A null Value is nil.
    CodedObject(Value value);
    // A null pointer is nil.
    CodedObject(std::shared_ptr<Coding> object);
    template <typename T>
        requires std::derived_from<T, Coding>
    CodedObject(std::shared_ptr<T> object) : CodedObject(std::shared_ptr<Coding>(std::move(object)))
    {
    }
    static CodedObject array(Array items);
    static CodedObject dictionary(Dictionary entries);
    template <typename T>
        requires std::derived_from<T, Coding>
    static CodedObject arrayOfObjects(const std::vector<std::shared_ptr<T>>& objects)
    {
        Array items(objects.begin(), objects.end());
        return array(std::move(items));
    }

    bool isNil() const { return std::holds_alternative<std::monostate>(storage_); }
    // The plain value of a leaf or plain tree node; nullptr otherwise.
    const Value* value() const { return std::get_if<Value>(&storage_); }
    // The archivable object; nullptr otherwise.
    std::shared_ptr<Coding> object() const;
    template <typename T>
    std::shared_ptr<T> objectOfClass() const
    {
        return std::dynamic_pointer_cast<T>(object());
    }
    const Array* array() const;
    const Dictionary* dictionary() const;

    // The members of an array node that are all objects of class T; nothing when the node is not
    // an array or a member is something else.
    template <typename T>
    std::optional<std::vector<std::shared_ptr<T>>> arrayOfObjectsOfClass() const
    {
        const Array* items = array();
        if (!items)
            return std::nullopt;
        std::vector<std::shared_ptr<T>> out;
        for (const CodedObject& item : *items) {
            auto typed = item.objectOfClass<T>();
            if (!typed)
                return std::nullopt;
            out.push_back(std::move(typed));
        }
        return out;
    }

    // The node as one Value when nothing in it is an archivable object (nil becomes null);
    // nothing otherwise.
    std::optional<Value> asValue() const;

private:
    struct ArrayNode {
        Array items;
    };
    struct DictionaryNode {
        Dictionary entries;
    };
    std::variant<std::monostate, Value, std::shared_ptr<Coding>, std::shared_ptr<ArrayNode>, std::shared_ptr<DictionaryNode>> storage_;
};

} // namespace platform
