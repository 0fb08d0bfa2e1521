#include "GroupCategories.h"

#include <functional>

#include "VCardCategories.h"
#include "VCardMapping.h"
#include "WabObj.h"

namespace quillfen::transfer {

namespace {

namespace tags = vcard::tags;
using Edit = std::function<bool(QList<vcard::VCardProperty> &)>;

QString text(const wab::TWABProps &item, quint32 tag)
{
    return QString::fromStdString(item.GetProp(tag).ToTextLenient());
}

// Changes the contact's kept properties and saves it when the edit changed them. A
// member the list owns (not one of the book's contacts) or one never saved has no card.
void editCard(const wab::TWABDistList &group, wab::TWABContact &contact, const Edit &edit)
{
    if (contact.EntryID().cb == 0 || !group.Owner()->OwnsContact(&contact))
        return;
    QList<vcard::VCardProperty> kept = vcard::keptFromText(text(contact, tags::VCardKept));
    if (!edit(kept))
        return;
    contact.SetProp(tags::VCardKept, platform::Variant::FromString(vcard::keptToText(kept).toStdString()));
    contact.SaveProps();
}

// Whether a group of the book other than `group`, of the same name, has the contact.
bool inAnotherGroupNamed(const wab::TWABDistList &group, const wab::TWABContact &contact, const QString &name)
{
    const QString key = vcard::categoryKey(name);
    const wab::TWAB &book = *group.Owner();
    for (int i = 0; i < book.DistListCount(); ++i) {
        const wab::TWABDistList &other = *book.DistLists(i);
        if (&other == &group || vcard::categoryKey(groupName(other)) != key)
            continue;
        for (int m = 0; m < other.MemberCount(); ++m)
            if (other.Members(m) == &contact)
                return true;
    }
    return false;
}

void dropName(const wab::TWABDistList &group, wab::TWABContact &contact, const QString &name)
{
    if (name.isEmpty() || inAnotherGroupNamed(group, contact, name))
        return;
    editCard(group, contact, [&](QList<vcard::VCardProperty> &kept) { return vcard::removeCategory(kept, name); });
}

} // namespace

QString groupName(const wab::TWABProps &group)
{
    return text(group, tags::DisplayName).trimmed();
}

void joinGroup(wab::TWABDistList &group, wab::TWABContact &contact)
{
    // A member already keeps its card as it is: a category changes with a membership.
    const int before = group.MemberCount();
    group.AddMember(&contact);
    if (group.MemberCount() == before)
        return;
    const QString name = groupName(group);
    if (!name.isEmpty())
        editCard(group, contact, [&](QList<vcard::VCardProperty> &kept) { return vcard::addCategory(kept, name); });
}

void leaveGroup(wab::TWABDistList &group, int index)
{
    wab::TWABContact *member = group.Members(index);
    const bool hasCard = group.Owner()->OwnsContact(member);
    group.RemoveMember(index);
    if (hasCard)
        dropName(group, *member, groupName(group));
}

void groupRenamed(const wab::TWABDistList &group, const QString &before)
{
    const QString from = before.trimmed();
    const QString to = groupName(group);
    if (from == to || from.isEmpty())
        return;
    for (int i = 0; i < group.MemberCount(); ++i) {
        wab::TWABContact &member = *group.Members(i);
        // Another group of the old name that holds the member still needs its name there.
        const bool keepsOld = inAnotherGroupNamed(group, member, from);
        editCard(group, member, [&](QList<vcard::VCardProperty> &kept) {
            return keepsOld ? vcard::addCategory(kept, to) : vcard::renameCategory(kept, from, to);
        });
    }
}

void deleteGroup(wab::TWAB &book, int index)
{
    const wab::TWABDistList &group = *book.DistLists(index);
    const QString name = groupName(group);
    for (int i = 0; i < group.MemberCount(); ++i)
        dropName(group, *group.Members(i), name);
    book.DeleteDistList(index);
}

} // namespace quillfen::transfer
