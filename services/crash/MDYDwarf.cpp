/*
 * Finds the unwind record covering a code address and uses it to turn one frame's registers into
 * its caller's. MDYDwarfFindFDE searches the sorted lookup table for a record, and MDYDwarfStep
 * takes that record, runs the CIE's instructions and then the FDE's to build a row of register
 * rules, and applies the row to the registers. Expressions inside rules go through
 * MDYDwarfEvaluateExpression, and stack words are read through MDYReadMemory. The code keeps its
 * working state in locals and allocates nothing itself. Parsing helpers take a cursor and a region
 * and report failure as false, which ends the lookup or step.
 */
#include "services/crash/MDYDwarf.h"

#include "services/crash/MDYContext.h"
#include "services/crash/MDYUtilities.h"

#include <cstring>

namespace {

// Pointer encodings (DW_EH_PE_*).
constexpr uint8_t kEncodingOmit = 0xff;
// A flag on top of the format and base bits: the decoded value is then the address of the pointer,
// not the pointer itself.
constexpr uint8_t kEncodingIndirect = 0x80;
constexpr uint8_t kEncodingPCRelative = 0x10;
constexpr uint8_t kEncodingDataRelative = 0x30;
constexpr uint8_t kTableEncoding = 0x3b; // datarel | sdata4: the only table layout linkers write
// Program holds this many whole rows by value, so a larger depth costs stack space in
// MDYDwarfStep.
constexpr int kRememberDepth = 8;
constexpr int kExpressionStackDepth = 64;
// Backward skips and branches make loops; tables from a damaged or hostile image may loop for ever.
// Compilers emit a handful of operations per rule, so a bound far above that ends only such loops.
constexpr int kExpressionStepLimit = 4096;

// Both cursor comparisons come before the subtraction, because a negative distance cast to size_t
// would look like a huge amount of room. The cursor moves only on success.
template <typename T>
bool readValue(const uint8_t** cursor, const MDYDwarfRegion& region, T* out)
{
    if (*cursor < region.begin || *cursor > region.end || static_cast<size_t>(region.end - *cursor) < sizeof(T))
        return false;
    // Fields in unwind tables need not be aligned for their type, so the bytes are copied rather
    // than read through a cast pointer.
    std::memcpy(out, *cursor, sizeof(T));
    *cursor += sizeof(T);
    return true;
}

// The bounded reader receives just the upper end, so the lower bound is tested here. readSLEB does
// the same for signed values.
bool readULEB(const uint8_t** cursor, const MDYDwarfRegion& region, uint64_t* out)
{
    return *cursor >= region.begin && MDYReadULEB128Bounded(cursor, region.end, out);
}

bool readSLEB(const uint8_t** cursor, const MDYDwarfRegion& region, int64_t* out)
{
    return *cursor >= region.begin && MDYReadSLEB128Bounded(cursor, region.end, out);
}

// Offset and Expression give the address where the caller's value was saved, while ValOffset and
// ValExpression give the value itself. Unset must stay the zero enumerator: MDYDwarfStep starts
// from a zeroed Row and relies on untouched registers meaning "keep the current value".
enum class RuleKind : uint8_t { Unset, Undefined, SameValue, Offset, ValOffset, Register, Expression, ValExpression };

struct Rule {
    RuleKind kind;
    // A byte offset from the CFA for Offset and ValOffset, a register number for Register, and
    // zero for the other kinds.
    int64_t value;
    // Points into the image's unwind section and is not copied, so the section must stay mapped
    // until the step has finished.
    const uint8_t* expression;
    uint64_t expressionLength;
};

// One line of the unwind table: how to compute the CFA and where each register of the caller is
// found. A non-null cfaExpression takes precedence over cfaRegister and cfaOffset, which is why
// instructions that name a new CFA register clear it.
struct Row {
    Rule rules[kMDYDwarfMaxRegisters];
    uint32_t cfaRegister;
    int64_t cfaOffset;
    const uint8_t* cfaExpression;
    uint64_t cfaExpressionLength;
};

// The part of a CIE that the FDEs pointing to it share. The two pointers delimit the initial
// instructions inside the image.
struct CIE {
    uint64_t codeAlignment;
    int64_t dataAlignment;
    uint64_t returnRegister;
    // Stays 0, an absolute eight-byte pointer, when the augmentation string has no 'R' entry.
    uint8_t fdeEncoding;
    bool hasAugmentationData;
    bool signalFrame;
    const uint8_t* instructions;
    const uint8_t* end;
};

// The length field of a CIE or FDE; *contentEnd is where the record ends.
bool readRecordLength(const uint8_t** cursor, const MDYDwarfRegion& region, const uint8_t** contentEnd)
{
    uint32_t length32 = 0;
    // A zero length is the terminator of an .eh_frame section, not a record, so it ends parsing.
    if (!readValue(cursor, region, &length32) || length32 == 0)
        return false;
    uint64_t length = length32;
    // The value 0xffffffff announces that the real length follows as a 64-bit field. That read
    // overwrites the marker held in length.
    if (length32 == 0xffffffff && !readValue(cursor, region, &length))
        return false;
    // Comparing with the bytes left, rather than adding first, keeps an oversized length from
    // producing a pointer beyond the region.
    if (length > static_cast<uint64_t>(region.end - *cursor))
        return false;
    *contentEnd = *cursor + length;
    return true;
}

// Reads the fields in their stored order, since most have variable width and the position of one
// is known only after the one before it. *cie is complete only when the result is true.
bool parseCIE(const uint8_t* record, const MDYDwarfRegion& region, CIE* cie)
{
    const uint8_t* cursor = record;
    const uint8_t* end = nullptr;
    if (!readRecordLength(&cursor, region, &end))
        return false;
    // The lower bound stays that of the whole region, and the upper bound shrinks to this record
    // so that a damaged field cannot read into the next one.
    const MDYDwarfRegion bounded{region.begin, end};
    uint32_t identifier = 0;
    uint8_t version = 0;
    // In .eh_frame an identifier of 0 marks a CIE. A non-zero value in this place is an FDE's back
    // pointer, so a wrong link from an FDE is caught here.
    if (!readValue(&cursor, bounded, &identifier) || identifier != 0 || !readValue(&cursor, bounded, &version))
        return false;
    if (version != 1 && version != 3 && version != 4) {
        MDYLog(MDYLogLevelError, "Error: CIE version %u unsupported\n", static_cast<unsigned>(version));
        return false;
    }
    const char* augmentation = reinterpret_cast<const char*>(cursor);
    while (cursor < end && *cursor)
        ++cursor;
    // Finding the terminator inside the record is what makes the later indexing of the
    // augmentation string, and printing it with %s, stay within bounds.
    if (cursor >= end)
        return false;
    ++cursor;
    if (version == 4)
        cursor += 2; // address size and segment selector size
    *cie = CIE{};
    cie->fdeEncoding = 0;
    if (!readULEB(&cursor, bounded, &cie->codeAlignment) || !readSLEB(&cursor, bounded, &cie->dataAlignment))
        return false;
    // Version 1 stores the return register as one byte and later versions as ULEB128. Reading the
    // wrong form would misplace the fields that follow whenever the byte has its high bit set.
    if (version == 1) {
        uint8_t returnRegister = 0;
        if (!readValue(&cursor, bounded, &returnRegister))
            return false;
        cie->returnRegister = returnRegister;
    } else if (!readULEB(&cursor, bounded, &cie->returnRegister)) {
        return false;
    }
    // A leading 'z' means that a length precedes the augmentation data. It also means that FDEs
    // using this CIE carry such a block, which MDYDwarfStep must skip.
    if (augmentation[0] == 'z') {
        cie->hasAugmentationData = true;
        uint64_t dataLength = 0;
        if (!readULEB(&cursor, bounded, &dataLength) || dataLength > static_cast<uint64_t>(end - cursor))
            return false;
        const uint8_t* dataEnd = cursor + dataLength;
        // The letters describe the data in order and several of them consume bytes, so even
        // entries of no interest have to be decoded to reach the next one.
        for (const char* entry = augmentation + 1; *entry; ++entry) {
            uint8_t encoding = 0;
            uint64_t ignored = 0;
            switch (*entry) {
            case 'L':
                // The encoding of the language-specific data pointer is read just to move past it,
                // as the walk does not use that data.
                if (!readValue(&cursor, bounded, &encoding))
                    return false;
                break;
            case 'P':
                // The personality pointer is decoded for its width and then dropped. Masking the
                // indirect bit avoids a memory read for a value nobody needs.
                if (!readValue(&cursor, bounded, &encoding)
                    || !MDYDwarfReadEncodedPointer(&cursor, {region.begin, dataEnd}, encoding & ~kEncodingIndirect, 0, &ignored))
                    return false;
                break;
            case 'R':
                if (!readValue(&cursor, bounded, &cie->fdeEncoding))
                    return false;
                break;
            case 'S':
                cie->signalFrame = true;
                break;
            default:
                MDYLog(MDYLogLevelError, "Error: Unhandled augmentation string entry\n");
                return false;
            }
        }
        // The instructions begin where the stated length says, even if the entries consumed fewer
        // bytes, for instance because of padding.
        cursor = dataEnd;
    } else if (augmentation[0] != '\0') {
        MDYLog(MDYLogLevelError, "Error: Unimplemented: augmentation string %s\n", augmentation);
        return false;
    }
    cie->instructions = cursor;
    cie->end = end;
    return true;
}

// The state passed to both instruction runs of a step. The CIE run fills the row that initial
// points to, and the FDE run reads that row whenever a register is restored.
struct Program {
    const MDYDwarfArchitecture* architecture;
    const CIE* cie;
    const MDYDwarfRegion* region;
    const Row* initial;
    Row remembered[kRememberDepth];
    int rememberedCount = 0;
};

bool setRule(const Program& program, Row& row, uint64_t reg, Rule rule)
{
    // Rules for registers outside the general set (vector registers) do not matter to the walk.
    if (reg < program.architecture->registerCount)
        row.rules[reg] = rule;
    return true;
}

// An operand scaled by the CIE's data alignment. Tables whose product does not fit in 64 bits are
// broken (no frame is that large): the step stops instead of going on with a wrapped offset.
bool scaledOffset(int64_t operand, int64_t alignment, int64_t* offset)
{
    return !__builtin_mul_overflow(operand, alignment, offset);
}

// Runs CFA instructions in [cursor, end) while the location is below `target`.
bool runInstructions(Program& program, const uint8_t* cursor, const uint8_t* end, uint64_t location, uint64_t target, Row& row)
{
    const CIE& cie = *program.cie;
    const uint32_t registerCount = program.architecture->registerCount;
    const MDYDwarfRegion bounded{program.region->begin, end};
    // The location is tested before each instruction. An advance that reaches the target therefore
    // ends the run before the rules of the later row are applied, leaving the row valid for the
    // wanted pc.
    while (cursor < end && location < target) {
        uint8_t opcode = 0;
        if (!readValue(&cursor, bounded, &opcode))
            return false;
        const uint8_t operand = opcode & 0x3f;
        uint64_t reg = 0;
        uint64_t unsignedValue = 0;
        int64_t signedValue = 0;
        // The top two bits select one of three packed instructions whose operand sits in the low
        // six bits. For example 0x86 is 0x80 with operand 6, a saved-at-offset rule for register
        // 6. Top bits of zero lead to the second switch, where the whole byte is the opcode.
        switch (opcode & 0xc0) {
        case 0x40:
            location += operand * cie.codeAlignment;
            continue;
        case 0x80:
            if (!readULEB(&cursor, bounded, &unsignedValue))
                return false;
            // With operand 2 and a data alignment of -8 the register is saved at CFA - 16. The
            // encoded number is kept small and positive although the stack grows down.
            if (!scaledOffset(static_cast<int64_t>(unsignedValue), cie.dataAlignment, &signedValue))
                return false;
            setRule(program, row, operand, {RuleKind::Offset, signedValue, nullptr, 0});
            continue;
        case 0xc0:
            // While the CIE's own instructions run, the initial row is the row being edited, so a
            // restore there changes nothing.
            if (operand < registerCount)
                row.rules[operand] = program.initial->rules[operand];
            continue;
        default:
            break;
        }
        switch (opcode) {
        case 0x00: // nop
            break;
        case 0x01: // set_loc
            // Replaces the location instead of adding to it. The code alignment does not apply,
            // since the operand is a full encoded address.
            if (!MDYDwarfReadEncodedPointer(&cursor, bounded, cie.fdeEncoding, 0, &location))
                return false;
            break;
        case 0x02: { // advance_loc1
            uint8_t delta = 0;
            if (!readValue(&cursor, bounded, &delta))
                return false;
            location += delta * cie.codeAlignment;
            break;
        }
        case 0x03: { // advance_loc2
            uint16_t delta = 0;
            if (!readValue(&cursor, bounded, &delta))
                return false;
            location += delta * cie.codeAlignment;
            break;
        }
        case 0x04: { // advance_loc4
            uint32_t delta = 0;
            if (!readValue(&cursor, bounded, &delta))
                return false;
            location += delta * cie.codeAlignment;
            break;
        }
        case 0x05: // offset_extended
            if (!readULEB(&cursor, bounded, &reg) || !readULEB(&cursor, bounded, &unsignedValue))
                return false;
            if (!scaledOffset(static_cast<int64_t>(unsignedValue), cie.dataAlignment, &signedValue))
                return false;
            setRule(program, row, reg, {RuleKind::Offset, signedValue, nullptr, 0});
            break;
        case 0x06: // restore_extended
            if (!readULEB(&cursor, bounded, &reg))
                return false;
            if (reg < registerCount)
                row.rules[reg] = program.initial->rules[reg];
            break;
        case 0x07: // undefined
        case 0x08: // same_value
            if (!readULEB(&cursor, bounded, &reg))
                return false;
            setRule(program, row, reg, {opcode == 0x07 ? RuleKind::Undefined : RuleKind::SameValue, 0, nullptr, 0});
            break;
        case 0x09: // register
            // The source register is checked now because MDYDwarfStep later uses it as an index
            // without a further test.
            if (!readULEB(&cursor, bounded, &reg) || !readULEB(&cursor, bounded, &unsignedValue)
                || unsignedValue >= registerCount)
                return false;
            setRule(program, row, reg, {RuleKind::Register, static_cast<int64_t>(unsignedValue), nullptr, 0});
            break;
        case 0x0a: // remember_state
            // A ninth nested remember fails the step, since dropping it would make a later restore
            // bring back the wrong row.
            if (program.rememberedCount >= kRememberDepth)
                return false;
            program.remembered[program.rememberedCount++] = row;
            break;
        case 0x0b: // restore_state
            if (program.rememberedCount == 0)
                return false;
            {
                // The CFA is not part of the remembered rules' restore in practice, but GCC pairs
                // remember/restore around whole rows, so restoring the whole row is what it means.
                row = program.remembered[--program.rememberedCount];
            }
            break;
        case 0x0c: // def_cfa
            if (!readULEB(&cursor, bounded, &reg) || !readULEB(&cursor, bounded, &unsignedValue))
                return false;
            row.cfaRegister = static_cast<uint32_t>(reg);
            // This offset is in plain bytes, unlike the signed form 0x12, which multiplies its
            // operand by the data alignment.
            row.cfaOffset = static_cast<int64_t>(unsignedValue);
            row.cfaExpression = nullptr;
            break;
        case 0x0d: // def_cfa_register
            if (!readULEB(&cursor, bounded, &reg))
                return false;
            row.cfaRegister = static_cast<uint32_t>(reg);
            // The offset is deliberately left alone: after a push of the frame pointer, code
            // typically switches the base register while the distance to the CFA stays the same.
            row.cfaExpression = nullptr;
            break;
        case 0x0e: // def_cfa_offset
            if (!readULEB(&cursor, bounded, &unsignedValue))
                return false;
            row.cfaOffset = static_cast<int64_t>(unsignedValue);
            break;
        case 0x0f: // def_cfa_expression
            // The block must fit before the end of the record, because the cursor jumps over it
            // and the evaluator later trusts this length.
            if (!readULEB(&cursor, bounded, &unsignedValue) || unsignedValue > static_cast<uint64_t>(end - cursor))
                return false;
            // Only the location is noted. Evaluation waits until the row for the pc is settled, as
            // a later instruction may replace the rule.
            row.cfaExpression = cursor;
            row.cfaExpressionLength = unsignedValue;
            cursor += unsignedValue;
            break;
        case 0x10: // expression
        case 0x16: { // val_expression
            if (!readULEB(&cursor, bounded, &reg) || !readULEB(&cursor, bounded, &unsignedValue)
                || unsignedValue > static_cast<uint64_t>(end - cursor))
                return false;
            // The two opcodes share their layout and differ in what the result means: 0x10 yields
            // the address of the saved value, 0x16 the value itself.
            setRule(program, row, reg, {opcode == 0x10 ? RuleKind::Expression : RuleKind::ValExpression, 0, cursor, unsignedValue});
            cursor += unsignedValue;
            break;
        }
        case 0x11: // offset_extended_sf
            if (!readULEB(&cursor, bounded, &reg) || !readSLEB(&cursor, bounded, &signedValue))
                return false;
            if (!scaledOffset(signedValue, cie.dataAlignment, &signedValue))
                return false;
            setRule(program, row, reg, {RuleKind::Offset, signedValue, nullptr, 0});
            break;
        case 0x12: // def_cfa_sf
            if (!readULEB(&cursor, bounded, &reg) || !readSLEB(&cursor, bounded, &signedValue))
                return false;
            row.cfaRegister = static_cast<uint32_t>(reg);
            if (!scaledOffset(signedValue, cie.dataAlignment, &row.cfaOffset))
                return false;
            row.cfaExpression = nullptr;
            break;
        case 0x13: // def_cfa_offset_sf
            if (!readSLEB(&cursor, bounded, &signedValue))
                return false;
            if (!scaledOffset(signedValue, cie.dataAlignment, &row.cfaOffset))
                return false;
            break;
        case 0x14: // val_offset
            if (!readULEB(&cursor, bounded, &reg) || !readULEB(&cursor, bounded, &unsignedValue))
                return false;
            if (!scaledOffset(static_cast<int64_t>(unsignedValue), cie.dataAlignment, &signedValue))
                return false;
            setRule(program, row, reg, {RuleKind::ValOffset, signedValue, nullptr, 0});
            break;
        case 0x15: // val_offset_sf
            if (!readULEB(&cursor, bounded, &reg) || !readSLEB(&cursor, bounded, &signedValue))
                return false;
            if (!scaledOffset(signedValue, cie.dataAlignment, &signedValue))
                return false;
            setRule(program, row, reg, {RuleKind::ValOffset, signedValue, nullptr, 0});
            break;
        case 0x2e: // GNU_args_size
            // The argument size has no influence on the row, but its operand must be consumed or
            // its bytes would be taken for opcodes.
            if (!readULEB(&cursor, bounded, &unsignedValue))
                return false;
            break;
        case 0x2f: // GNU_negative_offset_extended
            if (!readULEB(&cursor, bounded, &reg) || !readULEB(&cursor, bounded, &unsignedValue))
                return false;
            // The operand is negated before scaling, so 2 with an alignment of -8 gives +16, above
            // the CFA. Negation has its own overflow check because the cast can yield INT64_MIN.
            if (__builtin_sub_overflow(int64_t{0}, static_cast<int64_t>(unsignedValue), &signedValue) ||
                !scaledOffset(signedValue, cie.dataAlignment, &signedValue))
                return false;
            setRule(program, row, reg, {RuleKind::Offset, signedValue, nullptr, 0});
            break;
        default:
            // The operand length of an unknown instruction is unknown too, so skipping it is
            // impossible and the run has to fail.
            MDYLog(MDYLogLevelError, "Error: Unrecognized DWARF instruction 0x%x\n", static_cast<unsigned>(opcode));
            return false;
        }
    }
    return true;
}

// Passes the result of MDYReadMemory on, so a refused read becomes a failed rule or expression
// instead of a direct dereference here.
bool readStackWord(uint64_t address, uint64_t* out)
{
    return MDYReadMemory(address, out, sizeof *out);
}

} // namespace

