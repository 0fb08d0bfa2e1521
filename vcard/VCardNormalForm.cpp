/*
 * Reduces a card to a sorted list of plain texts, so that two cards can be compared by comparing
 * their lists. normalForm() converts the card to 4.0, gathers its category names into one entry
 * and hands the other properties to normalProperty(). That function folds the name, parameters and
 * value through the small helpers above it and joins them into one line. The helpers keep no state
 * between calls and the source card is left unchanged. The texts are meant for comparison only:
 * values are unescaped, so a line cannot be parsed back into a property.
 */
#include "VCardNormalForm.h"

#include "VCardConversion.h"

namespace quillfen::vcard {

namespace {

// Expects the type in lower case, as the comparison is exact. Null means the word names no known
// image format, and the caller then keeps it as an ordinary TYPE value.
const char *mediaOf(const QString &type)
{
    static const std::pair<const char *, const char *> known[] = {
        {"jpeg", "image/jpeg"}, {"jpg", "image/jpeg"}, {"png", "image/png"}, {"gif", "image/gif"},
        {"bmp", "image/bmp"}, {"tiff", "image/tiff"}, {"webp", "image/webp"},
    };
    for (const auto &[name, media] : known)
        if (type == QLatin1String(name))
            return media;
    return nullptr;
}

QString normalValue(const VCardProperty &p)
{
    // Splitting comes before unescaping, so an escaped ';' or ',' does not cut a part in two.
    QStringList components = splitEscaped(p.text, QLatin1Char(';'));
    for (QString &component : components) {
        QStringList items = splitEscaped(component, QLatin1Char(','));
        for (QString &item : items)
            item = unescapeText(item);
        component = items.join(QLatin1Char(','));
    }
    // "Doe;Ann;;;" becomes "Doe;Ann"; the first part stays even when empty, so ";;" gives an empty
    // value.
    while (components.size() > 1 && components.last().isEmpty())
        components.removeLast();
    QString value = components.join(QLatin1Char(';'));
    if (p.name == QLatin1String("TEL") && value.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
        value = value.sliced(4);
    return value;
}

// The names that one version writes as X- properties or parameters for the other.
QString unextended(const QString &name, std::initializer_list<const char *> names)
{
    // Only a whole match after the prefix counts: X-GENDER becomes GENDER, while X-ABLABEL is not
    // listed and keeps its prefix.
    if (!name.startsWith(QLatin1String("X-")))
        return name;
    const QStringView bare = QStringView(name).sliced(2);
    for (const char *known : names)
        if (bare == QLatin1String(known))
            return bare.toString();
    return name;
}

QString normalName(const QString &name)
{
    if (name == QLatin1String("X-ADDRESSBOOKSERVER-KIND"))
        return QStringLiteral("KIND");
    if (name == QLatin1String("X-ADDRESSBOOKSERVER-MEMBER"))
        return QStringLiteral("MEMBER");
    return unextended(name, {"N", "BDAY", "ANNIVERSARY", "GENDER", "KIND", "LANG", "XML", "RELATED", "CLIENTPIDMAP", "PRODID",
                             "REV", "UID", "GEO", "LABEL", "AGENT", "NAME", "PROFILE", "CLASS", "SORT-STRING", "MAILER",
                             "BIRTHPLACE", "DEATHPLACE", "DEATHDATE", "EXPERTISE", "HOBBY", "INTEREST", "ORG-DIRECTORY",
                             "CONTACT-URI", "CREATED", "GRAMGENDER", "LANGUAGE", "PRONOUNS", "SOCIALPROFILE"});
}

QString normalParamName(const QString &name)
{
    return unextended(name, {"ALTID", "PID", "MEDIATYPE", "CALSCALE", "SORT-AS", "GEO", "TZ", "LABEL", "INDEX", "LEVEL"});
}

QString normalProperty(const VCardProperty &p)
{
    const QString name = normalName(p.name);
    QStringList params;
    QString media;
    bool pref = false;
    for (const VCardParam &param : p.params.list()) {
        // The value is compared in decoded form, so how it was encoded must not show.
        if (param.name == QLatin1String("ENCODING") || param.name == QLatin1String("CHARSET")
            || param.name == QLatin1String("X-QUILLFEN-FIELD")) {
            continue;
        }
        if (param.name == QLatin1String("PREF")) {
            pref = pref || param.values.value(0) == QLatin1String("1");
            continue;
        }
        // Where a URI needs VALUE=uri and where it is the default differs by version.
        if (param.name == QLatin1String("VALUE") && (p.isBinary || param.values == QStringList{QStringLiteral("uri")}))
            continue;
        QStringList values = param.values;
        if (param.name == QLatin1String("LABEL")) {
            // RFC 6350's own examples break a label's lines with a backslash and n.
            for (QString &value : values)
                value.replace(QLatin1String("\\n"), QLatin1String("\n"));
        }
        if (param.name == QLatin1String("TYPE")) {
            QStringList types;
            for (const QString &value : values) {
                const QString type = value.toLower();
                // A preference written as a type is moved to the flag, and on inline data a known
                // format word goes to the media type; neither stays among the types.
                if (type == QLatin1String("pref"))
                    pref = true;
                else if (p.isBinary && mediaOf(type) != nullptr)
                    media = QLatin1String(mediaOf(type));
                else if (!types.contains(type))
                    types.append(type);
            }
            types.sort();
            values = types;
        }
        // A TYPE that held only "pref" is empty by now and leaves no parameter behind.
        if (!values.isEmpty())
            params.append(normalParamName(param.name) + QLatin1Char('=') + values.join(QLatin1Char(',')));
    }
    // Added once after the loop, so a property with both TYPE=pref and PREF=1 still gets a single
    // PREF=1.
    if (pref)
        params.append(QStringLiteral("PREF=1"));
    params.sort();
    QString value;
    if (p.isBinary) {
        value = QStringLiteral("data:%1;base64,%2")
                    .arg(media.isEmpty() ? QStringLiteral("application/octet-stream") : media,
                         QString::fromLatin1(p.binary.toBase64()));
    } else {
        value = normalValue(p);
    }
    QString head = p.group.isEmpty() ? name : p.group.toLower() + QLatin1Char('.') + name;
    for (const QString &param : std::as_const(params))
        head += QLatin1Char(';') + param;
    return head + QLatin1Char(':') + value;
}

}  // namespace

QStringList normalForm(const VCard &source)
{
    // Both versions' spellings of one content meet in 4.0's.
    const std::optional<VCard> converted = cardForVersion(source, VCardVersion::V40);
    // If the conversion yields no card, the source is compared as it stands.
    const VCard &card = converted ? *converted : source;
    QStringList out;
    QStringList categories;
    for (const VCardProperty &p : card.properties) {
        if (p.name == QLatin1String("VERSION"))
            continue;
        // "Work,Home" in one property and "Work" in another end as "CATEGORIES:Home,Work".
        // Categories given as data go through normalProperty() instead.
        if (p.name == QLatin1String("CATEGORIES") && !p.isBinary && !p.text.startsWith(QLatin1String("data:"))) {
            for (const QString &name : p.listValues())
                if (!categories.contains(name))
                    categories.append(name);
            continue;
        }
        out.append(normalProperty(p));
    }
    if (!categories.isEmpty()) {
        categories.sort();
        out.append(QStringLiteral("CATEGORIES:") + categories.join(QLatin1Char(',')));
    }
    // Property order stops mattering here, but repeated lines stay, so losing one of two equal
    // properties still shows.
    out.sort();
    return out;
}

}  // namespace quillfen::vcard
