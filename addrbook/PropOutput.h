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

class PropArrayBuilder {
public:
    explicit PropArrayBuilder(std::size_t capacity = 0);

    // The stored value under the requested tag: in its own type when the tag's type is
    // PT_UNSPECIFIED, 8-bit and wide strings converted into each other; an error value
    // MAPI_E_NOT_FOUND when it is absent or of another type.
    void AddRequested(ULONG tag, const PropRef *prop);
    // The stored value in its own type, except wide strings, which come as 8-bit.
    void AddNarrow(PropRef prop);

    bool HasErrors() const { return errors_; }
    ULONG Count() const { return static_cast<ULONG>(values_.size()); }
    // A new root block owned by the caller.
    LPSPropValue Finish() const;
    // The same block, not yet handed out.
    Allocator::PendingBlock FinishPending() const;
    // Starts the next array, keeping the room the last one took.
    void Clear();

private:
    struct Fixup {
        bool inPayload;     // the pointer lives in the payload, not in the value array
        std::size_t field;  // offset of the pointer
        std::size_t target; // payload offset it points at
    };

    SPropValue &NewValue(ULONG tag);
    void Emit(PropRef prop, ULONG type);
    void EmitMv(PropRef prop, ULONG type);
    // Strings need no more alignment than their characters; everything else gets 8.
    std::size_t Append(const void *data, std::size_t size, std::size_t align = 8);
    std::size_t AppendText(std::string_view text);
    std::size_t AppendNarrow(PropRef prop, std::string_view item);
    std::size_t AppendWide(PropRef prop, std::string_view item);
    std::size_t ValueField(std::size_t memberOffset) const;
    std::size_t BlockSize() const;
    void WriteInto(void *block) const;

    std::vector<SPropValue> values_;
    std::string payload_;
    std::vector<Fixup> fixups_;
    bool errors_ = false;
};

// Properties sorted by identifier, as one object shows them.
using PropView = std::vector<const Prop *>;

// The view's values in one block: every property (wide strings as 8-bit) when tags is
// null, else the requested ones. MAPI_W_ERRORS_RETURNED when a value is an error value.
HRESULT BuildPropArray(const PropView &view, const SPropTagArray *tags, ULONG *count, LPSPropValue *values);
HRESULT BuildPropArray(const PropView &view, std::span<const ULONG> tags, ULONG *count, LPSPropValue *values);

// The views of several property sets, the first set's value winning for an identifier.
PropView MergeViews(std::initializer_list<const PropSet *> sets);

// A problem array from the allocator; null when there are no problems.
LPSPropProblemArray BuildProblemArray(const std::vector<SPropProblem> &problems);

} // namespace addrbook
