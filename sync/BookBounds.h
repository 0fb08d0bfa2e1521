#pragma once
// The cards of a server's answer that a sync may take: those that live in the address
// book it asked, and are no larger than a card may be. Any other is left out with a
// sentence saying why, and the rest of the answer is used.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace quillfen::sync {

// Why the card at `href` (as the answer wrote it, relative to the book) is left out;
// empty when it is taken.
QString leftOutBecause(const QUrl &bookUrl, const QString &href, qsizetype dataSize, qint64 cardLimit);

// Why no request may be made for the card at `href`; empty when one may.
QString outsideTheBook(const QUrl &bookUrl, const QString &href);

// Drops the cards (CardRef or Card) that leftOutBecause() leaves out; their sentences.
template <typename Cards>
QStringList dropLeftOut(Cards &cards, const QUrl &bookUrl, qint64 cardLimit)
{
    QStringList reasons;
    cards.removeIf([&](const auto &card) {
        const QString reason = leftOutBecause(bookUrl, card.href, card.data.size(), cardLimit);
        if (!reason.isEmpty())
            reasons.append(reason);
        return !reason.isEmpty();
    });
    return reasons;
}

} // namespace quillfen::sync
