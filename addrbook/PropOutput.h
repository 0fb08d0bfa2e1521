#pragma once
// Property values handed to callers. An array of values is one allocator block: the
// array first, then everything its values point to, so that the caller releases all of
// it with one FreeBuffer.

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "Allocator.h"
#include "Prop.h"
#include "WabApiDefs.h"

namespace addrbook {

// Writes each value straight into the block it hands out: the array of values at the
// block's start, with room kept for as many values as the last array had, and what they
// point to after it. A block is one allocation that grows as the values come (a book's
// entries are much alike, so it rarely has to) and is cut to its size at the end.
class PropArrayBuilder {
public:
    // capacity: the values to make room for in the first array. Blocks are carved from
    // the arena when one is given, else each is an allocation of its own.
    explicit PropArrayBuilder(std::size_t capacity = 0, Allocator::Arena *arena = nullptr);

    // The stored value under the requested tag: in its own type when the tag's type is
    // PT_UNSPECIFIED, 8-bit and wide strings converted into each other; an error value
    // MAPI_E_NOT_FOUND when it is absent or of another type.
    void AddRequested(ULONG tag, const PropRef *prop);
    // The stored value in its own type, except wide strings, which come as 8-bit.
    void AddNarrow(PropRef prop);
    // An error value under the tag's identifier.
    void AddError(ULONG tag, SCODE error);

    // What was added since Clear, also once the array is finished.
    bool HasErrors() const { return errors_; }
    ULONG Count() const { return static_cast<ULONG>(count_); }
    // The array made, as a new root block owned by the caller; the next value added
    // begins the next array.
    LPSPropValue Finish();
    // The same block, not yet handed out.
    Allocator::PendingBlock FinishPending();
    // Drops what was added and starts the next array.
    void Clear();

private:
    // A pointer to be written once the block has its final place and layout; until then
    // values and the payload refer to each other by offsets.
    struct Fixup {
        bool inPayload;     // the pointer lives in the payload, not in the value array
        std::size_t field;  // offset of the pointer
        std::size_t target; // payload offset it points at
    };

    SPropValue &Value(std::size_t index);
    std::byte *Payload();
    SPropValue &NewValue(ULONG tag);
    void Emit(PropRef prop, ULONG type);
    void EmitMv(PropRef prop, ULONG type);
    // Strings need no more alignment than their characters; everything else gets 8.
    std::size_t Append(const void *data, std::size_t size, std::size_t align = 8);
    std::size_t AppendText(std::string_view text);
    std::size_t AppendNarrow(PropRef prop, std::string_view item);
    std::size_t AppendWide(PropRef prop, std::string_view item);
    void PointValueAt(std::size_t memberOffset, std::size_t target);
    void MakeValueRoom();
    void MakeRoom(std::size_t bytes);
    void Seal();

    Allocator::Arena *arena_;
    Allocator::PendingBlock block_;
    std::size_t room_ = 0;        // values the block has room for in front of the payload
    std::size_t count_ = 0;       // values written
    std::size_t payloadSize_ = 0; // bytes written after the values' room
    std::size_t capacity_ = 0;    // bytes of the block
    std::size_t nextRoom_;        // the shape of the next block: that of the last one
    std::size_t nextCapacity_;
    std::vector<Fixup> fixups_;
    bool errors_ = false;
};

// Properties sorted by identifier, as one object shows them.
using PropView = std::vector<const Prop *>;

// The view's values in one block: every property (wide strings as 8-bit) when tags is
// null, else the requested ones. MAPI_W_ERRORS_RETURNED when a value is an error value.
HRESULT BuildPropArray(const PropView &view, const SPropTagArray *tags, ULONG *count, LPSPropValue *values);
// The requested ones, carved from the arena when one is given.
HRESULT BuildPropArray(const PropView &view, std::span<const ULONG> tags, ULONG *count, LPSPropValue *values,
                       Allocator::Arena *arena = nullptr);

// The views of several property sets, the first set's value winning for an identifier.
PropView MergeViews(std::initializer_list<const PropSet *> sets);

// A problem array from the allocator; null when there are no problems.
LPSPropProblemArray BuildProblemArray(const std::vector<SPropProblem> &problems);

} // namespace addrbook
