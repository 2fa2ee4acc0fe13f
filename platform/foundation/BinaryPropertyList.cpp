#include "platform/foundation/BinaryPropertyList.h"

#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/StringUtils.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace platform::binary_plist {
namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;

enum Marker : std::uint8_t {
    kFalse = 0x08,
    kTrue = 0x09,
    kInteger = 0x10,
    kReal = 0x20,
    kDate = 0x33,
    kData = 0x40,
    kASCIIString = 0x50,
    kUTF16String = 0x60,
    kArray = 0xA0,
    kDictionary = 0xD0,
};

// How many bytes (1, 2, 4 or 8) an unsigned number needs.
unsigned widthFor(std::uint64_t value)
{
    return value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : value <= 0xFFFFFFFF ? 4 : 8;
}

// Writers append to a std::string (scalars, kept as map keys) or to the finished Data.
template <typename Out>
void appendByte(Out& out, std::uint64_t byte)
{
    out.push_back(static_cast<typename Out::value_type>(byte & 0xFF));
}

template <typename Out>
void appendBigEndian(Out& out, std::uint64_t value, unsigned width)
{
    for (unsigned i = width; i-- > 0;)
        appendByte(out, value >> (8 * i));
}

void storeBigEndian(std::uint8_t* at, std::uint64_t value, unsigned width)
{
    for (unsigned i = width; i-- > 0; value >>= 8)
        at[i] = static_cast<std::uint8_t>(value & 0xFF);
}

// A member reference: the width is one of four, each written without a loop.
void storeReference(std::uint8_t* at, std::uint64_t index, unsigned width)
{
    switch (width) {
    case 1: storeBigEndian(at, index, 1); break;
    case 2: storeBigEndian(at, index, 2); break;
    case 4: storeBigEndian(at, index, 4); break;
    default: storeBigEndian(at, index, 8); break;
    }
}

std::uint64_t loadBigEndian(const std::uint8_t* at, unsigned width)
{
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i)
        value = (value << 8) | at[i];
    return value;
}

template <typename Out>
void appendInteger(Out& out, std::int64_t value)
{
    // Negative numbers take all eight bytes, which readers take as signed.
    const unsigned width = value < 0 ? 8 : widthFor(static_cast<std::uint64_t>(value));
    appendByte(out, kInteger | static_cast<unsigned>(std::countr_zero(width)));
    appendBigEndian(out, static_cast<std::uint64_t>(value), width);
}

template <typename Out>
void appendMarker(Out& out, std::uint8_t type, std::uint64_t count)
{
    if (count < 0xF) {
        appendByte(out, type | count);
        return;
    }
    appendByte(out, type | 0xF);
    appendInteger(out, static_cast<std::int64_t>(count));
}

template <typename Out>
void appendReal(Out& out, std::uint8_t marker, double value)
{
    appendByte(out, marker);
    appendBigEndian(out, std::bit_cast<std::uint64_t>(value), 8);
}

// Walks a Value tree depth first, adding each object to the encoder as it is reached.
class ValueWriter {
public:
    // Room for the list of `plist` at once, so a list holding large data is not copied as it grows.
    // Data of at least `lendFrom` bytes is lent to the encoder rather than copied.
    explicit ValueWriter(const Value& plist, std::size_t lendFrom = ~std::size_t{0}) : lendFrom_(lendFrom)
    {
        std::size_t objects = 0;
        std::size_t bytes = 0;
        measure(plist, objects, bytes);
        encoder_.reserve(objects, bytes);
        encoder_.expectObjects(objects);
        encoder_.lendDataFrom(lendFrom);
    }

