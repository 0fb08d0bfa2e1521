#pragma once
// The change tracking of an open address book, for the sync engine: what changed and
// what was deleted since a stamp, where each entry lives on the server, and the book's
// sync settings. A thin layer over the library's IQuillfenChanges that raises the
// access layer's errors (EWabError) and hands out plain values, never library memory.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "WabApiDefs.h"

namespace wab {

class TWAB;

using TEntryId = std::vector<BYTE>;

struct TWABChange {
    TEntryId EntryId;
    ULONG ObjType; // MAPI_MAILUSER or MAPI_DISTLIST
    std::int64_t Stamp;
};

struct TWABTombstone {
    TEntryId EntryId;
    ULONG ObjType;
    std::optional<std::string> Uid;
    std::int64_t Stamp;
};

struct TWABSyncItem {
    std::string Href;
    std::string ETag;
    std::int64_t SyncedStamp = 0;
    bool operator==(const TWABSyncItem &) const = default;
};

struct TWABHrefOwner {
    TEntryId EntryId;
    ULONG ObjType;
};

class TWABChanges {
public:
    // Raises EWabError(MAPI_E_INTERFACE_NOT_SUPPORTED) for a book without change
    // tracking (an older file that could only be opened read-only).
    explicit TWABChanges(const TWAB &wab);
    ~TWABChanges();
    TWABChanges(const TWABChanges &) = delete;
    TWABChanges &operator=(const TWABChanges &) = delete;

    std::int64_t Stamp() const;
    // Nothing for an entry that has been deleted.
    std::optional<std::int64_t> EntryStamp(const SBinary &entryId) const;
    std::vector<TWABChange> ChangesSince(std::int64_t stamp) const;
    std::vector<TWABTombstone> TombstonesSince(std::int64_t stamp) const;
    void ForgetTombstones(std::int64_t upTo) const;

    std::optional<TWABSyncItem> SyncItem(const SBinary &entryId) const;
    void SetSyncItem(const SBinary &entryId, const TWABSyncItem &item) const;
    void DeleteSyncItem(const SBinary &entryId) const;
    std::optional<TWABHrefOwner> FindByHref(const std::string &href) const;

    std::optional<std::string> Setting(const std::string &key) const;
    // Nothing removes the setting.
    void SetSetting(const std::string &key, const std::optional<std::string> &value) const;

private:
    IQuillfenChanges *Changes = nullptr;
};

} // namespace wab