// The low four bits of the encoding choose the stored format, the bits under 0x70 the base to add,
// and the top bit an extra load. For example 0x1b is a signed four-byte value relative to its own
// position: -0x100 stored at 0x2000 decodes to 0x1f00. The cursor may already have moved when the
// result is false.
bool MDYDwarfReadEncodedPointer(const uint8_t** cursor, const MDYDwarfRegion& region, uint8_t encoding,
    uint64_t dataBase, uint64_t* out)
{
    // An omitted pointer occupies no bytes, so the cursor stays and the value is 0. This must
    // precede the format switch, which would reject 0xff.
    if (encoding == kEncodingOmit) {
        *out = 0;
        return true;
    }
    // Taken before the read advances the cursor, since pc-relative values count from the first
    // byte of the field.
    const uint64_t fieldAddress = reinterpret_cast<uintptr_t>(*cursor);
    uint64_t value = 0;
    switch (encoding & 0x0f) {
    case 0x00:
    case 0x04:
    // The native pointer format is read as eight bytes, which fixes this decoder to 64-bit images.
    case 0x0c: {
        uint64_t raw = 0;
        if (!readValue(cursor, region, &raw))
            return false;
        value = raw;
        break;
    }
    case 0x01:
        if (!readULEB(cursor, region, &value))
            return false;
        break;
    case 0x02: {
        uint16_t raw = 0;
        if (!readValue(cursor, region, &raw))
            return false;
        value = raw;
        break;
    }
    case 0x03: {
        uint32_t raw = 0;
        if (!readValue(cursor, region, &raw))
            return false;
        value = raw;
        break;
    }
    case 0x09: {
        int64_t raw = 0;
        if (!readSLEB(cursor, region, &raw))
            return false;
        value = static_cast<uint64_t>(raw);
        break;
    }
    case 0x0a: {
        int16_t raw = 0;
        if (!readValue(cursor, region, &raw))
            return false;
        value = static_cast<uint64_t>(static_cast<int64_t>(raw));
        break;
    }
    case 0x0b: {
        int32_t raw = 0;
        if (!readValue(cursor, region, &raw))
            return false;
        // Sign extension to 64 bits lets the unsigned addition of the base below move backwards by
        // wrapping.
        value = static_cast<uint64_t>(static_cast<int64_t>(raw));
        break;
    }
    default:
        MDYLog(MDYLogLevelError, "Unhandled: encoding 0x%x\n", static_cast<unsigned>(encoding));
        return false;
    }
    switch (encoding & 0x70) {
    case 0x00:
        break;
    case kEncodingPCRelative:
        value += fieldAddress;
        break;
    case kEncodingDataRelative:
        value += dataBase;
        break;
    default:
        MDYLog(MDYLogLevelError, "Unhandled: relative encoding 0x%x\n", static_cast<unsigned>(encoding));
        return false;
    }
    if (encoding & kEncodingIndirect)
        return readStackWord(value, out);
    *out = value;
    return true;
}

