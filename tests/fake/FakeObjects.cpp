/*
 * Fakes MAPI address book objects in memory, so that code under test can create, open, list,
 * change and delete entries while its calls are logged. A method first passes its call text to
 * Enter and, when the armed status is a failure, stops before touching any state; an armed warning
 * lets the work run and is returned afterwards. Properties and rows sit behind shared pointers, so
 * two objects of one entry can see the same data. CreateEntry yields an unlisted object, and its
 * first successful SaveChanges runs a hook that adds it to its parent's rows. Memory handed to
 * callers comes from the context's FakeAllocator, and its block names go into the log.
 */
#include "FakeObjects.h"

#include <algorithm>
#include <cstring>

namespace fake {

namespace {

// A null pointer gives an empty id whatever cb says, so a null id compares equal to an id of no
// bytes.
std::vector<BYTE> ToBytes(ULONG cb, const BYTE *lpb)
{
    return lpb == nullptr ? std::vector<BYTE>{} : std::vector<BYTE>(lpb, lpb + cb);
}

std::vector<BYTE> ToBytes(const std::string &text)
{
    return std::vector<BYTE>(text.begin(), text.end());
}

// Ids are joined by single blanks: two entries give "[entry-1 entry-2]", an empty list gives "[]",
// and a null list gives "null" so that the log tells the two apart.
std::string IdsText(const ENTRYLIST *entries)
{
    if (entries == nullptr)
        return "null";
    std::string text = "[";
    for (ULONG i = 0; i < entries->cValues; ++i) {
        if (i > 0)
            text += " ";
        text += BytesText(entries->lpbin[i].cb, entries->lpbin[i].lpb);
    }
    return text + "]";
}

// The real length of a MAPI tag array is cValues, not the bound in its declaration, so callers
// walk it through this pointer.
const ULONG *TagsOf(const SPropTagArray *tags)
{
    return &tags->aulPropTag[0];
}

} // namespace

// ---------------------------------------------------------------------------------
// FakePropBase
// ---------------------------------------------------------------------------------

template <typename Interface>
FakePropBase<Interface>::FakePropBase(std::shared_ptr<FakeContext> context, const std::string &kind,
                                      std::vector<FakeProp> props)
    : FakeUnknown<Interface>(std::move(context), kind), props_(std::make_shared<std::vector<FakeProp>>(std::move(props)))
{
}

// The order matters: the id is assigned before the hook runs, because the join hooks read
// EntryId() to register and list the entry. A save that fails in Enter is not counted and does not
// use up the hook's one-time join.
template <typename Interface>
HRESULT FakePropBase<Interface>::SaveChanges(ULONG ulFlags)
{
    const HRESULT status = this->Enter("SaveChanges", Hex(ulFlags));
    if (FAILED(status))
        return status;
    ++saveCount_;
    // The lookup ignores the type, so even an error value stored under PR_ENTRYID counts as
    // present and keeps a new id from being made.
    if (assignIdOnSave_ && FindProp(PR_ENTRYID) == nullptr)
        PutProp(FakeProp::Binary(PR_ENTRYID, this->Context()->NewEntryId()));
    if (saveHook_)
        saveHook_(*this);
    return status;
}

template <typename Interface>
HRESULT FakePropBase<Interface>::GetProps(const SPropTagArray *lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                                          LPSPropValue *lppPropArray)
{
    *lpcValues = 0;
    *lppPropArray = nullptr;
    // The outputs are cleared before this, so a failing call leaves the caller with a count of 0
    // and a null array.
    HRESULT status = this->Enter("GetProps", TagsText(lpPropTagArray) + "," + Hex(ulFlags));
    if (FAILED(status))
        return status;

    std::vector<FakeProp> chosen;
    if (lpPropTagArray == nullptr) {
        chosen = *props_;
    } else {
        for (ULONG i = 0; i < lpPropTagArray->cValues; ++i) {
            const ULONG tag = TagsOf(lpPropTagArray)[i];
            // The match is by identifier alone: asking for 3001001F while 3001001E is stored
            // returns the 8-bit value under its own tag, without conversion.
            if (const FakeProp *prop = FindProp(tag)) {
                chosen.push_back(*prop);
            } else {
                // A missing property still takes a slot, so result i answers tag i. With only
                // PR_ENTRYID stored, [0FFF0102 3001001E] gives two values, the second tagged
                // 3001000A.
                chosen.push_back(FakeProp::Error(tag, MAPI_E_NOT_FOUND));
                // A warning armed by the test is kept; only a plain S_OK turns into the
                // partial-result status.
                if (status == S_OK)
                    status = MAPI_W_ERRORS_RETURNED;
            }
        }
    }

    FakeAllocator &allocator = this->Context()->Allocator();
    auto *const values = static_cast<SPropValue *>(allocator.Allocate(chosen.size() * sizeof(SPropValue)));
    // String and binary bytes are chained to the array block, which makes the array the one block
    // the caller has to free.
    for (std::size_t i = 0; i < chosen.size(); ++i)
        chosen[i].CopyTo(values[i], allocator, values);
    *lpcValues = static_cast<ULONG>(chosen.size());
    *lppPropArray = values;
    this->Log().SetResult(allocator.BlockName(values));
    return status;
}

template <typename Interface>
HRESULT FakePropBase<Interface>::SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems)
{
    if (lppProblems != nullptr)
        *lppProblems = nullptr;
    // The allocator is fetched before Enter because the call text names the caller's array by its
    // block.
    FakeAllocator &allocator = this->Context()->Allocator();
    const HRESULT status = this->Enter("SetProps", std::to_string(cValues) + "," + allocator.BlockName(lpPropArray));
    if (FAILED(status))
        return status;

    ++setPropsCount_;
    // Cleared only after Enter succeeds, so a failed call leaves LastSent and the count as the
    // previous successful call set them.
    lastSent_.clear();
    std::vector<SPropProblem> found;
    for (ULONG i = 0; i < cValues; ++i) {
        const ULONG tag = lpPropArray[i].ulPropTag;
        lastSent_.push_back(FakeProp::Of(lpPropArray[i]));
        // Refusals are keyed by the full tag, type included: refusing 3001001E does not stop
        // 3001001F, although both would land in the same stored property.
        const auto refused = refused_.find(tag);
        // A refusal's own status takes precedence over the general MAPI_E_NO_ACCESS, so an entry
        // is reported at most once. The index i is its position in the sent array: if the second
        // of three values is refused, the problem carries index 1.
        if (refused != refused_.end() && refused->second != S_OK)
            found.push_back(SPropProblem{i, tag, refused->second});
        else if (reportProblems_)
            found.push_back(SPropProblem{i, tag, MAPI_E_NO_ACCESS});
        // Reporting problems does not block storing; only a refusal, a zero tag or an error type
        // does. A test can thus have a value reported as a problem and still find it in Props().
        if (tag != 0 && PROP_TYPE(tag) != PT_ERROR && (refused == refused_.end() || refused->second == S_OK))
            PutProp(lastSent_.back());
    }

    // Problems do not change the returned status, and a caller that passed null for lppProblems
    // gets no sign of them. Without problems the pointer stays null.
    if (!found.empty() && lppProblems != nullptr) {
        const auto count = static_cast<ULONG>(found.size());
        auto *const problems = static_cast<SPropProblemArray *>(allocator.Allocate(CbSPropProblemArray(count)));
        problems->cProblem = count;
        std::copy(found.begin(), found.end(), problems->aProblem);
        *lppProblems = problems;
        this->Log().SetResult(allocator.BlockName(problems));
    }
    return status;
}

