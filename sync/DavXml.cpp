#include "DavXml.h"

#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace quillfen::sync {

namespace {

// An answer of a whole address book has thousands of responses, each with a few
// elements: names are compared where the reader holds them, and the Clark name of a
// property is built only as a key, shared with the constant for the names every card
// answer carries.
bool is(const QXmlStreamReader &reader, QLatin1String ns, QLatin1String local)
{
    return reader.name() == local && reader.namespaceUri() == ns;
}

bool isDav(const QXmlStreamReader &reader, const char *local)
{
    return is(reader, QLatin1String(davNs), QLatin1String(local));
}

QString clark(const QXmlStreamReader &reader)
{
    static const QString etag = davName("getetag");
    static const QString addressData = cardDavName("address-data");
    if (isDav(reader, "getetag"))
        return etag;
    if (is(reader, QLatin1String(cardDavNs), QLatin1String("address-data")))
        return addressData;
    const QStringView ns = reader.namespaceUri();
    const QStringView local = reader.name();
    QString name;
    name.reserve(ns.size() + local.size() + 2);
    name += QLatin1Char('{');
    name += ns;
    name += QLatin1Char('}');
    name += local;
    return name;
}

// Reads the element the reader stands on up to its end, collecting what a property
// can carry. Nested text (of hrefs, say) does not count as the element's own text.
DavProperty readProperty(QXmlStreamReader &reader)
{
    DavProperty property;
    int depth = 1;
    while (depth > 0 && !reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            ++depth;
            DavElement element{clark(reader), {}};
            property.descendants.insert(element.name);
            for (const QXmlStreamAttribute &attribute : reader.attributes())
                element.attributes.insert(attribute.name().toString(), attribute.value().toString());
            property.elements.append(std::move(element));
            if (isDav(reader, "href")) {
                property.hrefs.append(reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed());
                --depth;
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::Characters:
            if (depth == 1)
                property.text += reader.text();
            break;
        default:
            break;
        }
    }
    return property;
}

void readPropstat(QXmlStreamReader &reader, DavResponse &response)
{
    QHash<QString, DavProperty> properties;
    int status = 0;
    while (reader.readNextStartElement()) {
        if (isDav(reader, "prop")) {
            while (reader.readNextStartElement()) {
                QString propertyName = clark(reader);
                properties.insert(std::move(propertyName), readProperty(reader));
            }
        } else if (isDav(reader, "status")) {
            status = parseStatusLine(reader.readElementText());
        } else {
            reader.skipCurrentElement();
        }
    }
    // A propstat without a status line is malformed; what it holds cannot be trusted.
    if (status < 200 || status >= 300)
        return;
    if (response.properties.isEmpty())
        response.properties = std::move(properties);
    else
        response.properties.insert(properties);
}

DavResponse readResponse(QXmlStreamReader &reader)
{
    DavResponse response;
    while (reader.readNextStartElement()) {
        if (isDav(reader, "href") && response.href.isEmpty())
            response.href = reader.readElementText().trimmed();
        else if (isDav(reader, "status"))
            response.status = parseStatusLine(reader.readElementText());
        else if (isDav(reader, "propstat"))
            readPropstat(reader, response);
        else
            reader.skipCurrentElement();
    }
    return response;
}

void startDocument(QXmlStreamWriter &writer)
{
    writer.writeStartDocument();
    writer.writeNamespace(QString::fromLatin1(davNs), QStringLiteral("D"));
    writer.writeNamespace(QString::fromLatin1(cardDavNs), QStringLiteral("C"));
}

} // namespace

QString davName(const char *local)
{
    return QStringLiteral("{DAV:}") + QLatin1String(local);
}

QString cardDavName(const char *local)
{
    return QStringLiteral("{urn:ietf:params:xml:ns:carddav}") + QLatin1String(local);
}

int parseStatusLine(const QString &line)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*HTTP/\\d(?:\\.\\d)?\\s+(\\d{3})(?!\\d)"));
    const QRegularExpressionMatch match = pattern.match(line);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

MultistatusReader::MultistatusReader(const QByteArray &body) : m_reader(std::make_unique<QXmlStreamReader>(body))
{
    if (!m_reader->readNextStartElement() || !isDav(*m_reader, "multistatus")) {
        m_error = m_reader->hasError() ? m_reader->errorString()
                                       : QStringLiteral("The answer is not a WebDAV multistatus.");
        m_done = true;
    }
}

MultistatusReader::~MultistatusReader() = default;

bool MultistatusReader::next(DavResponse &response)
{
    while (!m_done && m_reader->readNextStartElement()) {
        if (isDav(*m_reader, "response")) {
            response = readResponse(*m_reader);
            return true;
        }
        if (isDav(*m_reader, "sync-token"))
            m_syncToken = m_reader->readElementText().trimmed();
        else
            m_reader->skipCurrentElement();
    }
    if (!m_done && m_reader->hasError())
        m_error = m_reader->errorString();
    m_done = true;
    return false;
}

