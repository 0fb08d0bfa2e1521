/*
 * Turns the category names on contacts' cards into memberships of the book's groups, in two steps.
 * changing() queues a contact's old and new names while the bag still holds the old card; apply(),
 * run once the contacts are saved, works through the queue and empties it. A new name adds the
 * contact to the group of that name, made if need be; a dropped name takes it out, but only of a
 * group made from categories. Edits to groups run inside the caller's callback, and names are
 * matched by their categoryKey.
 */
#include "CategoryMembers.h"

#include <QSet>

#include "BookEntries.h"
#include "GroupCategories.h"
#include "VCardCategories.h"
#include "WabObj.h"

namespace quillfen::transfer {

namespace {

QString keptText(const wab::TWABProps &item)
{
    return QString::fromStdString(item.GetProp(vcard::tags::VCardKept).ToTextLenient());
}

// Most cards name no category: their kept text says so without being read.
QStringList categoriesOf(const wab::TWABProps &item)
{
    const QString text = keptText(item);
    if (!text.contains(QLatin1String("CATEGORIES"), Qt::CaseInsensitive))
        return {};
    return vcard::categoriesOf(vcard::keptFromText(text));
}

// Names whose keys are equal collapse into one, and a name with an empty key is dropped, so the
// sets can be subtracted to find which names are gone.
QSet<QString> keysOf(const QStringList &names)
{
    QSet<QString> keys;
    for (const QString &name : names)
        if (const QString key = vcard::categoryKey(name); !key.isEmpty())
            keys.insert(key);
    return keys;
}

// The groups' members, each group's read once it is first asked about: a receive may
// bring thousands of contacts of one category.
class Members {
public:
    // The first question about a group copies its whole member list into a set; later ones are a
    // single look-up. The sets do not follow the book, so each membership edit has to be reported
    // through added() or removed().
    bool has(const wab::TWABDistList &group, const wab::TWABContact *contact)
    {
        auto found = members_.find(&group);
        if (found == members_.end()) {
            QSet<const wab::TWABContact *> set;
            for (int i = 0; i < group.MemberCount(); ++i)
                set.insert(group.Members(i));
            found = members_.insert(&group, set);
        }
        return found->contains(contact);
    }
    // After has() asked about the group.
    void added(const wab::TWABDistList &group, const wab::TWABContact *contact) { members_[&group].insert(contact); }
    // A group not yet asked about has no set to correct, and must not get one here: has() would
    // take that nearly empty set for the full member list.
    void removed(const wab::TWABDistList &group, const wab::TWABContact *contact)
    {
        if (const auto found = members_.find(&group); found != members_.end())
            found->remove(contact);
    }

private:
    QHash<const wab::TWABDistList *, QSet<const wab::TWABContact *>> members_;
};

bool isCategoryGroup(const wab::TWABDistList &group)
{
    return vcard::isCategoryGroup(entryOf(group, true));
}

} // namespace

// Must run before the entry is stored, since the old names are read from the contact's own bag.
// The contact is queued by address and so has to live until apply(). It is queued even when the
// names stay the same, which lets apply() restore a membership that is missing.
void CategoryMembers::changing(wab::TWABContact &contact, const vcard::VCardEntry &entry)
{
    QStringList before = categoriesOf(contact);
    QStringList now = vcard::categoriesOf(entry.kept);
    if (!before.isEmpty() || !now.isEmpty())
        m_changed.append({&contact, std::move(before), std::move(now)});
}

void CategoryMembers::apply(const Change &change)
{
    if (m_changed.isEmpty())
        return;
    // Walking backwards makes the lowest index win, because insert() replaces: with groups 0 and 3
    // of one name, 3 goes in first and 0 then takes its place.
    QHash<QString, wab::TWABDistList *> byName;
    for (int i = m_book.DistListCount() - 1; i >= 0; --i)
        if (const QString key = vcard::categoryKey(groupName(*m_book.DistLists(i))); !key.isEmpty())
            byName.insert(key, m_book.DistLists(i)); // the first of a name wins, as an import finds it
    Members members;
    for (const Changed &changed : std::as_const(m_changed)) {
        // A contact read from the file for its upload is no member of the open book's groups.
        if (changed.contact->EntryID().cb == 0 || !m_book.OwnsContact(changed.contact))
            continue;
        const QSet<QString> now = keysOf(changed.now);
        for (const QString &name : changed.now) {
            wab::TWABDistList *group = groupFor(name, byName, change);
            if (group == nullptr || members.has(*group, changed.contact))
                continue;
            // The callback has to run the action before it returns: the captures are references,
            // and the member set is updated right after as if the contact had been added.
            change(*group, [&] { group->AddMember(changed.contact); });
            members.added(*group, changed.contact);
        }
        // Only names that are gone: with keys {family, work} before and {work, golf} now, this
        // leaves {family}.
        for (const QString &key : keysOf(changed.before) - now) {
            wab::TWABDistList *group = byName.value(key);
            if (group == nullptr || !isCategoryGroup(*group))
                continue;
            // Counting down keeps a removal from shifting the members still to be visited.
            for (int i = group->MemberCount() - 1; i >= 0; --i)
                if (group->Members(i) == changed.contact)
                    change(*group, [&] { group->RemoveMember(i); });
            members.removed(*group, changed.contact);
        }
    }
    m_changed.clear();
}

// Finds a group of the name whatever its origin, so a group with its own card gains members too. A
// new group is stored and saved within one change, then entered in byName so that the next contact
// with the name reuses it.
wab::TWABDistList *CategoryMembers::groupFor(const QString &name, QHash<QString, wab::TWABDistList *> &byName,
                                              const Change &change)
{
    const QString key = vcard::categoryKey(name);
    if (key.isEmpty())
        return nullptr;
    if (wab::TWABDistList *group = byName.value(key))
        return group;
    wab::TWABDistList *group = m_book.NewDistList();
    change(*group, [&] {
        storeEntry(*group, vcard::categoryGroup(name));
        group->SaveList();
    });
    byName.insert(key, group);
    return group;
}

// Unlike the look-up in apply(), this passes over a group of the same name that was not made from
// categories and searches on. The names are compared first because isCategoryGroup() reads the
// group's whole entry.
wab::TWABDistList *CategoryMembers::categoryGroupNamed(const QString &name) const
{
    const QString key = vcard::categoryKey(name);
    for (int i = 0; i < m_book.DistListCount(); ++i) {
        wab::TWABDistList *group = m_book.DistLists(i);
        if (vcard::categoryKey(groupName(*group)) == key && isCategoryGroup(*group))
            return group;
    }
    return nullptr;
}

// Asks the card and not the member list, so the answer can differ from the actual membership. A
// group without a name is named by no card.
bool CategoryMembers::cardNames(const wab::TWABContact &contact, const wab::TWABDistList &group)
{
    const QString name = groupName(group);
    return !name.isEmpty() && keysOf(categoriesOf(contact)).contains(vcard::categoryKey(name));
}

} // namespace quillfen::transfer