// Replacing in place keeps the list order that GetProps without tags returns. The new type wins:
// putting 3001001F over 3001001E leaves one property, now wide. The list may be shared, so other
// objects of the same entry see the change at once.
template <typename Interface>
void FakePropBase<Interface>::PutProp(const FakeProp &prop)
{
    const auto same = std::find_if(props_->begin(), props_->end(),
                                   [&](const FakeProp &p) { return PROP_ID(p.Tag()) == PROP_ID(prop.Tag()); });
    if (same == props_->end())
        props_->push_back(prop);
    else
        *same = prop;
}

// The pointer refers into the shared list and must not be kept across a PutProp or SetPropList,
// which can move or replace the elements.
template <typename Interface>
const FakeProp *FakePropBase<Interface>::FindProp(ULONG tag) const
{
    const auto found = std::find_if(props_->begin(), props_->end(),
                                    [&](const FakeProp &p) { return PROP_ID(p.Tag()) == PROP_ID(tag); });
    return found == props_->end() ? nullptr : &*found;
}

// The type check is needed because FindProp also returns an error value stored under this
// identifier, which has no id bytes.
template <typename Interface>
std::vector<BYTE> FakePropBase<Interface>::EntryId() const
{
    const FakeProp *const id = FindProp(PR_ENTRYID);
    return id != nullptr && PROP_TYPE(id->Tag()) == PT_BINARY ? id->Bytes() : std::vector<BYTE>{};
}

