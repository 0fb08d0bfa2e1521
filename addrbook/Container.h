#pragma once
// The personal address book container: its contents table, its creation templates,
// and the creation and deletion of entries.

#include <memory>

#include "Book.h"
#include "RefCounted.h"

namespace addrbook {

class Container final : public RefCounted<IABContainer> {
public:
    Container(std::shared_ptr<Book> book, bool writable);

    HRESULT SaveChanges(ULONG flags) override;
    HRESULT GetProps(const SPropTagArray *tags, ULONG flags, ULONG *count, LPSPropValue *values) override;
    // The container's properties are fixed.
    HRESULT SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray *problems) override;
    HRESULT GetContentsTable(ULONG flags, IMAPITable **table) override;
    // From a creation template's identifier: a new, unsaved mail user or list.
    HRESULT CreateEntry(ULONG cbEntryID, const BYTE *lpEntryID, ULONG flags, IMAPIProp **entry) override;
    // Deletes the entries and every membership they have, all or none of them.
    HRESULT DeleteEntries(const ENTRYLIST *entries, ULONG flags) override;

private:
    std::shared_ptr<Book> book_;
    bool writable_;
};

} // namespace addrbook
