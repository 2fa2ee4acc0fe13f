/*
 * Builds and reads the nodes of an object graph, each holding one of five alternatives in
 * storage_. The constructors and factories choose the alternative, the accessors return null for
 * the others, and asValue() walks a tree through those accessors to flatten it.
 */
#include "platform/foundation/CodedObject.h"

namespace platform {

CodedObject::CodedObject(Value value)
{
    // Leaving storage_ untouched keeps nil in a single form, so isNil() need not look inside a
    // Value.
    if (!value.isNull())
        storage_ = std::move(value);
}

CodedObject::CodedObject(std::shared_ptr<Coding> object)
{
    if (object)
        storage_ = std::move(object);
}

CodedObject CodedObject::array(Array items)
{
    CodedObject node;
    // An empty array is still an array node, not nil. Copies of the node share this container.
    node.storage_ = std::make_shared<ArrayNode>(ArrayNode{std::move(items)});
    return node;
}

CodedObject CodedObject::dictionary(Dictionary entries)
{
    CodedObject node;
    node.storage_ = std::make_shared<DictionaryNode>(DictionaryNode{std::move(entries)});
    return node;
}

std::shared_ptr<Coding> CodedObject::object() const
{
    const auto* object = std::get_if<std::shared_ptr<Coding>>(&storage_);
    return object ? *object : nullptr;
}

const CodedObject::Array* CodedObject::array() const
{
    const auto* node = std::get_if<std::shared_ptr<ArrayNode>>(&storage_);
    // The pointer stays valid while a node sharing the container lives.
    return node ? &(*node)->items : nullptr;
}

const CodedObject::Dictionary* CodedObject::dictionary() const
{
    const auto* node = std::get_if<std::shared_ptr<DictionaryNode>>(&storage_);
    return node ? &(*node)->entries : nullptr;
}

std::optional<Value> CodedObject::asValue() const
{
    if (isNil())
        return Value();
    if (const Value* plain = value())
        return *plain;
    if (const Array* items = array()) {
        // Qualified because plain Array means CodedObject::Array in here.
        platform::Array out;
        for (const CodedObject& item : *items) {
            std::optional<Value> converted = item.asValue();
            // One archivable object at any depth fails the whole tree: [3, nil] converts, [3,
            // object] does not.
            if (!converted)
                return std::nullopt;
            out.push_back(std::move(*converted));
        }
        return Value(std::move(out));
    }
    if (const Dictionary* entries = dictionary()) {
        platform::Dictionary out;
        for (const auto& [key, item] : *entries) {
            std::optional<Value> converted = item.asValue();
            if (!converted)
                return std::nullopt;
            out.set(key, std::move(*converted));
        }
        return Value(std::move(out));
    }
    return std::nullopt;
}

} // namespace platform
