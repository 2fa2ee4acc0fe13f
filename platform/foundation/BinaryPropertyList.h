#pragma once
// BinaryPropertyList: the binary property-list format ("bplist00") written and read in time linear
// in the size of the list. PropertyListSerialization uses it for its binary format.
//
// Layout: the 8-byte header "bplist00"; the objects, each a marker byte (type in the high nibble,
// size or count in the low one, 0xF meaning a count follows as an integer object) and its bytes; the
// offset table (where each object starts, big-endian, offsetIntSize bytes each); and a 32-byte
// trailer: 6 unused bytes, offsetIntSize, objectRefSize, then the object count, the top object's
// index and the offset table's position as big-endian 64-bit numbers. Arrays and dictionaries hold
// object indexes of objectRefSize bytes (a dictionary: all keys, then all values).
//
// Writing stores equal strings, numbers and dates once; integers take 1, 2, 4 or 8 bytes (negative
// ones 8), reals and dates 8, and a string is ASCII when it can be, UTF-16 otherwise. Reading takes
// 1- to 16-byte integers (the last 8 bytes of a 16-byte one), 4- or 8-byte reals, ASCII and UTF-16
// strings, and refuses what the Value model has no room for (null, UIDs, sets), a string holding a
// NUL, a dictionary key that is not a string, and an array or dictionary referred to twice (no
// writer shares them, and refusing them rules out cycles and exponential expansion).
//
// Callers check the limits PropertyListSerialization documents (dates, depth on writing, NUL bytes
// in strings); reading checks depth itself.
//
// Thread: any (no shared state).

#include "platform/core/Result.h"
#include "platform/core/Value.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::binary_plist {

inline constexpr char kMagic[] = "bplist00";

// The dates a property list can hold: the library keeps a date as whole seconds in an int32 plus
// microseconds. PropertyListSerialization and KeyedArchiver refuse others the same way.
inline constexpr double kEarliestDate = static_cast<double>(std::numeric_limits<std::int32_t>::min()) + 1;
inline constexpr double kLatestDate = static_cast<double>(std::numeric_limits<std::int32_t>::max()) - 1;

// Whether `data` starts with the binary header.
bool hasMagic(const Data& data);

// The encoded list. Requires: `plist` holds no null value (the caller refuses it first). The
// second form releases the list's parts as they are written, so a large list and its encoding are
// not both held in full.
Data encode(const Value& plist);
Data encode(Value&& plist);

// An encoded list in pieces, for writers that can write them in one gather write: the list is the
// bytes of `parts` in order. A part lies either in `written` (what the encoder wrote itself) or in a
// data value of the encoded Value that was lent rather than copied, which must stay alive and
// unchanged until the parts are written. Moving keeps the parts valid; copying is not offered, as
// the copy's parts would point into the original.
struct Pieces {
    Pieces() = default;
    Pieces(Pieces&&) = default;
    Pieces& operator=(Pieces&&) = default;
    Pieces(const Pieces&) = delete;
    Pieces& operator=(const Pieces&) = delete;

    std::size_t size() const;

    Data written;
    std::vector<std::string_view> parts;
};

// The same bytes as encode(plist), with each data value of at least `lendFrom` bytes lent (see
// Pieces): a list holding large data is written without copying it into a second buffer.
Pieces encodePieces(const Value& plist, std::size_t lendFrom);

// Encoder: builds a list object by object, for writers that keep their own model instead of a Value
// tree (the keyed archiver). Objects are numbered in the order they are added, and the first one
// added is the top object. Strings, numbers and dates are stored once: adding an equal one again
// gives the first one's number. A container is added with room for its members, which are set by
// number once they are added (a dictionary's keys first, then its values). The caller checks what
// PropertyListSerialization checks (no NUL in strings, dates in range).
//
// Each object is written into the finished list as it is added, so the encoder holds little more
// than the list itself: its bytes, where each object starts and the numbers of the objects stored
// once. A container's members are written in place with the reference size the objects expected
// (reserve) or counted so far need; when the count outgrows it (past 256 and 65 536 objects) the
// containers written so far are widened in one pass, and finish() narrows them in one pass when
// fewer objects came than expected. Writing is linear in the size of the list.
class Encoder {
public:
    struct Container {
        std::uint64_t index;      // the container's own number
        std::uint32_t membersAt;  // where its member references begin, from its first byte
    };