    // `value` is only read, or (a mutable Value) released part by part as it is written.
    template <typename V>
    std::uint64_t add(V& value)
    {
        constexpr bool kReleasing = !std::is_const_v<V>;
        switch (value.type()) {
        case Value::Type::Array: {
            auto& items = *value.asArray();
            const Encoder::Container array = encoder_.addArray(items.size());
            for (std::size_t i = 0; i < items.size(); ++i) {
                encoder_.setMember(array, i, add(items[i]));
                if constexpr (kReleasing)
                    items[i] = Value();
            }
            return array.index;
        }
        case Value::Type::Dictionary: {
            auto& dict = *value.asDictionary();
            const std::size_t count = dict.size();
            const Encoder::Container object = encoder_.addDictionary(count);
            if constexpr (kReleasing) {
                // The entries are taken out whole, so each member can be released once written.
                Dictionary::Entries entries = dict.takeEntries();
                for (std::size_t i = 0; i < count; ++i) {
                    encoder_.setMember(object, i, encoder_.addString(entries[i].key));
                    encoder_.setMember(object, count + i, add(entries[i].value));
                    entries[i].value = Value();
                }
            } else {
                std::size_t i = 0;
                for (const Dictionary::Entry& entry : dict) {
                    encoder_.setMember(object, i, encoder_.addString(entry.key));
                    encoder_.setMember(object, count + i, add(entry.value));
                    ++i;
                }
            }
            return object.index;
        }
        case Value::Type::Data:
            return encoder_.addData(*value.asData());
        case Value::Type::String:
            return encoder_.addString(*value.asString());
        case Value::Type::Bool:
            return encoder_.addBool(*value.asBool());
        case Value::Type::Integer:
            return encoder_.addInteger(*value.asInteger());
        case Value::Type::Double:
            return encoder_.addReal(*value.asDouble());
        case Value::Type::Date:
            return encoder_.addDate(value.asDate()->timeIntervalSinceReferenceDate());
        case Value::Type::Null:
            break;
        }
        // Refused by the caller before encoding; an empty string keeps the list well formed.
        return encoder_.addString("");
    }

    Data finish() && { return std::move(encoder_).finish(); }
    Pieces finishPieces() && { return std::move(encoder_).finishPieces(); }

private:
    // A bound on the objects and bytes of `value`: each object a marker, a count of up to nine
    // bytes and up to eight bytes of its own or a reference of up to eight bytes per member;
    // strings at most two bytes a character.
    void measure(const Value& value, std::size_t& objects, std::size_t& bytes) const
    {
        objects += 1;
        bytes += 18;
        if (const Array* items = value.asArray()) {
            bytes += 8 * items->size();
            for (const Value& item : *items)
                measure(item, objects, bytes);
        } else if (const Dictionary* entries = value.asDictionary()) {
            for (const Dictionary::Entry& entry : *entries) {
                objects += 1;
                bytes += 34 + 2 * entry.key.size();
                measure(entry.value, objects, bytes);
            }
        } else if (const std::string* text = value.asString()) {
            bytes += 2 * text->size();
        } else if (const Data* data = value.asData(); data && data->size() < lendFrom_) {
            bytes += data->size();
        }
    }

    const std::size_t lendFrom_;
    Encoder encoder_;
};

} // namespace

Encoder::Encoder() : out_(kMagic, kMagic + kHeaderSize) {}

// Keys are spread by a multiplication and taken from its high bits: the low bits of a real's bits
// are mostly zero.
std::size_t Encoder::NumberTable::slotFor(std::uint64_t key) const
{
    const int shift = std::countl_zero(slots_.size()) + 1;
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift);
    while (slots_[slot].number != kNone && slots_[slot].key != key)
        slot = (slot + 1) & mask;
    return slot;
}

void Encoder::NumberTable::grow()
{
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(64, 2 * slots_.size()), Slot{0, kNone}));
    for (const Slot& slot : old)
        if (slot.number != kNone)
            slots_[slotFor(slot.key)] = slot;
}

std::uint64_t Encoder::NumberTable::findOrAdd(std::uint64_t key, std::uint64_t number, bool& added)
{
    // At most half full, so probes stay short.
    if (2 * (count_ + 1) > slots_.size())
        grow();
    Slot& slot = slots_[slotFor(key)];
    added = slot.number == kNone;
    if (added) {
        slot = Slot{key, number};
        ++count_;
    }
    return slot.number;
}

std::uint64_t Encoder::NumberTable::find(std::uint64_t key) const
{
    return slots_.empty() ? kNone : slots_[slotFor(key)].number;
}

std::uint64_t Encoder::beginObject()
{
    // Every reference must hold the largest number: the one of the object begun now.
    const std::uint64_t index = offsets_.size();
    if (referenceSize_ < 8 && (index >> (8 * referenceSize_)) != 0)
        setReferenceSize(2 * referenceSize_);
    offsets_.push_back(out_.size());
    return index;
}