// Looks up pc in the .eh_frame_hdr table. The region has to cover both that header and the records
// it points to, because offsets from the header are followed and then checked against the region.
// *out is written only on success.
bool MDYDwarfFindFDE(const uint8_t* header, const MDYDwarfRegion& region, uint64_t pc, MDYDwarfFDE* out)
{
    const uint8_t* cursor = header;
    uint8_t version = 0;
    uint8_t frameEncoding = 0;
    uint8_t countEncoding = 0;
    uint8_t tableEncoding = 0;
    if (!readValue(&cursor, region, &version) || version != 1 || !readValue(&cursor, region, &frameEncoding)
        || !readValue(&cursor, region, &countEncoding) || !readValue(&cursor, region, &tableEncoding))
        return false;
    // Data-relative values in this header count from the header's own first byte.
    const uint64_t base = reinterpret_cast<uintptr_t>(header);
    uint64_t ehFrame = 0;
    uint64_t count = 0;
    // The frame pointer is decoded merely to reach the count behind it. The table encoding is
    // required to match because the search below assumes fixed entries of two signed four-byte
    // offsets.
    if (!MDYDwarfReadEncodedPointer(&cursor, region, frameEncoding, base, &ehFrame)
        || !MDYDwarfReadEncodedPointer(&cursor, region, countEncoding, base, &count) || tableEncoding != kTableEncoding)
        return false;
    // Dividing the remaining room by the entry size avoids overflow in count * 8. Once this
    // passes, entries with an index below count can be read without further checks.
    if (count == 0 || count > static_cast<uint64_t>(region.end - cursor) / 8)
        return false;
    const uint8_t* table = cursor;
    auto entryStart = [&](uint64_t index) {
        int32_t start = 0;
        std::memcpy(&start, table + index * 8, 4);
        return base + static_cast<uint64_t>(static_cast<int64_t>(start));
    };
    // This establishes what the search depends on: the entry at low starts at or before pc.
    if (pc < entryStart(0))
        return false;
    uint64_t low = 0;
    uint64_t high = count;
    // Entry low starts at or before pc, and entry high, if it exists, starts after it. With starts
    // 0x1000, 0x1400 and 0x1800 and pc 0x1500, low goes from 0 to 1, high from 3 to 2, and entry 1
    // is chosen. The table must be sorted by start address.
    while (high - low > 1) {
        const uint64_t middle = low + (high - low) / 2;
        if (entryStart(middle) <= pc)
            low = middle;
        else
            high = middle;
    }
    int32_t fdeOffset = 0;
    // The second half of the entry is the record's offset, again relative to the header.
    std::memcpy(&fdeOffset, table + low * 8 + 4, 4);
    const uint64_t fdeAddress = base + static_cast<uint64_t>(static_cast<int64_t>(fdeOffset));
    if (fdeAddress < reinterpret_cast<uintptr_t>(region.begin) || fdeAddress >= reinterpret_cast<uintptr_t>(region.end))
        return false;
    const auto* fde = reinterpret_cast<const uint8_t*>(fdeAddress);
    // The FDE's own range decides; the table only says where to look.
    cursor = fde;
    const uint8_t* end = nullptr;
    if (!readRecordLength(&cursor, region, &end))
        return false;
    const MDYDwarfRegion bounded{region.begin, end};
    const uint8_t* ciePointerField = cursor;
    uint32_t ciePointer = 0;
    // The field holds the distance back from itself to the CIE, so it may not exceed the bytes
    // before it. Zero would mean that the record is itself a CIE.
    if (!readValue(&cursor, bounded, &ciePointer) || ciePointer == 0
        || ciePointer > static_cast<uint64_t>(ciePointerField - region.begin))
        return false;
    CIE cie;
    if (!parseCIE(ciePointerField - ciePointer, region, &cie))
        return false;
    uint64_t start = 0;
    uint64_t range = 0;
    // The range is a length, not an address, so only the format bits of the encoding apply.
    // Keeping the pc-relative bit would add the field's address to it.
    if (!MDYDwarfReadEncodedPointer(&cursor, bounded, cie.fdeEncoding, 0, &start)
        || !MDYDwarfReadEncodedPointer(&cursor, bounded, cie.fdeEncoding & 0x0f, 0, &range))
        return false;
    // A pc in a gap between functions finds the entry before the gap and is turned away here.
    // Subtracting first avoids overflow in start + range.
    if (pc < start || pc - start >= range)
        return false;
    // A range reaching past the end of the address space ends there.
    *out = MDYDwarfFDE{fde, start, range > UINT64_MAX - start ? UINT64_MAX : start + range};
    return true;
}

