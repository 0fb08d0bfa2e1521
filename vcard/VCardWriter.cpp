#include "VCardWriter.h"

#include "VCardConversion.h"
#include "VCardValueForms.h"

#include <algorithm>

namespace quillfen::vcard {

namespace {

constexpr qsizetype kMaxLineOctets = 75;

struct MediaType {
    const char *type;   // the 3.0 TYPE value
    const char *media;  // the 4.0 media type
};

// Both lookups take the first match, so order matters where a media type occurs twice. image/jpeg
// maps back to jpeg rather than jpg, and audio/wav to wave, while either TYPE spelling leads to
// the same media type.
constexpr MediaType kMediaTypes[] = {
    {"jpeg", "image/jpeg"}, {"jpg", "image/jpeg"}, {"png", "image/png"}, {"gif", "image/gif"},
    {"bmp", "image/bmp"}, {"tiff", "image/tiff"}, {"webp", "image/webp"}, {"wave", "audio/wav"},
    {"wav", "audio/wav"}, {"mp3", "audio/mpeg"}, {"pgp", "application/pgp-keys"},
    {"x509", "application/pkix-cert"},
};

const MediaType *mediaForType(const QString &type)
{
    for (const MediaType &m : kMediaTypes)
        if (type.compare(QLatin1String(m.type), Qt::CaseInsensitive) == 0)
            return &m;
    return nullptr;
}

const MediaType *mediaForMime(const QString &mime)
{
    for (const MediaType &m : kMediaTypes)
        if (mime.compare(QLatin1String(m.media), Qt::CaseInsensitive) == 0)
            return &m;
    return nullptr;
}

// Most of a card is ASCII: it is copied byte for byte, without a converted copy.
void appendUtf8(QByteArray &out, QStringView text)
{
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii) {
        out.append(text.toUtf8());
        return;
    }
    const qsizetype at = out.size();
    out.resize(at + text.size());
    // Narrowing to char loses nothing here, since each code unit was found to be below 0x80 and is
    // its own UTF-8 byte.
    std::transform(text.begin(), text.end(), out.data() + at, [](QChar c) { return static_cast<char>(c.unicode()); });
}

// 4.0 spells a line break, a double quote and a caret in a parameter value as RFC 6868
// says; 3.0 has no way to, so they become a space and a single quote.
QString cleanParamValue(QString value, VCardVersion version)
{
    if (!value.contains(QLatin1Char('"')) && !value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r'))
        && (version != VCardVersion::V40 || !value.contains(QLatin1Char('^'))))
        return value;
    if (version == VCardVersion::V40) {
        value.replace(QLatin1Char('^'), QLatin1String("^^"));
        value.replace(QLatin1Char('"'), QLatin1String("^'"));
        value.replace(QLatin1String("\r\n"), QLatin1String("^n"));
        value.replace(QLatin1Char('\n'), QLatin1String("^n"));
        value.replace(QLatin1Char('\r'), QLatin1String("^n"));
        return value;
    }
    value.replace(QLatin1Char('"'), QLatin1Char('\''));
    value.replace(QLatin1String("\r\n"), QLatin1String(" "));
    value.replace(QLatin1Char('\n'), QLatin1Char(' '));
    value.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return value;
}

bool needsQuotes(const QString &value)
{
    for (QChar c : value)
        if (c == QLatin1Char(',') || c == QLatin1Char(';') || c == QLatin1Char(':') || c == QLatin1Char(' '))
            return true;
    return false;
}

void appendParam(QByteArray &line, const QString &name, const QStringList &values, VCardVersion version)
{
    line.append(';');
    appendUtf8(line, name);
    line.append('=');
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0)
            line.append(',');
        const QString value = cleanParamValue(values[i], version);
        const bool quote = needsQuotes(value);
        if (quote)
            line.append('"');
        appendUtf8(line, value);
        if (quote)
            line.append('"');
    }
}