std::uint64_t Encoder::addString(std::string_view s)
{
    scratch_.clear();
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        appendMarker(scratch_, kASCIIString, s.size());
        scratch_.append(s);
    } else {
        const std::u16string units = toUTF16(s);
        appendMarker(scratch_, kUTF16String, units.size());
        for (char16_t unit : units)
            appendBigEndian(scratch_, unit, 2);
    }
    const auto [it, isNew] = strings_.try_emplace(scratch_, offsets_.size());
    if (isNew)
        addScalar();
    return it->second;
}

// Numbers are told apart by value (reals and dates by their bits), which is the same as by their
// bytes: each kind has its own marker, so equal bytes never come from two kinds.
std::uint64_t Encoder::addBool(bool value)
{
    std::uint64_t& number = value ? true_ : false_;
    if (number == kNone) {
        scratch_.clear();
        appendByte(scratch_, value ? kTrue : kFalse);
        number = addScalar();
    }
    return number;
}

std::uint64_t Encoder::addInteger(std::int64_t value)
{
    // Small non-negative numbers are looked up by position: a keyed archive holds one for each
    // reference, running from 0 to about the number of objects, and hashing each of them cost more
    // than writing it. The table grows with the list, so one large number cannot make it large; a
    // number stored while it was past the table's bound stays in integers_ and is found there.
    if (value >= 0 && static_cast<std::uint64_t>(value) < 4 * offsets_.size() + 1024) {
        const auto position = static_cast<std::size_t>(value);
        if (position >= smallIntegers_.size())
            smallIntegers_.resize(std::max(position + 1, 2 * smallIntegers_.size()), kNone);
        std::uint64_t& number = smallIntegers_[position];
        if (number == kNone) {
            number = integers_.find(static_cast<std::uint64_t>(value));
            if (number == kNone) {
                number = beginObject();
                appendInteger(out_, value);
            }
        }
        return number;
    }
    bool added = false;
    const std::uint64_t number = integers_.findOrAdd(static_cast<std::uint64_t>(value), offsets_.size(), added);
    if (added) {
        beginObject();
        appendInteger(out_, value);
    }
    return number;
}

std::uint64_t Encoder::addReal(double value)
{
    bool added = false;
    const std::uint64_t number = reals_.findOrAdd(std::bit_cast<std::uint64_t>(value), offsets_.size(), added);
    if (added) {
        beginObject();
        appendReal(out_, kReal | 3, value);
    }
    return number;
}

std::uint64_t Encoder::addDate(double secondsSinceReferenceDate)
{
    bool added = false;
    const std::uint64_t number = dates_.findOrAdd(std::bit_cast<std::uint64_t>(secondsSinceReferenceDate), offsets_.size(), added);
    if (added) {
        beginObject();
        appendReal(out_, kDate, secondsSinceReferenceDate);
    }
    return number;
}

std::uint64_t Encoder::addData(const Data& data)
{
    // Data is seldom repeated and may be large: stored as it comes.
    const std::uint64_t index = beginObject();
    appendMarker(out_, kData, data.size());
    if (data.size() >= lendFrom_) {
        lent_.push_back({index, std::string_view(reinterpret_cast<const char*>(data.data()), data.size())});
        lentBytes_ += data.size();
    } else {
        out_.insert(out_.end(), data.begin(), data.end());
    }
    return index;
}

std::uint64_t Encoder::addScalar()
{
    const std::uint64_t index = beginObject();
    out_.insert(out_.end(), scratch_.begin(), scratch_.end());
    return index;
}

Encoder::Container Encoder::addContainer(std::uint8_t marker, std::size_t count, std::size_t members)
{
    const std::uint64_t index = beginObject();
    const std::size_t start = out_.size();
    appendMarker(out_, marker, count);
    const auto membersAt = static_cast<std::uint32_t>(out_.size() - start);
    // Zero until set: the list stays well formed whatever the caller does.
    out_.resize(out_.size() + members * referenceSize_);
    return {index, membersAt};
}

Encoder::Container Encoder::addArray(std::size_t count) { return addContainer(kArray, count, count); }

Encoder::Container Encoder::addDictionary(std::size_t count) { return addContainer(kDictionary, count, 2 * count); }

void Encoder::setMember(const Container& container, std::size_t slot, std::uint64_t index)
{
    storeReference(out_.data() + offsets_[container.index] + container.membersAt + slot * referenceSize_, index,
        referenceSize_);
}

