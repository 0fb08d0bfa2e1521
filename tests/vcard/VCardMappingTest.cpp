/*
 * Pins down how vCard text becomes address book entries and how entries become cards again. Small
 * helpers parse a few lines into one card or run a whole import, and parameterized suites then
 * check which property wins each field and which text names a contact. Whatever a field does not
 * take stays in the entry's kept list, so many tests read that list beside the fields. Later tests
 * edit entries, export them as 3.0 or 4.0 and import the result, comparing fields, UIDs, group
 * members or normal forms. Separate tables cover UID equality, edits of CATEGORIES lines and
 * revision stamps.
 */
#include "VCardCategories.h"
#include "VCardMapping.h"
#include "VCardNormalForm.h"
#include "VCardReader.h"
#include "VCardWriter.h"

#include "WabApiDefs.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QTimeZone>
#include <QUuid>

using namespace quillfen::vcard;

namespace {

// Each line in the argument must end with CR LF, because END:VCARD is appended directly after it.
VCard card(const QByteArray &lines, const char *version = "4.0")
{
    const VCardParseResult result =
        parseVCards("BEGIN:VCARD\r\nVERSION:" + QByteArray(version) + "\r\n" + lines + "END:VCARD\r\n");
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    // If nothing was parsed, value(0) then yields an empty card instead of reading out of range.
    EXPECT_EQ(result.cards.size(), 1);
    return result.cards.value(0);
}

// Takes whole cards, BEGIN to END, and goes through importCards, so skipped cards, problems and
// groups can be checked, which entryFromCard on a single card does not report.
VCardImport import(const QByteArray &data, const VCardImportOptions &options = {})
{
    return importCards(parseVCards(data), options);
}

// Lists kept properties as NAME:value, without group or parameters: a kept "TEL;TYPE=cell:2" shows
// as "TEL:2". Properties marked with X-QUILLFEN-FIELD are left out, so the result can be shorter
// than entry.kept and its indexes do not match.
QStringList keptNames(const VCardEntry &entry)
{
    QStringList names;
    for (const VCardProperty &p : entry.kept)
        if (!p.params.has(QStringLiteral("X-QUILLFEN-FIELD")))
            names.append(p.name + QLatin1Char(':') + p.value());
    return names;
}

TEST(Mapping, FieldTagsAreTheWindowsTags)
{
    const QList<quint32> contact{PR_DISPLAY_NAME, PR_GIVEN_NAME, PR_SURNAME, PR_MOBILE_TELEPHONE_NUMBER,
                                 PR_HOME_TELEPHONE_NUMBER, PR_EMAIL_ADDRESS, PR_PERSONAL_HOME_PAGE,
                                 PR_HOME_ADDRESS_STREET, PR_HOME_ADDRESS_CITY, PR_HOME_ADDRESS_STATE_OR_PROVINCE,
                                 PR_HOME_ADDRESS_POSTAL_CODE, PR_HOME_ADDRESS_COUNTRY, PR_COMPANY_NAME, PR_PROFESSION,
                                 PR_BUSINESS_FAX_NUMBER, PR_BUSINESS_TELEPHONE_NUMBER, PR_BUSINESS_HOME_PAGE,
                                 PR_STREET_ADDRESS, PR_LOCALITY, PR_STATE_OR_PROVINCE, PR_POSTAL_CODE, PR_COUNTRY,
                                 PR_COMMENT};
    // The order counts as well as the content, since QList compares element by element: here the
    // home address follows the comment, while in the contact list it comes before the company.
    const QList<quint32> group{PR_DISPLAY_NAME, PR_MOBILE_TELEPHONE_NUMBER, PR_HOME_TELEPHONE_NUMBER,
                               PR_EMAIL_ADDRESS, PR_PERSONAL_HOME_PAGE, PR_COMMENT, PR_HOME_ADDRESS_STREET,
                               PR_HOME_ADDRESS_CITY, PR_HOME_ADDRESS_STATE_OR_PROVINCE, PR_HOME_ADDRESS_POSTAL_CODE,
                               PR_HOME_ADDRESS_COUNTRY};
    EXPECT_EQ(contactFieldTags(), contact);
    EXPECT_EQ(groupFieldTags(), group);
    // The two tags that are not Windows' own must hold 8-bit strings and have ids from 0x8000 up,
    // the range MAPI sets aside for named properties, so that they cannot collide with a
    // predefined tag.
    for (quint32 own : {tags::VCardUid, tags::VCardKept}) {
        EXPECT_EQ(PROP_TYPE(own), PT_STRING8);
        EXPECT_GE(PROP_ID(own), 0x8000u);
        EXPECT_FALSE(contact.contains(own));
    }
    EXPECT_NE(tags::VCardUid, tags::VCardKept);
}

// One row of the field tables: the lines of a card and what the fields must hold after the import.
struct FieldCase {
    // Becomes part of the test's name, so it may hold only letters and digits and must be unique
    // within its table.
    const char *name;
    QByteArray lines;
    QMap<quint32, QString> expected;  // the fields named here; others may be set too
};

// Two tables instantiate this suite, so their prefixes, Mapping and PreferenceAgainstTypeFit, must
// stay different.
class Fields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(Fields, TakeThePreferredFittingProperty)
{
    // The FN line gives each card a name, so the rows need to list only the lines they are about.
    const VCardEntry entry = entryFromCard(card("FN:x\r\n" + GetParam().lines));
    // A field that is not set reads as a null string, which equals "". A row that expects ""
    // therefore passes whether the field is missing or empty. The tag is printed in hex on
    // failure.
    for (auto it = GetParam().expected.cbegin(); it != GetParam().expected.cend(); ++it)
        EXPECT_EQ(entry.fields.value(it.key()), it.value()) << std::hex << it.key();
}

// Type fit ranks first: of the faxes home:1, plain:2 and work:3 the business fax takes 3, and
// without the work one it takes 2. Among equals a preference wins, then the earlier line. An
// escaped \n in a value reaches the field as CR LF, and the street field joins post office box,
// extended address and street with the same break, so "PO Box 7;Suite 2;1 Main St" becomes three
// lines.
INSTANTIATE_TEST_SUITE_P(
    Mapping, Fields,
    ::testing::Values(
        FieldCase{"PreferredEmail", "EMAIL:a@x\r\nEMAIL;PREF=1:b@x\r\nEMAIL:c@x\r\n", {{tags::Email, "b@x"}}},
        FieldCase{"PrefByType", "EMAIL:a@x\r\nEMAIL;TYPE=internet,pref:b@x\r\n", {{tags::Email, "b@x"}}},
        FieldCase{"FirstWithoutPreference", "EMAIL:a@x\r\nEMAIL:b@x\r\n", {{tags::Email, "a@x"}}},
        FieldCase{"EmptyEmailSkipped", "EMAIL:\r\nEMAIL:b@x\r\n", {{tags::Email, "b@x"}}},
        FieldCase{"TwoMobiles", "TEL;TYPE=cell:1\r\nTEL;TYPE=cell;PREF=1:2\r\n", {{tags::Mobile, "2"}}},
        FieldCase{"CellAndWorkIsMobile", "TEL;TYPE=cell,work:1\r\nTEL;TYPE=work:2\r\n",
                  {{tags::Mobile, "1"}, {tags::BusinessPhone, "2"}}},
        FieldCase{"WorkFaxFirst", "TEL;TYPE=fax,home:1\r\nTEL;TYPE=fax:2\r\nTEL;TYPE=fax,work:3\r\n",
                  {{tags::BusinessFax, "3"}}},
        FieldCase{"PlainFaxBeforeHomeFax", "TEL;TYPE=fax,home:1\r\nTEL;TYPE=fax:2\r\n", {{tags::BusinessFax, "2"}}},
        FieldCase{"UntypedPhoneIsHome", "TEL:1\r\nTEL;TYPE=pager:2\r\n", {{tags::HomePhone, "1"}}},
        FieldCase{"TypedHomeBeforeUntyped", "TEL:1\r\nTEL;TYPE=home,voice:2\r\n", {{tags::HomePhone, "2"}}},
        FieldCase{"TelUri", "TEL;VALUE=uri;TYPE=home:tel:+1-555;ext=5\r\n", {{tags::HomePhone, "+1-555;ext=5"}}},
        FieldCase{"Urls", "URL:http://me\r\nURL;TYPE=work:http://job\r\n",
                  {{tags::PersonalHomePage, "http://me"}, {tags::BusinessHomePage, "http://job"}}},
        FieldCase{"Addresses",
                  "ADR:;;1 Home St;Hometown;HS;111;Homeland\r\nADR;TYPE=work:;;2 Work Rd\\nFloor 3;Worktown;WS;222;Workland\r\n",
                  {{tags::HomeStreet, "1 Home St"}, {tags::HomeCity, "Hometown"}, {tags::HomeState, "HS"},
                   {tags::HomePostalCode, "111"}, {tags::HomeCountry, "Homeland"},
                   {tags::BusinessStreet, "2 Work Rd\r\nFloor 3"}, {tags::BusinessCity, "Worktown"},
                   {tags::BusinessState, "WS"}, {tags::BusinessPostalCode, "222"}, {tags::BusinessCountry, "Workland"}}},
        FieldCase{"StreetBlock", "ADR;TYPE=home:PO Box 7;Suite 2;1 Main St;;;;\r\n",
                  {{tags::HomeStreet, "PO Box 7\r\nSuite 2\r\n1 Main St"}}},
        FieldCase{"NameAndOrg", "N:Doe;Jane;Q;Dr.;\r\nORG:ACME\\, Inc.;Sales\r\nROLE:Boss\r\nTITLE:Engineer\r\n",
                  {{tags::Surname, "Doe"}, {tags::GivenName, "Jane"}, {tags::Company, "ACME, Inc."},
                   {tags::Profession, "Engineer"}}},
        FieldCase{"RoleWhenNoTitle", "ROLE:Boss\r\n", {{tags::Profession, "Boss"}}},
        FieldCase{"NoteLinesAsMemo", "NOTE:one\\ntwo\r\n", {{tags::Comment, "one\r\ntwo"}}},
        // Only text in the parts a field takes makes a candidate: white space, escaped
        // line breaks, a bare "tel:" and parts no field takes do not.
        FieldCase{"BlankCandidatesLeaveTheSlot",
                  "TEL;TYPE=cell:tel: \r\nTEL;TYPE=cell:2\r\nNOTE:\\n \\N\r\nNOTE:real\r\n"
                  "N: \\n; ;;Dr.;\r\nN:Lee;Bo;;;\r\nADR;TYPE=home:;;;Town;;;\r\nADR;TYPE=work:;; \\n ;;;;\r\n",
                  {{tags::Mobile, "2"}, {tags::Comment, "real"}, {tags::Surname, "Lee"}, {tags::GivenName, "Bo"},
                   {tags::HomeCity, "Town"}, {tags::BusinessStreet, ""}}},
        FieldCase{"EscapedCharactersAreText", "ORG:\\;;Sales\r\nADR;TYPE=home:;;;;;;\r\nADR;TYPE=home:;Suite 2;;;;;\r\n",
                  {{tags::Company, ";"}, {tags::HomeStreet, "Suite 2"}}}),
    [](const ::testing::TestParamInfo<FieldCase> &tested) { return std::string(tested.param.name); });

TEST(Mapping, PropertiesWithoutAFieldAreKept)
{
    // Two values compete for the email and two for the mobile number. PREF=1 gives the field to
    // b@x, and with no preference the first number, 1, wins, so a@x and 2 must turn up among the
    // kept ones.
    const VCardEntry entry = entryFromCard(card(
        "FN:x\r\nEMAIL:a@x\r\nEMAIL;PREF=1:b@x\r\nTEL;TYPE=cell:1\r\nTEL;TYPE=cell:2\r\nBDAY:2000-01-02\r\n"
        "item1.X-ABDATE:2019\r\nitem1.X-ABLabel:Wedding\r\nIMPP:xmpp:a@b\r\n"));
    // Property names come back in upper case (X-ABLabel as X-ABLABEL), values as written, and the
    // order is that of the card.
    EXPECT_EQ(keptNames(entry), (QStringList{"EMAIL:a@x", "TEL:2", "BDAY:2000-01-02", "X-ABDATE:2019",
                                             "X-ABLABEL:Wedding", "IMPP:xmpp:a@b"}));
    // keptNames gives only six names, so index 6 exists because the kept list also holds the
    // marked properties that fill fields. Counted over all nine lines of the card, index 6 is
    // X-ABDATE, whose group ties it to its label.
    EXPECT_EQ(entry.kept[6].group, QStringLiteral("item1"));
}

// Notes of Quillfen's own live in the book and no card it writes carries them: one that
// a card brings is someone else's text, and would otherwise keep a group off the server
// or choose the version a card goes back in.
TEST(Mapping, NotesOfOurOwnThatACardBringsAreNotBelieved)
{
    const VCardEntry group = entryFromCard(card("FN:Staff\r\nKIND:group\r\nX-QUILLFEN-CATEGORY-GROUP:1\r\n"
                                                "X-QUILLFEN-VERSION:2.1\r\nX-OTHER:kept\r\n"));
    EXPECT_FALSE(isCategoryGroup(group));
    // KIND does not show among the kept names either; the foreign X-OTHER line is the one that
    // must survive.
    EXPECT_EQ(keptNames(group), QStringList{"X-OTHER:kept"});
}

// One row of the display name table: card lines and the name the contact must end up with.
struct NameCase {
    const char *name;
    QByteArray lines;
    QString displayName;
};

class DisplayNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(DisplayNames, AreNeverEmpty)
{
    const VCardImport result = import("BEGIN:VCARD\r\nVERSION:3.0\r\n" + GetParam().lines + "END:VCARD\r\n");
    // ASSERT, because the next line indexes the list and a skipped card would leave it empty.
    ASSERT_EQ(result.contacts.size(), 1);
    EXPECT_EQ(result.contacts[0].fields.value(tags::DisplayName), GetParam().displayName);
}

// The rows walk down the fallbacks: FN, then N, the first component of ORG, an email, a phone. An
// N is put together as prefix, given name, surname and suffix, so "Lee;Bo;;Dr.;Jr." gives "Dr. Bo
// Lee Jr.". Present but empty properties count as missing, and even a pager number will do as the
// last resort.
INSTANTIATE_TEST_SUITE_P(
    Mapping, DisplayNames,
    ::testing::Values(NameCase{"Fn", "FN:Ann\r\nN:Lee;Bo;;;\r\n", "Ann"},
                      NameCase{"EmptyFnThenN", "FN:\r\nN:Lee;Bo;;Dr.;Jr.\r\n", "Dr. Bo Lee Jr."},
                      NameCase{"OneComponentN", "N:Staff\r\n", "Staff"},
                      NameCase{"Org", "N:;;;;\r\nORG:ACME;Sales\r\nEMAIL:a@x\r\n", "ACME"},
                      NameCase{"Email", "EMAIL;TYPE=pref:a@x\r\nTEL:1\r\n", "a@x"},
                      NameCase{"Phone", "TEL;TYPE=pager:555\r\n", "555"}),
    [](const ::testing::TestParamInfo<NameCase> &tested) { return std::string(tested.param.name); });

TEST(Mapping, CardsWithNothingToNameAreSkippedAndReported)
{
    // The second card has a note but nothing that could serve as a name, the third has no
    // properties at all. Both must be counted as skipped without stopping the import of the first.
    const VCardImport result = import("BEGIN:VCARD\nVERSION:3.0\nFN:a\nEND:VCARD\n"
                                      "BEGIN:VCARD\nVERSION:3.0\nNOTE:only a note\nEND:VCARD\n"
                                      "BEGIN:VCARD\nEND:VCARD\n");
    EXPECT_EQ(result.contacts.size(), 1);
    EXPECT_EQ(result.skippedCards, 2);
    ASSERT_EQ(result.problems.size(), 2);
    // Problems point at the BEGIN line of the skipped card, counted from 1: the first two cards
    // take four lines each, so the second starts at 5 and the third at 9.
    EXPECT_EQ(result.problems[0].line, 5);
    EXPECT_EQ(result.problems[1].line, 9);
}

TEST(Mapping, EveryEntryHasAStableUid)
{
    const VCardEntry given = entryFromCard(card("UID:urn:uuid:ABC\r\nFN:a\r\n"));
    EXPECT_EQ(given.uid, QStringLiteral("urn:uuid:ABC"));
    // The key drops the "urn:uuid:" prefix but keeps the case, since ABC is not a full UUID. The
    // entry's uid itself stays as the card wrote it.
    EXPECT_EQ(uidKey(given.uid), QStringLiteral("ABC"));

    // Without a UID the entry gets a UUID derived from the card's content. The same content gives
    // the same one even under another vCard version, and a changed phone number gives a different
    // one; a random UUID would fail the equality check below.
    const VCardEntry first = entryFromCard(card("FN:a\r\nTEL:1\r\n"));
    const VCardEntry again = entryFromCard(card("FN:a\r\nTEL:1\r\n", "3.0"));
    const VCardEntry other = entryFromCard(card("FN:a\r\nTEL:2\r\n"));
    EXPECT_FALSE(QUuid::fromString(first.uid).isNull());
    EXPECT_EQ(first.uid, again.uid);
    EXPECT_NE(first.uid, other.uid);
}

// Returns a copy, or an empty property when the card has none of that name, so a missing property
// shows as a failed comparison and not as a null dereference.
VCardProperty exported(const VCard &c, const QString &name)
{
    const VCardProperty *p = c.find(name);
    return p != nullptr ? *p : VCardProperty();
}

TEST(Mapping, ExportPutsEditedFieldsIntoTheCardsOwnProperties)
{
    VCardEntry entry = entryFromCard(card(
        "FN:Jane Doe\r\nN;SORT-AS=\"Doe\":Doe;Jane;Q;Dr.;\r\nitem1.EMAIL;TYPE=internet;PREF=1:old@x\r\n"
        "ADR;TYPE=home;LABEL=\"Box 7\":PO Box 7;;1 Main St;Town;;;\r\nTEL;TYPE=cell:1\r\nNOTE:n\r\n"));
    // Only the given name is edited. The middle name Q, the prefix and SORT-AS have no field of
    // their own, so they must come through from the card's own N.
    entry.fields[tags::GivenName] = QStringLiteral("Janet");
    entry.fields[tags::Email] = QStringLiteral("new@x");
    // The first line still equals the card's post office box, so on export it goes back into that
    // component and only "2 Side St" lands in the street component.
    entry.fields[tags::HomeStreet] = QStringLiteral("PO Box 7\r\n2 Side St");
    // Removing the field must drop the card's cell TEL altogether. The business phone has no TEL
    // to reuse and gets a new one, which is why exactly one TEL is expected below.
    entry.fields.remove(tags::Mobile);
    entry.fields[tags::BusinessPhone] = QStringLiteral("99");
    const VCard out = cardFromEntry(entry, VCardVersion::V40);
    EXPECT_EQ(propertyLine(exported(out, "N"), VCardVersion::V40), QByteArray("N;SORT-AS=Doe:Doe;Janet;Q;Dr.;"));
    EXPECT_EQ(propertyLine(exported(out, "EMAIL"), VCardVersion::V40),
              QByteArray("item1.EMAIL;TYPE=internet;PREF=1:new@x"));
    EXPECT_EQ(propertyLine(exported(out, "ADR"), VCardVersion::V40),
              QByteArray("ADR;TYPE=home;LABEL=\"Box 7\":PO Box 7;;2 Side St;Town;;;"));
    EXPECT_EQ(propertyLine(exported(out, "TEL"), VCardVersion::V40), QByteArray("TEL;TYPE=work:99"));
    EXPECT_EQ(out.all("TEL").size(), 1);

    // The box no longer appears in the field's text, so its component must be emptied and the
    // whole text written as the street; the town, whose field was not touched, stays.
    entry.fields[tags::HomeStreet] = QStringLiteral("Elsewhere 1");
    EXPECT_EQ(exported(cardFromEntry(entry, VCardVersion::V40), "ADR").text, QStringLiteral(";;Elsewhere 1;Town;;;"));
}

TEST(Mapping, ExportWritesWhatAFreshEntryHolds)
{
    VCardEntry entry;
    entry.uid = QStringLiteral("u1");
    // The comma and the line break must be escaped on export, and the city alone must still
    // produce an ADR with the right number of empty components before it.
    entry.fields = {{tags::DisplayName, "Ann, Lee"}, {tags::Mobile, "1"}, {tags::BusinessFax, "2"},
                    {tags::HomeCity, "Paris"}, {tags::Comment, "a\r\nb"}};
    QStringList v4;
    for (const VCardProperty &p : cardFromEntry(entry, VCardVersion::V40).properties)
        v4.append(QString::fromUtf8(propertyLine(p, VCardVersion::V40)));
    // An entry that came from no card has no order of its own, so this list fixes the order the
    // export uses. Version 4.0 gets no N here, as the entry has neither surname nor given name.
    EXPECT_EQ(v4, (QStringList{"FN:Ann\\, Lee", "TEL;TYPE=cell:1", "TEL;TYPE=work,fax:2", "ADR;TYPE=home:;;;Paris",
                               "NOTE:a\\nb", "UID:u1"}));
    // 3.0 requires N on every card.
    EXPECT_EQ(exported(cardFromEntry(entry, VCardVersion::V30), "N").text, QStringLiteral(";;;;"));
    // What is exported imports to the same fields.
    const VCardImport back = import(writeVCards({cardFromEntry(entry, VCardVersion::V30)}, VCardVersion::V30));
    ASSERT_EQ(back.contacts.size(), 1);
    // The maps must match key for key, so the empty N written for 3.0 may not come back as empty
    // surname or given name fields.
    EXPECT_EQ(back.contacts[0].fields, entry.fields);
    EXPECT_EQ(back.contacts[0].uid, entry.uid);
}

// UIDs are case-sensitive; what a UID's own form makes equal is equal: "urn:uuid:" or
// not, and the case of a UUID's hex digits.
TEST(Mapping, UidsAreEqualAsWrittenOrAsTheSameUuid)
{
    struct Pair {
        const char *a;
        const char *b;
        bool equal;
    };
    // The prefix is matched in any case and white space around a UID is ignored, but "abc" and
    // "ABC" differ even behind the prefix. Case is folded only for the full 8-4-4-4-12 form of hex
    // digits and dashes, so the near misses at the end differ by case.
    const Pair pairs[] = {
        {"abc", "abc", true},
        {"abc", "ABC", false},
        {"Ann-Smith@example.org", "ann-smith@example.org", false},
        {"\u00c9lodie", "\u00e9lodie", false},
        {"urn:uuid:abc", "abc", true},
        {"URN:UUID:abc", "abc", true},
        {"urn:uuid:abc", "urn:uuid:ABC", false},
        {" abc\t", "abc", true},
        {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", "6BA7B810-9DAD-11D1-80B4-00C04FD430C8", true},
        {"urn:uuid:6BA7B810-9DAD-11D1-80B4-00C04FD430C8", "6ba7b810-9dad-11d1-80b4-00c04fd430c8", true},
        {"urn:uuid:6BA7B810-9DAD-11D1-80B4-00C04FD430C8", "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c9", false},
        // Not a UUID's text form: no dashes, a letter beyond f, one digit short.
        {"6BA7B8109DAD11D180B400C04FD430C8", "6ba7b8109dad11d180b400c04fd430c8", false},
        {"6BA7B810-9DAD-11D1-80B4-00C04FD430CG", "6ba7b810-9dad-11d1-80b4-00c04fd430cg", false},
        {"6BA7B810-9DAD-11D1-80B4-00C04FD430C", "6ba7b810-9dad-11d1-80b4-00c04fd430c", false},
    };
    for (const Pair &pair : pairs) {
        const QString a = QString::fromUtf8(pair.a);
        const QString b = QString::fromUtf8(pair.b);
        // Compares whether the keys agree, not the keys themselves, so the table does not depend
        // on how a key is spelled.
        EXPECT_EQ(uidKey(a) == uidKey(b), pair.equal) << pair.a << " / " << pair.b;
    }
}

// Two group cards, one in each version's form, and two contacts. UIDs appear with and without
// "urn:uuid:", "family" differs in case from the group Family, and Friends exists only as a
// category. The tests that share this data rely on each of these differences.
const QByteArray kGroups =
    "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Family\r\nUID:urn:uuid:g1\r\nMEMBER:urn:uuid:c1\r\n"
    "MEMBER:urn:uuid:c2\r\nMEMBER:mailto:list@x\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Staff\r\nUID:g2\r\nX-ADDRESSBOOKSERVER-KIND:group\r\n"
    "X-ADDRESSBOOKSERVER-MEMBER:urn:uuid:c1\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:One\r\nUID:urn:uuid:c1\r\nCATEGORIES:Friends,family\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Two\r\nUID:c2\r\nCATEGORIES:Friends\r\nEND:VCARD\r\n";

TEST(Mapping, GroupCardsAndCategoriesBecomeGroups)
{
    const VCardImport result = import(kGroups);
    ASSERT_EQ(result.contacts.size(), 2);
    ASSERT_EQ(result.groups.size(), 3);
    EXPECT_EQ(result.groups[0].fields.value(tags::DisplayName), QStringLiteral("Family"));
    // Contact One is a member twice over, through MEMBER and through its category "family", but
    // must be listed once.
    EXPECT_EQ(result.groups[0].memberUids, (QStringList{"c1", "c2"}));
    // A mailto member names no card UID, so it cannot become a member and is kept as a property
    // instead.
    EXPECT_EQ(keptNames(result.groups[0]), QStringList{"MEMBER:mailto:list@x"});
    EXPECT_EQ(result.groups[1].fields.value(tags::DisplayName), QStringLiteral("Staff"));
    EXPECT_EQ(result.groups[1].memberUids, QStringList{"c1"});
    EXPECT_EQ(result.groups[2].fields.value(tags::DisplayName), QStringLiteral("Friends"));
    // Members found through categories carry the UID as the contact has it, while those from
    // MEMBER lines come without the prefix. Compare members through uidKey, not as plain strings.
    EXPECT_EQ(result.groups[2].memberUids, (QStringList{"urn:uuid:c1", "c2"}));
    // No card stands behind a group made from a category, so it has no source line.
    EXPECT_EQ(result.groups[2].line, 0);
    // The categories stay on the cards as they came.
    EXPECT_EQ(keptNames(result.contacts[0]), QStringList{"CATEGORIES:Friends,family"});
    EXPECT_EQ(keptNames(result.contacts[1]), QStringList{"CATEGORIES:Friends"});
}

TEST(Mapping, CategoriesStayOnTheCardWhenNotWanted)
{
    // With the option off, no group is made from a category: Family and Staff have cards of their
    // own and remain, Friends does not appear.
    const VCardImport result = import(kGroups, VCardImportOptions{false});
    EXPECT_EQ(result.groups.size(), 2);
    EXPECT_EQ(keptNames(result.contacts[0]), QStringList{"CATEGORIES:Friends,family"});
}

// One value of a CATEGORIES line changes with a membership; the line's group and
// parameters, the other values (escaped ones too) and their order, and the other lines
// stay as they were.
TEST(Categories, OnlyTheNamedValueChanges)
{
    enum class Do { Add, Remove, Rename };
    struct Case {
        const char *kept;
        Do what;
        const char *name;
        // Read for Rename alone; the other rows leave it empty.
        const char *to;
        const char *expected;  // null: nothing changes
    };
    // Names match without regard to case or outer spaces. A new name goes at the end of an
    // existing line, or on a new last line if there is none. A line that loses its last value
    // disappears, as "CATEGORIES:STAFF" does. Renaming Staff to Team where Team is already listed
    // leaves one Team, and renaming to the same name still corrects "staff" to "Staff".
    const Case cases[] = {
        {"CATEGORIES:Staff,Friends", Do::Add, "Family", "", "CATEGORIES:Staff,Friends,Family"},
        {"CATEGORIES:Staff,Friends", Do::Add, " friends ", "", nullptr},
        {"NOTE:x", Do::Add, "Family", "", "NOTE:x\r\nCATEGORIES:Family"},
        {"item1.CATEGORIES;X-A=1:Staff\r\nNOTE:x", Do::Add, "Family", "", "item1.CATEGORIES;X-A=1:Staff,Family\r\nNOTE:x"},
        {"CATEGORIES:Smith\\, Jones,Staff", Do::Add, "A\\B", "", "CATEGORIES:Smith\\, Jones,Staff,A\\\\B"},
        {"CATEGORIES:Staff,Friends,Family", Do::Remove, "staff", "", "CATEGORIES:Friends,Family"},
        {"CATEGORIES:A,Staff\r\nNOTE:x\r\nCATEGORIES:STAFF", Do::Remove, "Staff", "", "CATEGORIES:A\r\nNOTE:x"},
        {"CATEGORIES:Smith\\, Jones,Staff", Do::Remove, "Staff", "", "CATEGORIES:Smith\\, Jones"},
        {"CATEGORIES:Friends", Do::Remove, "Staff", "", nullptr},
        {"CATEGORIES:Friends,Staff,Other", Do::Rename, "Staff", "Team", "CATEGORIES:Friends,Team,Other"},
        {"CATEGORIES:Team,Staff", Do::Rename, "Staff", "Team", "CATEGORIES:Team"},
        {"CATEGORIES:staff,Other", Do::Rename, "Staff", "Staff", "CATEGORIES:Staff,Other"},
        {"CATEGORIES:Other", Do::Rename, "Staff", "Team", nullptr},
    };
    for (const Case &c : cases) {
        const QString before = QString::fromUtf8(c.kept);
        QList<VCardProperty> kept = keptFromText(before);
        const QString name = QString::fromUtf8(c.name);
        const bool changed = c.what == Do::Add      ? addCategory(kept, name)
                             : c.what == Do::Remove ? removeCategory(kept, name)
                                                    : renameCategory(kept, name, QString::fromUtf8(c.to));
        // The return value must say whether anything changed, so adding a name already there or
        // removing an absent one gives false.
        EXPECT_EQ(changed, c.expected != nullptr) << c.kept << " " << c.name;
        // Each kept line ends with CR LF.
        const QString expected = c.expected == nullptr ? before : QString::fromUtf8(c.expected);
        EXPECT_EQ(keptToText(kept), expected + QLatin1String("\r\n")) << c.kept << " " << c.name;
    }
}

TEST(Mapping, GroupsExportAsTheVersionsGroupCards)
{
    const VCardImport result = import(kGroups);
    struct Expected {
        VCardVersion version;
        QByteArray kind;
        QByteArray member;
    };
    for (const Expected &e : {Expected{VCardVersion::V40, "KIND:group", "MEMBER:urn:uuid:c1"},
                              Expected{VCardVersion::V30, "X-ADDRESSBOOKSERVER-KIND:group",
                                       "X-ADDRESSBOOKSERVER-MEMBER:urn:uuid:c1"}}) {
        // The version goes to both calls: exportCards chooses the group properties by it and
        // writeVCards the syntax.
        const QByteArray written = writeVCards(exportCards(result.contacts, result.groups, e.version), e.version);
        const VCardImport back = import(written);
        ASSERT_EQ(back.contacts.size(), 2);
        // Friends now has a card of its own and is still named in CATEGORIES; importing both must
        // give one group, not two.
        ASSERT_EQ(back.groups.size(), 3) << written.toStdString();
        // The line breaks around the text make it match a whole line. Without them "KIND:group"
        // would also be found inside "X-ADDRESSBOOKSERVER-KIND:group".
        EXPECT_TRUE(written.contains("\r\n" + e.kind + "\r\n"));
        EXPECT_TRUE(written.contains("\r\n" + e.member + "\r\n"));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(back.groups[i].fields, result.groups[i].fields);
            EXPECT_EQ(back.groups[i].uid, result.groups[i].uid);
            QStringList expected, actual;
            // Members may gain or lose the "urn:uuid:" prefix on the way through a file, so both
            // sides are reduced to their keys first.
            for (const QString &m : result.groups[i].memberUids)
                expected.append(uidKey(m));
            for (const QString &m : back.groups[i].memberUids)
                actual.append(uidKey(m));
            EXPECT_EQ(actual, expected);
        }
        // Readers without groups keep the membership through CATEGORIES: the card's own
        // line, the groups it did not name at its end.
        const VCardImport flat = import(written, VCardImportOptions{false});
        // Contact One already lists "family", which matches Family without regard to case, so only
        // Staff is added. Contact Two lists Friends alone and gains Family.
        EXPECT_EQ(keptNames(flat.contacts[0]).filter("CATEGORIES"), QStringList{"CATEGORIES:Friends,family,Staff"});
        EXPECT_EQ(keptNames(flat.contacts[1]).filter("CATEGORIES"), QStringList{"CATEGORIES:Friends,Family"});
    }
}

TEST(Mapping, AnEntrySurvivesItsAddressBookProperties)
{
    const VCardImport result = import(
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\nN:Doe;A;;;\r\nitem1.EMAIL;TYPE=internet:a@x\r\n"
        "item1.X-ABLabel:Other\r\nPHOTO;ENCODING=b;TYPE=JPEG:AAECAw==\r\nNOTE:x\\, y\r\nEND:VCARD\r\n");
    ASSERT_EQ(result.contacts.size(), 1);
    const VCardEntry &entry = result.contacts[0];
    const QMap<quint32, QString> stored = entryProperties(entry);
    EXPECT_EQ(stored.value(tags::VCardUid), entry.uid);
    // The 3.0 photo, base64 with a separate type, is stored as a data URI. Its comma is escaped in
    // the kept text, while the base64 data stays the same.
    EXPECT_TRUE(stored.value(tags::VCardKept).contains(QLatin1String("PHOTO:data:image/jpeg;base64\\,AAECAw==")));
    const VCardEntry back = entryFromProperties(stored, false);
    EXPECT_EQ(back.fields, entry.fields);
    EXPECT_EQ(back.uid, entry.uid);
    // Compares normal forms in both versions, so the trip through the stored properties must lose
    // nothing that either version can express.
    for (VCardVersion version : {VCardVersion::V30, VCardVersion::V40})
        EXPECT_EQ(normalForm(cardFromEntry(back, version)), normalForm(cardFromEntry(entry, version)));
}

TEST(Mapping, ARevisionStampReplacesTheCardsOwnInPlace)
{
    // One hour ahead of UTC, so 23:50:07 must be written as 22:50:07Z; a stamp that ignored the
    // zone would fail.
    const QDateTime when(QDate(2027, 1, 2), QTime(23, 50, 7), QTimeZone(3600));
    struct Case {
        const char *lines;
        QStringList expected;  // the card's properties afterwards, as written
    };
    // An existing REV keeps its place, group and X-A parameter, but VALUE goes along with the old
    // stamp. Without a REV the new one goes right after UID, and without a UID it becomes the
    // first property.
    const Case cases[] = {
        {"UID:u1\r\nitem2.REV;VALUE=date-time;X-A=1:2008-04-24T19:52:43Z\r\nNOTE:x",
         {"FN:A", "UID:u1", "item2.REV;X-A=1:20270102T225007Z", "NOTE:x"}},
        {"UID:u1\r\nNOTE:x", {"FN:A", "UID:u1", "REV:20270102T225007Z", "NOTE:x"}},
        {"NOTE:x", {"REV:20270102T225007Z", "FN:A", "NOTE:x"}},
    };
    for (const Case &c : cases) {
        VCard card = parseVCards(QByteArray("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:A\r\n") + c.lines + "\r\nEND:VCARD\r\n").cards.value(0);
        stampRevision(card, when);
        QStringList written;
        for (const VCardProperty &p : std::as_const(card.properties))
            written.append(QString::fromUtf8(propertyLine(p, VCardVersion::V40)));
        EXPECT_EQ(written, c.expected) << c.lines;
    }
}

TEST(Mapping, AnEntryWithoutUidGetsOneFromItsFields)
{
    const QMap<quint32, QString> stored{{tags::DisplayName, "A"}, {tags::Email, "a@x"}};
    // Stored properties without a UID must give the same UUID at each load, or the entry would
    // look like a new one every time it is read.
    const VCardEntry first = entryFromProperties(stored, false);
    EXPECT_FALSE(QUuid::fromString(first.uid).isNull());
    EXPECT_EQ(entryFromProperties(stored, false).uid, first.uid);
    EXPECT_NE(entryFromProperties({{tags::DisplayName, "B"}}, false).uid, first.uid);
}

// A card whose preferred value is not the one whose type fits a field best. A field
// holds the value whose type names it: the value the user calls home is the home phone,
// whatever another number's preference; preference chooses among values that fit a
// field as well, and never moves a value into a field of another type. The value left
// out of the field is kept with the entry.
INSTANTIATE_TEST_SUITE_P(
    PreferenceAgainstTypeFit, Fields,
    ::testing::Values(
        FieldCase{"HomeTelBeforePreferredUntyped", "TEL;TYPE=home:111\r\nTEL;PREF=1:222\r\n", {{tags::HomePhone, "111"}}},
        FieldCase{"HomeTelBeforePrefType", "TEL;TYPE=pref:222\r\nTEL;TYPE=home:111\r\n", {{tags::HomePhone, "111"}}},
        FieldCase{"PreferredAmongHomeTels", "TEL;TYPE=home:111\r\nTEL;TYPE=home;PREF=1:222\r\n", {{tags::HomePhone, "222"}}},
        FieldCase{"PreferredAmongUntypedTels", "TEL:111\r\nTEL;PREF=1:222\r\n", {{tags::HomePhone, "222"}}},
        FieldCase{"PreferredCellStaysMobile", "TEL;TYPE=home:111\r\nTEL;TYPE=cell;PREF=1:333\r\n",
                  {{tags::HomePhone, "111"}, {tags::Mobile, "333"}}},
        FieldCase{"PreferredCellAloneIsNoHomePhone", "TEL;TYPE=cell;PREF=1:333\r\n",
                  {{tags::HomePhone, ""}, {tags::Mobile, "333"}}},
        FieldCase{"WorkFaxBeforePreferredHomeFax", "TEL;TYPE=fax,home;PREF=1:1\r\nTEL;TYPE=fax,work:2\r\n",
                  {{tags::BusinessFax, "2"}}},
        // Every email fits the one field as well: preference alone decides.
        FieldCase{"PreferredEmailWhateverItsType", "EMAIL;TYPE=home:a@x\r\nEMAIL;TYPE=work;PREF=1:b@x\r\n",
                  {{tags::Email, "b@x"}}},
        FieldCase{"HomeUrlBeforePreferredUntyped", "URL;TYPE=home:http://home\r\nURL;PREF=1:http://other\r\n",
                  {{tags::PersonalHomePage, "http://home"}}},
        FieldCase{"PreferredAmongWorkUrls", "URL;TYPE=work;PREF=2:http://a\r\nURL;TYPE=work;PREF=1:http://b\r\n",
                  {{tags::BusinessHomePage, "http://b"}}},
        FieldCase{"HomeAdrBeforePreferredUntyped", "ADR;TYPE=home:;;1 Home St;;;;\r\nADR;PREF=1:;;2 Other St;;;;\r\n",
                  {{tags::HomeStreet, "1 Home St"}}},
        FieldCase{"PreferredAmongWorkAdrs", "ADR;TYPE=work:;;1 Old Rd;;;;\r\nADR;TYPE=work,pref:;;2 New Rd;;;;\r\n",
                  {{tags::BusinessStreet, "2 New Rd"}}},
        FieldCase{"TitleBeforePreferredRole", "ROLE;PREF=1:Boss\r\nTITLE:Engineer\r\n", {{tags::Profession, "Engineer"}}}),
    [](const ::testing::TestParamInfo<FieldCase> &tested) { return std::string(tested.param.name); });

TEST(Mapping, ThePreferredValueLeftOutOfAFieldIsKeptAndWrittenBack)
{
    // The home number fills the field although the untyped one is preferred, so 222 is left over
    // and must not be lost.
    const VCardEntry entry = entryFromCard(card("FN:x\r\nTEL;TYPE=home:111\r\nTEL;PREF=1:222\r\n"));
    EXPECT_EQ(keptNames(entry), QStringList{"TEL:222"});
    const QByteArray written = writeVCard(cardFromEntry(entry, VCardVersion::V40), VCardVersion::V40);
    // Matching up to the line end also shows that no extra parameter, such as the X-QUILLFEN-FIELD
    // mark, follows the card's own, and that 222 keeps its PREF.
    EXPECT_TRUE(written.contains("TEL;TYPE=home:111\r\n")) << written.toStdString();
    EXPECT_TRUE(written.contains("TEL;PREF=1:222\r\n")) << written.toStdString();
}

}  // namespace
