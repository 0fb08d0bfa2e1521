/*
 * Reads and changes a list's memberships through the book its state shares, keyed by the list's
 * own record key. Output pointers are cleared right after their null check, so a later failure
 * leaves null in them. Adding takes two steps, with CreateEntry checking the member and handing
 * out an object for it, while DeleteEntries writes at once in a transaction of its own.
 */
#include "DistList.h"

#include "ContentsTable.h"
#include "MemberEntry.h"

namespace addrbook {

HRESULT DistList::GetContentsTable(ULONG flags, IMAPITable **table)
{
    return Guard([&] {
        Require(table != nullptr, MAPI_E_INVALID_PARAMETER);
        *table = nullptr;
        Require(flags == 0, MAPI_E_UNKNOWN_FLAGS);
        // A list not saved yet has no members.
        auto rows = state_.Key() != 0 ? state_.GetBook().Members(state_.Key()) : std::vector<RecordRef>();
        *table = MakeOwned<ContentsTable>(state_.SharedBook(), std::move(rows)).release();
        return S_OK;
    });
}

EntryAddress DistList::CheckedMember(ULONG cbEntryID, const BYTE *lpEntryID) const
{
    const auto member = ParseEntryId(state_.GetBook().Id(), cbEntryID, lpEntryID);
    Require(member.kind == EntryKind::MailUser || member.kind == EntryKind::DistList, MAPI_E_INVALID_ENTRYID);
    Require(member.key != state_.Key(), MAPI_E_INVALID_PARAMETER);
    // The kind inside the identifier is not enough: the record may have been deleted since the
    // identifier was made.
    Require(state_.GetBook().KindOf(member.key) == member.kind, MAPI_E_NOT_FOUND);
    return member;
}

HRESULT DistList::CreateEntry(ULONG cbEntryID, const BYTE *lpEntryID, ULONG flags, IMAPIProp **entry)
{
    return Guard([&] {
        Require(entry != nullptr, MAPI_E_INVALID_PARAMETER);
        *entry = nullptr;
        Require(flags == 0, MAPI_E_UNKNOWN_FLAGS);
        Require(state_.Writable(), MAPI_E_NO_ACCESS);
        // Members are kept by the list's record: a list must be saved before it has any.
        Require(state_.Key() != 0, MAPI_E_INVALID_OBJECT);
        const EntryAddress member = CheckedMember(cbEntryID, lpEntryID);
        *entry = MakeOwned<MemberEntry>(state_.SharedBook(), state_.Key(), member).release();
        return S_OK;
    });
}

HRESULT DistList::DeleteEntries(const ENTRYLIST *entries, ULONG flags)
{
    return Guard([&] {
        Require(flags == 0, MAPI_E_UNKNOWN_FLAGS);
        Require(state_.Writable(), MAPI_E_NO_ACCESS);
        Book &book = state_.GetBook();
        const auto members = EntryListAddresses(book.Id(), entries);
        // Tested before the key, so an empty request succeeds even on a list not saved yet, and no
        // transaction is begun.
        if (members.empty())
            return S_OK;
        Require(state_.Key() != 0, MAPI_E_NOT_FOUND);
        // EntryListAddresses has already dropped duplicates; a member named twice would otherwise
        // be missing at its second delete and fail the call.
        auto transaction = book.BeginWrite();
        // All or nothing: one identifier that is not a member fails the whole call.
        for (const EntryAddress &member : members)
            Require(book.DeleteMember(state_.Key(), member.key), MAPI_E_NOT_FOUND);
        transaction.Commit();
        return S_OK;
    });
}

} // namespace addrbook