void Encoder::reserve(std::size_t objects, std::size_t bytes)
{
    offsets_.reserve(objects);
    // The offset table and the trailer follow the objects in the same buffer.
    out_.reserve(kHeaderSize + bytes + objects * widthFor(kHeaderSize + bytes) + kTrailerSize);
}

void Encoder::expectObjects(std::size_t objects)
{
    if (offsets_.empty() && objects > 0)
        referenceSize_ = widthFor(objects - 1);
}

void Encoder::setReferenceSize(unsigned size)
{
    Data widened;
    widened.reserve(out_.size() + (out_.size() - kHeaderSize) / 2);
    widened.insert(widened.end(), out_.begin(), out_.begin() + kHeaderSize);
    for (std::size_t i = 0; i < offsets_.size(); ++i) {
        const std::uint8_t* begin = out_.data() + offsets_[i];
        const std::uint8_t* end = out_.data() + (i + 1 < offsets_.size() ? offsets_[i + 1] : out_.size());
        offsets_[i] = widened.size();
        const unsigned type = *begin & 0xF0;
        if (type != kArray && type != kDictionary) {
            widened.insert(widened.end(), begin, end);
            continue;
        }
        // The marker, and the count when it follows as an integer object: kept as they are.
        const std::size_t header = (*begin & 0xF) == 0xF ? 2 + (std::size_t{1} << (begin[1] & 0xF)) : 1;
        widened.insert(widened.end(), begin, begin + header);
        for (const std::uint8_t* member = begin + header; member < end; member += referenceSize_) {
            widened.resize(widened.size() + size);
            storeReference(widened.data() + widened.size() - size, loadBigEndian(member, referenceSize_), size);
        }
    }
    out_ = std::move(widened);
    referenceSize_ = size;
}

std::size_t Encoder::writeTable()
{
    const std::uint64_t count = offsets_.size();
    // Fewer objects came than reserve() expected: the references take the width the count needs.
    if (const unsigned needed = widthFor(count - 1); needed < referenceSize_)
        setReferenceSize(needed);
    const std::size_t tableAt = out_.size();
    const std::uint64_t tableOffset = tableAt + lentBytes_;
    const unsigned offsetSize = widthFor(tableOffset);
    out_.resize(tableAt + count * offsetSize + kTrailerSize);
    std::uint8_t* at = out_.data() + tableAt;
    // An object starts past the bytes lent by the objects before it.
    std::uint64_t lentBefore = 0;
    std::size_t next = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        for (; next < lent_.size() && lent_[next].object < i; ++next)
            lentBefore += lent_[next].bytes.size();
        storeBigEndian(at, offsets_[i] + lentBefore, offsetSize);
        at += offsetSize;
    }
    // The trailer: six unused bytes, the two sizes, the object count, the top object (always the
    // first one added) and where the offset table starts.
    at[6] = static_cast<std::uint8_t>(offsetSize);
    at[7] = static_cast<std::uint8_t>(referenceSize_);
    storeBigEndian(at + 8, count, 8);
    storeBigEndian(at + 24, tableOffset, 8);
    return tableAt;
}

