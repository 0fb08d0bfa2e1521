/*
 * Holds card properties with their text escaped and converts to and from plain text at the edge.
 * The readers split `text` at unescaped separators and only then unescape each part; the setters
 * escape each part and then join, so a separator inside a value survives the round trip.
 * Parameters are a list in card order with a hash of positions beside it once the list is long.
 * Every change to that list has to keep the hash in step, because lookups rely on it alone when it
 * is filled.
 */
#include "VCard.h"

#include <algorithm>

namespace quillfen::vcard {

QString versionText(VCardVersion version)
{
    switch (version) {
    case VCardVersion::V21: return QStringLiteral("2.1");
    case VCardVersion::V30: return QStringLiteral("3.0");
    case VCardVersion::V40: break;
    }
    return QStringLiteral("4.0");
}

namespace {

// Below this many parameters a look through the list is quicker than any index.
constexpr qsizetype kIndexedFrom = 16;

}  // namespace

const VCardParam *VCardParams::find(const QString &name) const
{
    // An empty index means the list is still short and is scanned instead; a filled one must hold
    // every name, since a miss here is final.
    if (!index_.isEmpty()) {
        const auto found = index_.constFind(name);
        return found == index_.constEnd() ? nullptr : &params_[*found];
    }
    for (const VCardParam &p : params_)
        if (p.name == name)
            return &p;
    return nullptr;
}

// Builds the index from nothing, because a removal shifts the position of all later parameters.
// Below 16 entries it stays empty, which sends `find` back to the scan.
void VCardParams::reindex()
{
    index_.clear();
    if (params_.size() < kIndexedFrom)
        return;
    index_.reserve(params_.size());
    for (qsizetype i = 0; i < params_.size(); ++i)
        index_.insert(params_[i].name, i);  // names are unique in the list
}

bool VCardParams::has(const QString &name) const
{
    return find(name) != nullptr;
}

QStringList VCardParams::values(const QString &name) const
{
    const VCardParam *p = find(name);
    return p == nullptr ? QStringList() : p->values;
}

QString VCardParams::first(const QString &name) const
{
    const VCardParam *p = find(name);
    return p == nullptr || p->values.isEmpty() ? QString() : p->values.first();
}

bool VCardParams::hasType(const QString &type) const
{
    const VCardParam *p = find(QStringLiteral("TYPE"));
    return p != nullptr && p->values.contains(type, Qt::CaseInsensitive);
}

void VCardParams::add(const QString &name, const QString &value)
{
    // A type is one word: "work,voice" is two of them, however it was written.
    if (name == QLatin1String("TYPE") && value.contains(QLatin1Char(','))) {
        // The pieces hold no comma, so the recursion ends after one level. Empty pieces are
        // skipped: "work,,voice" adds two values, and "," adds none.
        for (const QString &type : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
            add(name, type);
        return;
    }
    if (const VCardParam *found = find(name)) {
        // `find` gives a const pointer, so its distance from the start serves as the index for a
        // writable access, which may detach shared data and move the elements.
        params_[found - params_.constData()].values.append(value);
        return;
    }
    // Room for the few that a property has, rather than growing one by one.
    if (params_.isEmpty())
        params_.reserve(4);
    params_.append({name, {value}});
    // The 16th parameter builds the whole index; from the 17th on, each new one enters itself at
    // its position.
    if (!index_.isEmpty())
        index_.insert(name, params_.size() - 1);
    else if (params_.size() == kIndexedFrom)
        reindex();
}

void VCardParams::remove(const QString &name)
{
    if (params_.removeIf([&](const VCardParam &p) { return p.name == name; }) > 0)
        reindex();
}

QString VCardProperty::value() const
{
    return unescapeText(text);
}

QStringList VCardProperty::components() const
{
    // Splitting has to come before unescaping: "a\;b;c" gives "a\;b" and "c", then "a;b" and "c".
    // The other way round it would fall into three parts.
    QStringList parts = splitEscaped(text, QLatin1Char(';'));
    for (QString &part : parts)
        part = unescapeText(part);
    return parts;
}

QString VCardProperty::component(qsizetype index) const
{
    const QStringList parts = components();
    return index < parts.size() ? parts[index] : QString();
}

// Unlike `components`, where an empty part holds its position, empty items are dropped here: "a,
// ,b" gives "a" and "b". Spaces around an item go too, after unescaping.
QStringList VCardProperty::listValues() const
{
    QStringList items = splitEscaped(text, QLatin1Char(','));
    for (QString &item : items)
        item = unescapeText(item).trimmed();
    items.removeAll(QString());
    return items;
}

int VCardProperty::preference() const
{
    bool ok = false;
    const int pref = params.first(QStringLiteral("PREF")).toInt(&ok);
    // A PREF that is missing, not a number, zero or negative does not count, and the TYPE decides.
    if (ok && pref > 0)
        return pref;
    return params.hasType(QStringLiteral("pref")) ? 1 : 100;
}

void VCardProperty::setValue(const QString &plain)
{
    text = escapeText(plain);
    isBinary = false;
    binary.clear();
}

void VCardProperty::setComponents(const QStringList &plainComponents)
{
    QStringList escaped;
    escaped.reserve(plainComponents.size());
    for (const QString &c : plainComponents)
        escaped.append(escapeText(c));
    text = escaped.join(QLatin1Char(';'));
    isBinary = false;
}

void VCardProperty::setListValues(const QStringList &plainValues)
{
    QStringList escaped;
    escaped.reserve(plainValues.size());
    for (const QString &v : plainValues)
        escaped.append(escapeText(v));
    text = escaped.join(QLatin1Char(','));
    isBinary = false;
}

// Gives the first property of that name, or null. The pointer leads into `properties`, so it holds
// only until that list is changed.
const VCardProperty *VCard::find(const QString &name) const
{
    for (const VCardProperty &p : properties)
        if (p.name == name)
            return &p;
    return nullptr;
}

QList<const VCardProperty *> VCard::all(const QString &name) const
{
    QList<const VCardProperty *> found;
    for (const VCardProperty &p : properties)
        if (p.name == name)
            found.append(&p);
    return found;
}

QString escapeText(const QString &plain)
{
    const auto special = [](QChar c) {
        return c == QLatin1Char('\\') || c == QLatin1Char(',') || c == QLatin1Char(';') || c == QLatin1Char('\r')
            || c == QLatin1Char('\n');
    };
    // Most text needs no escape; returning it as it is shares the string's data instead of
    // building a new one.
    if (std::none_of(plain.begin(), plain.end(), special))
        return plain;
    QString out;
    out.reserve(plain.size() + 8);
    for (qsizetype i = 0; i < plain.size(); ++i) {
        const QChar c = plain[i];
        if (c == QLatin1Char('\\') || c == QLatin1Char(',') || c == QLatin1Char(';')) {
            out += QLatin1Char('\\');
            out += c;
        } else if (c == QLatin1Char('\r')) {
            // CR LF, as the windows' memos join lines, is one line break.
            if (i + 1 < plain.size() && plain[i + 1] == QLatin1Char('\n'))
                ++i;
            out += QLatin1String("\\n");
        } else if (c == QLatin1Char('\n')) {
            out += QLatin1String("\\n");
        } else {
            out += c;
        }
    }
    return out;
}

QString unescapeText(const QString &escaped)
{
    if (!escaped.contains(QLatin1Char('\\')))
        return escaped;
    QString out;
    out.reserve(escaped.size());
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        const QChar c = escaped[i];
        // A backslash at the very end has nothing to escape and is kept as a character.
        if (c != QLatin1Char('\\') || i + 1 == escaped.size()) {
            out += c;
            continue;
        }
        // Taking both characters in one step keeps an escaped backslash apart from a line break:
        // two backslashes and an n give one backslash and an n. A backslash before any other
        // character is dropped and that character stays.
        const QChar next = escaped[++i];
        if (next == QLatin1Char('n') || next == QLatin1Char('N'))
            out += QLatin1Char('\n');
        else
            out += next;
    }
    return out;
}

QStringList splitEscaped(const QString &escaped, QChar separator)
{
    QStringList parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        // The character after a backslash is stepped over, so it never counts as a separator.
        // After a trailing backslash the loop simply ends.
        if (escaped[i] == QLatin1Char('\\')) {
            ++i;
        } else if (escaped[i] == separator) {
            parts.append(escaped.mid(start, i - start));
            start = i + 1;
        }
    }
    // The rest after the last separator is always a part, even when empty: "" gives one empty part
    // and "a;" gives two.
    parts.append(escaped.mid(start));
    return parts;
}

}  // namespace quillfen::vcard
