#pragma once
// The fake address book's objects: property objects (IMailUser), containers
// (IABContainer), distribution lists (IDistList), contents tables (IMAPITable) and the
// address book (IAddrBook). Each records its calls in the shared log and returns the
// status armed there; the texts of the calls are given with each method.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FakeAllocator.h"
#include "FakeObject.h"
#include "FakeProp.h"

namespace fake {

// One row of a contents table.
struct FakeRow {
    ULONG type = 0;
    std::vector<BYTE> id;
    // The id column gives the id's length with a null pointer instead of its bytes.
    bool idWithoutBytes = false;
};

// The IMAPIProp part, shared by all property-bearing fakes.
template <typename Interface>
class FakePropBase : public FakeUnknown<Interface> {
public:
    // "SaveChanges(0x2)". An object without PR_ENTRYID gets a new id (unless switched
    // off); then the save hook runs.
    HRESULT SaveChanges(ULONG ulFlags) override;
    // "GetProps(null,0x0)" or "GetProps([0FFF0102],0x0)". Without tags: every property
    // in list order. With tags: per tag the property with the same identifier as it is
    // stored, else an error value MAPI_E_NOT_FOUND and the status
    // MAPI_W_ERRORS_RETURNED. The array is one block, strings chained to it.
    HRESULT GetProps(const SPropTagArray *lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                     LPSPropValue *lppPropArray) override;
    // "SetProps(2,block#3)", the block being the array as the allocator names it. Keeps
    // a copy of what was sent (LastSent), stores every entry with a nonzero tag that
    // is no error value and not refused, and hands back a problem array when
    // ReportProblems is on (every value, MAPI_E_NO_ACCESS) or a value is refused.
    HRESULT SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems) override;

    const std::vector<FakeProp> &Props() const { return *props_; }
    void SetPropList(std::vector<FakeProp> props) { *props_ = std::move(props); }
    // Replaces the property with the same identifier, or appends it.
    void PutProp(const FakeProp &prop);
    // The property with the identifier of tag, whatever its type; null when absent.
    const FakeProp *FindProp(ULONG tag) const;
    // PR_ENTRYID's bytes; empty while there is none.
    std::vector<BYTE> EntryId() const;

    const std::vector<FakeProp> &LastSent() const { return lastSent_; }
    int SetPropsCount() const { return setPropsCount_; }
    int SaveCount() const { return saveCount_; }
    void ReportProblems(bool on) { reportProblems_ = on; }
    // Values under this tag are not stored and come back in the problem array with
    // that status; S_OK takes them again.
    void RefuseTag(ULONG tag, SCODE why) { refused_[tag] = why; }
    void AssignIdOnSave(bool on) { assignIdOnSave_ = on; }
    void SetSaveHook(std::function<void(FakePropBase &)> hook) { saveHook_ = std::move(hook); }

protected:
    FakePropBase(std::shared_ptr<FakeContext> context, const std::string &kind, std::vector<FakeProp> props);

    LPSPropValue CopyOut(const std::vector<SPropValue> &values) const;
    // Another object of the same entry: both see one set of properties.
    void SharePropsOf(const FakePropBase &other) { props_ = other.props_; }

private:
    std::shared_ptr<std::vector<FakeProp>> props_;
    std::vector<FakeProp> lastSent_;
    int setPropsCount_ = 0;
    int saveCount_ = 0;
    bool reportProblems_ = false;
    std::map<ULONG, SCODE> refused_;
    bool assignIdOnSave_ = true;
    std::function<void(FakePropBase &)> saveHook_;
};

// A contact, or any entry that only has properties.
class FakePropObject final : public FakePropBase<IMailUser> {
public:
    explicit FakePropObject(std::shared_ptr<FakeContext> context, std::vector<FakeProp> props = {});
};

// What containers and lists share: a contents table and entries created and deleted.
template <typename Interface>
class FakeContainerBase : public FakePropBase<Interface> {
public:
    // "GetContentsTable(0x0)": a table of the rows as they are at this call.
    HRESULT GetContentsTable(ULONG ulFlags, IMAPITable **lppTable) override;
    // "CreateEntry(template-mailuser,0x0)"
    HRESULT CreateEntry(ULONG cbEntryID, const BYTE *lpEntryID, ULONG ulCreateFlags,
                        IMAPIProp **lppMAPIPropEntry) override;
    // "DeleteEntries([entry-1 entry-2],0x0)": drops every row with one of the ids.
    HRESULT DeleteEntries(const ENTRYLIST *lpEntries, ULONG ulFlags) override;