// Computes the caller's registers from the row valid at pc. *registers is replaced only when a
// full step succeeds; on failure, and at the outermost frame, it keeps its old contents.
MDYDwarfStepResult MDYDwarfStep(const uint8_t* fde, const MDYDwarfRegion& region, uint64_t pc, bool exactPC,
    MDYDwarfRegisters* registers, const MDYDwarfArchitecture& architecture)
{
    const uint32_t registerCount = architecture.registerCount;
    MDYDwarfStepResult result{false, false, false};
    const uint8_t* cursor = fde;
    const uint8_t* end = nullptr;
    if (!readRecordLength(&cursor, region, &end)) {
        MDYLog(MDYLogLevelError, "Error: FDE has zero length\n");
        return result;
    }
    const MDYDwarfRegion bounded{region.begin, end};
    const uint8_t* ciePointerField = cursor;
    uint32_t ciePointer = 0;
    if (!readValue(&cursor, bounded, &ciePointer) || ciePointer == 0
        || ciePointer > static_cast<uint64_t>(ciePointerField - region.begin)) {
        MDYLog(MDYLogLevelError, "Error: CIE offset invalid\n");
        return result;
    }
    CIE cie;
    if (!parseCIE(ciePointerField - ciePointer, region, &cie)) {
        MDYLog(MDYLogLevelError, "Error: Unable to parse CIE record\n");
        return result;
    }
    uint64_t start = 0;
    uint64_t range = 0;
    if (!MDYDwarfReadEncodedPointer(&cursor, bounded, cie.fdeEncoding, 0, &start)
        || !MDYDwarfReadEncodedPointer(&cursor, bounded, cie.fdeEncoding & 0x0f, 0, &range)) {
        MDYLog(MDYLogLevelError, "Error: Found an invalid start address\n");
        return result;
    }
    // The FDE's augmentation data lies between the address range and the instructions. Without
    // this skip its bytes would be run as instructions.
    if (cie.hasAugmentationData) {
        uint64_t dataLength = 0;
        if (!readULEB(&cursor, bounded, &dataLength) || dataLength > static_cast<uint64_t>(end - cursor))
            return result;
        cursor += dataLength;
    }
    if (pc < start) {
        MDYLog(MDYLogLevelError, "Error: The FDE pcOffset value cannot be negative\n");
        return result;
    }
    // Checked once here because the number indexes the register array after the rules have been
    // applied.
    if (cie.returnRegister >= registerCount)
        return result;

    Row initial{};
    Program program{};
    program.architecture = &architecture;
    program.cie = &cie;
    program.region = &region;
    program.initial = &initial;
    // The CIE's instructions describe the state at function entry and belong to no particular
    // address, hence the start at 0 and the highest possible target.
    if (!runInstructions(program, cie.instructions, cie.end, 0, UINT64_MAX, initial))
        return result;
    // Work continues on a copy, as the restore instructions of the FDE need the initial row
    // unchanged.
    Row row = initial;
    program.rememberedCount = 0;
    // Instructions run while the location is below the pc; an interrupted pc counts the instruction
    // at it as not yet run, a return address as the end of the call before it.
    const uint64_t target = exactPC ? pc + 1 : pc;
    if (!runInstructions(program, cursor, end, start, target, row))
        return result;

    // Rules refer to the registers of the current frame, so they read this snapshot. Reading next
    // instead would let an already restored register distort one computed after it.
    const MDYDwarfRegisters old = *registers;
    uint64_t cfa = 0;
    if (row.cfaExpression) {
        // Nothing is pushed beforehand, since the CFA is the very value being computed.
        if (!MDYDwarfEvaluateExpression(row.cfaExpression, row.cfaExpressionLength, old, false, 0, &cfa, architecture))
            return result;
    } else {
        if (row.cfaRegister >= registerCount)
            return result;
        // On x86-64 at function entry the CFA is the stack pointer plus 8: with 0x7000 it is
        // 0x7008, and a return address rule of -8 then reads the word at 0x7000.
        cfa = old.values[row.cfaRegister] + static_cast<uint64_t>(row.cfaOffset);
    }
    MDYDwarfRegisters next = old;
    // By definition the caller's stack pointer is the CFA unless the row says otherwise. It is set
    // before the loop so that an explicit rule can still override it.
    next.values[architecture.stackPointer] = cfa;
    for (uint32_t reg = 0; reg < registerCount; ++reg) {
        const Rule& rule = row.rules[reg];
        uint64_t address = 0;
        switch (rule.kind) {
        case RuleKind::Unset:
        case RuleKind::SameValue:
            break;
        case RuleKind::Undefined:
            // An undefined return address is how entry code marks the end of the stack, so this
            // counts as success without a caller. For another register the old value is simply
            // left in place.
            if (reg == cie.returnRegister) {
                result.outermost = true;
                result.ok = true;
                return result;
            }
            break;
        case RuleKind::Offset:
            if (!readStackWord(cfa + static_cast<uint64_t>(rule.value), &next.values[reg]))
                return result;
            break;
        case RuleKind::ValOffset:
            next.values[reg] = cfa + static_cast<uint64_t>(rule.value);
            break;
        case RuleKind::Register:
            next.values[reg] = old.values[rule.value];
            break;
        case RuleKind::Expression:
            // The CFA is pushed first, as the expression may compute the save address relative to
            // it.
            if (!MDYDwarfEvaluateExpression(rule.expression, rule.expressionLength, old, true, cfa, &address, architecture)
                || !readStackWord(address, &next.values[reg]))
                return result;
            break;
        case RuleKind::ValExpression:
            if (!MDYDwarfEvaluateExpression(rule.expression, rule.expressionLength, old, true, cfa, &next.values[reg],
                    architecture))
                return result;
            break;
        }
    }
    // The return address becomes the caller's pc (on x86-64 it is the pc's own column).
    const uint32_t sp = architecture.stackPointer;
    const uint32_t pcSlot = architecture.programCounter;
    next.values[pcSlot] = next.values[cie.returnRegister];
    // A step that changes neither value would repeat for ever in a stack walk. Both must be equal,
    // because a frame may legitimately keep one of them.
    if (next.values[sp] == old.values[sp] && next.values[pcSlot] == old.values[pcSlot]) {
        MDYLog(MDYLogLevelError, "Error: Stack pointer hasn't changed\n");
        return result;
    }
    *registers = next;
    result.ok = true;
    // The caller of a signal frame was interrupted rather than making a call, so its pc is exact
    // in the sense of exactPC.
    result.signalFrame = cie.signalFrame;
    return result;
}