// Parameters as the target version spells them; `binaryType` receives the format of
// inline data named by TYPE, which 4.0 moves into the data: URI.
QList<VCardParam> paramsFor(const VCardProperty &property, VCardVersion version, const MediaType **binaryType)
{
    QList<VCardParam> out;
    bool pref = false;
    for (const VCardParam &param : property.params.list()) {
        if (param.name == QLatin1String("ENCODING") || param.name == QLatin1String("CHARSET"))
            continue;
        if (param.name == QLatin1String("PREF")) {
            if (version == VCardVersion::V40)
                out.append(param);
            else
                pref = pref || param.values.value(0) == QLatin1String("1");
            continue;
        }
        if (param.name == QLatin1String("VALUE") && property.isBinary)
            continue;  // inline data is a data: URI in 4.0 and ENCODING=b in 3.0
        if (param.name != QLatin1String("TYPE")) {
            out.append(param);
            continue;
        }
        VCardParam types{param.name, {}};
        for (const QString &type : param.values) {
            if (type == QLatin1String("pref")) {
                // A format name counts as one only for inline data; on a text property the same
                // word stays an ordinary TYPE value. If several formats are named, the last one
                // decides the media type.
                pref = true;
            } else if (property.isBinary && mediaForType(type) != nullptr) {
                *binaryType = mediaForType(type);
                if (version != VCardVersion::V40)
                    types.values.append(type.toUpper());
            } else {
                types.values.append(type);
            }
        }
        // A TYPE that held nothing but pref or a 4.0 format name is now empty and is left out.
        if (!types.values.isEmpty())
            out.append(types);
    }
    // The flag is applied after the loop because TYPE and PREF may come in either order.
    // TYPE=home,pref with PREF=5 becomes TYPE=home;PREF=1: the old PREF is removed so that only
    // one is written.
    if (pref && version == VCardVersion::V40) {
        out.removeIf([](const VCardParam &p) { return p.name == QLatin1String("PREF"); });
        out.append({QStringLiteral("PREF"), {QStringLiteral("1")}});
    }
    // The reverse direction: TYPE=home with PREF=1 becomes TYPE=home,pref, and a property without
    // TYPE gets TYPE=pref.
    if (pref && version != VCardVersion::V40) {
        auto it = std::find_if(out.begin(), out.end(), [](const VCardParam &p) { return p.name == QLatin1String("TYPE"); });
        if (it == out.end())
            out.append({QStringLiteral("TYPE"), {QStringLiteral("pref")}});
        else
            it->values.append(QStringLiteral("pref"));
    }
    return out;
}

// The line of a property whose inline data, if any, the version writes as it stands.
// Whether paramsFor would give the parameters as they stand: text without ENCODING,
// CHARSET or a preference that the version spells otherwise, as nearly every property is.
bool paramsStand(const VCardProperty &property, VCardVersion version)
{
    // Inline data has to go through paramsFor, which also reports its media type.
    if (property.isBinary)
        return false;
    // These tests mirror the rewrites in paramsFor. A new rewrite there needs a test here too, or
    // the parameter is written unchanged.
    for (const VCardParam &param : property.params.list()) {
        if (param.name == QLatin1String("ENCODING") || param.name == QLatin1String("CHARSET")
            || (param.name == QLatin1String("PREF") && version != VCardVersion::V40)
            || (param.name == QLatin1String("TYPE") && param.values.contains(QLatin1String("pref"))))
            return false;
    }
    return true;
}

