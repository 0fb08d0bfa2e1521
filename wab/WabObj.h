#pragma once
// The access layer's objects: the property bag of one address book entry, contacts,
// distribution lists and the address book object that owns them.
//
// Where each lives: WabObj.cpp holds WABObject, the property value conversions,
// FreeRows and TWABProps; WabEntries.cpp holds TWABContact, TWABDistList and TWAB;
// WabBuffer.cpp the guard of library memory that both use; WabHeld.cpp the holders of
// references and row sets that the entries and the look-ups (WabLookup.cpp) use.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Errors.h"
#include "ContactIndex.h"
#include "ObjectList.h"
#include "PropSlots.h"
#include "Variant.h"
#include "WabApiDefs.h"

namespace wab {

using platform::Variant;

// The one process-wide allocator of memory exchanged with the library. The open TWABs
// share it: the first one opened sets it, the last one closed releases it; null while
// none is open.
extern IWABObject *WABObject;

// Program end: releases WABObject when it is still held. Runs before the loader's
// forced unload.
void FinalizeWabObj();

// One SPropValue to a variant (see the conversion table in WabObj.cpp); types without
// a conversion, and times a variant cannot hold, give Null.
void PropToVariant(const SPropValue &value, Variant &result);
// A variant into an entry whose tag the caller set, strings chained to parent; a type
// without a conversion sets the tag to 0. Raises when the value does not convert.
void VariantToProp(const Variant &value, SPropValue &entry, void *parent);
using platform::VariantToWide;

// Releases a row set returned by QueryRows: every row's values, then the set.
void FreeRows(SRowSet *rows);

// A cache of every property of one entry, as variants keyed by property tag, with one
// modified flag per slot.
class TWABProps {
public:
    // Destroy: drops unsaved changes, releases the object and frees the id bytes.
    virtual ~TWABProps();

    TWABProps(const TWABProps &) = delete;
    TWABProps &operator=(const TWABProps &) = delete;

    // Replaces the cache with every property of the object; flags survive a reload.
    void LoadProps();
    // Sends the modified slots in one SetProps, saves the object and learns a new
    // entry's id. Values the address book refuses stay modified and raise an error
    // naming them, after the rest has been saved.
    void SaveProps();

    // The value of a slot; an index out of range raises the list error.
    Variant GetPropAt(int index) const;
    // Stores a value into a slot, flagging it only when it differs: an unchanged value
    // is never written back.
    void SetPropAt(int index, const Variant &value);
    // The value under a tag, Null when the entry has none.
    Variant GetProp(ULONG tag) const;
    // Stores a value under a tag, appending a slot when the tag is new.
    void SetProp(ULONG tag, const Variant &value);
    // The slot of a tag (whole 32-bit tag), -1 when absent; the last slot wins.
    int IndexOfTag(ULONG tag) const;
    // Copies an id into the program's heap: the library's block goes with its call.
    void SetEntryID(const SBinary &id);

    int PropCount() const { return static_cast<int>(Slots.Size()); }
    // The arrays' own accessors: an index out of range raises std::out_of_range.
    ULONG PropTagAt(int index) const { return Slots.Tag(ArrayIndex(index)); }
    bool ModifiedAt(int index) const { return Slots.Modified(ArrayIndex(index)); }
    // cb 0 (and a null lpb) while the entry has never been saved.
    const SBinary &EntryID() const { return EntryId; }
    IMAPIProp *PropObject() const { return PropObj; }

protected:
    TWABProps() = default;
    // Takes a reference of its own to the object whose properties are cached.
    void Create(IMAPIProp *propObject);
    // LoadProps with the texts made in the pool given (null: a block of their own).
    void LoadProps(platform::TextPool *texts);

private:
    // A modified value the address book did not take, and why.
    struct Refusal {
        ULONG tag;
        HRESULT status;
    };

    std::vector<Refusal> WriteModifiedProps();
    std::vector<Refusal> SendProps(SPropValue *entries, const std::vector<std::size_t> &slots);
    static platform::EWabError RefusedValuesError(const std::vector<Refusal> &refused);
    void LearnEntryID();
    std::size_t SlotIndex(int index) const;
    std::size_t ArrayIndex(int index) const;

    void FreeEntryIdBytes();

    IMAPIProp *PropObj = nullptr;
    PropSlots Slots;
    SBinary EntryId{0, nullptr};
    // Where identifiers of the usual length are kept, inside the object: one allocation
    // less to make and free per entry.
    BYTE EntryIdRoom[32] = {};
};

class TWAB;

// One contact (mail user) of the address book.
class TWABContact : public TWABProps {
public:
    // Opens the entry with that id and loads its properties; a null id makes a new,
    // unsaved entry from the owner's container template.
    TWABContact(TWAB *owner, const SBinary *entryId);
    // Releases the contact's object, then the bag.
    ~TWABContact() override;

    IMailUser *MailUser() const { return MailUserObj; }

private:
    friend class TWAB;

    // A contact not opened yet: TWAB makes the objects of a book in the order they are
    // listed, then opens them in the order the library reads them.
    TWABContact() = default;
    void Open(TWAB *owner, const SBinary *entryId);

    IMailUser *MailUserObj = nullptr;
    // The address book object whose ContactList holds this very object; null for a
    // list's private member. Kept by TWAB, so that the ownership test of the lists
    // looks at the contact instead of a set of all contacts.
    const TWAB *ListedBy = nullptr;
};

// One distribution list (group) and its members.
class TWABDistList : public TWABProps {
public:
    // Opens the list with that id and loads its properties and members; a null id
    // makes a new, unsaved list from the owner's container template.
    TWABDistList(TWAB *owner, const SBinary *entryId);
    // Frees the members the list owns (those not in the owner's contacts).
    ~TWABDistList() override;