    Encoder();

    std::uint64_t addString(std::string_view text);
    std::uint64_t addBool(bool value);
    std::uint64_t addInteger(std::int64_t value);
    std::uint64_t addReal(double value);
    std::uint64_t addDate(double secondsSinceReferenceDate);
    // Data of at least lendDataFrom() bytes is lent, not copied (finishPieces()).
    std::uint64_t addData(const Data& data);
    // Members: slots 0 .. count - 1.
    Container addArray(std::size_t count);
    // Keys: slots 0 .. count - 1; values: slots count .. 2 * count - 1.
    Container addDictionary(std::size_t count);
    // Requires: `index` was added, `slot` lies within the container.
    void setMember(const Container& container, std::size_t slot, std::uint64_t index);
    // Room for about this many objects and bytes, when the caller can tell.
    void reserve(std::size_t objects, std::size_t bytes);
    // Before the first object is added: about how many objects the list will hold, which sets the
    // reference size the members are written with. A count close to the real one spares rewriting
    // the list as it grows.
    void expectObjects(std::size_t objects);

    // From now on, data of at least `bytes` bytes is lent to the encoder instead of copied into the
    // list: the caller keeps it alive and unchanged until the pieces are written.
    void lendDataFrom(std::size_t bytes) { lendFrom_ = bytes; }

    // The encoded list. Requires: at least one object, and every member set.
    Data finish() &&;
    // The same list in pieces, lent data in place (see Pieces).
    Pieces finishPieces() &&;

private:
    // Starts the next object at the end of the list; returns its number.
    std::uint64_t beginObject();
    // Adds an object of the bytes in scratch_.
    std::uint64_t addScalar();
    Container addContainer(std::uint8_t marker, std::size_t count, std::size_t members);
    // Rewrites every container written so far with references of `size` bytes.
    void setReferenceSize(unsigned size);
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};

    // The numbers of the objects stored once, by a 64-bit key (a number's or date's bits): an open
    // table probed in place, as a large list holds hundreds of thousands of them.
    class NumberTable {
    public:
        // The number stored under `key`; when there is none, `number` is stored and returned.
        std::uint64_t findOrAdd(std::uint64_t key, std::uint64_t number, bool& added);
        // The number stored under `key`, or kNone.
        std::uint64_t find(std::uint64_t key) const;

    private:
        struct Slot {
            std::uint64_t key;
            std::uint64_t number; // kNone while the slot is free
        };
        std::size_t slotFor(std::uint64_t key) const;
        void grow();
        std::vector<Slot> slots_;
        std::size_t count_ = 0;
    };

    // Appends the offset table and the trailer to out_; the offsets written count the lent bytes
    // as if they were in place.
    // Returns where the table starts in out_.
    std::size_t writeTable();

    // A data object whose bytes were lent: they follow the object's marker in the list.
    struct Lent {
        std::uint64_t object;
        std::string_view bytes;
    };

    Data out_;                           // the header and the objects so far, without lent bytes
    std::vector<std::uint64_t> offsets_; // where each object starts in out_
    std::vector<Lent> lent_;             // in the order of their objects
    std::uint64_t lentBytes_ = 0;
    std::size_t lendFrom_ = ~std::size_t{0};
    unsigned referenceSize_ = 1;
    // The numbers of the objects stored once, by their bytes or value.
    std::unordered_map<std::string, std::uint64_t> strings_;
    NumberTable integers_;
    std::vector<std::uint64_t> smallIntegers_; // by value; kNone where none is stored
    NumberTable reals_;
    NumberTable dates_;
    std::uint64_t false_ = kNone;
    std::uint64_t true_ = kNone;
    std::string scratch_;
};

// The decoded list. Fails with kPropertyListReadCorruptError (3840) naming what is damaged.
Result<Value> decode(const Data& data, int maximumDepth);

} // namespace platform::binary_plist
