#include "CardMergeGroups.h"

#include "VCardWriter.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace quillfen::syncbook {

namespace {

using vcard::VCard;
using vcard::VCardProperty;

// A card's lines by their group, the group's name folded: names are case-insensitive.
using GroupLines = QHash<QString, QSet<QByteArray>>;

GroupLines groupsOf(const VCard &card)
{
    GroupLines groups;
    for (const VCardProperty &property : card.properties)
        if (!property.group.isEmpty())
            groups[property.group.toLower()].insert(vcard::propertyLine(property, vcard::VCardVersion::V40));
    return groups;
}

// The groups of `side` to rename: made anew there (none of their lines the base held
// under the name) while the base, or the other side where `otherCounts`, holds other
// lines under it. Where both sides made a group under one name, the server's keeps it.
QSet<QString> clashing(const GroupLines &side, const GroupLines &base, const GroupLines &other, bool otherCounts)
{
    QSet<QString> names;
    for (auto it = side.cbegin(); it != side.cend(); ++it) {
        if (other.value(it.key()) == it.value() || base.value(it.key()).intersects(it.value()))
            continue;
        if (base.contains(it.key()) || (otherCounts && other.contains(it.key())))
            names.insert(it.key());
    }
    return names;
}

// Names "itemN" after the highest such number the cards use, none of the names they use.
class FreeNames {
public:
    explicit FreeNames(const QList<const GroupLines *> &cards)
    {
        static const QRegularExpression numbered(QStringLiteral("^item(\\d+)$"));
        for (const GroupLines *card : cards)
            for (auto it = card->cbegin(); it != card->cend(); ++it) {
                used.insert(it.key());
                if (const QRegularExpressionMatch match = numbered.match(it.key()); match.hasMatch())
                    last = std::max(last, match.captured(1).toLongLong());
            }
    }

    QString next()
    {
        QString name;
        do
            name = QStringLiteral("item%1").arg(++last);
        while (used.contains(name));
        used.insert(name);
        return name;
    }

private:
    QSet<QString> used;
    qlonglong last = 0;
};

void rename(VCard &card, const QSet<QString> &names, FreeNames &free)
{
    QHash<QString, QString> to;
    for (const QString &name : names)
        to.insert(name, free.next());
    for (VCardProperty &property : card.properties)
        if (const auto it = to.constFind(property.group.toLower()); it != to.constEnd())
            property.group = *it;
}

}  // namespace

void keepItemGroupsApart(const VCard &base, VCard &mine, VCard &theirs)
{
    const GroupLines before = groupsOf(base);
    const GroupLines here = groupsOf(mine);
    const GroupLines there = groupsOf(theirs);
    const QSet<QString> renameThere = clashing(there, before, here, false);
    const QSet<QString> renameHere = clashing(here, before, there, true);
    if (renameHere.isEmpty() && renameThere.isEmpty())
        return;
    FreeNames free({&before, &here, &there});
    rename(theirs, renameThere, free);
    rename(mine, renameHere, free);
}

}  // namespace quillfen::syncbook
