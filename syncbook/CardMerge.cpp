#include "CardMerge.h"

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

// One version of the entry as the card the book writes of it, each property with its
// line.
struct Side {
    explicit Side(const VCardEntry &entry) : card(vcard::cardFromEntry(entry, vcard::VCardVersion::V40))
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

// The merged lines, counted; nothing for a conflict.
std::optional<QHash<QByteArray, int>> mergedLines(const Side &base, const Side &mine, const Side &theirs)
{
    QSet<QString> keys;
    for (const Side *side : {&base, &mine, &theirs})
        for (auto it = side->byKey.cbegin(); it != side->byKey.cend(); ++it)
            keys.insert(it.key());
    QHash<QByteArray, int> wanted;
    for (const QString &key : std::as_const(keys)) {
        const std::optional<Lines> lines =
            mergeProperty(key, base.byKey.value(key), mine.byKey.value(key), theirs.byKey.value(key));
        if (!lines)
            return std::nullopt;
        for (const QByteArray &line : *lines)
            ++wanted[line];
    }
    return wanted;
}

// The server's lines in its order, its REV among them; then each line only the book's
// card holds, after the last line before it there that the server's card holds too, or
// that the server's card changed into another of the same property.
QList<VCardProperty> ordered(const Side &mine, const Side &theirs, QHash<QByteArray, int> wanted)
{
    QList<const VCardProperty *> placed;
    QHash<QByteArray, qsizetype> placedAt;
    QHash<QString, qsizetype> keyPlacedAt;
    for (qsizetype i = 0; i < theirs.texts.size(); ++i) {
        const VCardProperty &property = theirs.card.properties.at(i);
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
        if (int &count = wanted[text]; count > 0) {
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
    const Side baseSide(base);
    const Side mineSide(mine);
    const Side theirSide(theirs);
    const std::optional<QHash<QByteArray, int>> wanted = mergedLines(baseSide, mineSide, theirSide);
    if (!wanted)
        return std::nullopt;
    vcard::VCard card;
    card.version = vcard::VCardVersion::V40;
    card.properties = ordered(mineSide, theirSide, *wanted);
    VCardEntry merged = vcard::entryFromCard(card);
    // Where the card came from is the server's note: no card carries it.
    for (const VCardProperty &property : theirs.kept)
        if (property.name.startsWith(QLatin1String("X-QUILLFEN-")))
            merged.kept.append(property);
    return merged;
}

}  // namespace quillfen::syncbook