// The template bodies are in this source file and the header declares these instantiations extern,
// so a further interface needs a line in both places.
template class FakePropBase<IMailUser>;
template class FakePropBase<IABContainer>;
template class FakePropBase<IDistList>;

FakePropObject::FakePropObject(std::shared_ptr<FakeContext> context, std::vector<FakeProp> props)
    : FakePropBase(std::move(context), "FakeProp", std::move(props))
{
}

// ---------------------------------------------------------------------------------
// FakeContainerBase
// ---------------------------------------------------------------------------------

template <typename Interface>
HRESULT FakeContainerBase<Interface>::GetContentsTable(ULONG ulFlags, IMAPITable **lppTable)
{
    *lppTable = nullptr;
    // The table receives a copy of the rows, so entries added or deleted later do not show in a
    // table already open.
    const HRESULT status = this->Enter("GetContentsTable", Hex(ulFlags));
    if (FAILED(status))
        return status;
    *lppTable = new FakeTable(this->Context(), *rows_);
    return status;
}

template <typename Interface>
HRESULT FakeContainerBase<Interface>::CreateEntry(ULONG cbEntryID, const BYTE *lpEntryID, ULONG ulCreateFlags,
                                                  IMAPIProp **lppMAPIPropEntry)
{
    *lppMAPIPropEntry = nullptr;
    const HRESULT status = this->Enter("CreateEntry", BytesText(cbEntryID, lpEntryID) + "," + Hex(ulCreateFlags));
    if (FAILED(status))
        return status;
    // A failure of NewEntry replaces the armed status; on success an armed warning still reaches
    // the caller.
    const HRESULT made = NewEntry(ToBytes(cbEntryID, lpEntryID), lppMAPIPropEntry);
    return FAILED(made) ? made : status;
}

template <typename Interface>
HRESULT FakeContainerBase<Interface>::DeleteEntries(const ENTRYLIST *lpEntries, ULONG ulFlags)
{
    const HRESULT status = this->Enter("DeleteEntries", IdsText(lpEntries) + "," + Hex(ulFlags));
    if (FAILED(status) || lpEntries == nullptr)
        return status;
    for (ULONG i = 0; i < lpEntries->cValues; ++i) {
        const std::vector<BYTE> id = ToBytes(lpEntries->lpbin[i].cb, lpEntries->lpbin[i].lpb);
        // Duplicates of the id all go in one pass. EntryDeleted runs afterwards even when no row
        // matched, so an entry that is registered but not listed is unregistered too.
        std::erase_if(*rows_, [&](const FakeRow &row) { return row.id == id; });
        EntryDeleted(id);
    }
    return status;
}

