/*
 * Judges a single href against the address book and the card limit, answering with an empty string
 * for yes and a sentence for the user for no. The place is checked before the size, so an
 * oversized card outside the book is reported as outside.
 */
#include "BookBounds.h"

#include "DavLimits.h"
#include "DavOrigin.h"
#include "HeaderText.h"

namespace quillfen::sync {

QString outsideTheBook(const QUrl &bookUrl, const QString &href)
{
    const QUrl url = bookUrl.resolved(QUrl(href));
    if (!hasControlCharacter(href) && url.isValid() && isInside(bookUrl, url))
        return {};
    return QStringLiteral("The server named the card %1, which is outside the address book %2; it was left alone.")
        .arg(addressText(url), addressText(bookUrl));
}

QString leftOutBecause(const QUrl &bookUrl, const QString &href, qsizetype dataSize, qint64 cardLimit)
{
    if (QString outside = outsideTheBook(bookUrl, href); !outside.isEmpty())
        return outside;
    // A limit of zero or less switches the size check off.
    if (cardLimit > 0 && dataSize > cardLimit)
        return QStringLiteral("The card %1 is larger than %2, the most Quillfen takes for one card; it was left out.")
            .arg(addressText(bookUrl.resolved(QUrl(href))), sizeText(cardLimit));
    return {};
}

} // namespace quillfen::sync
