#include "CardMerge.h"

#include "CardMergeGroups.h"
#include "VCardWriter.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <iterator>

namespace quillfen::syncbook {

namespace {

using vcard::VCardEntry;
using vcard::VCardProperty;

// Lines of one property, sorted: compared and combined as sets that may repeat a line.
using Lines = QList<QByteArray>;

bool isRevision(const VCardProperty &property)
{
    return property.name == QLatin1String("REV");
}

// What the property is: its name and TYPE values, in any order and case.
QString keyOf(const VCardProperty &property)
{
    static const QString typeName = QStringLiteral("TYPE");
    QStringList types = property.params.values(typeName);
    if (types.isEmpty())
        return property.name;
    if (types.size() == 1)
        return property.name + QLatin1Char(';') + types.front().toLower();
    for (QString &type : types)
        type = type.toLower();
    types.sort();
    types.removeDuplicates();
    return property.name + QLatin1Char(';') + types.join(QLatin1Char(','));
}

// Properties a card gives at most once (RFC 6350, and 3.0's own): two values of one are
// no union, so a change on both sides is a conflict. FN may be given more than once, but
// no client shows a contact under two names.
bool givenOnce(const QString &key)
{
    static const QSet<QString> names{
        QStringLiteral("N"),       QStringLiteral("FN"),          QStringLiteral("BDAY"),
        QStringLiteral("GENDER"),  QStringLiteral("ANNIVERSARY"), QStringLiteral("KIND"),
        QStringLiteral("UID"),     QStringLiteral("PRODID"),      QStringLiteral("X-ADDRESSBOOKSERVER-KIND"),
        QStringLiteral("SORT-STRING")};
    const qsizetype end = key.indexOf(QLatin1Char(';'));
    return names.contains(end < 0 ? key : key.first(end));
}

// CATEGORIES holds a list of names in one line: changed on both sides, its names are
// merged as a set, as the lines of a property that may repeat are.
bool holdsNames(const QString &key)
{
    return key == QLatin1String("CATEGORIES") || key.startsWith(QLatin1String("CATEGORIES;"));
}

// One version of the entry as the card the book writes of it, each property with its
// line.
struct Side {
    explicit Side(vcard::VCard written) : card(std::move(written))
    {
        texts.reserve(card.properties.size());
        keys.reserve(card.properties.size());
        byKey.reserve(card.properties.size());
        for (const VCardProperty &property : std::as_const(card.properties)) {
            QByteArray text = vcard::propertyLine(property, vcard::VCardVersion::V40);
            keys.append(keyOf(property));
            if (!isRevision(property))
                byKey[keys.back()].append(text);
            texts.append(std::move(text));
        }
        for (Lines &lines : byKey)
            std::sort(lines.begin(), lines.end());
    }

