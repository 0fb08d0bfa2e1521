#include "SyncFixture.h"

void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

void PrintTo(const QStringList &list, std::ostream *out)
{
    *out << "[" << list.join(QStringLiteral(" | ")).toStdString() << "]";
}

namespace quillfen::sync {

void PrintTo(const CardRef &card, std::ostream *out)
{
    *out << "{" << card.href.toStdString() << " " << card.etag.toStdString() << "}";
}

void PrintTo(DavError error, std::ostream *out)
{
    *out << "DavError(" << int(error) << ")";
}

void PrintTo(const DavOutcome &outcome, std::ostream *out)
{
    *out << "{error " << int(outcome.error) << ", HTTP " << outcome.httpStatus << ", \""
         << outcome.message.toStdString() << "\"}";
}

} // namespace quillfen::sync

namespace quillfen::sync::test {

QByteArray vcard3(const QString &uid, const QString &name)
{
    return ("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:" + name + "\r\nN:" + name
            + ";;;;\r\nEMAIL;TYPE=INTERNET:" + uid + "@example.org\r\nEND:VCARD\r\n")
        .toUtf8();
}

QByteArray vcard4(const QString &uid, const QString &name)
{
    return ("BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:" + uid + "\r\nFN:" + name + "\r\nN:" + name
            + ";;;;\r\nTEL;TYPE=cell;VALUE=uri:tel:+49-30-1234567\r\nNOTE:Caf\u00e9 \u00fcber alles\r\nEND:VCARD\r\n")
        .toUtf8();
}

QStringList cardLines(const QByteArray &card)
{
    QByteArray unfolded = card;
    unfolded.replace("\r\n ", "").replace("\r\n\t", "");
    QStringList lines = QString::fromUtf8(unfolded).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

std::unique_ptr<CardDavClient> loggedInClient(const QString &password)
{
    auto client = std::make_unique<CardDavClient>();
    client->setCredentials(QLatin1String(RadicaleServer::userName), password);
    client->setTimeout(std::chrono::seconds(30));
    return client;
}

void RadicaleTest::SetUp()
{
    server = std::make_unique<RadicaleServer>(serverOptions());
    const QString problem = server->start();
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    client = loggedInClient();
}

QUrl RadicaleTest::makeBook(const QString &segment)
{
    const DavResult<AddressBookInfo> made = client->createAddressBook(server->homeUrl(), segment, segment);
    EXPECT_TRUE(made.ok()) << made.outcome.message.toStdString();
    return made.value.url;
}

QString RadicaleTest::putNew(const QUrl &book, const QString &name, const QByteArray &data)
{
    const DavResult<PutResult> put = client->createCard(book, name, data);
    EXPECT_TRUE(put.ok()) << put.outcome.message.toStdString();
    return put.value.etag;
}

QByteArray RadicaleTest::serverCopy(const QUrl &book, const QString &href)
{
    const auto reader = loggedInClient();
    const DavResult<Card> card = reader->fetchCard(book, href);
    return card.ok() ? card.value.data : QByteArray();
}

} // namespace quillfen::sync::test
