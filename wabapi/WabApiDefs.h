#pragma once
// The address book interface: the one header shared by the access layer and the
// address book library. Nothing here may depend on anything but the standard library,
// because the library is built and loaded on its own.
//
// The names follow the desktop platform's address book interface so that the access
// layer reads like the calls it makes; the values not fixed by that interface are ours.

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------
// Basic types
// ---------------------------------------------------------------------------------

using HRESULT = std::int32_t;
using SCODE = HRESULT;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using DWORD = std::uint32_t;
using BYTE = std::uint8_t;
using LPBYTE = BYTE *;
using LPVOID = void *;
using BOOL = int;
using HWND = void *;
using LPSTR = char *;
using LPWSTR = char16_t *;

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;

constexpr bool operator==(const GUID &a, const GUID &b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}

// 100-nanosecond ticks since 1601-01-01, split as the platform splits them.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }

// ---------------------------------------------------------------------------------
// Statuses. Failure when the high bit is set; warnings pass the failure check.
// Every code here has a sentence in the status message table of the platform layer.
// ---------------------------------------------------------------------------------

constexpr HRESULT S_OK = 0;
constexpr HRESULT MAPI_W_ERRORS_RETURNED = 0x00040380;

constexpr HRESULT MAPI_E_CALL_FAILED = static_cast<HRESULT>(0x80004005);
constexpr HRESULT MAPI_E_INTERFACE_NOT_SUPPORTED = static_cast<HRESULT>(0x80004002);
constexpr HRESULT MAPI_E_NO_ACCESS = static_cast<HRESULT>(0x80070005);
constexpr HRESULT MAPI_E_NOT_ENOUGH_MEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT MAPI_E_INVALID_PARAMETER = static_cast<HRESULT>(0x80070057);
constexpr HRESULT MAPI_E_DISK_FULL = static_cast<HRESULT>(0x80070070);
constexpr HRESULT MAPI_E_NO_SUPPORT = static_cast<HRESULT>(0x80040102);
constexpr HRESULT MAPI_E_UNKNOWN_FLAGS = static_cast<HRESULT>(0x80040106);
constexpr HRESULT MAPI_E_INVALID_ENTRYID = static_cast<HRESULT>(0x80040107);
constexpr HRESULT MAPI_E_BUSY = static_cast<HRESULT>(0x8004010B);
constexpr HRESULT MAPI_E_NOT_FOUND = static_cast<HRESULT>(0x8004010F);
constexpr HRESULT MAPI_E_CORRUPT_DATA = static_cast<HRESULT>(0x8004011B);
constexpr HRESULT MAPI_E_BAD_VALUE = static_cast<HRESULT>(0x80040301);
constexpr HRESULT MAPI_E_INVALID_TYPE = static_cast<HRESULT>(0x80040302);
constexpr HRESULT MAPI_E_INVALID_OBJECT = static_cast<HRESULT>(0x80040108);
constexpr HRESULT MAPI_E_COLLISION = static_cast<HRESULT>(0x80040604);
// The address book library's own failures about the file it is asked to open.
constexpr HRESULT WAB_E_NOT_ADDRESS_BOOK = static_cast<HRESULT>(0x80040A01);
constexpr HRESULT WAB_E_NEWER_FORMAT = static_cast<HRESULT>(0x80040A02);
constexpr HRESULT WAB_E_CANNOT_OPEN_FILE = static_cast<HRESULT>(0x80040A03);
constexpr HRESULT WAB_E_UNSUPPORTED_MODE = static_cast<HRESULT>(0x80040A04);
constexpr HRESULT WAB_E_RECOVERY_NEEDS_WRITE = static_cast<HRESULT>(0x80040A05);

// ---------------------------------------------------------------------------------
// Property tags: high 16 bits the identifier, low 16 bits the type.
// ---------------------------------------------------------------------------------

constexpr ULONG PROP_TYPE(ULONG ulPropTag) { return ulPropTag & 0xFFFFu; }
constexpr ULONG PROP_ID(ULONG ulPropTag) { return ulPropTag >> 16; }
constexpr ULONG PROP_TAG(ULONG ulPropType, ULONG ulPropID) { return (ulPropID << 16) | ulPropType; }

constexpr ULONG MV_FLAG = 0x1000;

