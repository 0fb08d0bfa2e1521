/*
 * Drives vdirsyncer and khard as child processes over one folder and compares two states of a card
 * property by property. setUp comes first: it makes the folders and writes the configuration that
 * sync and notShownByKhard hand to the programs with -c. After that a test can sync, read or
 * replace a card's file directly, and sync again to carry the change over. Program failures come
 * back from run as text, with an empty string for success, and changesBeyond likewise returns an
 * empty list when it has nothing to report.
 */
#include "VdirPeer.h"

#include "DavServer.h"
#include "VCardNormalForm.h"
#include "VCardReader.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <utility>

namespace quillfen::sync::test {

// The old REV matters: an edit stamped with today's time compares as later in changesBeyond. item1
// ties the TEL to its X-ABLabel, so losing either line or the prefix breaks the label.
const QByteArray kPeerCard =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//peer//EN\r\nUID:peer-card-1\r\nFN:Mr. John Richter James Doe Sr.\r\n"
    "N:Doe;John;Richter,James;Mr.;Sr.\r\nEMAIL;TYPE=work:john@work.example\r\nEMAIL;TYPE=home:john@home.example\r\n"
    "item1.TEL:+1 555 0100\r\nitem1.X-ABLabel:Boat\r\nCATEGORIES:Friends,Sailing\r\n"
    "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgG\r\n"
    "NOTE:Met at the lake\r\nX-CUSTOM;X-P=1:keep me\r\nREV:20200101T000000Z\r\nEND:VCARD\r\n";
// The first member is the UID of kPeerCard. There is no REV here, so revisionOf gives an empty
// string and any REV written by an edit counts as later.
const QByteArray kPeerGroup =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:peer-group-1\r\nFN:Crew\r\nN:Crew;;;;\r\nX-ADDRESSBOOKSERVER-KIND:group\r\n"
    "X-ADDRESSBOOKSERVER-MEMBER:urn:uuid:peer-card-1\r\nX-ADDRESSBOOKSERVER-MEMBER:urn:uuid:not-here-yet\r\nEND:VCARD\r\n";

namespace {

const QString kVdirsyncer = QStringLiteral("/usr/bin/vdirsyncer");
const QString kKhard = QStringLiteral("/usr/bin/khard");

// The one card of a peer's file, or why there is none.
QString parseOne(const QByteArray &text, vcard::VCard &card)
{
    const vcard::VCardParseResult parsed = vcard::parseVCards(text);
    // No card and several cards are both refused, and `card` is then left as it was.
    if (parsed.cards.size() != 1)
        return QStringLiteral("not one card but %1 in:\n%2").arg(parsed.cards.size()).arg(QString::fromUtf8(text));
    card = parsed.cards.front();
    return {};
}

QString nameOf(const QString &normalLine)
{
    const QString head = normalLine.section(QLatin1Char(':'), 0, 0).section(QLatin1Char(';'), 0, 0);
    return head.section(QLatin1Char('.'), -1);
}

QStringList propertiesBut(const vcard::VCard &card, const QStringList &leftOut)
{
    QStringList properties = vcard::normalForm(card);
    // The comparison is case-sensitive and ignores the group, so leaving out "TEL" also drops
    // "item1.TEL".
    properties.removeIf([&](const QString &p) { return leftOut.contains(nameOf(p)); });
    return properties;
}

// REV as digits and 'T', 'Z', so that 3.0's extended and 4.0's basic form compare.
QString revisionOf(const vcard::VCard &card)
{
    const vcard::VCardProperty *rev = card.find(QStringLiteral("REV"));
    // A card without REV gives an empty string, which sorts before any real one.
    // "2020-01-01T00:00:00Z" becomes "20200101T000000Z".
    QString value = rev == nullptr ? QString() : rev->value();
    value.remove(QLatin1Char('-'));
    value.remove(QLatin1Char(':'));
    return value;
}

} // namespace

VdirPeer::VdirPeer(QString folder, QUrl collection) : m_folder(std::move(folder)), m_collection(std::move(collection)) {}

QString VdirPeer::missing()
{
    for (const QString &program : {kVdirsyncer, kKhard})
        if (!QFile::exists(program))
            return program;
    return {};
}

QString VdirPeer::path(const QString &name) const
{
    return m_folder + QLatin1Char('/') + name;
}

QString VdirPeer::setUp() const
{
    // mkpath also makes m_folder itself and succeeds when the folders are already there, so setUp
    // can run again on the same folder.
    if (!QDir(m_folder).mkpath(QStringLiteral("cards")) || !QDir(m_folder).mkpath(QStringLiteral("status")))
        return QStringLiteral("cannot make the peer's folders in ") + m_folder;
    QFile config(path(QStringLiteral("config")));
    if (!config.open(QIODevice::WriteOnly))
        return config.errorString();
    // The five values go in by a single arg call, which replaces in one pass: a percent escape
    // such as %20 in the collection's address is not taken for a place marker. "collections =
    // null" pairs the cards folder itself with the one address book, not subfolders with several.
    config.write(QStringLiteral("[general]\nstatus_path = \"%1/\"\n\n[pair book]\na = \"cards\"\nb = \"server\"\n"
                                "collections = null\n\n[storage cards]\ntype = \"filesystem\"\npath = \"%2/\"\n"
                                "fileext = \".vcf\"\n\n[storage server]\ntype = \"carddav\"\nurl = \"%3\"\n"
                                "username = \"%4\"\npassword = \"%5\"\n")
                     .arg(path(QStringLiteral("status")), path(QStringLiteral("cards")), m_collection.toString(),
                          QLatin1String(DavServer::userName), QLatin1String(DavServer::password))
                     .toUtf8());
    // Closing flushes the buffered text, which vdirsyncer reads from disk further down.
    config.close();
    QFile khard(path(QStringLiteral("khard.conf")));
    if (!khard.open(QIODevice::WriteOnly))
        return khard.errorString();
    khard.write(QStringLiteral("[addressbooks]\n[[peer]]\npath = %1/\n[general]\ndefault_action = list\n")
                    .arg(path(QStringLiteral("cards")))
                    .toUtf8());
    khard.close();
    // vdirsyncer refuses to sync a pair it has not discovered, so this has to precede the first
    // sync.
    return run(kVdirsyncer, {QStringLiteral("-c"), path(QStringLiteral("config")), QStringLiteral("discover")});
}

QString VdirPeer::sync() const
{
    return run(kVdirsyncer, {QStringLiteral("-c"), path(QStringLiteral("config")), QStringLiteral("sync")});
}

// `arguments` must not be empty, since the failure text names the last of them. `output` is filled
// once the program has ended, even when it failed, but stays untouched after a timeout.
QString VdirPeer::run(const QString &program, const QStringList &arguments, QString *output) const
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // With its input closed, a program that asks a question reads end of file instead of waiting
    // out the time limit.
    process.closeWriteChannel();
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return program + QStringLiteral(" did not end in 2 minutes");
    }
    const QString said = QString::fromUtf8(process.readAll());
    if (output != nullptr)
        *output = said;
    // Both are checked because the exit code means nothing after a crash.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("%1 %2 failed (%3):\n%4")
            .arg(program, arguments.last())
            .arg(process.exitCode())
            .arg(said);
    return {};
}

