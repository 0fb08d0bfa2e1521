#pragma once
// The access layer's objects: the property bag of one address book entry, contacts,
// distribution lists and the address book object that owns them.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ContactIndex.h"
#include "ObjectList.h"
#include "Variant.h"
#include "WabApiDefs.h"

namespace wab {

using platform::Variant;

// The one process-wide allocator of memory exchanged with the library. It belongs to
// the open TWAB; null while none is open.
extern IWABObject *WABObject;

// Program end: releases WABObject when it is still held. Runs before the loader's
// forced unload.
void FinalizeWabObj();

// One SPropValue to a variant and back (see the conversion table in WabObj.cpp).
void PropToVariant(const SPropValue &value, Variant &result);
void VariantToProp(const Variant &value, SPropValue &entry, void *parent);
using platform::VariantToWide;

// Releases a row set returned by QueryRows: every row's values, then the set.
void FreeRows(SRowSet *rows);

// A cache of every property of one entry, as variants keyed by property tag, with one
// modified flag per slot.
class TWABProps {
public:
    virtual ~TWABProps(); // Destroy

    TWABProps(const TWABProps &) = delete;
    TWABProps &operator=(const TWABProps &) = delete;

    void LoadProps();
    void SaveProps();

    Variant GetPropAt(int index) const;
    void SetPropAt(int index, const Variant &value);
    Variant GetProp(ULONG tag) const;
    void SetProp(ULONG tag, const Variant &value);
    int IndexOfTag(ULONG tag) const;
    void SetEntryID(const SBinary &id);

    int PropCount() const { return static_cast<int>(PropTags.size()); }
    ULONG PropTagAt(int index) const { return PropTags.at(static_cast<std::size_t>(index)); }
    bool ModifiedAt(int index) const { return Modified.at(static_cast<std::size_t>(index)) != 0; }
    // cb 0 (and a null lpb) while the entry has never been saved.
    const SBinary &EntryID() const { return EntryId; }
    IMAPIProp *PropObject() const { return PropObj; }

protected:
    TWABProps() = default;
    // Takes a reference of its own to the object whose properties are cached.
    void Create(IMAPIProp *propObject);

private:
    void WriteModifiedProps();
    void SendProps(ULONG count, SPropValue *entries);
    void LearnEntryID();
    std::size_t SlotIndex(int index) const;

    IMAPIProp *PropObj = nullptr;
    std::vector<ULONG> PropTags;
    std::vector<Variant> PropValues;
    std::vector<BYTE> Modified;
    SBinary EntryId{0, nullptr};
};

class TWAB;

class TWABContact : public TWABProps {
public:
    // A null id makes a new, unsaved entry in the owner's container.
    TWABContact(TWAB *owner, const SBinary *entryId);
    ~TWABContact() override;

    IMailUser *MailUser() const { return MailUserObj; }

private:
    friend class TWAB;

    IMailUser *MailUserObj = nullptr;
    // The address book object whose ContactList holds this very object; null for a
    // list's private member. Kept by TWAB, so that the ownership test of the lists
    // looks at the contact instead of a set of all contacts.
    const TWAB *ListedBy = nullptr;
};

class TWABDistList : public TWABProps {
public:
    // A null id makes a new, unsaved list in the owner's container.
    TWABDistList(TWAB *owner, const SBinary *entryId);
    ~TWABDistList() override;

    TWABContact *Members(int index) const { return MemberList.Items(index); }
    int MemberCount() const { return MemberList.Count(); }
    int AddMember(TWABContact *contact);
    void RemoveMember(int index);
    void SaveList();

    TWAB *Owner() const { return OwnerWab; }
    IDistList *DistList() const { return DistListObj; }

    // Used by TWAB.DeleteContact: drops the first occurrence of the object, frees nothing.
    void ForgetMember(const TWABContact *contact) { MemberList.Remove(contact); }

private:
    void LoadMembers();
    void FreePrivateMembers();
    void OpenDistList();

    TWAB *OwnerWab = nullptr;
    IDistList *DistListObj = nullptr;
    platform::ObjectList<TWABContact> MemberList;
};

// One open address book file: owns its contacts and distribution lists.
class TWAB {
public:
    // Raises when the library cannot be loaded or the file cannot be opened; no object
    // results then.
    explicit TWAB(const std::string &fileName);
    ~TWAB();

    TWAB(const TWAB &) = delete;
    TWAB &operator=(const TWAB &) = delete;

    TWABContact *Contacts(int index) const { return ContactList.Items(index); }
    int ContactCount() const { return ContactList.Count(); }
    TWABDistList *DistLists(int index) const { return DistListList.Items(index); }
    int DistListCount() const { return DistListList.Count(); }

    // Highest index of a contact whose entry id has the same bytes, or -1.
    int FindContact(const SBinary &entryId) const;
    TWABContact *NewContact();
    TWABDistList *NewDistList();
    void DeleteContact(int index);
    void DeleteDistList(int index);

    IAddrBook *AddrBook() const { return AddrBookObj; }
    // Null when the personal address book is of another object type than a container.
    IABContainer *PAB() const { return PABObj; }

    // True when the very object is in ContactList: the ownership test of the lists.
    bool OwnsContact(const TWABContact *contact) const { return contact->ListedBy == this; }

private:
    void Open(const std::string &fileName);
    void OpenPAB();
    void LoadContents();
    void AddEntryFromRow(const SRow &row);
    void AppendContact(std::unique_ptr<TWABContact> contact);
    void IndexContact(int position) const;
    void RefreshIndex() const;
    void Destroy();

    IAddrBook *AddrBookObj = nullptr;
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
};

} // namespace wab