template class FakeContainerBase<IABContainer>;
template class FakeContainerBase<IDistList>;

// ---------------------------------------------------------------------------------
// FakeContainer, FakeDistList
// ---------------------------------------------------------------------------------

namespace {

// The first save of a new entry makes it reachable: registered under its new id and
// listed in its container's rows.
template <typename Container, typename Entry>
void JoinOnFirstSave(Entry &entry, Container &container, ULONG type)
{
    auto owner = Ref<Container>::Share(&container);
    // The flag lives on the heap because a lambda cannot change its by-value captures unless it is
    // mutable; through the pointer, copies of the hook also share one flag.
    auto joined = std::make_shared<bool>(false);
    entry.SetSaveHook([owner, joined, type](auto &saved) {
        if (*joined)
            return;
        // SaveChanges has already assigned the id by now. It is read here rather than at creation,
        // when the entry did not have one yet.
        const std::vector<BYTE> id = saved.EntryId();
        saved.Context()->Register(id, type, &saved);
        owner->Rows().push_back(FakeRow{type, id});
        *joined = true;
    });
}

// The same for a list, except that what OpenEntry finds is another object of the list.
void JoinListOnFirstSave(FakeDistList &list, FakeContainer &container)
{
    auto owner = Ref<FakeContainer>::Share(&container);
    auto joined = std::make_shared<bool>(false);
    list.SetSaveHook([owner, joined](auto &saved) {
        if (*joined)
            return;
        const std::vector<BYTE> id = saved.EntryId();
        // The second object shares properties and members but not the save hook, counters or
        // refusals. Saving it therefore does not join the list again, and its SaveCount starts at
        // 0.
        const Ref<FakeDistList> opened = static_cast<FakeDistList &>(saved).Reopened();
        saved.Context()->Register(id, MAPI_DISTLIST, opened.get());
        owner->Rows().push_back(FakeRow{MAPI_DISTLIST, id});
        *joined = true;
    });
}

} // namespace

// The templates are ordinary properties, so a client reads them with GetProps and passes the bytes
// back to CreateEntry.
FakeContainer::FakeContainer(std::shared_ptr<FakeContext> context)
    : FakeContainerBase(std::move(context), "FakeContainer",
                        {FakeProp::Binary(PR_DEF_CREATE_MAILUSER, MailUserTemplate()),
                         FakeProp::Binary(PR_DEF_CREATE_DL, DistListTemplate())})
{
}

std::vector<BYTE> FakeContainer::MailUserTemplate()
{
    return ToBytes("template-mailuser");
}

std::vector<BYTE> FakeContainer::DistListTemplate()
{
    return ToBytes("template-dl");
}

// The id picks the kind of entry by exact byte comparison with the two templates. Any other id, an
// empty one included, is rejected and leaves *entry as CreateEntry set it, null.
HRESULT FakeContainer::NewEntry(const std::vector<BYTE> &id, IMAPIProp **entry)
{
    if (id == MailUserTemplate()) {
        auto *const user = new FakePropObject(Context());
        JoinOnFirstSave(*user, *this, MAPI_MAILUSER);
        *entry = user;
    } else if (id == DistListTemplate()) {
        auto *const list = new FakeDistList(Context());
        JoinListOnFirstSave(*list, *this);
        *entry = list;
    } else {
        return MAPI_E_INVALID_ENTRYID;
    }
    return S_OK;
}

// Without this, OpenEntry would go on finding an entry whose row is gone. A distribution list
// keeps the empty default, since removing a member must not make the contact itself unreachable.
void FakeContainer::EntryDeleted(const std::vector<BYTE> &id)
{
    Context()->Unregister(id);
}

FakeDistList::FakeDistList(std::shared_ptr<FakeContext> context, std::vector<FakeProp> props)
    : FakeContainerBase(std::move(context), "FakeDistList", std::move(props))
{
}

