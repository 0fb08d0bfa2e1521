#pragma once
// A distribution list: an entry with properties, and a container of its members.

#include "EntryObject.h"

namespace addrbook {

class DistList final : public EntryObject<IDistList> {
public:
    explicit DistList(EntryState state) : EntryObject(std::move(state)) {}

    HRESULT GetContentsTable(ULONG flags, IMAPITable **table) override;
    // From a mail user's or another list's identifier: a member entry whose
    // SaveChanges adds the membership.
    HRESULT CreateEntry(ULONG cbEntryID, const BYTE *lpEntryID, ULONG flags, IMAPIProp **entry) override;
    // Removes memberships; the entries themselves stay in the address book.
    HRESULT DeleteEntries(const ENTRYLIST *entries, ULONG flags) override;

private:
    EntryAddress CheckedMember(ULONG cbEntryID, const BYTE *lpEntryID) const;
};

} // namespace addrbook
