// The address book object and its entries: opening a file, turning the container's
// rows into contacts and distribution lists, creating and deleting entries, and keeping
// list membership in step with the address book.

#include <algorithm>
#include <utility>

#include "Errors.h"
#include "WabApi.h"
#include "WabBuffer.h"
#include "WabHeld.h"
#include "WabObj.h"

namespace wab {

namespace {

using platform::CheckStatus;

template <typename T>
void ReleaseRef(T *&object)
{
    if (object != nullptr)
        std::exchange(object, nullptr)->Release();
}

constexpr SizedSPropTagArray<2> ContentsColumns{2, {PR_OBJECT_TYPE, PR_ENTRYID}};

// One row of a contents table read through ContentsColumns. A row that does not hold
// a type and a binary entry id in that order is no entry we can open.
struct TableRow {
    ULONG type = 0;
    SBinary id{0, nullptr};
};

// The library's entry ids end in the number of their record, lowest byte first: their
// last eight bytes, read so, give the order in which the records lie in the file. For
// ids of another making this is just some order, and as good as any.
std::uint64_t RecordOrder(const SBinary &id)
{
    std::uint64_t order = 0;
    for (ULONG i = id.cb, n = 0; i > 0 && n < 8; --i, ++n)
        order = order << 8 | id.lpb[i - 1];
    return order;
}

// Every row of a contents table, with the two columns above; false (and no row set)
// when the table is empty.
bool QueryAllRows(IMAPITable &table, RowSet &rows)
{
    CheckStatus(table.SetColumns(ContentsColumns.get(), 0));
    ULONG count = 0;
    CheckStatus(table.GetRowCount(0, &count));
    if (count == 0)
        return false;
    CheckStatus(table.QueryRows(static_cast<LONG>(count), 0, rows.out()));
    return true;
}

bool ReadRow(const SRow &row, TableRow &result)
{
    if (row.cValues < 2 || row.lpProps == nullptr)
        return false;
    const SPropValue &type = row.lpProps[0];
    const SPropValue &id = row.lpProps[1];
    if (type.ulPropTag != PR_OBJECT_TYPE || PROP_TYPE(id.ulPropTag) != PT_BINARY)
        return false;
    // A length without bytes names nothing that could be compared or opened.
    if (id.Value.bin.cb > 0 && id.Value.bin.lpb == nullptr)
        return false;
    result.type = static_cast<ULONG>(type.Value.l);
    result.id = id.Value.bin;
    return true;
}

std::string_view IdBytes(const SBinary &id)
{
    if (id.cb == 0 || id.lpb == nullptr)
        return {};
    return {reinterpret_cast<const char *>(id.lpb), id.cb};
}

std::string LibraryUnavailableMessage()
{
    std::string path;
    if (!GetWabDllPath(path))
        return "No address book library is registered (Software\\Microsoft\\WAB\\DLLPath).";
    return "The address book library \"" + path + "\" could not be loaded or does not export WABOpen and WABOpenEx.";
}

IABContainer *ContainerOf(const TWAB *owner)
{
    if (owner->PAB() == nullptr)
        throw platform::Exception("This address book has no container for new entries.");
    return owner->PAB();
}

IUnknown *OpenEntryObject(const TWAB *owner, const SBinary &id)
{
    ULONG type = 0;
    IUnknown *object = nullptr;
    CheckStatus(owner->AddrBook()->OpenEntry(id.cb, id.lpb, nullptr, MAPI_BEST_ACCESS, &type, &object));
    return object;
}

// The template id must come back as binary: anything else (an error value for a
// missing template) is reported instead of being handed on as a pointer.
const SBinary &TemplateId(ULONG count, const SPropValue *values)
{
    if (count == 0 || values == nullptr)
        throw platform::EWabError(MAPI_E_NOT_FOUND);
    if (PROP_TYPE(values[0].ulPropTag) == PT_ERROR)
        throw platform::EWabError(FAILED(values[0].Value.err) ? values[0].Value.err : MAPI_E_NOT_FOUND);
    if (PROP_TYPE(values[0].ulPropTag) != PT_BINARY)
        throw platform::EWabError(MAPI_E_INVALID_TYPE);
    return values[0].Value.bin;
}

// A new, unsaved entry made from one of the container's creation templates.
IMAPIProp *CreateFromTemplate(const TWAB *owner, ULONG templateTag)
{
    IABContainer *container = ContainerOf(owner);
    const SizedSPropTagArray<1> tags{1, {templateTag}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    CheckStatus(container->GetProps(tags.get(), 0, &count, &values));
    WabBuffer valuesGuard(values);
    const SBinary &templateId = TemplateId(count, values);
    Held<IMAPIProp> entry;
    CheckStatus(container->CreateEntry(templateId.cb, templateId.lpb, 0, entry.out()));
    valuesGuard.Free();
    return entry.release();
}

void DeleteOneEntry(IABContainer *container, const SBinary &entryId)
{
    SBinary id = entryId;
    const ENTRYLIST entries{1, &id};
    CheckStatus(container->DeleteEntries(&entries, 0));
}

// Runs the opening of one entry a table lists; false when the library found its record
// damaged, which leaves that entry out rather than the whole book.
template <typename Open>
bool OpenedUnlessDamaged(Open &&open)
{
    try {
        open();
        return true;
    } catch (const platform::EWabError &error) {
        if (error.Code() != MAPI_E_CORRUPT_DATA)
            throw;
        return false;
    }
}

// Books open in this process; each holds a share of WABObject.
int OpenBooks = 0;

// The blocks the texts of a book being read share: some forty entries each.
constexpr std::size_t TextBlockBytes = 16 * 1024;

} // namespace

// ---------------------------------------------------------------------------------
// TWABContact
// ---------------------------------------------------------------------------------

TWABContact::TWABContact(TWAB *owner, const SBinary *entryId)
{
    Open(owner, entryId);
}

void TWABContact::Open(TWAB *owner, const SBinary *entryId)
{
    try {
        if (entryId != nullptr) {
            SetEntryID(*entryId);
            MailUserObj = static_cast<IMailUser *>(OpenEntryObject(owner, *entryId));
        } else {
            MailUserObj = static_cast<IMailUser *>(CreateFromTemplate(owner, PR_DEF_CREATE_MAILUSER));
        }
        Create(MailUserObj);
        LoadProps(owner->OpeningTexts);
    } catch (...) {
        ReleaseRef(MailUserObj);
        throw;
    }
}

TWABContact::~TWABContact()
{
    ReleaseRef(MailUserObj);
}

// ---------------------------------------------------------------------------------
// TWABDistList
// ---------------------------------------------------------------------------------

TWABDistList::TWABDistList(TWAB *owner, const SBinary *entryId) : OwnerWab(owner)
{
    try {
        if (entryId != nullptr) {
            SetEntryID(*entryId);
            DistListObj = static_cast<IDistList *>(OpenEntryObject(owner, *entryId));
            Create(DistListObj);
            LoadMembers();
        } else {
            // Until the first SaveList only the bag refers to the new entry.
            const Held<IMAPIProp> entry(CreateFromTemplate(owner, PR_DEF_CREATE_DL));
            Create(entry.get());
        }
    } catch (...) {
        FreePrivateMembers();
        MemberList.Clear();
        ReleaseRef(DistListObj);
        throw;
    }
}

TWABDistList::~TWABDistList()
{
    FreePrivateMembers();
    MemberList.Clear();
    ReleaseRef(DistListObj);
}

void TWABDistList::FreePrivateMembers()
{
    for (int i = 0; i < MemberList.Count(); ++i) {
        TWABContact *member = MemberList.Items(i);
        if (!OwnerWab->OwnsContact(member))
            delete member;
    }
}

void TWABDistList::LoadMembers()
{
    LoadProps(OwnerWab->OpeningTexts);
    MemberList.Clear();

    Held<IMAPITable> table;
    CheckStatus(DistListObj->GetContentsTable(0, table.out()));
    RowSet rows;
    if (!QueryAllRows(*table.get(), rows))
        return;
    for (ULONG i = 0; i < rows.Count(); ++i) {
        TableRow row;
        if (!ReadRow(rows.Row(i), row) || row.type != MAPI_MAILUSER)
            continue;
        const int shared = OwnerWab->FindContact(row.id);
        if (shared >= 0) {
            MemberList.Add(OwnerWab->Contacts(shared));
        } else {
            // A member the library cannot read is left out here, as it is of the book.
            std::unique_ptr<TWABContact> member;
            if (!OpenedUnlessDamaged([&] { member = std::make_unique<TWABContact>(OwnerWab, &row.id); }))
                continue;
            MemberList.Add(member.get());
            member.release();
        }
    }
    rows.Free();
}

void TWABDistList::OpenDistList()
{
    DistListObj = static_cast<IDistList *>(OpenEntryObject(OwnerWab, EntryID()));
}

void TWABDistList::SaveList()
{
    SaveProps();
    if (DistListObj == nullptr)
        OpenDistList();
}

bool TWABDistList::IsMember(const TWABContact *contact)
{
    if (!MemberSetBuilt) {
        for (int i = 0; i < MemberList.Count(); ++i)
            MemberSet.insert(MemberList.Items(i));
        MemberSetBuilt = true;
    }
    return MemberSet.contains(contact);
}

// One occurrence leaves the set, as one leaves the list.
void TWABDistList::Unlist(const TWABContact *contact)
{
    if (const auto found = MemberSet.find(contact); found != MemberSet.end())
        MemberSet.erase(found);
}

int TWABDistList::AddMember(TWABContact *contact)
{
    if (IsMember(contact))
        return MemberList.IndexOf(contact);
    if (DistListObj == nullptr)
        SaveList();

    const SBinary &id = contact->EntryID();
    Held<IMAPIProp> entry;
    CheckStatus(DistListObj->CreateEntry(id.cb, id.lpb, 0, entry.out()));
    CheckStatus(entry->SaveChanges(KEEP_OPEN_READWRITE));
    MemberSet.insert(contact);
    return MemberList.Add(contact);
}

void TWABDistList::ForgetMember(const TWABContact *contact)
{
    if (MemberList.Remove(contact) >= 0)
        Unlist(contact);
}

void TWABDistList::RemoveMember(int index)
{
    TWABContact *member = Members(index);
    if (EntryID().cb != 0 && member->EntryID().cb != 0) {
        // A list with an id has its container open once SaveList has run; open it here
        // too rather than trust every caller to have saved first.
        if (DistListObj == nullptr)
            OpenDistList();
        DeleteOneEntry(DistListObj, member->EntryID());
    }
    Unlist(member);
    if (!OwnerWab->OwnsContact(member))
        delete member;
    MemberList.Delete(index);
}

// ---------------------------------------------------------------------------------
// TWAB
// ---------------------------------------------------------------------------------

TWAB::TWAB(const std::string &fileName, Entries entries)
{
    Reading = entries;
    try {
        Open(fileName);
    } catch (...) {
        Destroy();
        throw;
    }
}

TWAB::~TWAB()
{
    Destroy();
}

void TWAB::Open(const std::string &fileName)
{
    const bool loaded = LoadWabLibrary();
    if (!loaded || WABOpen == nullptr)
        throw platform::Exception(LibraryUnavailableMessage());

    std::string path = fileName;
    WAB_PARAM param{};
    param.cbSize = WAB_PARAM_SIZE;
    param.szFileName = path.data();

    ReleaseRef(AddrBookObj);
    if (OpenBooks == 0)
        ReleaseRef(WABObject); // left over: no open book holds it
    IWABObject *allocator = nullptr;
    const HRESULT status = WABOpen(&AddrBookObj, &allocator, &param, 0);
    ShareAllocator(allocator);
    CheckStatus(status);
    OpenPAB();
}

// Every book of the process allocates through one WABObject: the library's allocator
// is one for the whole loaded library, whichever book's object is asked. The first
// open book's object serves them all and is held until the last of them is closed, so
// that closing one book never takes the allocator from under another.
void TWAB::ShareAllocator(IWABObject *allocator)
{
    if (allocator == nullptr)
        return;
    if (WABObject == nullptr)
        WABObject = allocator;
    else
        allocator->Release();
    SharesWABObject = true;
    ++OpenBooks;
}

void TWAB::LetGoOfAllocator()
{
    if (SharesWABObject) {
        SharesWABObject = false;
        if (--OpenBooks > 0)
            return;
    } else if (OpenBooks > 0) {
        return; // the open books still need it
    }
    ReleaseRef(WABObject);
}

void TWAB::OpenPAB()
{
    ULONG cb = 0;
    LPBYTE bytes = nullptr;
    CheckStatus(AddrBookObj->GetPAB(&cb, &bytes));
    WabBuffer idGuard(bytes);

    ULONG type = 0;
    IUnknown *entry = nullptr;
    CheckStatus(AddrBookObj->OpenEntry(cb, bytes, nullptr, MAPI_BEST_ACCESS, &type, &entry));
    PABEntry = entry;
    // Another type of object leaves the address book without entries, not failed.
    if (type == MAPI_ABCONT) {
        PABObj = static_cast<IABContainer *>(entry);
        if (Reading == Entries::AtOpening)
            LoadContents();
    }
    idGuard.Free();
}

void TWAB::ReadEntries()
{
    if (EntriesRead || PABObj == nullptr)
        return;
    FreeEntries();
    LoadContents();
}

TWABProps *TWAB::OpenListed(const SBinary &entryId, ULONG type)
{
    if (type == MAPI_DISTLIST) {
        std::unique_ptr<TWABDistList> list;
        if (!OpenedUnlessDamaged([&] { list = std::make_unique<TWABDistList>(this, &entryId); })) {
            ++Unreadable;
            return nullptr;
        }
        DistListList.Add(list.get());
        return list.release();
    }
    std::unique_ptr<TWABContact> contact(new TWABContact());
    if (!OpenedUnlessDamaged([&] { contact->Open(this, &entryId); })) {
        ++Unreadable;
        return nullptr;
    }
    TWABContact *raw = contact.get();
    AppendContact(std::move(contact));
    return raw;
}

void TWAB::LoadContents()
{
    EntriesRead = true;
    ContactList.Clear();
    DistListList.Clear();
    ContactIds.Clear();
    UnsavedPositions.clear();
    IndexStale = false;
    Unreadable = 0;

    Held<IMAPITable> table;
    // An address book whose table cannot be had is shown as empty, not as an error.
    if (FAILED(PABObj->GetContentsTable(0, table.out())))
        return;
    RowSet rows;
    if (!QueryAllRows(*table.get(), rows))
        return;
    ContactIds.Reserve(rows.Count());
    platform::TextPool texts(TextBlockBytes);
    OpeningTexts = &texts;
    try {
        AddEntriesFromRows(&rows.Row(0), rows.Count());
    } catch (...) {
        OpeningTexts = nullptr;
        throw;
    }
    OpeningTexts = nullptr;
    rows.Free();
}

// Each run of contacts between two lists of the table is opened in the order of their
// records in the file, which is the order in which the library reads a book ahead (in
// the background, while the first ones are opened), and placed in the table's order
// afterwards. A list is opened where the table has it, so that it finds as members
// the contacts before it, as ever.
void TWAB::AddEntriesFromRows(const SRow *rows, ULONG count)
{
    ULONG from = 0;
    while (from < count) {
        ULONG to = from;
        TableRow entry;
        while (to < count && !(ReadRow(rows[to], entry) && entry.type == MAPI_DISTLIST))
            ++to;
        AddContactsFromRows(rows + from, to - from);
        if (to < count) {
            std::unique_ptr<TWABDistList> list;
            if (OpenedUnlessDamaged([&] { list = std::make_unique<TWABDistList>(this, &entry.id); })) {
                DistListList.Add(list.get());
                list.release();
            } else {
                ++Unreadable;
            }
            ++to;
        }
        from = to;
    }
}

void TWAB::AddContactsFromRows(const SRow *rows, ULONG count)
{
    std::vector<TableRow> entries(count);
    // Each contact's row with its record's place, the one look at its id that a sort
    // would otherwise take at every comparison.
    std::vector<std::pair<std::uint64_t, ULONG>> contacts;
    contacts.reserve(count);
    for (ULONG i = 0; i < count; ++i) {
        // A row that names no entry of a kind the windows show is one the library
        // could not read.
        if (ReadRow(rows[i], entries[i]) && entries[i].type == MAPI_MAILUSER)
            contacts.emplace_back(RecordOrder(entries[i].id), i);
        else
            ++Unreadable;
    }
    // The objects are made in the order they are listed, which is how the windows
    // walk them, and opened in the order of the records.
    std::vector<std::unique_ptr<TWABContact>> opened(count);
    for (const auto &[order, i] : contacts)
        opened[i].reset(new TWABContact());
    std::sort(contacts.begin(), contacts.end());
    for (const auto &[order, i] : contacts) {
        if (!OpenedUnlessDamaged([&] { opened[i]->Open(this, &entries[i].id); })) {
            opened[i].reset();
            ++Unreadable;
        }
    }
    for (auto &contact : opened) {
        if (contact != nullptr)
            AppendContact(std::move(contact));
    }
}

void TWAB::AppendContact(std::unique_ptr<TWABContact> contact)
{
    TWABContact *raw = contact.get();
    ContactList.Add(raw);
    raw->ListedBy = this;
    contact.release();
    try {
        IndexContact(ContactCount() - 1);
    } catch (...) {
        // The contact is owned and listed; only the index missed it.
        IndexStale = true;
        throw;
    }
}

void TWAB::IndexContact(int position) const
{
    const SBinary &id = ContactList.Items(position)->EntryID();
    if (id.cb == 0) {
        UnsavedPositions.insert(std::upper_bound(UnsavedPositions.begin(), UnsavedPositions.end(), position),
                                position);
        return;
    }
    ContactIds.Add(IdBytes(id), position);
}

void TWAB::RefreshIndex() const
{
    if (IndexStale) {
        ContactIds.Clear();
        UnsavedPositions.clear();
        IndexStale = true; // until the rebuild has completed
        for (int i = 0; i < ContactCount(); ++i)
            IndexContact(i);
        IndexStale = false;
        return;
    }
    // Contacts saved since they were indexed have learnt their id: move them over.
    if (std::none_of(UnsavedPositions.begin(), UnsavedPositions.end(),
                     [this](int position) { return ContactList.Items(position)->EntryID().cb != 0; }))
        return;
    std::vector<int> pending;
    pending.swap(UnsavedPositions);
    try {
        for (const int position : pending)
            IndexContact(position);
    } catch (...) {
        IndexStale = true;
        throw;
    }
}

int TWAB::FindContact(const SBinary &entryId) const
{
    RefreshIndex();
    if (entryId.cb == 0)
        return UnsavedPositions.empty() ? -1 : UnsavedPositions.back();
    if (entryId.lpb == nullptr)
        return -1; // no bytes to compare: no contact has them
    return ContactIds.Find(IdBytes(entryId));
}

TWABContact *TWAB::NewContact()
{
    auto contact = std::make_unique<TWABContact>(this, nullptr);
    TWABContact *raw = contact.get();
    AppendContact(std::move(contact));
    return raw;
}

TWABDistList *TWAB::NewDistList()
{
    auto list = std::make_unique<TWABDistList>(this, nullptr);
    DistListList.Add(list.get());
    return list.release();
}

void TWAB::DeleteContact(int index)
{
    TWABContact *contact = Contacts(index);
    if (contact->EntryID().cb != 0)
        DeleteOneEntry(ContainerOf(this), contact->EntryID());

    // Every occurrence goes: a list whose table named the entry twice holds the object
    // twice, and one left behind would point at a freed contact.
    const int lists = DistListCount();
    for (int i = 0; i < lists; ++i) {
        TWABDistList *list = DistLists(i);
        for (int m = list->MemberCount() - 1; m >= 0; --m) {
            if (list->Members(m) == contact)
                list->ForgetMember(contact);
        }
    }

    contact->ListedBy = nullptr;
    IndexStale = true; // every later position has moved down by one
    delete contact;
    ContactList.Delete(index);
}

void TWAB::DeleteDistList(int index)
{
    TWABDistList *list = DistLists(index);
    if (list->EntryID().cb != 0)
        DeleteOneEntry(ContainerOf(this), list->EntryID());
    delete list;
    DistListList.Delete(index);
}

void TWAB::FreeEntries()
{
    // Lists first: each one decides which members it owns by looking at ContactList.
    for (int i = 0; i < DistListList.Count(); ++i)
        delete DistListList.Items(i);
    DistListList.Clear();
    for (int i = 0; i < ContactList.Count(); ++i)
        delete ContactList.Items(i);
    ContactList.Clear();
    ContactIds.Clear();
    UnsavedPositions.clear();
}

void TWAB::Destroy()
{
    FreeEntries();

    PABObj = nullptr;
    ReleaseRef(PABEntry);
    ReleaseRef(AddrBookObj);
    LetGoOfAllocator();
    UnloadWabLibrary();
}

} // namespace wab