// Runs a small stack machine and returns its top entry. For example the bytes 0x77 0x08 0x06 push
// register 7 plus 8 and load the word there: with 0x7000 in that register, the result is the
// content of 0x7008. *result is untouched on failure.
bool MDYDwarfEvaluateExpression(const uint8_t* expression, size_t length, const MDYDwarfRegisters& registers,
    bool pushInitial, uint64_t initial, uint64_t* result, const MDYDwarfArchitecture& architecture)
{
    const uint32_t registerCount = architecture.registerCount;
    if (!expression || length == 0 || !result)
        return false;
    uint64_t stack[kExpressionStackDepth];
    int depth = 0;
    auto push = [&](uint64_t value) {
        // An entry beyond the fixed depth fails the expression instead of growing the stack.
        if (depth >= kExpressionStackDepth)
            return false;
        stack[depth++] = value;
        return true;
    };
    if (pushInitial)
        push(initial);
    const MDYDwarfRegion region{expression, expression + length};
    const uint8_t* cursor = expression;
    const uint8_t* end = expression + length;
    // The count rises in the loop header so that the early continue paths below are counted as
    // well.
    for (int steps = 0; cursor < end; ++steps) {
        if (steps == kExpressionStepLimit) {
            MDYLog(MDYLogLevelError, "Error: DWARF expression did not end within %d steps\n", kExpressionStepLimit);
            return false;
        }
        const uint8_t opcode = *cursor++;
        uint64_t unsignedValue = 0;
        int64_t signedValue = 0;
        if (opcode >= 0x30 && opcode <= 0x4f) { // lit0…lit31
            if (!push(opcode - 0x30u))
                return false;
            continue;
        }
        if (opcode >= 0x50 && opcode <= 0x6f) { // reg0…reg31
            if (opcode - 0x50u >= registerCount || !push(registers.values[opcode - 0x50]))
                return false;
            continue;
        }
        if (opcode >= 0x70 && opcode <= 0x8f) { // breg0…breg31
            // The register number comes out of the opcode itself, so it is checked against the
            // architecture before it is used as an index.
            if (opcode - 0x70u >= registerCount || !readSLEB(&cursor, region, &signedValue)
                || !push(registers.values[opcode - 0x70] + static_cast<uint64_t>(signedValue)))
                return false;
            continue;
        }
        // Binary operators take two entries; unary ones one.
        auto binary = [&](auto operation) {
            // The top entry is the right operand and the result replaces the left one: 10 then 3
            // with minus leaves 7, one entry shorter.
            if (depth < 2)
                return false;
            const uint64_t right = stack[--depth];
            stack[depth - 1] = operation(stack[depth - 1], right);
            return true;
        };
        bool ok = true;
        switch (opcode) {
        case 0x03: { // addr
            uint64_t address = 0;
            ok = readValue(&cursor, region, &address) && push(address);
            break;
        }
        case 0x06: { // deref
            uint64_t value = 0;
            ok = depth >= 1 && readStackWord(stack[depth - 1], &value);
            if (ok)
                stack[depth - 1] = value;
            break;
        }
        case 0x94: { // deref_size
            uint8_t size = 0;
            uint64_t value = 0;
            // The size limit keeps the read inside value. As value starts at zero and x86-64 is
            // little-endian, a shorter read comes out zero-extended.
            ok = readValue(&cursor, region, &size) && size >= 1 && size <= 8 && depth >= 1
                && MDYReadMemory(stack[depth - 1], &value, size);
            if (ok)
                stack[depth - 1] = value;
            break;
        }
        case 0x08: { uint8_t v = 0; ok = readValue(&cursor, region, &v) && push(v); break; }
        // Signed constants pass through int64_t so that a byte 0xff becomes -1 in all 64 bits, not
        // 255.
        case 0x09: { int8_t v = 0; ok = readValue(&cursor, region, &v) && push(static_cast<uint64_t>(static_cast<int64_t>(v))); break; }
        case 0x0a: { uint16_t v = 0; ok = readValue(&cursor, region, &v) && push(v); break; }
        case 0x0b: { int16_t v = 0; ok = readValue(&cursor, region, &v) && push(static_cast<uint64_t>(static_cast<int64_t>(v))); break; }
        case 0x0c: { uint32_t v = 0; ok = readValue(&cursor, region, &v) && push(v); break; }
        case 0x0d: { int32_t v = 0; ok = readValue(&cursor, region, &v) && push(static_cast<uint64_t>(static_cast<int64_t>(v))); break; }
        case 0x0e: { uint64_t v = 0; ok = readValue(&cursor, region, &v) && push(v); break; }
        case 0x0f: { int64_t v = 0; ok = readValue(&cursor, region, &v) && push(static_cast<uint64_t>(v)); break; }
        case 0x10: ok = readULEB(&cursor, region, &unsignedValue) && push(unsignedValue); break;
        case 0x11: ok = readSLEB(&cursor, region, &signedValue) && push(static_cast<uint64_t>(signedValue)); break;
        case 0x12: ok = depth >= 1 && push(stack[depth - 1]); break; // dup
        case 0x13: ok = depth >= 1; depth -= ok ? 1 : 0; break; // drop
        case 0x14: ok = depth >= 2 && push(stack[depth - 2]); break; // over
        case 0x15: { // pick
            uint8_t index = 0;
            // Index 0 means the top entry, making it equal to dup, and 1 equals over.
            ok = readValue(&cursor, region, &index) && index < depth && push(stack[depth - 1 - index]);
            break;
        }
        case 0x16: // swap
            ok = depth >= 2;
            if (ok) {
                const uint64_t top = stack[depth - 1];
                stack[depth - 1] = stack[depth - 2];
                stack[depth - 2] = top;
            }
            break;
        case 0x17: // rot
            // The top entry moves to third place and the two below it rise: 1, 2, 3 with 3 on top
            // becomes 3, 1, 2 with 2 on top.
            ok = depth >= 3;
            if (ok) {
                const uint64_t top = stack[depth - 1];
                stack[depth - 1] = stack[depth - 2];
                stack[depth - 2] = stack[depth - 3];
                stack[depth - 3] = top;
            }
            break;
        case 0x19: // abs
            ok = depth >= 1;
            // Negating as unsigned is defined for INT64_MIN too, which simply stays the same bit
            // pattern.
            if (ok && static_cast<int64_t>(stack[depth - 1]) < 0)
                stack[depth - 1] = 0 - stack[depth - 1];
            break;
        case 0x1a: ok = binary([](uint64_t a, uint64_t b) { return a & b; }); break;
        case 0x1b: // div (signed)
            // A zero divisor and INT64_MIN / -1 both raise SIGFPE on x86-64, which inside a crash
            // handler would be a second crash. They are refused before the division runs.
            ok = depth >= 2 && stack[depth - 1] != 0
                && !(static_cast<int64_t>(stack[depth - 2]) == INT64_MIN && static_cast<int64_t>(stack[depth - 1]) == -1)
                && binary([](uint64_t a, uint64_t b) { return static_cast<uint64_t>(static_cast<int64_t>(a) / static_cast<int64_t>(b)); });
            break;
        case 0x1c: ok = binary([](uint64_t a, uint64_t b) { return a - b; }); break;
        case 0x1d: // mod
            // Unlike the division above, the remainder treats both operands as unsigned, so zero
            // is the one divisor to exclude.
            ok = depth >= 2 && stack[depth - 1] != 0 && binary([](uint64_t a, uint64_t b) { return a % b; });
            break;
        case 0x1e: ok = binary([](uint64_t a, uint64_t b) { return a * b; }); break;
        case 0x1f: ok = depth >= 1; if (ok) stack[depth - 1] = 0 - stack[depth - 1]; break; // neg
        case 0x20: ok = depth >= 1; if (ok) stack[depth - 1] = ~stack[depth - 1]; break; // not
        case 0x21: ok = binary([](uint64_t a, uint64_t b) { return a | b; }); break;
        case 0x22: ok = binary([](uint64_t a, uint64_t b) { return a + b; }); break;
        case 0x23: // plus_uconst
            ok = depth >= 1 && readULEB(&cursor, region, &unsignedValue);
            if (ok)
                stack[depth - 1] += unsignedValue;
            break;
        // C++ leaves shifts of 64 or more undefined, so they are given the value a shift through
        // all bits would leave: 0 here, and copies of the sign bit for the arithmetic shift 0x26.
        case 0x24: ok = binary([](uint64_t a, uint64_t b) { return b >= 64 ? 0 : a << b; }); break;
        case 0x25: ok = binary([](uint64_t a, uint64_t b) { return b >= 64 ? 0 : a >> b; }); break;
        case 0x26: ok = binary([](uint64_t a, uint64_t b) { return static_cast<uint64_t>(static_cast<int64_t>(a) >> (b >= 64 ? 63 : b)); }); break;
        case 0x27: ok = binary([](uint64_t a, uint64_t b) { return a ^ b; }); break;
        case 0x29: ok = binary([](uint64_t a, uint64_t b) { return uint64_t{a == b}; }); break;
        // The ordering comparisons treat their operands as signed, so an address with the top bit
        // set counts as negative. The result pushed is 1 or 0.
        case 0x2a: ok = binary([](uint64_t a, uint64_t b) { return uint64_t{static_cast<int64_t>(a) >= static_cast<int64_t>(b)}; }); break;
        case 0x2b: ok = binary([](uint64_t a, uint64_t b) { return uint64_t{static_cast<int64_t>(a) > static_cast<int64_t>(b)}; }); break;
        case 0x2c: ok = binary([](uint64_t a, uint64_t b) { return uint64_t{static_cast<int64_t>(a) <= static_cast<int64_t>(b)}; }); break;
        case 0x2d: ok = binary([](uint64_t a, uint64_t b) { return uint64_t{static_cast<int64_t>(a) < static_cast<int64_t>(b)}; }); break;
        case 0x2e: ok = binary([](uint64_t a, uint64_t b) { return uint64_t{a != b}; }); break;
        case 0x28: // bra
        case 0x2f: { // skip
            int16_t offset = 0;
            // The offset is read before the condition is examined, so that an untaken branch
            // continues behind its operand.
            ok = readValue(&cursor, region, &offset);
            bool taken = opcode == 0x2f;
            if (ok && opcode == 0x28) {
                ok = depth >= 1;
                // The conditional form consumes its condition whether or not the branch is taken.
                taken = ok && stack[--depth] != 0;
            }
            if (ok && taken) {
                // Offsets count from the byte after the operand. A skip at position 0 with offset
                // -3 lands on itself, a loop that the step limit ends.
                const ptrdiff_t target = (cursor - expression) + offset;
                // A target equal to the length is accepted, since it ends the expression normally.
                ok = target >= 0 && static_cast<size_t>(target) <= length;
                if (ok)
                    cursor = expression + target;
            }
            break;
        }
        case 0x90: // regx
            ok = readULEB(&cursor, region, &unsignedValue) && unsignedValue < registerCount
                && push(registers.values[unsignedValue]);
            break;
        case 0x92: // bregx
            // The register is range-checked before the offset is read, and the && chain stops at
            // the first failure, so registers.values is not indexed out of range.
            ok = readULEB(&cursor, region, &unsignedValue) && unsignedValue < registerCount
                && readSLEB(&cursor, region, &signedValue)
                && push(registers.values[unsignedValue] + static_cast<uint64_t>(signedValue));
            break;
        case 0x96: // nop
            break;
        default:
            MDYLog(MDYLogLevelError, "Error: Unimplemented DWARF expression opcode 0x%x\n", static_cast<unsigned>(opcode));
            return false;
        }
        if (!ok)
            return false;
    }
    // An expression such as a lone nop runs without error yet leaves no value to return.
    if (depth < 1)
        return false;
    *result = stack[depth - 1];
    return true;
}
