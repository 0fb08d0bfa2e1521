/*
 * Rewrites single property values into the spelling of vCard 3.0 or 4.0, either by editing the
 * property in place or by returning new text. Dates that match no known pattern come back as they
 * were, and convertGeo and convertZone adjust VALUE together with the text so that the two agree.
 * For inline data, splitDataUri decodes the payload, sniffMediaType reads its first bytes, and the
 * two naming functions write the result back. Nothing is kept between calls but constant tables
 * and compiled patterns.
 */
#include "VCardValueForms.h"

#include <QRegularExpression>
#include <QSet>

namespace quillfen::vcard {

QString valueType(const VCardProperty &p)
{
    return p.params.first(QStringLiteral("VALUE")).toLower();
}

void setValueType(VCardProperty &p, const QString &type)
{
    // Removed first, so that a property ends up with one VALUE at most.
    p.params.remove(QStringLiteral("VALUE"));
    if (!type.isEmpty())
        p.params.add(QStringLiteral("VALUE"), type);
}

QString uriText(const QString &escaped)
{
    if (!escaped.contains(QLatin1Char('\\')) && !escaped.contains(QLatin1Char(',')))
        return escaped;
    QString out;
    out.reserve(escaped.size() + 4);
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        const QChar next = i + 1 < escaped.size() ? escaped[i + 1] : QChar();
        // Skipping the backslash here also steps onto the escaped character, so an escaped
        // backslash yields one and cannot start another escape. A backslash at the very end has no
        // next character and is kept.
        if (escaped[i] == QLatin1Char('\\') && next != QLatin1Char('n') && next != QLatin1Char('N') && !next.isNull())
            ++i;
        // Bare and escaped commas both arrive here without a backslash, so "a,b" and "a\,b" both
        // give "a\,b" and a second pass changes nothing.
        if (escaped[i] == QLatin1Char(','))
            out += QLatin1Char('\\');
        out += escaped[i];
    }
    return out;
}

bool hasScheme(const QString &text)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    return scheme.match(text).hasMatch();
}

QString basicDateTime(const QString &text)
{
    static const QRegularExpression extended(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})(?:T(\\d{2})(?::?(\\d{2}))?(?::?(\\d{2}))?(?:[.,]\\d+)?(Z|[+-]\\d{2}(?::?\\d{2})?)?)?$"));
    static const QRegularExpression monthDay(QStringLiteral("^--(\\d{2})-(\\d{2})$"));
    if (const QRegularExpressionMatch m = monthDay.match(text); m.hasMatch())
        return QStringLiteral("--") + m.captured(1) + m.captured(2);
    const QRegularExpressionMatch m = extended.match(text);
    if (!m.hasMatch())
        return text;
    // Fractions of a second match but are not captured, so they are dropped:
    // "1980-03-22T10:00:00.5Z" becomes "19800322T100000Z". Missing minutes or seconds are captured
    // as empty and add nothing.
    QString out = m.captured(1) + m.captured(2) + m.captured(3);
    if (m.capturedLength(4) > 0) {
        out += QLatin1Char('T') + m.captured(4) + m.captured(5) + m.captured(6);
        QString zone = m.captured(7);
        zone.remove(QLatin1Char(':'));
        out += zone;
    }
    return out;
}

QString basicTimestamp(const QString &text)
{
    const QString basic = basicDateTime(text);
    static const QRegularExpression full(QStringLiteral("^\\d{8}T\\d{6}(Z|[+-]\\d{2,4})?$"));
    // A value without a full time keeps its original spelling: "1980-03-22" is returned with its
    // hyphens, not as "19800322".
    return full.match(basic).hasMatch() ? basic : text;
}