    vcard::VCard card;
    QList<QByteArray> texts;      // of card.properties, in their order
    QStringList keys;             // of card.properties, in their order
    QHash<QString, Lines> byKey;  // REV left out
};

Lines minus(const Lines &a, const Lines &b)
{
    Lines out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

Lines united(const Lines &a, const Lines &b)
{
    Lines out;
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

bool meet(const Lines &a, const Lines &b)
{
    Lines out;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return !out.isEmpty();
}

// The lines a property keeps; nothing for a conflict.
std::optional<Lines> mergeProperty(const QString &key, const Lines &base, const Lines &mine, const Lines &theirs)
{
    if (mine == base)
        return theirs;
    if (theirs == base || mine == theirs)
        return mine;
    if (givenOnce(key)) {
        // Deleted on one side, changed on the other: the change stays.
        if (mine.isEmpty())
            return theirs;
        if (theirs.isEmpty())
            return mine;
        return std::nullopt;
    }
    const Lines removedHere = minus(base, mine);
    const Lines removedThere = minus(base, theirs);
    const Lines addedHere = minus(mine, base);
    const Lines addedThere = minus(theirs, base);
    if (meet(removedHere, removedThere) && !addedHere.isEmpty() && !addedThere.isEmpty() && addedHere != addedThere)
        return std::nullopt;  // the same line replaced on each side with another
    return united(minus(minus(base, removedHere), removedThere), united(addedHere, addedThere));
}

QStringList namesOf(const Side &side, const QString &key)
{
    QStringList names;
    for (qsizetype i = 0; i < side.keys.size(); ++i)
        if (side.keys.at(i) == key)
            for (const QString &name : side.card.properties.at(i).listValues())
                if (!names.contains(name))
                    names.append(name);
    return names;
}

// The names of a list property both sides changed, in the server's order, the book's
// additions after them, as one property made from the server's line (or the book's).
std::optional<VCardProperty> mergedNames(const QString &key, const Side &base, const Side &mine, const Side &theirs)
{
    const QStringList before = namesOf(base, key);
    const QStringList here = namesOf(mine, key);
    QStringList names;
    for (const QString &name : namesOf(theirs, key))
        if (here.contains(name) || !before.contains(name))
            names.append(name);
    for (const QString &name : here)
        if (!before.contains(name) && !names.contains(name))
            names.append(name);
    if (names.isEmpty())
        return std::nullopt;
    const Side &model = theirs.byKey.contains(key) ? theirs : mine;
    VCardProperty property = model.card.properties.at(model.keys.indexOf(key));
    property.setListValues(names);
    return property;
}

// What the merge takes: lines of the three cards, counted, and properties it made.
struct Merged {
    QHash<QByteArray, int> wanted;
    QList<std::pair<QString, VCardProperty>> made;  // with their keys
};

// Nothing for a conflict.
std::optional<Merged> mergedLines(const Side &base, const Side &mine, const Side &theirs)
{
    QSet<QString> keys;
    for (const Side *side : {&base, &mine, &theirs})
        for (auto it = side->byKey.cbegin(); it != side->byKey.cend(); ++it)
            keys.insert(it.key());
    Merged merged;
    for (const QString &key : std::as_const(keys)) {
        const Lines &before = base.byKey.value(key);
        const Lines &here = mine.byKey.value(key);
        const Lines &there = theirs.byKey.value(key);
        if (holdsNames(key) && here != before && there != before && here != there) {
            if (std::optional<VCardProperty> names = mergedNames(key, base, mine, theirs))
                merged.made.append({key, std::move(*names)});
            continue;
        }
        const std::optional<Lines> lines = mergeProperty(key, before, here, there);
        if (!lines)
            return std::nullopt;
        for (const QByteArray &line : *lines)
            ++merged.wanted[line];
    }
    return merged;
}

// The server's lines in its order, its REV among them, a property the merge made in
// place of the first line it stands for; then each line only the book's card holds,
// after the last line before it there that the server's card holds too, or that the
// server's card changed into another of the same property.
QList<VCardProperty> ordered(const Side &mine, const Side &theirs, Merged merged)
{
    QHash<QByteArray, int> &wanted = merged.wanted;
    QHash<QString, const VCardProperty *> made;
    for (const auto &[key, property] : std::as_const(merged.made))
        made.insert(key, &property);
    QList<const VCardProperty *> placed;
    QHash<QByteArray, qsizetype> placedAt;
    QHash<QString, qsizetype> keyPlacedAt;
    for (qsizetype i = 0; i < theirs.texts.size(); ++i) {
        const VCardProperty &property = theirs.card.properties.at(i);
        if (const VCardProperty *instead = made.take(theirs.keys.at(i))) {
            keyPlacedAt.insert(theirs.keys.at(i), placed.size());
            placed.append(instead);
            continue;
        }
        if (!isRevision(property) && wanted.value(theirs.texts.at(i)) == 0)
            continue;
        --wanted[theirs.texts.at(i)];
        placedAt.insert(theirs.texts.at(i), placed.size());
        keyPlacedAt.insert(theirs.keys.at(i), placed.size());
        placed.append(&property);
    }
    // By the place of the line before, one on: the first for those before every line.
    QList<QList<const VCardProperty *>> after(placed.size() + 1);
    qsizetype anchor = -1;
    for (qsizetype i = 0; i < mine.texts.size(); ++i) {
        const QByteArray &text = mine.texts.at(i);
        if (const VCardProperty *instead = made.take(mine.keys.at(i))) {
            after[anchor + 1].append(instead);
        } else if (int &count = wanted[text]; count > 0) {
            --count;
            after[anchor + 1].append(&mine.card.properties.at(i));
        } else if (const auto at = placedAt.constFind(text); at != placedAt.constEnd()) {
            anchor = *at;
        } else if (const auto keyAt = keyPlacedAt.constFind(mine.keys.at(i)); keyAt != keyPlacedAt.constEnd()) {
            anchor = *keyAt;
        }
    }
    QList<VCardProperty> properties;
    properties.reserve(placed.size() + mine.texts.size());
    for (const VCardProperty *property : std::as_const(after.front()))
        properties.append(*property);
    for (qsizetype i = 0; i < placed.size(); ++i) {
        properties.append(*placed.at(i));
        for (const VCardProperty *property : std::as_const(after.at(i + 1)))
            properties.append(*property);
    }
    return properties;
}

}  // namespace

std::optional<VCardEntry> mergeEntries(const VCardEntry &base, const VCardEntry &mine, const VCardEntry &theirs)
{
    if (mine.isGroup != theirs.isGroup || base.isGroup != theirs.isGroup)
        return std::nullopt;
    const vcard::VCard baseCard = vcard::cardFromEntry(base, vcard::VCardVersion::V40);
    vcard::VCard mineCard = vcard::cardFromEntry(mine, vcard::VCardVersion::V40);
    vcard::VCard theirCard = vcard::cardFromEntry(theirs, vcard::VCardVersion::V40);
    keepItemGroupsApart(baseCard, mineCard, theirCard);
    const Side baseSide(baseCard);
    const Side mineSide(std::move(mineCard));
    const Side theirSide(std::move(theirCard));
    std::optional<Merged> merged = mergedLines(baseSide, mineSide, theirSide);
    if (!merged)
        return std::nullopt;
    vcard::VCard card;
    card.version = vcard::VCardVersion::V40;
    card.properties = ordered(mineSide, theirSide, std::move(*merged));
    VCardEntry entry = vcard::entryFromCard(card);
    // Where the card came from is the server's note: no card carries it.
    for (const VCardProperty &property : theirs.kept)
        if (property.name.startsWith(QLatin1String("X-QUILLFEN-")))
            entry.kept.append(property);
    return entry;
}

}  // namespace quillfen::syncbook