Data Encoder::finish() &&
{
    if (lent_.empty()) {
        writeTable();
        return std::move(out_);
    }
    const Pieces pieces = std::move(*this).finishPieces();
    Data joined;
    joined.reserve(pieces.size());
    for (std::string_view part : pieces.parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

Pieces Encoder::finishPieces() &&
{
    const std::size_t tableAt = writeTable();
    // out_ is complete: the parts may point into it, and keep pointing there once it is moved.
    Pieces pieces;
    pieces.parts.reserve(2 * lent_.size() + 1);
    const char* base = reinterpret_cast<const char*>(out_.data());
    std::size_t from = 0;
    for (const Lent& lent : lent_) {
        // Lent bytes follow their object's marker, which ends where the next object or the table starts.
        const std::size_t end = lent.object + 1 < offsets_.size() ? offsets_[lent.object + 1] : tableAt;
        pieces.parts.emplace_back(base + from, end - from);
        pieces.parts.push_back(lent.bytes);
        from = end;
    }
    pieces.parts.emplace_back(base + from, out_.size() - from);
    pieces.written = std::move(out_);
    return pieces;
}

std::size_t Pieces::size() const
{
    std::size_t total = 0;
    for (std::string_view part : parts)
        total += part.size();
    return total;
}

namespace {

Error corrupt(const std::string& what)
{
    return makeCocoaError(kPropertyListReadCorruptError,
        "The data couldn\u2019t be read because it isn\u2019t in the correct format (damaged binary property list: " + what + ").");
}

class Reader {
public:
    Reader(const Data& data, int maximumDepth) : data_(data), maximumDepth_(maximumDepth) {}

    Result<Value> read()
    {
        if (data_.size() < kHeaderSize + kTrailerSize || !hasMagic(data_))
            return corrupt("too short");
        const std::size_t trailer = data_.size() - kTrailerSize;
        offsetSize_ = data_[trailer + 6];
        refSize_ = data_[trailer + 7];
        const std::uint64_t count = bigEndian(trailer + 8, 8);
        const std::uint64_t top = bigEndian(trailer + 16, 8);
        tableOffset_ = bigEndian(trailer + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
            return corrupt("bad trailer");
        if (tableOffset_ < kHeaderSize || tableOffset_ > trailer || count == 0 || count > (trailer - tableOffset_) / offsetSize_
            || top >= count)
            return corrupt("bad offset table");
        count_ = count;
        containerSeen_.assign(count, false);
        return object(top, 0);
    }

private:
    std::uint64_t bigEndian(std::size_t at, unsigned width) const
    {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i)
            value = (value << 8) | data_[at + i];
        return value;
    }

    // Reads `width` bytes at `at` when they lie before the offset table.
    std::optional<std::uint64_t> field(std::uint64_t at, unsigned width) const
    {
        if (at > tableOffset_ || tableOffset_ - at < width)
            return std::nullopt;
        return bigEndian(static_cast<std::size_t>(at), width);
    }

    // The count of the object whose marker is at `at`; `at` moves past the marker and count.
    std::optional<std::uint64_t> countAt(std::uint64_t& at) const
    {
        const unsigned low = data_[at] & 0xF;
        ++at;
        if (low != 0xF)
            return low;
        const std::optional<std::uint64_t> marker = field(at, 1);
        if (!marker || (*marker & 0xF0) != kInteger || (*marker & 0xF) > 3)
            return std::nullopt;
        const unsigned width = 1u << (*marker & 0xF);
        const std::optional<std::uint64_t> count = field(at + 1, width);
        at += 1 + width;
        return count;
    }

    // Whether `count` items of `unit` bytes fit between `at` and the offset table.
    bool fits(std::uint64_t at, std::uint64_t count, unsigned unit) const
    {
        return at <= tableOffset_ && count <= (tableOffset_ - at) / unit;
    }

    Result<Value> object(std::uint64_t index, int depth)
    {
        if (depth > maximumDepth_)
            return corrupt("nested too deeply");
        const std::uint64_t start = bigEndian(static_cast<std::size_t>(tableOffset_ + index * offsetSize_), offsetSize_);
        if (start < kHeaderSize || start >= tableOffset_)
            return corrupt("an object outside the object area");
        const std::uint8_t marker = data_[start];
        const unsigned low = marker & 0xF;
        switch (marker & 0xF0) {
        case 0x00:
            if (marker == kFalse || marker == kTrue)
                return Value(marker == kTrue);
            break;
        case kInteger: {
            if (low > 4)
                break;
            const unsigned width = 1u << low;
            // A 16-byte integer keeps the value in its last eight bytes.
            const std::optional<std::uint64_t> value = field(start + 1 + (width > 8 ? width - 8 : 0), std::min(width, 8u));
            if (!value || !fits(start + 1, 1, width))
                return corrupt("a cut-off integer");
            return Value(static_cast<std::int64_t>(*value));
        }
        case kReal: {
            if (low != 2 && low != 3)
                break;
            const std::optional<std::uint64_t> bits = field(start + 1, 1u << low);
            if (!bits)
                return corrupt("a cut-off real");
            return Value(low == 2 ? static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(*bits)))
                                  : std::bit_cast<double>(*bits));
        }
        case 0x30: {
            const std::optional<std::uint64_t> bits = marker == kDate ? field(start + 1, 8) : std::nullopt;
            const double seconds = bits ? std::bit_cast<double>(*bits) : 0;
            if (!bits || !std::isfinite(seconds))
                return corrupt("a damaged date");
            return Value(Date(seconds));
        }
        case kData:
        case kASCIIString:
        case kUTF16String:
            return bytesObject(marker & 0xF0, start);
        case kArray:
        case kDictionary:
            return container(marker & 0xF0, index, start, depth);
        default:
            break;
        }
        return corrupt("an unsupported object");
    }

    Result<Value> bytesObject(unsigned type, std::uint64_t start)
    {
        std::uint64_t at = start;
        const std::optional<std::uint64_t> count = countAt(at);
        const unsigned unit = type == kUTF16String ? 2 : 1;
        if (!count || !fits(at, *count, unit))
            return corrupt("a cut-off string or data");
        const auto* begin = data_.data() + at;
        const std::size_t size = static_cast<std::size_t>(*count * unit);
        if (type == kData)
            return Value(Data(begin, begin + size));
        std::string text;
        if (type == kASCIIString) {
            text.assign(reinterpret_cast<const char*>(begin), size);
        } else {
            std::u16string units(static_cast<std::size_t>(*count), u'\0');
            for (std::size_t i = 0; i < units.size(); ++i)
                units[i] = static_cast<char16_t>((begin[2 * i] << 8) | begin[2 * i + 1]);
            text = fromUTF16(units);
        }
        // Nothing this system writes holds a NUL; keys with one could not be told apart.
        if (text.find('\0') != std::string::npos)
            return corrupt("a string holds a NUL character");
        return Value(std::move(text));
    }

    Result<Value> container(unsigned type, std::uint64_t index, std::uint64_t start, int depth)
    {
        if (containerSeen_[static_cast<std::size_t>(index)])
            return corrupt("an array or dictionary is used twice");
        containerSeen_[static_cast<std::size_t>(index)] = true;
        std::uint64_t at = start;
        const std::optional<std::uint64_t> count = countAt(at);
        const std::uint64_t references = count && type == kDictionary ? 2 * *count : count.value_or(0);
        if (!count || *count > tableOffset_ || !fits(at, references, refSize_))
            return corrupt("a cut-off array or dictionary");
        auto member = [&](std::uint64_t i) -> Result<Value> {
            const std::uint64_t ref = bigEndian(static_cast<std::size_t>(at + i * refSize_), refSize_);
            if (ref >= count_)
                return corrupt("a reference outside the object table");
            return object(ref, depth + 1);
        };
        if (type == kArray) {
            Array items;
            items.reserve(static_cast<std::size_t>(*count));
            for (std::uint64_t i = 0; i < *count; ++i)
                items.push_back(ZE_TRY(member(i)));
            return Value(std::move(items));
        }
        Dictionary::Entries entries;
        entries.reserve(static_cast<std::size_t>(*count));
        for (std::uint64_t i = 0; i < *count; ++i) {
            Value key = ZE_TRY(member(i));
            if (!key.isString())
                return corrupt("a dictionary key that is not a string");
            // The value is decoded in a statement of its own: ZE_TRY returns from inside its
            // expression, and a return from the middle of an initialiser skips the destructors of the
            // parts already built (the key's copy leaked when the value failed to decode).
            Value value = ZE_TRY(member(*count + i));
            entries.push_back({*key.asString(), std::move(value)});
        }
        return Value(Dictionary::fromEntries(std::move(entries)));
    }

    const Data& data_;
    const int maximumDepth_;
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t tableOffset_ = 0;
    std::vector<bool> containerSeen_;
};

} // namespace

bool hasMagic(const Data& data)
{
    return data.size() >= kHeaderSize && std::memcmp(data.data(), kMagic, kHeaderSize) == 0;
}

Data encode(const Value& plist)
{
    ValueWriter writer(plist);
    writer.add(plist);
    return std::move(writer).finish();
}

Data encode(Value&& plist)
{
    Value owned = std::move(plist);
    ValueWriter writer(owned);
    writer.add(owned);
    return std::move(writer).finish();
}

Pieces encodePieces(const Value& plist, std::size_t lendFrom)
{
    ValueWriter writer(plist, lendFrom);
    writer.add(plist);
    return std::move(writer).finishPieces();
}

Result<Value> decode(const Data& data, int maximumDepth)
{
    return Reader(data, maximumDepth).read();
}

} // namespace platform::binary_plist
