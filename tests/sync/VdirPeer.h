#pragma once
// Another client on the same address book, as a user of vdirsyncer and khard has it:
// vdirsyncer keeps a folder of cards in step with the server, and khard reads that
// folder. Debian's programs, called by their full paths, with their configuration and
// state in a folder of the test's own. Each call says what went wrong; empty: nothing.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace quillfen::sync::test {

// Written as khard and phones write them: several emails, an item group with its
// label, categories, a photo, an extension of its own, and a group with a member not
// on the server. Their UIDs: kPeerCardUid and kPeerGroupUid.
extern const QByteArray kPeerCard;
extern const QByteArray kPeerGroup;
inline constexpr const char *kPeerCardUid = "peer-card-1";
inline constexpr const char *kPeerGroupUid = "peer-group-1";

class VdirPeer {
public:
    // The peer's cards, status and configuration go under `folder`; it syncs with the
    // address book at `collection` as DavServer's user.
    VdirPeer(QString folder, QUrl collection);

    // The program missing here for the test to skip with; empty when both are installed.
    static QString missing();

    // Writes the configuration and lets vdirsyncer find the address book.
    QString setUp() const;
    // One `vdirsyncer sync` both ways.
    QString sync() const;

    // The peer's file of the card with that UID; empty when there is none.
    QByteArray file(const QString &uid) const;
    QString write(const QString &uid, const QByteArray &card) const;

    // Of the texts, those that `khard show` does not show for the card (the failure,
    // when khard fails).
    QStringList notShownByKhard(const QString &uid, const QStringList &texts) const;

private:
    QString path(const QString &name) const;
    QString run(const QString &program, const QStringList &arguments, QString *output = nullptr) const;

    QString m_folder;
    QUrl m_collection;
};

// What an edit of one property here changed in the peer's card beyond that property
// and REV: empty when every other property is as it was (in normal form), the card
// kept its version, the property now holds `value` and REV is later than before.
QStringList changesBeyond(const QByteArray &before, const QByteArray &after, const QString &property,
                          const QString &value);

} // namespace quillfen::sync::test