QByteArray VdirPeer::file(const QString &uid) const
{
    QFile file(path(QStringLiteral("cards/%1.vcf").arg(uid)));
    // A file that is missing, unreadable or empty gives the same empty result.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString VdirPeer::write(const QString &uid, const QByteArray &card) const
{
    QFile file(path(QStringLiteral("cards/%1.vcf").arg(uid)));
    // Opening this way truncates, so the new card replaces the old text whole; a short write
    // counts as a failure.
    if (!file.open(QIODevice::WriteOnly) || file.write(card) != card.size())
        return file.errorString();
    return {};
}

QStringList VdirPeer::notShownByKhard(const QString &uid, const QStringList &texts) const
{
    QString shown;
    const QString failed = run(kKhard,
                               {QStringLiteral("-c"), path(QStringLiteral("khard.conf")), QStringLiteral("show"),
                                QStringLiteral("--format"), QStringLiteral("yaml"), uid},
                               &shown);
    if (!failed.isEmpty())
        return {failed};
    QStringList missed;
    for (const QString &text : texts)
        if (!shown.contains(text))
            missed.append(text);
    // khard's whole output follows the missed texts as one more entry, so the list's size is not
    // the number of texts missed.
    if (!missed.isEmpty())
        missed.append(QStringLiteral("in what khard showed:\n") + shown);
    return missed;
}

QStringList changesBeyond(const QByteArray &before, const QByteArray &after, const QString &property,
                          const QString &value)
{
    vcard::VCard was;
    vcard::VCard now;
    // Both cards are parsed before the loop starts; the first problem found is returned alone, as
    // there is nothing to compare.
    for (const QString &problem : {parseOne(before, was), parseOne(after, now)})
        if (!problem.isEmpty())
            return {problem};
    QStringList changes;
    const QStringList leftOut = {property, QStringLiteral("REV")};
    const QStringList kept = propertiesBut(was, leftOut);
    const QStringList made = propertiesBut(now, leftOut);
    // Lines are matched whole and wherever they stand, so a changed NOTE shows up twice, as
    // "lost:" with the old line and "new:" with the new one.
    for (const QString &line : kept)
        if (!made.contains(line))
            changes.append(QStringLiteral("lost: ") + line);
    for (const QString &line : made)
        if (!kept.contains(line))
            changes.append(QStringLiteral("new: ") + line);
    if (now.version != was.version)
        changes.append(QStringLiteral("the card's version changed"));
    const QList<const vcard::VCardProperty *> edited = now.all(property);
    // The property must occur exactly once afterwards: a card left with two EMAIL lines is
    // reported even if one holds the value.
    if (edited.size() != 1 || edited.front()->value() != value)
        changes.append(QStringLiteral("%1 is not just \"%2\"").arg(property, value));
    // Text order is time order here, as both are fixed-width digits once the separators are gone.
    // An equal REV is reported too.
    if (!(revisionOf(now) > revisionOf(was)))
        changes.append(QStringLiteral("REV is not later: ") + revisionOf(now));
    if (!changes.isEmpty())
        changes.append(QStringLiteral("in the peer's card:\n") + QString::fromUtf8(after));
    return changes;
}

} // namespace quillfen::sync::test