Multistatus parseMultistatus(const QByteArray &body)
{
    Multistatus result;
    MultistatusReader reader(body);
    DavResponse response;
    while (reader.next(response))
        result.responses.append(std::move(response));
    if (!reader.error().isEmpty()) {
        result.error = reader.error();
        result.responses.clear();
        return result;
    }
    result.syncToken = reader.syncToken();
    result.valid = true;
    return result;
}

QSet<QString> parseErrorConditions(const QByteArray &body)
{
    QSet<QString> conditions;
    QXmlStreamReader reader(body);
    if (!reader.readNextStartElement() || !isDav(reader, "error"))
        return conditions;
    while (reader.readNextStartElement()) {
        conditions.insert(clark(reader));
        reader.skipCurrentElement();
    }
    return reader.hasError() ? QSet<QString>() : conditions;
}

namespace body {

QByteArray propfind(const QList<QPair<QString, QString>> &properties)
{
    QByteArray out;
    QXmlStreamWriter writer(&out);
    startDocument(writer);
    writer.writeStartElement(QString::fromLatin1(davNs), QStringLiteral("propfind"));
    writer.writeStartElement(QString::fromLatin1(davNs), QStringLiteral("prop"));
    for (const auto &[ns, local] : properties)
        writer.writeEmptyElement(ns, local);
    writer.writeEndDocument();
    return out;
}

QByteArray mkcolAddressBook(const QString &displayName)
{
    QByteArray out;
    QXmlStreamWriter writer(&out);
    startDocument(writer);
    const QString dav = QString::fromLatin1(davNs);
    writer.writeStartElement(dav, QStringLiteral("mkcol"));
    writer.writeStartElement(dav, QStringLiteral("set"));
    writer.writeStartElement(dav, QStringLiteral("prop"));
    writer.writeStartElement(dav, QStringLiteral("resourcetype"));
    writer.writeEmptyElement(dav, QStringLiteral("collection"));
    writer.writeEmptyElement(QString::fromLatin1(cardDavNs), QStringLiteral("addressbook"));
    writer.writeEndElement();
    if (!displayName.isEmpty())
        writer.writeTextElement(dav, QStringLiteral("displayname"), displayName);
    writer.writeEndDocument();
    return out;
}

namespace {

// The start of a CardDAV report that asks for each card's ETag and data; the caller
// writes what the report names (hrefs, a filter) and ends the document.
void startCardReport(QXmlStreamWriter &writer, const char *report)
{
    startDocument(writer);
    const QString dav = QString::fromLatin1(davNs);
    const QString card = QString::fromLatin1(cardDavNs);
    writer.writeStartElement(card, QString::fromLatin1(report));
    writer.writeStartElement(dav, QStringLiteral("prop"));
    writer.writeEmptyElement(dav, QStringLiteral("getetag"));
    writer.writeEmptyElement(card, QStringLiteral("address-data"));
    writer.writeEndElement();
}

} // namespace

QByteArray addressbookMultiget(const QStringList &hrefs)
{
    QByteArray out;
    QXmlStreamWriter writer(&out);
    startCardReport(writer, "addressbook-multiget");
    for (const QString &href : hrefs)
        writer.writeTextElement(QString::fromLatin1(davNs), QStringLiteral("href"), href);
    writer.writeEndDocument();
    return out;
}

QByteArray addressbookQueryAll()
{
    QByteArray out;
    QXmlStreamWriter writer(&out);
    startCardReport(writer, "addressbook-query");
    // No filter: servers answer such a query with every card, and read an empty filter
    // element in different ways (Radicale matches nothing with it).
    writer.writeEndDocument();
    return out;
}

QByteArray syncCollection(const QString &syncToken)
{
    QByteArray out;
    QXmlStreamWriter writer(&out);
    startDocument(writer);
    const QString dav = QString::fromLatin1(davNs);
    writer.writeStartElement(dav, QStringLiteral("sync-collection"));
    // An empty token asks for everything: the initial synchronisation.
    writer.writeTextElement(dav, QStringLiteral("sync-token"), syncToken);
    writer.writeTextElement(dav, QStringLiteral("sync-level"), QStringLiteral("1"));
    writer.writeStartElement(dav, QStringLiteral("prop"));
    writer.writeEmptyElement(dav, QStringLiteral("getetag"));
    // From nothing every card is wanted: asked for here, they come in this one answer
    // instead of a second round of fetching.
    if (syncToken.isEmpty())
        writer.writeEmptyElement(QString::fromLatin1(cardDavNs), QStringLiteral("address-data"));
    writer.writeEndDocument();
    return out;
}

} // namespace body

} // namespace quillfen::sync