    // The contents table, in exactly this order: any types, duplicates, anything.
    std::vector<FakeRow> &Rows() { return *rows_; }
    void SetRows(std::vector<FakeRow> rows) { *rows_ = std::move(rows); }

protected:
    using FakePropBase<Interface>::FakePropBase;
    virtual HRESULT NewEntry(const std::vector<BYTE> &id, IMAPIProp **entry) = 0;
    virtual void EntryDeleted(const std::vector<BYTE> &) {}
    // Another object of the same entry: both see one set of properties and rows.
    void ShareStateOf(const FakeContainerBase &other)
    {
        this->SharePropsOf(other);
        rows_ = other.rows_;
    }

private:
    std::shared_ptr<std::vector<FakeRow>> rows_ = std::make_shared<std::vector<FakeRow>>();
};

// The personal address book container. Its creation templates (PR_DEF_CREATE_MAILUSER,
// PR_DEF_CREATE_DL) are the ids "template-mailuser" and "template-dl". An entry created
// from one gets an id at its first SaveChanges; it is then registered for OpenEntry
// and appended to the rows. DeleteEntries also unregisters the ids.
class FakeContainer final : public FakeContainerBase<IABContainer> {
public:
    explicit FakeContainer(std::shared_ptr<FakeContext> context);

    static std::vector<BYTE> MailUserTemplate();
    static std::vector<BYTE> DistListTemplate();

protected:
    HRESULT NewEntry(const std::vector<BYTE> &id, IMAPIProp **entry) override;
    void EntryDeleted(const std::vector<BYTE> &id) override;
};

// A distribution list: its rows are its members. CreateEntry(contact id) gives a
// member entry (kind "FakeMember") that joins the rows at its first SaveChanges. A list
// created in the container is registered at its first save as another object of the
// same entry (Reopened), as the real library hands out a new object for each opening:
// a test can tell which of the two a call went to.
class FakeDistList final : public FakeContainerBase<IDistList> {
public:
    explicit FakeDistList(std::shared_ptr<FakeContext> context, std::vector<FakeProp> props = {});

    // A new object of this list's entry, sharing its properties and members.
    Ref<FakeDistList> Reopened();

protected:
    HRESULT NewEntry(const std::vector<BYTE> &id, IMAPIProp **entry) override;
};

// A contents table over a fixed set of rows. Columns start as {PR_OBJECT_TYPE,
// PR_ENTRYID}; a column of another property gives an error value MAPI_E_NOT_FOUND.
class FakeTable final : public FakeUnknown<IMAPITable> {
public:
    FakeTable(std::shared_ptr<FakeContext> context, std::vector<FakeRow> rows);

    // "SetColumns([0FFE0003 0FFF0102],0x0)"
    HRESULT SetColumns(const SPropTagArray *lpPropTagArray, ULONG ulFlags) override;
    // "GetRowCount(0x0)": all rows.
    HRESULT GetRowCount(ULONG ulFlags, ULONG *lpulCount) override;
    // "QueryRows(5,0x0)": up to that many rows from the cursor on, which moves past
    // them. The set is one block, each row's values another, ids chained to those.
    HRESULT QueryRows(LONG lRowCount, ULONG ulFlags, LPSRowSet *lppRows) override;

private:
    void FillColumn(SPropValue &value, ULONG column, const FakeRow &row, void *parent) const;

    std::vector<FakeRow> rows_;
    std::vector<ULONG> columns_{PR_OBJECT_TYPE, PR_ENTRYID};
    std::size_t cursor_ = 0;
};

// The address book: the personal address book's id and the entries of the context.
class FakeAddrBook final : public FakeUnknown<IAddrBook> {
public:
    FakeAddrBook(std::shared_ptr<FakeContext> context, std::vector<BYTE> pabId);

    // "OpenEntry(entry-1,null,0x10)": the registered object and type, with a
    // reference of the caller's own; MAPI_E_NOT_FOUND for an unknown id.
    HRESULT OpenEntry(ULONG cbEntryID, const BYTE *lpEntryID, const IID *lpInterface, ULONG ulFlags,
                      ULONG *lpulObjType, IUnknown **lppUnk) override;
    // "GetPAB()": the id in a block of its own.
    HRESULT GetPAB(ULONG *lpcbEntryID, LPBYTE *lppEntryID) override;

    void SetPABId(std::vector<BYTE> id) { pabId_ = std::move(id); }

private:
    std::vector<BYTE> pabId_;
};

extern template class FakePropBase<IMailUser>;
extern template class FakePropBase<IABContainer>;
extern template class FakePropBase<IDistList>;
extern template class FakeContainerBase<IABContainer>;
extern template class FakeContainerBase<IDistList>;

} // namespace fake
