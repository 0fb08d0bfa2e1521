/*
 * Presents a book as one fixed container whose properties are computed on request and whose
 * entries are listed, created and deleted through it. The two creation templates it publishes
 * among its properties are the identifiers CreateEntry expects back. Creating only returns an
 * unsaved object, while deleting writes to the book at once, in a single transaction. Both need a
 * container opened as writable.
 */
#include "Container.h"

#include "ContentsTable.h"
#include "DistList.h"
#include "EntryObject.h"
#include "PropOutput.h"
#include "Status.h"

namespace addrbook {

namespace {

constexpr const char *kContainerName = "Contacts";

// The container and templates are no stored records: their identifiers carry key 0 and are told
// apart by kind alone.
PropSet ContainerProps(const FileId &file)
{
    PropSet props;
    props.Put(BytesProp(PR_ENTRYID, EntryIdString(file, {EntryKind::Container, 0})));
    props.Put(NumberProp(PR_OBJECT_TYPE, MAPI_ABCONT));
    props.Put(BytesProp(PR_DISPLAY_NAME, kContainerName));
    props.Put(BytesProp(PR_DEF_CREATE_DL, EntryIdString(file, {EntryKind::DistListTemplate, 0})));
    props.Put(BytesProp(PR_DEF_CREATE_MAILUSER, EntryIdString(file, {EntryKind::MailUserTemplate, 0})));
    return props;
}

// Translates a template kind into the kind of entry to create. Any other kind, even that of a real
// entry, is refused. The caller receives the new object's only reference.
IMAPIProp *NewEntry(const std::shared_ptr<Book> &book, EntryKind kind)
{
    if (kind == EntryKind::MailUserTemplate)
        return MakeOwned<MailUser>(EntryState::New(book, EntryKind::MailUser)).release();
    Require(kind == EntryKind::DistListTemplate, MAPI_E_INVALID_ENTRYID);
    return MakeOwned<DistList>(EntryState::New(book, EntryKind::DistList)).release();
}

} // namespace

Container::Container(std::shared_ptr<Book> book, bool writable) : book_(std::move(book)), writable_(writable) {}

HRESULT Container::SaveChanges(ULONG flags)
{
    return Guard([&] {
        StaysWritable(flags);
        return S_OK; // nothing is ever pending
    });
}

HRESULT Container::GetProps(const SPropTagArray *tags, ULONG flags, ULONG *count, LPSPropValue *values)
{
    return Guard([&] {
        Require(count != nullptr && values != nullptr, MAPI_E_INVALID_PARAMETER);
        *count = 0;
        *values = nullptr;
        Require(flags == 0, MAPI_E_UNKNOWN_FLAGS);
        const PropSet props = ContainerProps(book_->Id());
        return BuildPropArray(MergeViews({&props}), tags, count, values);
    });
}

// Clears the problem array before refusing, so that a caller who frees it regardless finds null.
HRESULT Container::SetProps(ULONG, LPSPropValue, LPSPropProblemArray *problems)
{
    if (problems != nullptr)
        *problems = nullptr;
    return MAPI_E_NO_ACCESS;
}

HRESULT Container::GetContentsTable(ULONG flags, IMAPITable **table)
{
    return Guard([&] {
        Require(table != nullptr, MAPI_E_INVALID_PARAMETER);
        *table = nullptr;
        Require(flags == 0, MAPI_E_UNKNOWN_FLAGS);
        // Whoever reads the table is about to open the entries in it.
        book_->ReadAhead();
        *table = MakeOwned<ContentsTable>(book_, book_->Contents()).release();
        return S_OK;
    });
}

HRESULT Container::CreateEntry(ULONG cbEntryID, const BYTE *lpEntryID, ULONG flags, IMAPIProp **entry)
{
    return Guard([&] {
        Require(entry != nullptr, MAPI_E_INVALID_PARAMETER);
        *entry = nullptr;
        Require(flags == 0, MAPI_E_UNKNOWN_FLAGS);
        Require(writable_, MAPI_E_NO_ACCESS);
        *entry = NewEntry(book_, ParseEntryId(book_->Id(), cbEntryID, lpEntryID).kind);
        return S_OK;
    });
}

HRESULT Container::DeleteEntries(const ENTRYLIST *entries, ULONG flags)
{
    return Guard([&] {
        Require(flags == 0, MAPI_E_UNKNOWN_FLAGS);
        Require(writable_, MAPI_E_NO_ACCESS);
        const auto doomed = EntryListAddresses(book_->Id(), entries);
        // An empty list succeeds without opening a write transaction.
        if (doomed.empty())
            return S_OK;
        auto transaction = book_->BeginWrite();
        for (const EntryAddress &entry : doomed) {
            // Compares the stored kind with the identifier's, so a key that now belongs to no
            // entry or to one of another kind stops the call before Commit.
            Require(book_->KindOf(entry.key) == entry.kind, MAPI_E_NOT_FOUND);
            book_->DeleteEntry(entry.key);
        }
        transaction.Commit();
        return S_OK;
    });
}

} // namespace addrbook
