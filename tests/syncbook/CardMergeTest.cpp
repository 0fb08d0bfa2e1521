// The three-way merge on small cards: each case edits the base card on the book's side
// and on the server's, and names the card the merge must give (in order), or none where
// the same property changed on both sides.
#include <gtest/gtest.h>

#include "CardMerge.h"
#include "CardOrigin.h"
#include "VCardReader.h"
#include "VCardWriter.h"

#include <optional>
#include <ostream>

namespace quillfen::syncbook::test {
namespace {

namespace tags = vcard::tags;

// The body of a 3.0 card without its BEGIN, VERSION and END lines, which entryOf adds. Every line
// ends in CRLF, so an edit can take out or swap a whole line. REV must stay in it and stay last:
// edited() puts added lines directly before "REV:".
const char *const baseCard = "UID:m-1\r\n"
                             "FN:Ann Lee\r\n"
                             "N:Lee;Ann;;;\r\n"
                             "EMAIL;TYPE=work:ann@work.example\r\n"
                             "TEL;TYPE=home:111\r\n"
                             "NOTE:first note\r\n"
                             "X-PEER-COLOUR:teal\r\n"
                             "CATEGORIES:Work\r\n"
                             "item1.URL:https://ann.example/blog\r\n"
                             "item1.X-ABLabel:blog\r\n"
                             "REV:20260101T000000Z\r\n";

// Parses a card body and turns it into an entry by way of entryOfServerCard. Base, both sides and
// the expected card all come through here, so a difference between two entries comes from their
// text and not from how they were read.
vcard::VCardEntry entryOf(const QByteArray &body)
{
    const vcard::VCardParseResult parsed = vcard::parseVCards("BEGIN:VCARD\r\nVERSION:3.0\r\n" + body + "END:VCARD\r\n");
    // EXPECT and not ASSERT, because an ASSERT can't be used in a function that returns a value.
    // If nothing was parsed, value(0) below hands on an empty card, and the test goes on to fail
    // without reading past the list.
    EXPECT_EQ(parsed.cards.size(), 1);
    return entryOfServerCard(parsed.cards.value(0));
}

// The base card with each pair's first line replaced by its second (an empty first
// line adds the second after the line named in `after`, or at the end).
QByteArray edited(const QList<std::pair<QByteArray, QByteArray>> &edits)
{
    // Each call starts from a fresh copy of the base, and the edits apply in order, each to the
    // result of the one before. A first line that isn't in the card changes nothing and gives no
    // error, so it must match the base's text byte for byte.
    QByteArray card = baseCard;
    for (const auto &[from, to] : edits) {
        // Added lines land behind item1.X-ABLabel, the last line before REV. Two such edits in one
        // list keep their order, since the second also goes in directly before REV.
        if (from.isEmpty())
            card.insert(card.indexOf("REV:"), to);
        else
            card.replace(from, to);
    }
    return card;
}

// The lines the server gets, REV aside, in their order.
QStringList sentLines(const vcard::VCardEntry &entry)
{
    // Long lines are unfolded first, so that one property is one string. The order is kept, not
    // sorted: a property that the merge puts in another place fails the comparison.
    QStringList lines =
        QString::fromUtf8(vcard::writeVCard(vcard::cardFromEntry(entry, vcard::VCardVersion::V30), vcard::VCardVersion::V30))
            .remove(QLatin1String("\r\n "))
            .split(QLatin1String("\r\n"), Qt::SkipEmptyParts);
    // REV can differ without the merge being wrong: in AnEditHereAndARevisionThereIsTheEdit the
    // server's side has a new REV, while the expected card still has the base's.
    lines.removeIf([](const QString &line) { return line.startsWith(QLatin1String("REV:")); });
    return lines;
}

using Edits = QList<std::pair<QByteArray, QByteArray>>;

// Both `mine` and `theirs` are edits of the base, not of each other.
struct MergeCase {
    const char *name;
    Edits mine;
    Edits theirs;
    // An empty list is not the same as none: it would expect a merge that gives the base card
    // back.
    std::optional<Edits> merged;  // the base with these edits; none: a conflict
};

// GoogleTest finds this by the argument's type and shows the case's name in a failure.
void PrintTo(const MergeCase &c, std::ostream *out)
{
    *out << c.name;
}

class Merge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(Merge, GivesTheCardOfBothChangesOrAConflict)
{
    const MergeCase &c = GetParam();
    const std::optional<vcard::VCardEntry> merged =
        mergeEntries(entryOf(baseCard), entryOf(edited(c.mine)), entryOf(edited(c.theirs)));
    // From here on both are set or both are empty, so the check of `merged` below also covers
    // reading c.merged.
    ASSERT_EQ(merged.has_value(), c.merged.has_value());
    if (!merged)
        return;
    // The expected card goes through the same reader and writer as the merged one, so the writer's
    // own spelling of a line, such as the case of a TYPE, doesn't count as a difference.
    EXPECT_EQ(sentLines(*merged), sentLines(entryOf(edited(*c.merged))));
    // sentLines writes 3.0 whatever the entry says, so a merge that lost the card's version would
    // only show here.
    EXPECT_EQ(originVersion(*merged), vcard::VCardVersion::V30);
}

// These repeat lines of baseCard, CRLF included. Replacing one with "" deletes the line and leaves
// no blank one behind.
const QByteArray tel = "TEL;TYPE=home:111\r\n";
const QByteArray note = "NOTE:first note\r\n";
const QByteArray email = "EMAIL;TYPE=work:ann@work.example\r\n";
const QByteArray categories = "CATEGORIES:Work\r\n";
const QByteArray blogUrl = "item1.URL:https://ann.example/blog\r\n";
const QByteArray blogLabel = "item1.X-ABLabel:blog\r\n";

// Expected order matters too. With categories Work,Golf here and Work,Choir there, the result is
// Work,Choir,Golf: the server's list first, then what was added here. Where both sides add an
// item2 with different values, the server's stays item2 and the one from here becomes item3,
// placed before it. Where the server's side reuses item1 while the blog changed here, the blog
// keeps item1 and the new address becomes item2. Names must be unique and hold only letters and
// digits, as they become test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, Merge,
    ::testing::Values(
        MergeCase{"DifferentPropertiesAreBothKept", {{tel, "TEL;TYPE=home:222\r\n"}}, {{note, "NOTE:their note\r\n"}},
                  Edits{{tel, "TEL;TYPE=home:222\r\n"}, {note, "NOTE:their note\r\n"}}},
        MergeCase{"TheSamePropertyChangedOnBothSidesConflicts", {{note, "NOTE:my note\r\n"}},
                  {{note, "NOTE:their note\r\n"}}, std::nullopt},
        MergeCase{"TheSameChangeOnBothSidesIsTakenOnce", {{note, "NOTE:one note\r\n"}}, {{note, "NOTE:one note\r\n"}},
                  Edits{{note, "NOTE:one note\r\n"}}},
        MergeCase{"DeletedHereChangedThereKeepsTheChange", {{note, ""}}, {{note, "NOTE:their note\r\n"}},
                  Edits{{note, "NOTE:their note\r\n"}}},
        MergeCase{"ChangedHereDeletedThereKeepsTheChange", {{tel, "TEL;TYPE=home:222\r\n"}}, {{tel, ""}},
                  Edits{{tel, "TEL;TYPE=home:222\r\n"}}},
        MergeCase{"DeletedHereOtherPropertyChangedThere", {{tel, ""}}, {{note, "NOTE:their note\r\n"}},
                  Edits{{tel, ""}, {note, "NOTE:their note\r\n"}}},
        MergeCase{"AnEmailAddedOnEachSideKeepsBothInPlace",
                  {{email, email + "EMAIL;TYPE=work:ann@mine.example\r\n"}},
                  {{"", "EMAIL;TYPE=work:ann@theirs.example\r\n"}},
                  Edits{{email, email + "EMAIL;TYPE=work:ann@mine.example\r\n"},
                        {"", "EMAIL;TYPE=work:ann@theirs.example\r\n"}}},
        MergeCase{"OneEmailReplacedOnEachSideConflicts", {{email, "EMAIL;TYPE=work:a@mine.example\r\n"}},
                  {{email, "EMAIL;TYPE=work:a@theirs.example\r\n"}}, std::nullopt},
        MergeCase{"AWorkAndAHomeNumberChangedApartAreBothKept",
                  {{tel, tel + "TEL;TYPE=work:500\r\n"}}, {{tel, "TEL;TYPE=home:333\r\n"}},
                  Edits{{tel, "TEL;TYPE=home:333\r\nTEL;TYPE=work:500\r\n"}}},
        MergeCase{"TheDisplayNameChangedOnBothSidesConflicts", {{"FN:Ann Lee", "FN:Ann Here"}},
                  {{"FN:Ann Lee", "FN:Ann There"}}, std::nullopt},
        MergeCase{"ABirthdayAddedOnEachSideConflicts", {{"", "BDAY:1980-01-01\r\n"}}, {{"", "BDAY:1981-02-02\r\n"}},
                  std::nullopt},
        MergeCase{"AnEditHereAndARevisionThereIsTheEdit", {{tel, "TEL;TYPE=home:222\r\n"}},
                  {{"REV:20260101T000000Z", "REV:20260202T000000Z"}}, Edits{{tel, "TEL;TYPE=home:222\r\n"}}},
        MergeCase{"CategoriesAddedOnEachSideAreAllKept", {{categories, "CATEGORIES:Work,Golf\r\n"}},
                  {{categories, "CATEGORIES:Work,Choir\r\n"}}, Edits{{categories, "CATEGORIES:Work,Choir,Golf\r\n"}}},
        MergeCase{"ACategoryRemovedHereAndOneAddedThere", {{categories, "CATEGORIES:Golf\r\n"}},
                  {{categories, "CATEGORIES:Work,Choir\r\n"}}, Edits{{categories, "CATEGORIES:Choir,Golf\r\n"}}},
        MergeCase{"AnUnknownPropertyChangedThereAndANameHere",
                  {{"FN:Ann Lee", "FN:Ann Lee-Ray"}, {"N:Lee;Ann;;;", "N:Lee-Ray;Ann;;;"}},
                  {{"X-PEER-COLOUR:teal", "X-PEER-COLOUR:blue"}},
                  Edits{{"FN:Ann Lee", "FN:Ann Lee-Ray"},
                        {"N:Lee;Ann;;;", "N:Lee-Ray;Ann;;;"},
                        {"X-PEER-COLOUR:teal", "X-PEER-COLOUR:blue"}}},
        // Item groups: each label stays beside its own side's value.
        MergeCase{"AnItemGroupAddedOnEachSideUnderOneNameIsRenumberedHere",
                  {{"", "item2.EMAIL:ann@mine.example\r\nitem2.X-ABLabel:Home\r\n"}},
                  {{"", "item2.EMAIL:ann@theirs.example\r\nitem2.X-ABLabel:Office\r\n"}},
                  Edits{{"", "item3.EMAIL:ann@mine.example\r\nitem3.X-ABLabel:Home\r\n"
                             "item2.EMAIL:ann@theirs.example\r\nitem2.X-ABLabel:Office\r\n"}}},
        MergeCase{"AnItemGroupAddedAlikeOnBothSidesIsTakenOnce",
                  {{"", "item2.EMAIL:ann@both.example\r\nitem2.X-ABLabel:Home\r\n"}},
                  {{"", "item2.EMAIL:ann@both.example\r\nitem2.X-ABLabel:Home\r\n"}},
                  Edits{{"", "item2.EMAIL:ann@both.example\r\nitem2.X-ABLabel:Home\r\n"}}},
        // The server's client dropped the blog and gave its number to a new address,
        // while the blog's address changed here.
        MergeCase{"AGroupNumberGivenThereToOtherLinesIsRenumberedThere",
                  {{blogUrl, "item1.URL:https://ann.example/journal\r\n"}},
                  {{blogUrl, ""}, {blogLabel, "item1.EMAIL:ann@new.example\r\nitem1.X-ABLabel:Home\r\n"}},
                  Edits{{blogUrl, "item1.URL:https://ann.example/journal\r\n"},
                        {blogLabel, "item2.EMAIL:ann@new.example\r\nitem2.X-ABLabel:Home\r\n"}}},
        MergeCase{"AGroupsLabelChangedThereAndItsValueHereIsOneGroup",
                  {{blogUrl, "item1.URL:https://ann.example/journal\r\n"}},
                  {{blogLabel, "item1.X-ABLabel:journal\r\n"}},
                  Edits{{blogUrl, "item1.URL:https://ann.example/journal\r\n"},
                        {blogLabel, "item1.X-ABLabel:journal\r\n"}}}),
    [](const ::testing::TestParamInfo<MergeCase> &param) { return std::string(param.param.name); });

// The book's side as an entry edited in its fields, as the windows and the command line
// save it, not as a card: its changes are told apart from the base all the same.
TEST(MergeFields, AFieldEditedHereAndAnotherPropertyThereAreBothKept)
{
    vcard::VCardEntry mine = entryOf(baseCard);
    // Only the field changes, from 111 to 999; the rest of the entry is still the base's, so
    // nothing else may look edited or deleted here.
    mine.fields[tags::HomePhone] = QStringLiteral("999");
    const std::optional<vcard::VCardEntry> merged =
        mergeEntries(entryOf(baseCard), mine, entryOf(edited({{note, "NOTE:their note\r\n"}})));
    ASSERT_TRUE(merged.has_value());
    // Both changed lines are expected in the places they have in the base.
    EXPECT_EQ(sentLines(*merged), sentLines(entryOf(edited({{tel, "TEL;TYPE=home:999\r\n"}, {note, "NOTE:their note\r\n"}}))));
}

// A group's members are a set: a member added on each side, both are members.
TEST(MergeFields, MembersAddedOnEachSideAreAllMembers)
{
    // Same uid and name each time, so the member list is the one thing that differs between the
    // three groups.
    const auto group = [](const QStringList &members) {
        vcard::VCardEntry entry;
        entry.isGroup = true;
        entry.uid = QStringLiteral("g-1");
        entry.fields[tags::DisplayName] = QStringLiteral("Staff");
        entry.memberUids = members;
        return entry;
    };
    // Base {a}, here {a, b}, there {a, c}: both sides changed the same list, which would be a
    // conflict for a NOTE, but here it must give {a, b, c}.
    const std::optional<vcard::VCardEntry> merged =
        mergeEntries(group({QStringLiteral("a")}), group({QStringLiteral("a"), QStringLiteral("b")}),
                     group({QStringLiteral("a"), QStringLiteral("c")}));
    ASSERT_TRUE(merged.has_value());
    QStringList members = merged->memberUids;
    // Sorted because the order of members isn't part of what is tested. Sorting keeps duplicates,
    // so an `a` taken from both sides would still fail.
    members.sort();
    EXPECT_EQ(members, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
}

}  // namespace
}  // namespace quillfen::syncbook::test
