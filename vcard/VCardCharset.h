#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

namespace quillfen::vcard {

// Text conversion through glibc's iconv. One converter lives for one parse and keeps
// its iconv descriptors open, so a file of many cards opens each charset once.
class CharsetConverter {
public:
    CharsetConverter() = default;
    ~CharsetConverter();
    CharsetConverter(const CharsetConverter &) = delete;
    CharsetConverter &operator=(const CharsetConverter &) = delete;

    // Converts bytes in `charset` to text. Returns false when iconv does not know the
    // charset (`text` untouched) or when some bytes are not valid in it (each invalid
    // byte then reads as U+FFFD, and `text` is set).
    bool decode(QByteArrayView bytes, const QString &charset, QString &text);
    bool knows(const QString &charset);

private:
    void *descriptor(const QString &charset);
    QHash<QString, void *> open_;
};

bool isAscii(QByteArrayView bytes);
// Strict UTF-8: false on any malformed, overlong or surrogate sequence.
bool decodeUtf8(QByteArrayView bytes, QString &text);

// Turns a UTF-16 file with a byte order mark into UTF-8 and drops a UTF-8 byte order
// mark; other data comes back as it is. Line ends survive, so line numbers still hold.
QByteArray normaliseFileEncoding(const QByteArray &data);

}  // namespace quillfen::vcard