constexpr ULONG PT_UNSPECIFIED = 0;
constexpr ULONG PT_NULL = 1;
constexpr ULONG PT_I2 = 2;
constexpr ULONG PT_LONG = 3;
constexpr ULONG PT_R4 = 4;
constexpr ULONG PT_DOUBLE = 5;
constexpr ULONG PT_CURRENCY = 6;
constexpr ULONG PT_APPTIME = 7;
constexpr ULONG PT_ERROR = 10;
constexpr ULONG PT_BOOLEAN = 11;
constexpr ULONG PT_OBJECT = 13;
constexpr ULONG PT_I8 = 20;
constexpr ULONG PT_STRING8 = 30;
constexpr ULONG PT_UNICODE = 31;
constexpr ULONG PT_SYSTIME = 64;
constexpr ULONG PT_CLSID = 72;
constexpr ULONG PT_BINARY = 258;
constexpr ULONG PT_MV_LONG = MV_FLAG | PT_LONG;
constexpr ULONG PT_MV_STRING8 = MV_FLAG | PT_STRING8;
constexpr ULONG PT_MV_UNICODE = MV_FLAG | PT_UNICODE;
constexpr ULONG PT_MV_BINARY = MV_FLAG | PT_BINARY;

constexpr ULONG PR_ENTRYID = PROP_TAG(PT_BINARY, 0x0FFF);
constexpr ULONG PR_OBJECT_TYPE = PROP_TAG(PT_LONG, 0x0FFE);
constexpr ULONG PR_DEF_CREATE_DL = PROP_TAG(PT_BINARY, 0x3604);
constexpr ULONG PR_DEF_CREATE_MAILUSER = PROP_TAG(PT_BINARY, 0x3605);

constexpr ULONG PR_DISPLAY_NAME = 0x3001001E;
constexpr ULONG PR_EMAIL_ADDRESS = 0x3003001E;
constexpr ULONG PR_COMMENT = 0x3004001E;
constexpr ULONG PR_GIVEN_NAME = 0x3A06001E;
constexpr ULONG PR_BUSINESS_TELEPHONE_NUMBER = 0x3A08001E;
constexpr ULONG PR_HOME_TELEPHONE_NUMBER = 0x3A09001E;
constexpr ULONG PR_SURNAME = 0x3A11001E;
constexpr ULONG PR_COMPANY_NAME = 0x3A16001E;
constexpr ULONG PR_MOBILE_TELEPHONE_NUMBER = 0x3A1C001E;
constexpr ULONG PR_BUSINESS_FAX_NUMBER = 0x3A24001E;
constexpr ULONG PR_COUNTRY = 0x3A26001E;
constexpr ULONG PR_LOCALITY = 0x3A27001E;
constexpr ULONG PR_STATE_OR_PROVINCE = 0x3A28001E;
constexpr ULONG PR_STREET_ADDRESS = 0x3A29001E;
constexpr ULONG PR_POSTAL_CODE = 0x3A2A001E;
constexpr ULONG PR_PROFESSION = 0x3A46001E;
constexpr ULONG PR_PERSONAL_HOME_PAGE = 0x3A50001E;
constexpr ULONG PR_BUSINESS_HOME_PAGE = 0x3A51001E;
constexpr ULONG PR_HOME_ADDRESS_CITY = 0x3A59001E;
constexpr ULONG PR_HOME_ADDRESS_COUNTRY = 0x3A5A001E;
constexpr ULONG PR_HOME_ADDRESS_POSTAL_CODE = 0x3A5B001E;
constexpr ULONG PR_HOME_ADDRESS_STATE_OR_PROVINCE = 0x3A5C001E;
constexpr ULONG PR_HOME_ADDRESS_STREET = 0x3A5D001E;

// ---------------------------------------------------------------------------------
// Object types and flags
// ---------------------------------------------------------------------------------

constexpr ULONG MAPI_ABCONT = 4;
constexpr ULONG MAPI_MAILUSER = 6;
constexpr ULONG MAPI_DISTLIST = 8;

constexpr ULONG MAPI_MODIFY = 0x00000001;
constexpr ULONG MAPI_BEST_ACCESS = 0x00000010;
constexpr ULONG KEEP_OPEN_READONLY = 0x00000001;
constexpr ULONG KEEP_OPEN_READWRITE = 0x00000002;
constexpr ULONG FORCE_SAVE = 0x00000004;

// ---------------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------------

