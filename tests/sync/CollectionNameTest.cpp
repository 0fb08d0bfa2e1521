// An address book's name as the server or a book gives it, made fit to show, and the
// address book's last path segment where it has none.
#include "CollectionName.h"

#include <gtest/gtest.h>

namespace quillfen::sync::test {
namespace {

// One row of the table: a label printed when the check fails, the name as it arrives, and the text
// expected on screen.
struct NameCase {
    const char *what;
    QString given;
    QString shown;
};

// The part is appended whole, so it may be several UTF-16 units long, as a letter with a combining
// accent is. Zero times gives an empty string.
QString Repeated(const QString &part, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += part;
    return text;
}

// One character that counts towards the limit: a cut name is at most CollectionNameLength - 1
// characters and this.
const QString Ellipsis = QStringLiteral("\u2026");

class ShownNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ShownNameTest, IsOneShortLineOfPlainText)
{
    EXPECT_EQ(shownCollectionName(GetParam().given), GetParam().shown) << GetParam().what;
}

// Line breaks and tabs turn into one space per run, while other control characters vanish without
// a gap: of an escape sequence "[31m" stays as text. Length goes by visible characters, so 200
// accented letters, 400 units, are cut between letters; CollectionNameLength must stay below 200
// for those rows to be cut at all. In the last row the cut falls just after the space, which is
// dropped, leaving the result one short of the limit.
INSTANTIATE_TEST_SUITE_P(
    Names, ShownNameTest,
    ::testing::Values(
        NameCase{"plain", QStringLiteral("Family & <Friends> \u00e9t\u00e9"), QStringLiteral("Family & <Friends> \u00e9t\u00e9")},
        NameCase{"lines and tabs", QStringLiteral("  Work\t\tlist\r\nsecond\u2028third\u0085fourth\u000b "),
                 QStringLiteral("Work list second third fourth")},
        NameCase{"control characters", QStringLiteral("A\u0001\u001b[31mB\u007f\u009bC"), QStringLiteral("A[31mBC")},
        NameCase{"marks that reorder", QStringLiteral("\u202egnp.exe\u202c \u2066x\u2069\u200f\u061c"),
                 QStringLiteral("gnp.exe x")},
        NameCase{"nothing left", QStringLiteral(" \u0007\t\u202e "), QString()},
        NameCase{"just the length", Repeated(QStringLiteral("a"), CollectionNameLength),
                 Repeated(QStringLiteral("a"), CollectionNameLength)},
        NameCase{"one too long", Repeated(QStringLiteral("a"), CollectionNameLength + 1),
                 Repeated(QStringLiteral("a"), CollectionNameLength - 1) + Ellipsis},
        NameCase{"accents kept on their letters", Repeated(QStringLiteral("e\u0301"), 200),
                 Repeated(QStringLiteral("e\u0301"), CollectionNameLength - 1) + Ellipsis},
        NameCase{"surrogate pairs kept whole", Repeated(QStringLiteral("\U0001F600"), 200),
                 Repeated(QStringLiteral("\U0001F600"), CollectionNameLength - 1) + Ellipsis},
        NameCase{"no space before the ellipsis",
                 Repeated(QStringLiteral("a"), CollectionNameLength - 2) + QStringLiteral(" b c"),
                 Repeated(QStringLiteral("a"), CollectionNameLength - 2) + Ellipsis}));

TEST(CollectionLabelTest, IsTheNameElseTheLastSegmentOfThePath)
{
    // The trailing slash must not count as an empty last segment, and %20%26%20 has to come out as
    // " & ".
    const QUrl book(QStringLiteral("https://dav.example.org/alice/Work%20%26%20more/"));
    EXPECT_EQ(collectionLabel(QStringLiteral("Team\tcards"), book), QStringLiteral("Team cards"));
    EXPECT_EQ(collectionLabel(QString(), book), QStringLiteral("Work & more"));
    // A name that cleaning leaves empty counts as no name.
    EXPECT_EQ(collectionLabel(QStringLiteral("\u0007 "), book), QStringLiteral("Work & more"));
    EXPECT_EQ(collectionLabel(QString(), QUrl(QStringLiteral("https://dav.example.org/alice/cards"))),
              QStringLiteral("cards"));
    // The segment is cleaned like a name once decoded: the leading line feed and U+202E go, and
    // the tab becomes a space.
    EXPECT_EQ(collectionLabel(QString(), QUrl(QStringLiteral("https://dav.example.org/a/%0A%E2%80%AEevil%09x/"))),
              QStringLiteral("evil x"));
}

} // namespace
} // namespace quillfen::sync::test