Ref<FakeDistList> FakeDistList::Reopened()
{
    auto opened = MakeFake<FakeDistList>(Context());
    // Both objects point to the same property list and rows from here on, so a member added
    // through one appears in tables opened from the other.
    opened->ShareStateOf(*this);
    return opened;
}

namespace {

// A list member before and after it joins: it carries the contact's id as its PR_ENTRYID from the
// start.
class FakeMember final : public FakePropBase<IMailUser> {
public:
    FakeMember(std::shared_ptr<FakeContext> context, std::vector<BYTE> contactId)
        : FakePropBase(std::move(context), "FakeMember", {})
    {
        // A member stands for an existing contact, so a save must not invent an id, even if a test
        // has removed PR_ENTRYID.
        AssignIdOnSave(false);
        PutProp(FakeProp::Binary(PR_ENTRYID, contactId));
    }
};

} // namespace

// Any id is accepted without looking it up, and the row type is MAPI_MAILUSER in every case.
// Creating and saving two members with the same id gives two rows.
HRESULT FakeDistList::NewEntry(const std::vector<BYTE> &id, IMAPIProp **entry)
{
    auto *const member = new FakeMember(Context(), id);
    auto list = Ref<FakeDistList>::Share(this);
    auto joined = std::make_shared<bool>(false);
    // The row uses the id given at creation, so changing the member's PR_ENTRYID before saving
    // does not alter it.
    member->SetSaveHook([list, joined, id](auto &) {
        if (!*joined)
            list->Rows().push_back(FakeRow{MAPI_MAILUSER, id});
        *joined = true;
    });
    *entry = member;
    return S_OK;
}

// ---------------------------------------------------------------------------------
// FakeTable
// ---------------------------------------------------------------------------------

FakeTable::FakeTable(std::shared_ptr<FakeContext> context, std::vector<FakeRow> rows)
    : FakeUnknown(std::move(context), "FakeTable"), rows_(std::move(rows))
{
}

HRESULT FakeTable::SetColumns(const SPropTagArray *lpPropTagArray, ULONG ulFlags)
{
    const HRESULT status = Enter("SetColumns", TagsText(lpPropTagArray) + "," + Hex(ulFlags));
    if (FAILED(status))
        return status;
    // A null array keeps the current columns; an array of zero tags removes them all, and rows
    // then come back without values.
    if (lpPropTagArray != nullptr)
        columns_.assign(TagsOf(lpPropTagArray), TagsOf(lpPropTagArray) + lpPropTagArray->cValues);
    return status;
}

// The count covers the whole table and does not shrink as QueryRows advances.
HRESULT FakeTable::GetRowCount(ULONG ulFlags, ULONG *lpulCount)
{
    *lpulCount = 0;
    const HRESULT status = Enter("GetRowCount", Hex(ulFlags));
    if (FAILED(status))
        return status;
    *lpulCount = static_cast<ULONG>(rows_.size());
    return status;
}

// Reads forward only. With three rows, asking for 2 gives two, asking for 5 then gives the last
// one, and a further call gives an empty set, not a null pointer. A call that fails in Enter
// leaves the cursor where it was.
HRESULT FakeTable::QueryRows(LONG lRowCount, ULONG ulFlags, LPSRowSet *lppRows)
{
    *lppRows = nullptr;
    const HRESULT status = Enter("QueryRows", std::to_string(lRowCount) + "," + Hex(ulFlags));
    if (FAILED(status))
        return status;

    // Zero and negative counts both read nothing and do not move the cursor.
    const std::size_t wanted = lRowCount > 0 ? static_cast<std::size_t>(lRowCount) : 0;
    // The cursor advances by no more than this count, so it cannot pass the end and the unsigned
    // subtraction cannot wrap.
    const std::size_t count = std::min(wanted, rows_.size() - cursor_);
    FakeAllocator &allocator = Context()->Allocator();
    auto *const set = static_cast<SRowSet *>(allocator.Allocate(CbSRowSet(static_cast<ULONG>(count))));
    set->cRows = static_cast<ULONG>(count);
    SRow *const row = set->aRow;
    for (std::size_t r = 0; r < count; ++r) {
        const FakeRow &source = rows_[cursor_ + r];
        // No parent is given, so the values of a row are a block separate from the set and have to
        // be freed on their own, as MAPI row sets require.
        auto *const values = static_cast<SPropValue *>(allocator.Allocate(columns_.size() * sizeof(SPropValue)));
        for (std::size_t c = 0; c < columns_.size(); ++c)
            FillColumn(values[c], columns_[c], source, values);
        row[r] = SRow{0, static_cast<ULONG>(columns_.size()), values};
    }
    cursor_ += count;
    *lppRows = set;
    Log().SetResult(allocator.BlockName(set));
    return status;
}

