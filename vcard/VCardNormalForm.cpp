/*
 * Reduces a parsed card to a sorted list of plain texts, so that two cards can be compared by
 * comparing lists. normalForm() walks the properties once, gathers category names into a single
 * entry and sends the rest through normalProperty(), which builds head and parameters and takes
 * the value from normalValue() or, for binary data, from the bytes themselves. Nothing is kept
 * between calls, and the card is only read.
 */
#include "VCardNormalForm.h"

namespace quillfen::vcard {

namespace {

// Matches exactly, so the caller must pass the type in lower case; nullptr means the word is an
// ordinary TYPE value and no image format.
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
    QStringList components = splitEscaped(p.text, QLatin1Char(';'));
    for (QString &component : components) {
        // Splitting comes before unescaping: the other way round, an escaped separator inside a
        // part would split it.
        QStringList items = splitEscaped(component, QLatin1Char(','));
        for (QString &item : items)
            item = unescapeText(item);
        component = items.join(QLatin1Char(','));
    }
    // One component always stays, so last() is valid and an empty value gives an empty text;
    // "a;b;;" becomes "a;b".
    while (components.size() > 1 && components.last().isEmpty())
        components.removeLast();
    QString value = components.join(QLatin1Char(';'));
    if (p.name == QLatin1String("TEL") && value.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
        value = value.sliced(4);
    return value;
}

// For example, group item1, name TEL, TYPE=CELL,pref and the value "tel:+123" give
// "item1.TEL;PREF=1;TYPE=cell:+123".
QString normalProperty(const VCardProperty &p)
{
    QString name = p.name;
    if (name == QLatin1String("X-ADDRESSBOOKSERVER-KIND"))
        name = QStringLiteral("KIND");
    else if (name == QLatin1String("X-ADDRESSBOOKSERVER-MEMBER"))
        name = QStringLiteral("MEMBER");
    QStringList params;
    QString media;
    bool pref = false;
    for (const VCardParam &param : p.params.list()) {
        if (param.name == QLatin1String("ENCODING") || param.name == QLatin1String("CHARSET")
            || param.name == QLatin1String("X-QUILLFEN-FIELD")) {
            continue;
        }
        if (param.name == QLatin1String("PREF")) {
            pref = pref || param.values.value(0) == QLatin1String("1");
            continue;
        }
        if (param.name == QLatin1String("VALUE") && p.isBinary)
            continue;
        QStringList values = param.values;
        if (param.name == QLatin1String("TYPE")) {
            QStringList types;
            for (const QString &value : values) {
                const QString type = value.toLower();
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
        // A TYPE that held only "pref" or an image format is empty by now and must not leave a
        // bare "TYPE=" behind.
        if (!values.isEmpty())
            params.append(param.name + QLatin1Char('=') + values.join(QLatin1Char(',')));
    }
    // Added once, however many parameters set the flag, and before the sort so that it takes its
    // place among the others.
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

QStringList normalForm(const VCard &card)
{
    QStringList out;
    QStringList categories;
    for (const VCardProperty &p : card.properties) {
        if (p.name == QLatin1String("VERSION"))
            continue;
        // Binary or data: categories are no list of names, so they are compared like any other
        // property.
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
    // Makes the order of properties in the card irrelevant; repeated properties other than the
    // merged categories stay, so their number still counts.
    out.sort();
    return out;
}

}  // namespace quillfen::vcard
