#pragma once
// The entry a list's CreateEntry makes from a member's identifier: saving it adds the
// membership. Its properties are the member's identifier and object type; it has no
// others to set.

#include <memory>

#include "Book.h"
#include "RefCounted.h"

namespace addrbook {

class MemberEntry final : public RefCounted<IMAPIProp> {
public:
    MemberEntry(std::shared_ptr<Book> book, RecordKey list, EntryAddress member);

    HRESULT SaveChanges(ULONG flags) override;
    HRESULT GetProps(const SPropTagArray *tags, ULONG flags, ULONG *count, LPSPropValue *values) override;
    HRESULT SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray *problems) override;

private:
    std::shared_ptr<Book> book_;
    RecordKey list_;
    EntryAddress member_;
    bool writable_ = true;
};

} // namespace addrbook
