#pragma once
// KeyedUnarchiver: reads archives written by KeyedArchiver (see KeyedArchiver.h for the layout).
//
// Safety: an archive is outside input. Only the plain classes of the layout (Date, Array,
// Dictionary) and the archivable classes the caller allows are made; any other class name fails
// the decode. Every reference, type and length is checked, nesting is bounded and a cycle is an
// error, so a damaged or hostile archive gives an error (kCoderReadCorruptError), never a crash.
//
// Decoding by key, inside an initWithCoder or at the top of an archive opened with
// initForReadingFromData:
//   - a missing key gives 0 / false / nil and is not an error;
//   - a scalar stored with another type (a string where a float was asked), or an integer too large
//     for decodeInt32ForKey, gives 0 and records an error: the archive is damaged;
//   - decodeObjectOfClassForKey gives nil for an object of another class (not an error).
// The first error recorded is kept (error()); unarchivedObjectOfClasses returns it.
//
// Usage:
//   KeyedUnarchiver::setClass<Place>("Place");        // once, at start-up
//   Result<CodedObject> root = KeyedUnarchiver::unarchivedObjectOfClasses({"Place"}, data);
//   auto places = root ? root->arrayOfObjectsOfClass<Place>() : std::nullopt;
//
// Thread: the one it is used on; setClass may be called from any thread.

#include "platform/core/Result.h"
#include "platform/core/Value.h"
#include "platform/foundation/CodedObject.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class KeyedUnarchiver {
public:
    static constexpr int kMaximumDepth = 256;
    using Factory = std::function<std::shared_ptr<Coding>(KeyedUnarchiver&)>;

    // Registers how class `name` is made from an archive (replacing an earlier registration).
    static void setClass(std::string name, Factory factory);
    template <typename T>
    static void setClass(std::string name)
    {
        setClass(std::move(name), [](KeyedUnarchiver& coder) -> std::shared_ptr<Coding> { return T::initWithCoder(coder); });
    }

    // The root object (KeyedArchiver::kRootKey) of `data`, allowing the archivable classes named in
    // `allowedClasses`. Nil when the archive holds no root.
    static Result<CodedObject> unarchivedObjectOfClasses(const std::set<std::string>& allowedClasses, const Data& data);
    // An unarchiver positioned at the archive's top level, for archives with several keys.
    // Fails when `data` is not such an archive.
    static Result<std::unique_ptr<KeyedUnarchiver>> initForReadingFromData(const Data& data,
        std::set<std::string> allowedClasses);

    KeyedUnarchiver(const KeyedUnarchiver&) = delete;
    KeyedUnarchiver& operator=(const KeyedUnarchiver&) = delete;

    bool containsValueForKey(std::string_view key) const;
    bool decodeBoolForKey(std::string_view key);
    std::int32_t decodeInt32ForKey(std::string_view key);
    std::int64_t decodeInt64ForKey(std::string_view key);
    std::int64_t decodeIntegerForKey(std::string_view key) { return decodeInt64ForKey(key); }
    float decodeFloatForKey(std::string_view key);
    double decodeDoubleForKey(std::string_view key);

    CodedObject decodeObjectForKey(std::string_view key);
    // The plain value under `key` (a string, date, array of strings...); null when missing or when
    // it holds an archivable object.
    Value decodeValueForKey(std::string_view key);
    std::optional<std::string> decodeStringForKey(std::string_view key);
    std::optional<Date> decodeDateForKey(std::string_view key);
    template <typename T>
    std::shared_ptr<T> decodeObjectOfClassForKey(std::string_view key)
    {
        return decodeObjectForKey(key).objectOfClass<T>();
    }
    template <typename T>
    std::optional<std::vector<std::shared_ptr<T>>> decodeArrayOfObjectsOfClassForKey(std::string_view key)
    {
        return decodeObjectForKey(key).arrayOfObjectsOfClass<T>();
    }

    // Records `error` as the reason decoding failed, unless one is recorded already. For
    // initWithCoder implementations that find their own data inconsistent.
    void failWithError(Error error);
    const std::optional<Error>& error() const { return error_; }

private:
    KeyedUnarchiver(Value archive, std::set<std::string> allowedClasses);

    const Value* entryForKey(std::string_view key) const;
    std::optional<double> numberForKey(std::string_view key, const char* wanted);
    CodedObject decodeObjectAt(std::int64_t index);
    CodedObject decodeInstance(const Dictionary& fields);
    CodedObject fail(std::string what);

    Value archive_;
    const Array* objects_ = nullptr;
    std::set<std::string> allowedClasses_;
    std::vector<const Dictionary*> scopes_;
    std::map<std::int64_t, CodedObject> decoded_;
    std::set<std::int64_t> inProgress_;
    int depth_ = 0;
    std::optional<Error> error_;
};

} // namespace platform
