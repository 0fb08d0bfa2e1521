/*
 * Helpers for the sync tests that run once per server kind: the test parameter picks the server,
 * and the checks read back what a sync left on it or in a book.
 */
#include "EveryServerFixture.h"

#include "VCardMapping.h"
#include "WabObj.h"

namespace quillfen::syncbook::test {

namespace tags = vcard::tags;

QStringList list(std::initializer_list<const char *> names)
{
    QStringList result;
    for (const char *name : names)
        result.append(QLatin1String(name));
    // QStringList equality depends on order, so "Robert Ray", "Dee Fox" must become "Dee Fox",
    // "Robert Ray" to match.
    result.sort();
    return result;
}

// Returns the first match in book order, or null, which callers must check.
wab::TWABContact *contactNamed(const wab::TWAB &book, const QString &name)
{
    for (int i = 0; i < book.ContactCount(); ++i)
        if (QString::fromStdString(book.Contacts(i)->GetProp(tags::DisplayName).ToTextLenient()) == name)
            return book.Contacts(i);
    return nullptr;
}

std::unique_ptr<sync::test::DavServer> EveryServer::makeServer() const
{
    return sync::test::makeServer(GetParam());
}

void EveryServer::expectOnly30Cards()
{
    // With no cards on the server this passes without checking anything.
    for (const sync::Card &card : serverCards()) {
        EXPECT_TRUE(card.data.contains("VERSION:3.0")) << card.data.toStdString();
        EXPECT_FALSE(card.data.contains("data:")) << card.data.toStdString();
        EXPECT_FALSE(card.data.contains("X-QUILLFEN")) << card.data.toStdString();
    }
}

void EveryServer::syncOk(const char *book)
{
    const SyncSummary summary = syncBook(book);
    // ASSERT_TRUE leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
    // too.
    ASSERT_TRUE(summary.completed) << server->name().toStdString() << ": " << summary.text().toStdString();
}

} // namespace quillfen::syncbook::test
