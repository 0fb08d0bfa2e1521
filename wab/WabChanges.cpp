/*
 * Wraps the library's change tracking interface, obtained once in the constructor and released in
 * the destructor. Each call turns a failure status into an exception, except that single-item
 * lookups answer "not found" with an empty optional. Results that arrive in library memory follow
 * one path: a WabBuffer takes the block, the contents are copied into vectors and strings, and the
 * block is freed before the copy is returned.
 */
#include "WabChanges.h"

#include <utility>

#include "Errors.h"
#include "WabBuffer.h"
#include "WabObj.h"

namespace wab {

using platform::CheckStatus;

namespace {

TEntryId Bytes(const SBinary &bin) { return TEntryId(bin.lpb, bin.lpb + bin.cb); }

// A lookup's answer: nothing for "not found", an error for any other failure.
bool Found(HRESULT status)
{
    // Tested before CheckStatus, which would otherwise raise for an absent item as for a real
    // failure.
    if (status == MAPI_E_NOT_FOUND)
        return false;
    CheckStatus(status);
    return true;
}

} // namespace

TWABChanges::TWABChanges(const TWAB &wab)
{
    IAddrBook *book = wab.AddrBook();
    if (book == nullptr)
        throw platform::EWabError(MAPI_E_INVALID_OBJECT);
    void *object = nullptr;
    CheckStatus(book->QueryInterface(IID_IQuillfenChanges, &object));
    // The reference gained from QueryInterface belongs to this object until the destructor
    // releases it.
    Changes = static_cast<IQuillfenChanges *>(object);
}

TWABChanges::~TWABChanges()
{
    if (Changes != nullptr)
        Changes->Release();
}

std::int64_t TWABChanges::Stamp() const
{
    LONGLONG stamp = 0;
    CheckStatus(Changes->GetStamp(&stamp));
    return stamp;
}

std::optional<std::int64_t> TWABChanges::EntryStamp(const SBinary &entryId) const
{
    LONGLONG stamp = 0;
    if (!Found(Changes->GetEntryStamp(entryId.cb, entryId.lpb, &stamp)))
        return std::nullopt;
    return stamp;
}

std::vector<TWABChange> TWABChanges::ChangesSince(std::int64_t stamp) const
{
    LPQFCHANGELIST list = nullptr;
    CheckStatus(Changes->GetChangesSince(stamp, &list));
    // The guard takes the list before the vector allocates, so an exception while copying still
    // releases it.
    WabBuffer guard(list);
    std::vector<TWABChange> changes;
    changes.reserve(list->cChanges);
    for (ULONG i = 0; i < list->cChanges; ++i) {
        const QF_CHANGE &change = list->aChanges[i];
        changes.push_back({Bytes(change.EntryID), change.ulObjType, change.llStamp});
    }
    // Freed explicitly so that a failing release is raised; the destructor would ignore it. Free
    // empties the guard first, so the block is not released twice.
    guard.Free();
    return changes;
}

std::vector<TWABTombstone> TWABChanges::TombstonesSince(std::int64_t stamp) const
{
    LPQFTOMBSTONELIST list = nullptr;
    CheckStatus(Changes->GetTombstonesSince(stamp, &list));
    WabBuffer guard(list);
    std::vector<TWABTombstone> tombstones;
    tombstones.reserve(list->cTombstones);
    for (ULONG i = 0; i < list->cTombstones; ++i) {
        const QF_TOMBSTONE &tombstone = list->aTombstones[i];
        std::optional<std::string> uid;
        // A null UID stays an empty optional, which keeps it distinct from a UID that is an empty
        // string. Assigning the null pointer to a string would be undefined behaviour.
        if (tombstone.lpszUID != nullptr)
            uid = tombstone.lpszUID;
        tombstones.push_back({Bytes(tombstone.EntryID), tombstone.ulObjType, std::move(uid), tombstone.llStamp});
    }
    guard.Free();
    return tombstones;
}

void TWABChanges::ForgetTombstones(std::int64_t upTo) const { CheckStatus(Changes->ForgetTombstones(upTo)); }

std::optional<TWABSyncItem> TWABChanges::SyncItem(const SBinary &entryId) const
{
    LPQFSYNCITEM item = nullptr;
    if (!Found(Changes->GetSyncItem(entryId.cb, entryId.lpb, &item)))
        return std::nullopt;
    WabBuffer guard(item);
    // Both texts become strings of their own here, so the result stays valid after the item is
    // freed.
    TWABSyncItem result{item->lpszHref, item->lpszETag, item->llSyncedStamp};
    guard.Free();
    return result;
}

void TWABChanges::SetSyncItem(const SBinary &entryId, const TWABSyncItem &item) const
{
    CheckStatus(Changes->SetSyncItem(entryId.cb, entryId.lpb, item.Href.c_str(), item.ETag.c_str(), item.SyncedStamp));
}

void TWABChanges::DeleteSyncItem(const SBinary &entryId) const
{
    CheckStatus(Changes->DeleteSyncItem(entryId.cb, entryId.lpb));
}

std::optional<TWABHrefOwner> TWABChanges::FindByHref(const std::string &href) const
{
    ULONG size = 0;
    LPBYTE id = nullptr;
    ULONG type = 0;
    if (!Found(Changes->FindByHref(href.c_str(), &size, &id, &type)))
        return std::nullopt;
    WabBuffer guard(id);
    // The id is raw bytes whose length comes back separately, so it is copied by size and not up
    // to a zero byte.
    TWABHrefOwner owner{TEntryId(id, id + size), type};
    guard.Free();
    return owner;
}

std::optional<std::string> TWABChanges::Setting(const std::string &key) const
{
    LPSTR value = nullptr;
    if (!Found(Changes->GetSyncSetting(key.c_str(), &value)))
        return std::nullopt;
    WabBuffer guard(value);
    std::string result = value;
    guard.Free();
    return result;
}

void TWABChanges::SetSetting(const std::string &key, const std::optional<std::string> &value) const
{
    // An absent value is passed as a null pointer, while an empty string is passed as a pointer to
    // "": removing a setting and setting it to nothing are different requests.
    CheckStatus(Changes->SetSyncSetting(key.c_str(), value ? value->c_str() : nullptr));
}

} // namespace wab
