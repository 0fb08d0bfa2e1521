// Reading multistatus answers whatever prefixes a server picks, and writing request
// bodies that survive any text put into them.
#include "CardDavClient.h"
#include "DavHttp.h"
#include "DavXml.h"

#include <gtest/gtest.h>

#include <QXmlStreamReader>

namespace quillfen::sync {
namespace {

// The name labels the case in test names and failure output; the body is the raw XML handed to the
// parser.
struct PrefixCase {
    const char *name;
    const char *body;
};

void PrintTo(const PrefixCase &tested, std::ostream *out)
{
    *out << tested.name;
}

// The same answer under three spellings of the namespaces.
const PrefixCase prefixCases[] = {
    {"default namespace",
     R"(<?xml version="1.0"?><multistatus xmlns="DAV:" xmlns:CR="urn:ietf:params:xml:ns:carddav">
        <sync-token>tok-1</sync-token>
        <response><href>/u/b/a.vcf</href><propstat><prop><getetag>"e1"</getetag>
          <CR:address-data>BEGIN:VCARD&#13;
END:VCARD&#13;
</CR:address-data></prop><status>HTTP/1.1 200 OK</status></propstat>
          <propstat><prop><displayname/></prop><status>HTTP/1.1 404 Not Found</status></propstat></response>
        <response><href>/u/b/gone.vcf</href><status>HTTP/1.1 404 Not Found</status></response>
      </multistatus>)"},
    {"prefixed",
     R"(<D:multistatus xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav"><D:sync-token>tok-1</D:sync-token>
        <D:response><D:href>/u/b/a.vcf</D:href><D:propstat><D:prop><D:getetag>"e1"</D:getetag>
          <C:address-data><![CDATA[BEGIN:VCARD
END:VCARD
]]></C:address-data></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>
          <D:propstat><D:prop><D:displayname/></D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat></D:response>
        <D:response><D:href>/u/b/gone.vcf</D:href><D:status>HTTP/1.1 404 Not Found</D:status></D:response>
      </D:multistatus>)"},
    {"odd prefixes, DAV: as a card prefix elsewhere",
     R"(<x:multistatus xmlns:x="DAV:"><x:sync-token>tok-1</x:sync-token>
        <x:response><x:href>/u/b/a.vcf</x:href><x:propstat><x:prop><x:getetag>"e1"</x:getetag>
          <D:address-data xmlns:D="urn:ietf:params:xml:ns:carddav">BEGIN:VCARD
END:VCARD
</D:address-data></x:prop><x:status>HTTP/1.1 200 OK</x:status></x:propstat>
          <x:propstat><x:prop><x:displayname/></x:prop><x:status>HTTP/1.1 404 Not Found</x:status></x:propstat></x:response>
        <x:response><x:href>/u/b/gone.vcf</x:href><x:status>HTTP/1.1 404 Not Found</x:status></x:response>
      </x:multistatus>)"},
};

class MultistatusPrefixes : public ::testing::TestWithParam<PrefixCase> {};

// One set of expectations serves every spelling, so a parser that looked at prefixes instead of
// namespace addresses would fail at least one case.
TEST_P(MultistatusPrefixes, ReadsTheSameAnswer)
{
    const Multistatus answer = parseMultistatus(GetParam().body);
    ASSERT_TRUE(answer.valid) << answer.error.toStdString();
    EXPECT_EQ(answer.syncToken, QStringLiteral("tok-1"));
    // Must stop the test on failure, because both entries are indexed below.
    ASSERT_EQ(answer.responses.size(), 2);

    const DavResponse &card = answer.responses[0];
    EXPECT_EQ(card.href, QStringLiteral("/u/b/a.vcf"));
    // The quotes belong to the tag's value and are kept as the server sent them.
    EXPECT_EQ(card.text(davName("getetag")), QStringLiteral("\"e1\""));
    // An XML parser turns literal line ends into a bare \n, while the &#13; references of the
    // first case survive as \r. The text therefore arrives with \r\n in one case and \n in the
    // others, and restoreCrlf must bring both to the same bytes.
    EXPECT_EQ(restoreCrlf(card.text(cardDavName("address-data"))), QByteArray("BEGIN:VCARD\r\nEND:VCARD\r\n"));
    // A property reported as not found is not a property the card has.
    EXPECT_FALSE(card.has(davName("displayname")));
    // Properties are keyed as {namespace}name. The card has a getetag in DAV: only, so the same
    // local name under the CardDAV namespace must not be found.
    EXPECT_FALSE(card.has(QStringLiteral("{urn:ietf:params:xml:ns:carddav}getetag")));

    // This response has its status directly beneath it and no propstat, which is how a server
    // reports a whole resource as gone.
    EXPECT_EQ(answer.responses[1].status, 404);
    EXPECT_TRUE(answer.responses[1].properties.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(DavXml, MultistatusPrefixes, ::testing::ValuesIn(prefixCases),
                         [](const auto &tested) {
                             // Test names may hold only letters, digits and underscores, so each
                             // other character is replaced: "default namespace" becomes
                             // default_namespace. The cast matters because isalnum is undefined
                             // for negative char values.
                             std::string name = tested.param.name;
                             for (char &c : name)
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// The answer describes a plain collection that contains a foreign element called addressbook.
// Matching on the local name alone would take it for an address book.
TEST(DavXml, ElementsOfTheRightNameInAnotherNamespaceDoNotCount)
{
    const Multistatus answer = parseMultistatus(
        R"(<multistatus xmlns="DAV:"><response xmlns:y="urn:other"><href>/b/</href><propstat><prop>
             <resourcetype><collection/><y:addressbook/></resourcetype></prop>
             <status>HTTP/1.1 200 OK</status></propstat></response></multistatus>)");
    ASSERT_TRUE(answer.valid);
    ASSERT_EQ(answer.responses.size(), 1);
    const DavProperty type = answer.responses[0].properties.value(davName("resourcetype"));
    // This positive check gives the next one its meaning: value() returns an empty property for an
    // unknown key, and an empty property would lack addressbook as well.
    EXPECT_TRUE(type.descendants.contains(davName("collection")));
    EXPECT_FALSE(type.descendants.contains(cardDavName("addressbook")));
    // The foreign element is kept under its own full name, not dropped.
    EXPECT_TRUE(type.descendants.contains(QStringLiteral("{urn:other}addressbook")));
}

TEST(DavXml, HrefsInsideAPropertyAreCollected)
{
    const Multistatus answer = parseMultistatus(
        R"(<d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav"><d:response><d:href>/p/</d:href>
           <d:propstat><d:prop><c:addressbook-home-set> <d:href> /home/a/ </d:href><d:href>/home/b/</d:href>
           </c:addressbook-home-set></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>)");
    ASSERT_TRUE(answer.valid);
    // Blanks around an address are trimmed, so " /home/a/ " becomes "/home/a/", and document order
    // is kept. The response's own href /p/ must not slip into the property's list.
    EXPECT_EQ(answer.responses[0].properties.value(cardDavName("addressbook-home-set")).hrefs,
              (QStringList{QStringLiteral("/home/a/"), QStringLiteral("/home/b/")}));
}

struct BadBody {
    const char *name;
    const char *body;
};

void PrintTo(const BadBody &tested, std::ostream *out)
{
    *out << tested.name;
}

class UnreadableAnswers : public ::testing::TestWithParam<BadBody> {};

// An unreadable body yields an error text and no responses at all, so a caller cannot mistake the
// part read before the failure for a full answer.
TEST_P(UnreadableAnswers, AreReportedNotGuessed)
{
    const Multistatus answer = parseMultistatus(GetParam().body);
    EXPECT_FALSE(answer.valid);
    EXPECT_FALSE(answer.error.isEmpty());
    EXPECT_TRUE(answer.responses.isEmpty());
}

// The html body is well-formed XML with the wrong root element, and the next one has the right
// name but no namespace. In the last case a holds 10 characters and each further entity repeats
// the one before ten times, so f would grow to 1,000,000 characters; such a body must be rejected.
INSTANTIATE_TEST_SUITE_P(DavXml, UnreadableAnswers,
                         ::testing::Values(BadBody{"empty", ""}, BadBody{"html", "<html><body>Login</body></html>"},
                                           BadBody{"multistatus_without_namespace",
                                                   "<multistatus><response><href>/a</href></response></multistatus>"},
                                           BadBody{"cut_short", "<multistatus xmlns=\"DAV:\"><response><href>/a"},
                                           BadBody{"entity_expansion_bomb",
                                                   "<!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\">"
                                                   "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                                                   "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                                                   "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                                                   "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
                                                   "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]>"
                                                   "<multistatus xmlns=\"DAV:\"><response><href>&f;</href></response></multistatus>"}),
                         [](const auto &tested) { return std::string(tested.param.name); });

// The result is the set of condition elements found inside a DAV: error element, again as full
// names, so a condition defined by CardDAV is told apart from one defined by WebDAV.
TEST(DavXml, ErrorConditions)
{
    EXPECT_EQ(parseErrorConditions(R"(<error xmlns="DAV:"><valid-sync-token /></error>)"),
              (QSet<QString>{davName("valid-sync-token")}));
    EXPECT_EQ(parseErrorConditions(R"(<D:error xmlns:D="DAV:"><C:no-uid-conflict xmlns:C="urn:ietf:params:xml:ns:carddav"/></D:error>)"),
              (QSet<QString>{cardDavName("no-uid-conflict")}));
    // An error element outside the DAV: namespace, or a body that is not XML at all, gives an
    // empty set. Servers often answer with plain text, so this means "no condition known" and is
    // not a failure of its own.
    EXPECT_TRUE(parseErrorConditions("<error><valid-sync-token/></error>").isEmpty());
    EXPECT_TRUE(parseErrorConditions("Forbidden").isEmpty());
}

TEST(DavXml, StatusLines)
{
    // Zero stands for a line that cannot be read. Leading blanks, a version without a minor number
    // and a missing reason phrase are all accepted, but "200 OK" lacks the HTTP version, and 2000
    // must not be cut down to 200.
    const std::pair<const char *, int> cases[] = {
        {"HTTP/1.1 200 OK", 200}, {"HTTP/1.1 404 Not Found", 404}, {"  HTTP/2 507 Insufficient Storage", 507},
        {"HTTP/1.0 412", 412},    {"200 OK", 0},                    {"", 0},
        {"HTTP/1.1 2000 Odd", 0},
    };
    for (const auto &[line, status] : cases)
        EXPECT_EQ(parseStatusLine(QString::fromLatin1(line)), status) << line;
}

// Every text a user or a server can put into a request body comes back out unchanged.
TEST(DavXml, RequestBodiesEscapeEveryValue)
{
    // Each piece can break a careless writer: & and < start markup, ]]> would end a CDATA section,
    // and é tests the encoding. The ready-made &amp; must come back as those five characters and
    // not as a single &.
    const QString hostile = QStringLiteral("Tom & Jerry's <b>\"book\"</b> ]]> &amp; \u00e9");
    // The body is read back with a real XML parser instead of being compared as text, so the
    // writer stays free to choose how it escapes.
    QXmlStreamReader mkcol(body::mkcolAddressBook(hostile));
    QString displayName;
    // atEnd() also becomes true on a parse error, so the loop ends for a broken body too; only the
    // hasError check afterwards tells the two apart.
    while (!mkcol.atEnd()) {
        if (mkcol.readNext() == QXmlStreamReader::StartElement && mkcol.name() == QLatin1String("displayname"))
            displayName = mkcol.readElementText();
    }
    EXPECT_FALSE(mkcol.hasError()) << mkcol.errorString().toStdString();
    EXPECT_EQ(displayName, hostile);

    // The hrefs need escaping as well, since & and < can occur in a server's file names. The last
    // entry is no usable address, but the body must carry it unchanged all the same.
    const QStringList hrefs{QStringLiteral("/a/b&c.vcf"), QStringLiteral("/a/<x>.vcf"), hostile};
    QXmlStreamReader multiget(body::addressbookMultiget(hrefs));
    QStringList read;
    while (!multiget.atEnd()) {
        // The namespace is checked here because an href outside DAV: would mean nothing to the
        // server. Comparing whole lists also pins the order and the number of entries.
        if (multiget.readNext() == QXmlStreamReader::StartElement && multiget.name() == QLatin1String("href")
            && multiget.namespaceUri() == QLatin1String("DAV:"))
            read.append(multiget.readElementText());
    }
    EXPECT_FALSE(multiget.hasError());
    EXPECT_EQ(read, hrefs);

    // A sync token is an opaque string chosen by the server, so nothing can be assumed about the
    // characters in it.
    QXmlStreamReader sync(body::syncCollection(hostile));
    QString token;
    while (!sync.atEnd()) {
        if (sync.readNext() == QXmlStreamReader::StartElement && sync.name() == QLatin1String("sync-token"))
            token = sync.readElementText();
    }
    EXPECT_FALSE(sync.hasError());
    EXPECT_EQ(token, hostile);
}

TEST(DavXml, CrlfRestoredOnlyWhereMissing)
{
    // A \n gains a \r only if none stands directly before it. In "A\r\n\nB" the first line end is
    // left alone and the second is completed, giving "A\r\n\r\nB". "\nA" covers a line end with no
    // character before it, and ü must come out as its two UTF-8 bytes.
    const std::pair<QString, QByteArray> cases[] = {
        {QStringLiteral("A\nB\n"), "A\r\nB\r\n"},
        {QStringLiteral("A\r\nB\r\n"), "A\r\nB\r\n"},
        {QStringLiteral("\nA"), "\r\nA"},
        {QStringLiteral("A\r\n\nB"), "A\r\n\r\nB"},
        {QStringLiteral("NOTE:\u00fc\n"), "NOTE:\xc3\xbc\r\n"},
        {QString(), QByteArray()},
    };
    for (const auto &[text, bytes] : cases)
        EXPECT_EQ(restoreCrlf(text), bytes) << text.toStdString();
}

TEST(DavHttpPolicy, PlainHttpOnlyToThisMachineUnlessAllowed)
{
    const std::tuple<const char *, bool, bool> cases[] = {
        {"http://localhost:5232/", false, true},
        {"http://LOCALHOST/", false, true},
        {"http://127.0.0.1:5232/", false, true},
        {"http://[::1]:5232/", false, true},
        {"http://127.0.0.2:5232/", false, false},
        {"http://localhost.example.org/", false, false},
        {"http://dav.example.org/", false, false},
        {"http://dav.example.org/", true, true},
        {"http://192.0.2.7/", true, true},
    };
    for (const auto &[url, allow, expected] : cases)
        EXPECT_EQ(DavHttp::plainHttpAllowed(QUrl(QString::fromLatin1(url)), allow), expected) << url << " allow=" << allow;
}

TEST(DavHttpPolicy, FingerprintsCompareWithoutColonsOrCase)
{
    // The common form is upper-case pairs joined by colons, whatever separators came in. Three
    // bytes are enough here, so the function does not insist on the length of a full SHA-256
    // fingerprint.
    EXPECT_EQ(DavHttp::normalizedFingerprint(QStringLiteral("ab:cd:0f")), QStringLiteral("AB:CD:0F"));
    EXPECT_EQ(DavHttp::normalizedFingerprint(QStringLiteral("abcd0f")), QStringLiteral("AB:CD:0F"));
    EXPECT_EQ(DavHttp::normalizedFingerprint(QStringLiteral(" AB CD 0F ")), QStringLiteral("AB:CD:0F"));
}

} // namespace
} // namespace quillfen::sync