// Columns match by identifier, and the two known ones are returned under their standard tags
// whatever type was asked for.
void FakeTable::FillColumn(SPropValue &value, ULONG column, const FakeRow &row, void *parent) const
{
    FakeProp prop = FakeProp::Error(column, MAPI_E_NOT_FOUND);
    if (PROP_ID(column) == PROP_ID(PR_OBJECT_TYPE))
        prop = FakeProp::Long(PR_OBJECT_TYPE, static_cast<LONG>(row.type));
    else if (PROP_ID(column) == PROP_ID(PR_ENTRYID))
        prop = FakeProp::Binary(PR_ENTRYID, row.id);
    prop.CopyTo(value, Context()->Allocator(), parent);
    // This has to follow CopyTo, which sets both members. For "entry-1" the caller then sees a
    // length of 7 and a null pointer.
    if (row.idWithoutBytes && PROP_ID(column) == PROP_ID(PR_ENTRYID))
        value.Value.bin.lpb = nullptr;
}

// ---------------------------------------------------------------------------------
// FakeAddrBook
// ---------------------------------------------------------------------------------

FakeAddrBook::FakeAddrBook(std::shared_ptr<FakeContext> context, std::vector<BYTE> pabId)
    : FakeUnknown(std::move(context), "FakeAddrBook"), pabId_(std::move(pabId))
{
}

// The requested interface is only logged and does not affect which object is returned. On failure
// *lppUnk is null and *lpulObjType is left as it was.
HRESULT FakeAddrBook::OpenEntry(ULONG cbEntryID, const BYTE *lpEntryID, const IID *lpInterface, ULONG ulFlags,
                                ULONG *lpulObjType, IUnknown **lppUnk)
{
    *lppUnk = nullptr;
    const HRESULT status = Enter("OpenEntry", BytesText(cbEntryID, lpEntryID) + "," +
                                                  (lpInterface == nullptr ? "null" : "iid") + "," + Hex(ulFlags));
    if (FAILED(status))
        return status;
    const DirectoryEntry *const entry = Context()->Find(ToBytes(cbEntryID, lpEntryID));
    if (entry == nullptr)
        return MAPI_E_NOT_FOUND;
    // The caller releases what it opened, so it needs a reference beyond the one the directory
    // relies on.
    entry->object->AddRef();
    *lppUnk = entry->object;
    if (lpulObjType != nullptr)
        *lpulObjType = entry->type;
    return status;
}

HRESULT FakeAddrBook::GetPAB(ULONG *lpcbEntryID, LPBYTE *lppEntryID)
{
    *lpcbEntryID = 0;
    *lppEntryID = nullptr;
    const HRESULT status = Enter("GetPAB");
    if (FAILED(status))
        return status;
    // The caller gets a copy, so a later SetPABId does not change an id already handed out.
    auto *const id = static_cast<BYTE *>(Context()->Allocator().Allocate(pabId_.size()));
    std::copy(pabId_.begin(), pabId_.end(), id);
    *lpcbEntryID = static_cast<ULONG>(pabId_.size());
    *lppEntryID = id;
    Log().SetResult(Context()->Allocator().BlockName(id));
    return status;
}

} // namespace fake