    // The member at an index; out of range raises the list error.
    TWABContact *Members(int index) const { return MemberList.Items(index); }
    int MemberCount() const { return MemberList.Count(); }
    // Makes a saved contact a member in the file and in memory; one already a member
    // only gives its index, without asking the address book.
    int AddMember(TWABContact *contact);
    // Takes a member out of the file (when both have ids) and out of memory, freeing
    // it when the list owns it.
    void RemoveMember(int index);
    // Saves the list's properties and opens it as a container, which a new list needs
    // before it can take members.
    void SaveList();

    TWAB *Owner() const { return OwnerWab; }
    IDistList *DistList() const { return DistListObj; }

    // Used by TWAB.DeleteContact: drops the first occurrence of the object, frees nothing.
    void ForgetMember(const TWABContact *contact);

private:
    void LoadMembers();
    void FreePrivateMembers();
    void OpenDistList();
    bool IsMember(const TWABContact *contact);
    void Unlist(const TWABContact *contact);

    TWAB *OwnerWab = nullptr;
    IDistList *DistListObj = nullptr;
    platform::ObjectList<TWABContact> MemberList;
    // The members again, for AddMember's check: a scan of the list made an import of a
    // group of many thousands quadratic. Built at the first check, then kept in step;
    // a multiset, as a list may hold one object twice (see TWAB::DeleteContact).
    std::unordered_multiset<const TWABContact *> MemberSet;
    bool MemberSetBuilt = false;
};

// One open address book file: owns its contacts and distribution lists.
class TWAB {
public:
    // Whether opening reads every entry, or leaves them to ReadEntries and OpenListed:
    // a command that shows a few entries reads only those (see WabLookup.h).
    enum class Entries { AtOpening, OnDemand };

    // Opens the file and reads every entry (unless told). Raises when the library
    // cannot be loaded or the file cannot be opened; no object results then.
    explicit TWAB(const std::string &fileName, Entries entries = Entries::AtOpening);
    // Frees the lists before the contacts (the lists look there to know what they
    // own), releases the references and one library load.
    ~TWAB();

    TWAB(const TWAB &) = delete;
    TWAB &operator=(const TWAB &) = delete;

    // Indexed access for the windows; an index out of range raises the list error.
    TWABContact *Contacts(int index) const { return ContactList.Items(index); }
    int ContactCount() const { return ContactList.Count(); }
    TWABDistList *DistLists(int index) const { return DistListList.Items(index); }
    int DistListCount() const { return DistListList.Count(); }

    // Highest index of a contact whose entry id has the same bytes, or -1: ids are
    // compared here, never by the address book.
    int FindContact(const SBinary &entryId) const;
    // A new, unsaved entry appended to its list; it reaches the file when saved.
    TWABContact *NewContact();
    TWABDistList *NewDistList();
    // Deletes the entry from the file (when saved) and frees it; a contact leaves
    // every list's members first, so that no list keeps a freed object.
    void DeleteContact(int index);
    void DeleteDistList(int index);

    IAddrBook *AddrBook() const { return AddrBookObj; }
    // Null when the personal address book is of another object type than a container.
    IABContainer *PAB() const { return PABObj; }

    // True when the very object is in ContactList: the ownership test of the lists.
    bool OwnsContact(const TWABContact *contact) const { return contact->ListedBy == this; }

    // The entries the file lists but the library could not read (a damaged record), as
    // the book was last read: they are left out, and every other entry is listed.
    int UnreadableEntries() const { return Unreadable; }
    void CountUnreadable() { ++Unreadable; }

    // A book opened with Entries::OnDemand: reads every entry, in place of those
    // opened one by one so far (which are freed). Nothing to do once read.
    void ReadEntries();
    // Opens one entry a contents table lists (MAPI_MAILUSER or MAPI_DISTLIST) and
    // appends it to its list, as reading the book would; null, counted unreadable, when
    // its record is damaged. A list finds as members the contacts opened before it.
    TWABProps *OpenListed(const SBinary &entryId, ULONG type);

private:
    void Open(const std::string &fileName);
    void ShareAllocator(IWABObject *allocator);
    void LetGoOfAllocator();
    void OpenPAB();
    void LoadContents();
    void FreeEntries();
    void AddEntriesFromRows(const SRow *rows, ULONG count);
    void AddContactsFromRows(const SRow *rows, ULONG count);
    void AppendContact(std::unique_ptr<TWABContact> contact);
    void IndexContact(int position) const;
    void RefreshIndex() const;
    void Destroy();

    friend class TWABContact;
    friend class TWABDistList;

    IAddrBook *AddrBookObj = nullptr;
    // Where the texts of the entries go while the book is being read: a few shared
    // blocks rather than one per entry. Null at any other time.
    platform::TextPool *OpeningTexts = nullptr;
    // True once this book holds its share of WABObject.
    bool SharesWABObject = false;
    // The reference OpenEntry gave for the personal address book, whatever its type;
    // PABObj views it as a container only when it is one.
    IUnknown *PABEntry = nullptr;
    IABContainer *PABObj = nullptr;
    platform::ObjectList<TWABContact> ContactList;
    platform::ObjectList<TWABDistList> DistListList;

    // FindContact's index: each contact's entry id bytes (viewed in the contact's own
    // copy, which never changes once set) to the highest position holding them.
    // Contacts without an id yet wait in UnsavedPositions until they are saved; a
    // deletion shifts positions and frees bytes, so it only marks the index for a
    // rebuild.
    mutable wab::ContactIndex ContactIds;
    mutable std::vector<int> UnsavedPositions;
    mutable bool IndexStale = false;
    int Unreadable = 0;
    Entries Reading = Entries::AtOpening;
    bool EntriesRead = false;
};

} // namespace wab