struct SBinary {
    ULONG cb;
    LPBYTE lpb;
};
using LPSBinary = SBinary *;

struct SBinaryArray {
    ULONG cValues;
    SBinary *lpbin;
};
using ENTRYLIST = SBinaryArray;
using LPENTRYLIST = ENTRYLIST *;

struct SLongArray {
    ULONG cValues;
    LONG *lpl;
};

struct SLPSTRArray {
    ULONG cValues;
    LPSTR *lppszA;
};

struct SWStringArray {
    ULONG cValues;
    LPWSTR *lppszW;
};

union PV {
    std::int16_t i;        // PT_I2
    LONG l;                // PT_LONG
    float flt;             // PT_R4
    double dbl;            // PT_DOUBLE
    std::int64_t cur;      // PT_CURRENCY: ten-thousandths
    double at;             // PT_APPTIME
    SCODE err;             // PT_ERROR
    std::uint16_t b;       // PT_BOOLEAN
    std::int64_t li;       // PT_I8
    LPSTR lpszA;           // PT_STRING8
    LPWSTR lpszW;          // PT_UNICODE
    FILETIME ft;           // PT_SYSTIME
    GUID *lpguid;          // PT_CLSID
    SBinary bin;           // PT_BINARY
    SLongArray MVl;        // PT_MV_LONG
    SLPSTRArray MVszA;     // PT_MV_STRING8
    SWStringArray MVszW;   // PT_MV_UNICODE
    SBinaryArray MVbin;    // PT_MV_BINARY
    LONG x;                // PT_NULL, PT_OBJECT: no value
};

struct SPropValue {
    ULONG ulPropTag;
    ULONG dwAlignPad;
    PV Value;
};
using LPSPropValue = SPropValue *;

struct SPropProblem {
    ULONG ulIndex;
    ULONG ulPropTag;
    SCODE scode;
};

struct SPropProblemArray {
    ULONG cProblem;
    SPropProblem aProblem[1];
};
using LPSPropProblemArray = SPropProblemArray *;

constexpr std::size_t CbSPropProblemArray(ULONG cProblem)
{
    return offsetof(SPropProblemArray, aProblem) + sizeof(SPropProblem) * cProblem;
}

// A tag array has a count and that many tags. Constant arrays are declared with their
// own size and handed over as the common type.
struct SPropTagArray {
    ULONG cValues;
    ULONG aulPropTag[1];
};
using LPSPropTagArray = SPropTagArray *;

template <ULONG N>
struct SizedSPropTagArray {
    ULONG cValues;
    ULONG aulPropTag[N];

    const SPropTagArray *get() const { return reinterpret_cast<const SPropTagArray *>(this); }
};

constexpr std::size_t CbSPropTagArray(ULONG cValues)
{
    return offsetof(SPropTagArray, aulPropTag) + sizeof(ULONG) * cValues;
}

struct SRow {
    ULONG ulAdrEntryPad;
    ULONG cValues;
    LPSPropValue lpProps;
};

struct SRowSet {
    ULONG cRows;
    SRow aRow[1];
};
using LPSRowSet = SRowSet *;

constexpr std::size_t CbSRowSet(ULONG cRows)
{
    return offsetof(SRowSet, aRow) + sizeof(SRow) * cRows;
}

// Parameters of WABOpen. The caller zeroes it and sets cbSize to WAB_PARAM_SIZE, the
// size this structure has on the platform the interface was drawn up for.
struct WAB_PARAM {
    ULONG cbSize;
    HWND hwnd;
    LPSTR szFileName;
    ULONG ulFlags;
    GUID guidPSExt;
};
using LPWAB_PARAM = WAB_PARAM *;
constexpr ULONG WAB_PARAM_SIZE = 32;

// ---------------------------------------------------------------------------------
// Interfaces: abstract classes, reference counted, single inheritance so that an
// object handed out as IUnknown* converts to its interface at the same address.
// No exception ever crosses them: every method returns a status.
// ---------------------------------------------------------------------------------