void appendLine(QByteArray &line, const VCardProperty &property, VCardVersion version)
{
    const MediaType *binaryType = nullptr;
    const QList<VCardParam> params =
        paramsStand(property, version) ? property.params.list() : paramsFor(property, version, &binaryType);
    // The line may be the end of a longer text (the kept properties of an entry, one after
    // another): room is made by doubling, as appending would, never for this line alone.
    const qsizetype needed = line.size() + property.group.size() + property.name.size() + property.text.size()
        + 16 * params.size() + 16;
    if (needed > line.capacity())
        line.reserve(std::max(needed, 2 * line.capacity()));
    if (!property.group.isEmpty()) {
        appendUtf8(line, property.group);
        line.append('.');
    }
    appendUtf8(line, property.name);
    if (property.isBinary && version != VCardVersion::V40)
        line.append(";ENCODING=b");
    for (const VCardParam &param : params)
        appendParam(line, param.name, param.values, version);
    line.append(':');
    if (!property.isBinary) {
        appendUtf8(line, property.text);
    } else if (version == VCardVersion::V40) {
        line.append("data:");
        line.append(binaryType != nullptr ? binaryType->media : "application/octet-stream");
        line.append(";base64\\,");  // every comma of a value escaped: readers split values at them
        line.append(property.binary.toBase64());
    } else {
        line.append(property.binary.toBase64());
    }
}

}  // namespace

void appendPropertyLine(QByteArray &out, const VCardProperty &source, VCardVersion version)
{
    QString mime;
    QByteArray bytes;
    // The URI is parsed only when the version is not 4.0 and the property is text. If it does not
    // split, the property is written as it is.
    if (version == VCardVersion::V40 || source.isBinary || !splitDataUri(source.text, mime, bytes))
        return appendLine(out, source, version);
    // The change is made on a copy, so the caller's card keeps its URI. VALUE goes because the
    // value is no longer a URI.
    VCardProperty property = source;
    property.isBinary = true;
    property.binary = std::move(bytes);
    property.params.remove(QStringLiteral("VALUE"));
    const MediaType *media = mediaForMime(mime);
    // A media type outside the table gives its subtype: image/heic becomes heic.
    property.params.add(QStringLiteral("TYPE"), media != nullptr ? QString::fromLatin1(media->type) : mime.section(QLatin1Char('/'), 1));
    appendLine(out, property, version);
}

QByteArray propertyLine(const VCardProperty &property, VCardVersion version)
{
    QByteArray line;
    appendPropertyLine(line, property, version);
    return line;
}

// A line of exactly 75 bytes is not folded. Later pieces hold 74, as their leading space counts
// towards the limit: 200 ASCII bytes split into 75, 74 and 51.
void appendFolded(QByteArray &out, QByteArrayView line)
{
    qsizetype limit = kMaxLineOctets;
    while (line.size() > limit) {
        qsizetype cut = limit;
        // Never between the bytes of one UTF-8 sequence.
        while (cut > 1 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        out.append(line.first(cut));
        out.append("\r\n ");
        line = line.sliced(cut);
        limit = kMaxLineOctets - 1;
    }
    out.append(line);
    out.append("\r\n");
}

QByteArray writeVCard(const VCard &source, VCardVersion version)
{
    const std::optional<VCard> converted = cardForVersion(source, version);
    const VCard &card = converted ? *converted : source;
    QByteArray out;
    out.append("BEGIN:VCARD\r\nVERSION:");
    out.append(versionText(version).toLatin1());
    out.append("\r\n");
    QByteArray line; // one buffer for all the lines, each folded into the card
    for (const VCardProperty &property : card.properties) {
        // The card's frame is the writer's own: a property must never end the card.
        if (property.name == QLatin1String("VERSION") || property.name == QLatin1String("BEGIN")
            || property.name == QLatin1String("END")) {
            continue;
        }
        line.resize(0);
        appendPropertyLine(line, property, version);
        appendFolded(out, line);
    }
    out.append("END:VCARD\r\n");
    return out;
}

// Cards simply follow one another, each with its own BEGIN and END. An empty list gives an empty
// array.
QByteArray writeVCards(const QList<VCard> &cards, VCardVersion version)
{
    QByteArray out;
    for (const VCard &card : cards)
        out.append(writeVCard(card, version));
    return out;
}

}  // namespace quillfen::vcard
