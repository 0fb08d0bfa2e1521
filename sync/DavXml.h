#pragma once
// WebDAV and CardDAV bodies: request bodies written with QXmlStreamWriter (so every
// value is escaped) and multistatus answers read namespace-aware with QXmlStreamReader.
// Names are compared in Clark notation, "{namespace}local", so the prefixes a server
// picks do not matter.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

class QXmlStreamReader;

namespace quillfen::sync {

inline constexpr char davNs[] = "DAV:";
inline constexpr char cardDavNs[] = "urn:ietf:params:xml:ns:carddav";

QString davName(const char *local);      // "{DAV:}local"
QString cardDavName(const char *local);  // "{urn:ietf:params:xml:ns:carddav}local"

// An element below a property with its attributes, such as CardDAV's address-data-type
// with its content-type and version.
struct DavElement {
    QString name;                        // in Clark notation
    QHash<QString, QString> attributes;  // by local name
};

// One property from a propstat with status 2xx.
struct DavProperty {
    QString text;              // the element's own text (character data and CDATA)
    QStringList hrefs;         // every DAV:href below it
    QSet<QString> descendants; // every element name below it, in Clark notation
    QList<DavElement> elements; // every element below it, with its attributes
};

struct DavResponse {
    QString href;
    int status = 0;            // the response's own status line, 0 when absent
    QHash<QString, DavProperty> properties;  // found properties only

    bool has(const QString &name) const { return properties.contains(name); }
    QString text(const QString &name) const { return properties.value(name).text; }
};

struct Multistatus {
    bool valid = false;
    QString error;             // why it could not be read
    QList<DavResponse> responses;
    QString syncToken;         // the top-level DAV:sync-token, if any
};

Multistatus parseMultistatus(const QByteArray &body);

// A multistatus read one response at a time, so that a large answer can be taken in
// while it is being read. The body must outlive the reader.
class MultistatusReader {
public:
    explicit MultistatusReader(const QByteArray &body);
    ~MultistatusReader();
    MultistatusReader(const MultistatusReader &) = delete;
    MultistatusReader &operator=(const MultistatusReader &) = delete;

    // The next response; false at the end of the answer or at an error.
    bool next(DavResponse &response);
    // Why the answer could not be read; empty while and after it reads well.
    QString error() const { return m_error; }
    // The top-level DAV:sync-token, once the reader has passed it.
    QString syncToken() const { return m_syncToken; }

private:
    std::unique_ptr<QXmlStreamReader> m_reader;
    QString m_error;
    QString m_syncToken;
    bool m_done = false;
};

// The condition names of a DAV:error body ("{DAV:}valid-sync-token", ...).
QSet<QString> parseErrorConditions(const QByteArray &body);

// The status code of a "HTTP/1.1 404 Not Found" line, 0 when unreadable.
int parseStatusLine(const QString &line);

namespace body {
// PROPFIND with the given properties, each as {namespace, local name}.
QByteArray propfind(const QList<QPair<QString, QString>> &properties);
QByteArray mkcolAddressBook(const QString &displayName);
QByteArray addressbookMultiget(const QStringList &hrefs);
// Every card of the address book with its ETag and data.
QByteArray addressbookQueryAll();
QByteArray syncCollection(const QString &syncToken);
} // namespace body

} // namespace quillfen::sync
