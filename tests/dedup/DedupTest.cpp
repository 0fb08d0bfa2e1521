// The duplicate finder on a real book: which contacts it groups, and why.

#include "BookFixture.h"

#include <QStringList>

#include "Duplicates.h"
#include "Import.h"
#include "WabObj.h"

namespace {

using quillfen::dedup::DuplicateGroup;
using quillfen::dedup::MatchKind;
using quillfen::test::BookFixture;

class Duplicates : public BookFixture {};

// Each line passed in must end with its own CRLF, or END:VCARD would run on from the last
// property.
QByteArray Card(const char *lines)
{
    return QByteArray("BEGIN:VCARD\r\nVERSION:4.0\r\n") + lines + "END:VCARD\r\n";
}

// Sorted, so the text doesn't depend on the order in which the finder lists a group's contacts.
QString Names(const wab::TWAB &book, const DuplicateGroup &group)
{
    QStringList names;
    // A group holds indexes into the book, not contacts, so it has to be read against the same
    // book it was found in.
    for (const int i : group.contacts)
        names.append(QString::fromStdString(book.Contacts(i)->GetProp(PR_DISPLAY_NAME).ToTextLenient()));
    names.sort();
    return names.join(QStringLiteral(" + "));
}

TEST_F(Duplicates, GroupsWhatOnePersonsEntriesShareAndSaysWhy)
{
    const QByteArray cards =
        Card("FN:Ann\r\nEMAIL:Ann@Example.org\r\n") + Card("FN:Annie\r\nEMAIL:ann@example.ORG\r\n") +
        Card("FN:Bob\r\nTEL:(020) 7946-0999\r\n") + Card("FN:Robert\r\nTEL;VALUE=uri:tel:020-7946-0999\r\n") +
        Card("FN:Dr. Élodie Durand\r\n") + Card("FN:durand, elodie\r\n") +
        Card("FN:Dan\r\nEMAIL:dan@home.net\r\n") + Card("FN:Dan (conflict copy)\r\nEMAIL:dan@work.net\r\n") +
        // Chains join: E1 and E2 share an email, E2 and E3 a phone held beside the fields.
        Card("FN:Eve\r\nEMAIL:eve@x.org\r\n") +
        Card("FN:Evelyn\r\nEMAIL:eve@x.org\r\nTEL;TYPE=cell:0711 123456\r\nTEL;TYPE=cell:0711 999999\r\n") +
        Card("FN:Eva\r\nTEL:0711 999999\r\n") +
        // Alike only in part: nothing in common is a duplicate.
        Card("FN:Fay Smith\r\nEMAIL:fay@x.org\r\nTEL:12 34\r\n") + Card("FN:Fay Smythe\r\nEMAIL:fay@y.org\r\nTEL:1234\r\n");
    {
        // Imported through a handle of its own; the search below works on the book opened again,
        // from what was stored.
        auto book = Open();
        ASSERT_EQ(quillfen::transfer::importVCards(*book, cards).outcome, quillfen::transfer::ImportOutcome::Done);
    }
    auto book = Open();
    const std::vector<DuplicateGroup> groups = quillfen::dedup::findDuplicates(*book);
    QStringList found;
    for (const DuplicateGroup &group : groups)
        found.append(Names(*book, group) + QStringLiteral(": ") + group.reasonText());
    // The order of the groups is checked too. Dan's two emails differ, so only the "(conflict
    // copy)" ending joins them. Eve and Eva share nothing directly and meet through Evelyn, whose
    // second number is Eva's, so both links are given as reasons. The Fays' phones both come to
    // 1234, yet that makes no group.
    const QStringList expected{
        "Ann + Annie: same email ann@example.org",
        "Bob + Robert: same phone 02079460999",
        "Dan + Dan (conflict copy): conflict copy of dan",
        "Dr. Élodie Durand + durand, elodie: same name durand elodie",
        "Eva + Eve + Evelyn: same email eve@x.org; same phone 0711999999",
    };
    EXPECT_EQ(found, expected);
}

TEST(DuplicateKeys, NamesAgreeWhateverTheirCaseAccentsOrderAndTitles)
{
    // The key ignores case, accents, punctuation, word order and leading titles: the hyphen
    // separates words just as a space does, so "Ann-Marie" and "ann marie" agree.
    const std::string key = quillfen::dedup::nameKey(QStringLiteral("Ann-Marie Åström"));
    for (const char *name : {"Åström, Ann-Marie", "ann marie astrom", "Mrs. Ann Marie ASTRÖM", "Dr Astrom Ann Marie"})
        EXPECT_EQ(quillfen::dedup::nameKey(QString::fromUtf8(name)), key) << name;
    // Jr is kept in the key, unlike Dr or Mrs, so these two stay different people.
    EXPECT_NE(quillfen::dedup::nameKey(QStringLiteral("Ann Astrom Jr")), quillfen::dedup::nameKey(QStringLiteral("Ann Astrom")));
    EXPECT_NE(quillfen::dedup::nameKey(QStringLiteral("Ann Astrom")), quillfen::dedup::nameKey(QStringLiteral("Anna Astrom")));
    // A name made up of a title alone leaves no words, and its key is empty.
    EXPECT_EQ(quillfen::dedup::nameKey(QStringLiteral("Dr.")), std::string());
}

} // namespace