bool convertGeo(VCardProperty &p, VCardVersion version)
{
    const QString plain = unescapeText(p.text);
    static const QRegularExpression pair(QStringLiteral("^\\s*([-+]?\\d+(?:\\.\\d+)?)\\s*[;,]\\s*([-+]?\\d+(?:\\.\\d+)?)\\s*$"));
    static const QRegularExpression uri(
        QStringLiteral("^geo:([-+]?\\d+(?:\\.\\d+)?),([-+]?\\d+(?:\\.\\d+)?)(?:,[-+]?\\d+(?:\\.\\d+)?)?(?:;.*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    // "48.2;16.3" becomes "geo:48.2\,16.3". Anything else is taken for a URI, and the result is
    // true either way.
    if (version == VCardVersion::V40) {
        if (const QRegularExpressionMatch m = pair.match(plain); m.hasMatch())
            p.text = QStringLiteral("geo:") + m.captured(1) + QLatin1String("\\,") + m.captured(2);
        else
            p.text = uriText(p.text);
        setValueType(p, QString());
        return true;
    }
    // 3.0 has room for two numbers only, so altitude and parameters are lost:
    // "geo:48.2,16.3,120;u=10" becomes "48.2;16.3".
    if (const QRegularExpressionMatch m = uri.match(plain); m.hasMatch()) {
        p.text = m.captured(1) + QLatin1Char(';') + m.captured(2);
        setValueType(p, QString());
        return true;
    }
    // The property is unchanged here; false tells the caller that it holds no coordinate pair.
    return pair.match(plain).hasMatch();
}

void convertZone(VCardProperty &p, VCardVersion version)
{
    static const QRegularExpression offset(QStringLiteral("^([+-])(\\d{2}):?(\\d{2})$"));
    const QRegularExpressionMatch m = offset.match(p.text);
    const QString type = valueType(p);
    if (type == QLatin1String("uri"))
        return;
    if (m.hasMatch()) {
        if (version == VCardVersion::V40) {
            p.text = m.captured(1) + m.captured(2) + m.captured(3);
            setValueType(p, QStringLiteral("utc-offset"));
        } else {
            p.text = m.captured(1) + m.captured(2) + QLatin1Char(':') + m.captured(3);
            setValueType(p, QString());
        }
    } else if (version == VCardVersion::V30) {
        setValueType(p, QStringLiteral("text"));
    } else if (type == QLatin1String("text")) {
        // Text is the default type of TZ in 4.0, so naming it is redundant.
        setValueType(p, QString());
    }
}

namespace {

const QSet<QString> &mediaTypeNames()
{
    static const QSet<QString> names = {QStringLiteral("jpeg"), QStringLiteral("jpg"),  QStringLiteral("png"),
                                        QStringLiteral("gif"),  QStringLiteral("bmp"),  QStringLiteral("tiff"),
                                        QStringLiteral("webp"), QStringLiteral("wave"), QStringLiteral("wav"),
                                        QStringLiteral("mp3"),  QStringLiteral("pgp"),  QStringLiteral("x509")};
    return names;
}

}  // namespace

void nameTheMediaType(VCardProperty &p)
{
    // TYPE can also hold values such as "home", so the search goes through the whole list before
    // the bytes are consulted.
    for (const QString &type : p.params.values(QStringLiteral("TYPE")))
        if (mediaTypeNames().contains(type.toLower()))
            return;
    const QString media = sniffMediaType(p.binary);
    if (!media.isEmpty())
        p.params.add(QStringLiteral("TYPE"), media.section(QLatin1Char('/'), 1));
}

void nameTheDataType(QString &uri)
{
    QString mime;
    QByteArray bytes;
    if (!splitDataUri(uri, mime, bytes) || (!mime.isEmpty() && mime.compare(QLatin1String("application/octet-stream"), Qt::CaseInsensitive) != 0))
        return;
    const QString media = sniffMediaType(bytes);
    // The 5 is the length of "data:". The tail from ";base64" on is kept as it stands, with any
    // escaped comma: "data:;base64,/9j/" becomes "data:image/jpeg;base64,/9j/".
    if (!media.isEmpty())
        uri = QStringLiteral("data:") + media + uri.sliced(5 + mime.size());
}

bool splitDataUri(const QString &text, QString &mime, QByteArray &bytes)
{
    if (!text.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
        return false;
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    // The comma may be escaped, as 4.0 writes it.
    const qsizetype headEnd = comma > 0 && text[comma - 1] == QLatin1Char('\\') ? comma - 1 : comma;
    // ";base64" has 7 characters and may start no earlier than index 5, right after "data:". In
    // "data:image/jpeg;base64,..." the head ends at 22, so the marker is at 15 and the media type
    // is the 10 characters from 5. Without a comma the marker is negative, and the test below
    // returns before slicing.
    const qsizetype marker = headEnd - 7;
    if (comma < 0 || marker < 5 || QStringView(text).sliced(marker, 7).compare(QLatin1String(";base64"), Qt::CaseInsensitive) != 0)
        return false;
    const QByteArray encoded = text.sliced(comma + 1).toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    // Only data that encodes back to the same text: anything else stays a URI, as is.
    if (!decoded || decoded.decoded.toBase64() != encoded)
        return false;
    // The outputs are written only on success, so a caller's variables stay untouched when the
    // result is false.
    mime = text.sliced(5, marker - 5);
    bytes = std::move(decoded.decoded);
    return true;
}

QString sniffMediaType(const QByteArray &data)
{
    struct Signature {
        const char *bytes;
        qsizetype size;
        const char *media;
    };
    // Sizes are given explicitly because the TIFF signatures contain a zero byte, at which a C
    // string would end.
    static constexpr Signature kSignatures[] = {
        {"\xFF\xD8\xFF", 3, "image/jpeg"}, {"\x89PNG\r\n\x1A\n", 8, "image/png"}, {"GIF87a", 6, "image/gif"},
        {"GIF89a", 6, "image/gif"},        {"BM", 2, "image/bmp"},               {"II*\0", 4, "image/tiff"},
        {"MM\0*", 4, "image/tiff"},
    };
    for (const Signature &s : kSignatures)
        if (data.startsWith(QByteArrayView(s.bytes, s.size)))
            return QLatin1String(s.media);
    // RIFF is a container that WAV files use too, so the format name at bytes 8 to 11 decides;
    // bytes 4 to 7 hold a length.
    if (data.size() >= 12 && data.startsWith("RIFF") && data.mid(8, 4) == "WEBP")
        return QStringLiteral("image/webp");
    return {};
}

}  // namespace quillfen::vcard