// Every object answers for IID_IUnknown; the library's extension interfaces have
// identifiers of their own, so a caller that does not know them sees nothing new.
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IUnknown {
    // On success *ppvObject holds a new reference; otherwise it is null and the status
    // is MAPI_E_INTERFACE_NOT_SUPPORTED.
    virtual HRESULT QueryInterface(const IID &riid, void **ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown *;

struct IMAPIProp : IUnknown {
    virtual HRESULT SaveChanges(ULONG ulFlags) = 0;
    virtual HRESULT GetProps(const SPropTagArray *lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                             LPSPropValue *lppPropArray) = 0;
    virtual HRESULT SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems) = 0;

protected:
    ~IMAPIProp() = default;
};

struct IMAPITable : IUnknown {
    virtual HRESULT SetColumns(const SPropTagArray *lpPropTagArray, ULONG ulFlags) = 0;
    virtual HRESULT GetRowCount(ULONG ulFlags, ULONG *lpulCount) = 0;
    virtual HRESULT QueryRows(LONG lRowCount, ULONG ulFlags, LPSRowSet *lppRows) = 0;

protected:
    ~IMAPITable() = default;
};

struct IMAPIContainer : IMAPIProp {
    virtual HRESULT GetContentsTable(ULONG ulFlags, IMAPITable **lppTable) = 0;

protected:
    ~IMAPIContainer() = default;
};

struct IABContainer : IMAPIContainer {
    // Makes a new, unsaved entry from a template id (the container's creation
    // templates), or on a list a member entry from a contact's id.
    virtual HRESULT CreateEntry(ULONG cbEntryID, const BYTE *lpEntryID, ULONG ulCreateFlags,
                                IMAPIProp **lppMAPIPropEntry) = 0;
    virtual HRESULT DeleteEntries(const ENTRYLIST *lpEntries, ULONG ulFlags) = 0;

protected:
    ~IABContainer() = default;
};

struct IDistList : IABContainer {
protected:
    ~IDistList() = default;
};

struct IMailUser : IMAPIProp {
protected:
    ~IMailUser() = default;
};

struct IAddrBook : IUnknown {
    virtual HRESULT OpenEntry(ULONG cbEntryID, const BYTE *lpEntryID, const IID *lpInterface, ULONG ulFlags,
                              ULONG *lpulObjType, IUnknown **lppUnk) = 0;
    virtual HRESULT GetPAB(ULONG *lpcbEntryID, LPBYTE *lppEntryID) = 0;

protected:
    ~IAddrBook() = default;
};

// The library's batch of writes, reached through QueryInterface on the address book.
// While a batch is open, every SaveChanges, DeleteEntries and member change made
// through that address book joins one transaction (taken with BEGIN IMMEDIATE, so
// another writer is waited for at BeginBatch, not halfway): CommitBatch makes them
// all durable at once, AbortBatch drops them all. A failed call inside the batch
// undoes only its own writes, unless the whole transaction was lost with it (an I/O
// error or a full disk, which SQLite answers by rolling back, or a change that could
// not be stamped for sync): then CommitBatch fails and nothing of the batch is kept.
// A commit that fails rolls the batch back. Releasing the interface, or the last
// reference to the book, with a batch still open rolls it back.
// After a rollback the objects opened meanwhile may hold what the file no longer does:
// callers reopen the book. CommitBatch and AbortBatch take no flags (ulFlags 0);
// BeginBatch takes 0 or QUILLFEN_BATCH_FAILURE_ENDS_BATCH.
inline constexpr IID IID_IQuillfenBatch = {
    0x6a2f41c7, 0x93d5, 0x4e0b, {0x8c, 0x1e, 0x52, 0xb7, 0x0d, 0x94, 0xe3, 0x6f}};

// For a caller that drops the whole batch at its first failure anyway: a call that fails
// once it has begun writing rolls the whole batch back instead of only its own writes,
// and the batch is left for AbortBatch (CommitBatch fails with MAPI_E_CALL_FAILED and
// nothing of it reaches the file). Saves take no savepoint then, which costs a copy of
// every page they touch.
inline constexpr ULONG QUILLFEN_BATCH_FAILURE_ENDS_BATCH = 0x00000002;

struct IQuillfenBatch : IUnknown {
    // MAPI_E_NO_ACCESS for a read-only file, MAPI_E_BUSY when another writer holds the
    // file past the wait, MAPI_E_CALL_FAILED when a batch is open already.
    virtual HRESULT BeginBatch(ULONG ulFlags) = 0;
    // MAPI_E_CALL_FAILED when no batch is open or SQLite already dropped it (after an
    // I/O error); otherwise the status of the commit, the batch rolled back on failure.
    virtual HRESULT CommitBatch(ULONG ulFlags) = 0;
    // S_OK also when no batch is open: nothing to drop.
    virtual HRESULT AbortBatch(ULONG ulFlags) = 0;

protected:
    ~IQuillfenBatch() = default;
};

// Look-ups that read only what they give, an extension interface reached through
// QueryInterface on the address book. A book without a search index (an older file
// opened read-only) does not offer it: a caller then opens the entries and looks in
// them itself.
inline constexpr IID IID_IQuillfenLookup = {
    0x2d8e6b90, 0x51c4, 0x4a7f, {0xb3, 0x0e, 0x9a, 0x46, 0x7c, 0x12, 0xd5, 0x88}};

struct IQuillfenLookup : IUnknown {
    // The personal address book's contents table, as its container gives it, but
    // without reading the entries ahead: for a caller that reads the table's columns
    // (PR_DISPLAY_NAME, PR_EMAIL_ADDRESS ...) and opens few entries or none. ulFlags 0.
    virtual HRESULT GetContentsTable(ULONG ulFlags, IMAPITable **lppTable) = 0;
    // A table of the same kind of the entries that may hold the text, in the contents
    // table's order: every entry whose fields hold it as the windows' find box looks
    // (lpszText folded as it folds, lpszDigits the digits of a text that reads as a
    // phone number, else empty) is among them, and as good as no other. The caller
    // checks each row it takes. ulFlags 0.
    virtual HRESULT FindEntries(const char *lpszText, const char *lpszDigits, ULONG ulFlags,
                                IMAPITable **lppTable) = 0;

protected:
    ~IQuillfenLookup() = default;
};

struct IWABObject : IUnknown {
    virtual HRESULT AllocateBuffer(ULONG cbSize, LPVOID *lppBuffer) = 0;
    virtual HRESULT AllocateMore(ULONG cbSize, LPVOID lpObject, LPVOID *lppBuffer) = 0;
    virtual HRESULT FreeBuffer(LPVOID lpBuffer) = 0;

protected:
    ~IWABObject() = default;
};

// ---------------------------------------------------------------------------------
// Entry points of the library
// ---------------------------------------------------------------------------------

extern "C" {
using LPWABOPEN = HRESULT (*)(IAddrBook **lppAdrBook, IWABObject **lppWABObject, LPWAB_PARAM lpWP,
                              DWORD Reserved2);
// The extended entry point takes the caller's own allocator functions; none is
// supported here, so all three must be null.
using LPWABOPENEX = HRESULT (*)(IAddrBook **lppAdrBook, IWABObject **lppWABObject, LPWAB_PARAM lpWP,
                                DWORD Reserved, void *fnAllocateBuffer, void *fnAllocateMore,
                                void *fnFreeBuffer);

// The library's diagnostics, for tests: objects and allocator blocks still alive.
struct WAB_DIAGNOSTICS {
    ULONG cbSize;
    ULONG cLiveObjects;
    ULONG cLiveBlocks;
};
using LPWABDIAGNOSTICS = HRESULT (*)(WAB_DIAGNOSTICS *lpDiag);
}

inline constexpr const char WAB_OPEN_ENTRY[] = "WABOpen";
inline constexpr const char WAB_OPEN_EX_ENTRY[] = "WABOpenEx";
inline constexpr const char WAB_DIAGNOSTICS_ENTRY[] = "QuillfenWabDiagnostics";

// ---------------------------------------------------------------------------------
// Change tracking for synchronisation: an extension interface of the library, reached
// through QueryInterface on the IAddrBook object. A book whose file has no change
// tracking (an older file that could only be opened read-only) does not offer it.
//
// Every save of an entry's properties, every change of a list's members and every
// deletion takes the next value of a counter kept in the file, the stamp: an entry
// changed since a sync has a stamp above the one that sync saw, whichever process
// changed it. A deleted entry leaves a tombstone with its kind, the UID it had and the
// stamp of its deletion. The sync bookkeeping (where each entry lives on the server,
// and a few settings of the book's account) lives in the same file. Secrets such as a
// password never belong in the settings: they go to the user's keychain.
//
// Lists and strings handed out are one block of the book's allocator each (free the
// root with FreeBuffer); strings are UTF-8.
// ---------------------------------------------------------------------------------

using LONGLONG = std::int64_t;

// The UID of an entry, as the vCard layer keeps it.
constexpr ULONG PR_QUILLFEN_UID = 0x8F01001E;

inline constexpr IID IID_IQuillfenChanges = {0x6A3C52E1, 0x47B0, 0x4F1D, {0x9C, 0x25, 0x3E, 0x81, 0x0D, 0x6B, 0xA4, 0x17}};

struct QF_CHANGE {
    SBinary EntryID;
    ULONG ulObjType; // MAPI_MAILUSER or MAPI_DISTLIST
    LONGLONG llStamp;
};

struct QF_CHANGELIST {
    ULONG cChanges;
    QF_CHANGE aChanges[1];
};
using LPQFCHANGELIST = QF_CHANGELIST *;

struct QF_TOMBSTONE {
    SBinary EntryID; // the deleted entry's identifier: OpenEntry no longer finds it
    ULONG ulObjType;
    LPSTR lpszUID;   // null when the entry had none
    LONGLONG llStamp;
};

struct QF_TOMBSTONELIST {
    ULONG cTombstones;
    QF_TOMBSTONE aTombstones[1];
};
using LPQFTOMBSTONELIST = QF_TOMBSTONELIST *;

// Where an entry lives on the server: its address there, the version the server last
// gave it, and the entry's stamp when the two were last alike.
struct QF_SYNCITEM {
    LPSTR lpszHref;
    LPSTR lpszETag;
    LONGLONG llSyncedStamp;
};
using LPQFSYNCITEM = QF_SYNCITEM *;

constexpr std::size_t CbQFChangeList(ULONG cChanges)
{
    return offsetof(QF_CHANGELIST, aChanges) + sizeof(QF_CHANGE) * cChanges;
}

constexpr std::size_t CbQFTombstoneList(ULONG cTombstones)
{
    return offsetof(QF_TOMBSTONELIST, aTombstones) + sizeof(QF_TOMBSTONE) * cTombstones;
}

struct IQuillfenChanges : IUnknown {
    // The stamp of the latest change in the file; 0 for a book never changed.
    virtual HRESULT GetStamp(LONGLONG *lpllStamp) = 0;
    // The stamp of one entry's latest change; MAPI_E_NOT_FOUND for a deleted entry.
    virtual HRESULT GetEntryStamp(ULONG cbEntryID, const BYTE *lpEntryID, LONGLONG *lpllStamp) = 0;
    // Entries there now whose stamp is above llStamp, oldest change first.
    virtual HRESULT GetChangesSince(LONGLONG llStamp, LPQFCHANGELIST *lppChanges) = 0;
    // Entries deleted after llStamp, oldest deletion first.
    virtual HRESULT GetTombstonesSince(LONGLONG llStamp, LPQFTOMBSTONELIST *lppTombstones) = 0;
    // Drops the tombstones of deletions up to and including llStamp.
    virtual HRESULT ForgetTombstones(LONGLONG llStamp) = 0;

    // The sync item of an entry there now or deleted; MAPI_E_NOT_FOUND when it has none.
    virtual HRESULT GetSyncItem(ULONG cbEntryID, const BYTE *lpEntryID, LPQFSYNCITEM *lppItem) = 0;
    // Sets or replaces it. An href belongs to one entry only: one that another entry's
    // item has gives MAPI_E_COLLISION.
    virtual HRESULT SetSyncItem(ULONG cbEntryID, const BYTE *lpEntryID, const char *lpszHref, const char *lpszETag,
                                LONGLONG llSyncedStamp) = 0;
    // Succeeds when there was none.
    virtual HRESULT DeleteSyncItem(ULONG cbEntryID, const BYTE *lpEntryID) = 0;
    // The entry (there now or deleted) whose sync item has this href; MAPI_E_NOT_FOUND
    // when none has.
    virtual HRESULT FindByHref(const char *lpszHref, ULONG *lpcbEntryID, LPBYTE *lppEntryID, ULONG *lpulObjType) = 0;

    // A setting of the book's sync account; MAPI_E_NOT_FOUND when it is not set.
    virtual HRESULT GetSyncSetting(const char *lpszKey, LPSTR *lppszValue) = 0;
    // A null value removes the setting.
    virtual HRESULT SetSyncSetting(const char *lpszKey, const char *lpszValue) = 0;

protected:
    ~IQuillfenChanges() = default;
};
