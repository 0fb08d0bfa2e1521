// The find box's prepared texts: folding, reading a query, and finding over many rows
// against a plain search of every row, also after rows are changed and removed.

#include <QObject>
#include <QTest>

#include <random>
#include <string>
#include <vector>

#include "FindIndex.h"

using quillfen::TFindIndex;
using quillfen::TFindQuery;
using quillfen::TFindRow;

namespace {

// What the index must answer, found the plain way: every row in walking order.
bool RowMatches(const TFindRow &row, const TFindQuery &query)
{
    // Names are compared with the folded query whatever it holds, so a query of digits can match
    // here too.
    if (row.text.find(query.text) != std::string::npos)
        return true;
    // A query with digits is compared only with the bare digits, so that spacing does not matter:
    // "4 12" becomes "412" and matches "+44 1234 5678" through "4412345678". Without digits, as
    // for "ext", the phones are searched as written.
    return query.digits.empty() ? row.phones.find(query.text) != std::string::npos
                                : row.digits.find(query.digits) != std::string::npos;
}

// The start row is itself tested first, and the walk wraps round, visiting each row at most once
// before it gives up with -1.
int PlainFind(const std::vector<TFindRow> &rows, const TFindQuery &query, int start, int step)
{
    const int count = static_cast<int>(rows.size());
    if (query.Empty() || count == 0)
        return -1;
    // Brings any start into range, negative ones included: with 5 rows, -1 gives -1 + 5 = 4. The
    // zero count was turned away above because it would divide by zero here.
    int row = ((start % count) + count) % count;
    // Adding count keeps the index from going negative when stepping back: from row 0 of 5, (0 - 1
    // + 5) % 5 is 4.
    for (int seen = 0; seen < count; ++seen, row = (row + step + count) % count)
        if (RowMatches(rows[static_cast<std::size_t>(row)], query))
            return row;
    return -1;
}

// Rows of a few common syllables and a few rare words, so that both ways of searching
// (by a rare byte, and the library's substring search) and both ways of walking back
// (nearby rows, and the walk over all matches) are taken.
std::vector<TFindRow> MakeRows(int count, unsigned seed)
{
    static const char *const syllables[] = {"an", "el", "ma", "ri", "on", "sa", "to", "le"};
    // The last word keeps its accent in UTF-8, unlike folded text, so the query "ELODIE", folded
    // to "elodie", finds no row, while "lodie" does.
    static const char *const rare[] = {"quux", "zephyr", "\xc3\xa9lodie"};
    // The generator's sequence is fixed by the standard, so a seed gives the same rows on every
    // run and a failure can be repeated.
    std::mt19937 random(seed);
    std::vector<TFindRow> rows;
    for (int i = 0; i < count; ++i) {
        TFindRow row;
        for (int field = 0; field < 3; ++field) {
            for (int s = 0; s < 3; ++s)
                row.text += syllables[random() % std::size(syllables)];
            if (random() % 40 == 0)
                row.text += rare[random() % std::size(rare)];
            // The line break ends each field, so a match cannot run from one field into the next:
            // a prepared query holds a space where a line break was typed.
            row.text += '\n';
        }
        std::string number;
        for (int d = 0; d < 8; ++d)
            number += static_cast<char>('0' + random() % 10);
        // For the number 12345678 this gives "+44 1234 5678", sometimes followed by " ext 9".
        row.phones = "+44 " + number.substr(0, 4) + " " + number.substr(4) + (random() % 30 == 0 ? " ext 9" : "") + "\n";
        // The extension is read back from phones rather than drawn again, so both forms agree:
        // with it, the digits are "44123456789".
        row.digits = "44" + number + (row.phones.find("ext") != std::string::npos ? "9" : "") + "\n";
        rows.push_back(row);
    }
    return rows;
}

} // namespace

// Qt Test runs each _data slot before the test of the same name, once for all its rows. The class
// is declared in a source file, so the moc output has to be included at the end.
class FindIndexTests : public QObject {
    Q_OBJECT

private slots:
    void foldsCaseAndAccents_data();
    void foldsCaseAndAccents();
    void readsTheQuery_data();
    void readsTheQuery();
    void findsWhatAPlainSearchFinds();
    void unbuiltIndexIgnoresRowChanges();
};

void FindIndexTests::foldsCaseAndAccents_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("folded");
    QTest::newRow("ASCII") << "Ann LEE" << "ann lee";
    QTest::newRow("precomposed accents") << QString::fromUtf8("Élodie Dupré") << "elodie dupre";
    QTest::newRow("combining accent") << QString::fromUtf8("Jose\u0301") << "jose";
    QTest::newRow("several marks") << QString::fromUtf8("Ångström Čapek") << "angstrom capek";
    // The ligature and the full-width letters come apart only under compatibility decomposition; a
    // canonical one would leave them whole.
    QTest::newRow("ligature") << QString::fromUtf8("\uFB01nn") << "finn";
    QTest::newRow("full-width") << QString::fromUtf8("\uFF21\uFF22") << "ab";
    QTest::newRow("Greek") << QString::fromUtf8("ΣΟΦΊΑ") << QString::fromUtf8("σοφια");
    // Unicode gives these two letters no decomposition, so only their case changes.
    QTest::newRow("no decomposition kept") << QString::fromUtf8("Łukasz Øster") << QString::fromUtf8("łukasz øster");
}

void FindIndexTests::foldsCaseAndAccents()
{
    QFETCH(QString, text);
    QFETCH(QString, folded);
    QCOMPARE(quillfen::FoldForFind(text), folded);
}

void FindIndexTests::readsTheQuery_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("digits");
    QTest::newRow("name") << "Lee" << "lee" << "";
    QTest::newRow("phone as written") << "+44 (20) 7946-01" << "+44 (20) 7946-01" << "4420794601";
    QTest::newRow("one digit") << "7" << "7" << "7";
    // A single letter is enough to leave digits empty, which sends the search to the phones as
    // written; "ext 9" relies on this.
    QTest::newRow("digits and a letter") << "12a" << "12a" << "";
    QTest::newRow("no digit") << "+ -" << "+ -" << "";
    QTest::newRow("pasted line break") << "Ann\nLee" << "ann lee" << "";
    QTest::newRow("accented") << QString::fromUtf8("DUPRÉ") << "dupre" << "";
}

void FindIndexTests::readsTheQuery()
{
    QFETCH(QString, typed);
    QFETCH(QString, text);
    QFETCH(QString, digits);
    const TFindQuery query = quillfen::PrepareFindQuery(typed);
    QCOMPARE(QString::fromStdString(query.text), text);
    QCOMPARE(QString::fromStdString(query.digits), digits);
}

void FindIndexTests::findsWhatAPlainSearchFinds()
{
    std::vector<TFindRow> rows = MakeRows(600, 3);
    // Bytes that occur once in all the rows.
    rows[123].text = "kiwi\n" + rows[123].text;
    TFindIndex index;
    index.Build(rows);
    std::mt19937 random(5);
    const std::vector<QString> typed = {"a",     "an",   "anel",   "elma", "quux",     "zephyr", "ELODIE",
                                        "lodie", "x",    "riri",   "tole", "nonesuch", "ext 9",  "ext",
                                        "44",    "4 12", "(44) 1", "0",    "99999999", "an\nel", "e\nm",
                                        "kiwi",  "k",    "iw"};
    // QCOMPARE and QFAIL return from this lambda only, so a failed stage ends early and the later
    // stages still run. A full stage makes 24 * 12 * 2 = 576 searches, and the starts differ
    // between stages because random carries on.
    const auto check = [&](const char *stage) {
        QCOMPARE(index.Count(), static_cast<int>(rows.size()));
        for (const QString &text : typed) {
            const TFindQuery query = quillfen::PrepareFindQuery(text);
            for (int i = 0; i < 12; ++i) {
                const int start = static_cast<int>(random() % rows.size());
                for (const int step : {+1, -1}) {
                    const int expected = PlainFind(rows, query, start, step);
                    const int found = index.Find(query, start, step);
                    if (found != expected)
                        QFAIL(qPrintable(QStringLiteral("%1: \"%2\" from %3 by %4: %5, expected %6")
                                             .arg(stage, text)
                                             .arg(start)
                                             .arg(step)
                                             .arg(found)
                                             .arg(expected)));
                }
            }
        }
    };
    check("built");

    // Rows changed in place, longer and shorter, and rows removed at both ends and in
    // the middle: every later row's place moves.
    const std::vector<TFindRow> fresh = MakeRows(40, 11);
    // Every change goes to both rows and index, since the plain search is only a fair reference
    // while the two hold the same contents.
    for (int i = 0; i < 40; ++i) {
        const int row = static_cast<int>(random() % rows.size());
        TFindRow changed = fresh[static_cast<std::size_t>(i)];
        // Fourteen of the 40 changes take this text of 14 bytes, shorter than the 21 of a row with
        // syllables alone.
        if (i % 3 == 0)
            changed.text = "zephyr quux\n\n\n";
        rows[static_cast<std::size_t>(row)] = changed;
        index.UpdateRow(row, changed);
    }
    check("changed");
    // After row 0 goes, 599 rows are left, so 598 is the last one. The repeated 17 removes two
    // neighbours, as the next row has moved up into its place.
    for (const int row : {0, 598, 300, 17, 17, 250}) {
        rows.erase(rows.begin() + row);
        index.RemoveRow(row);
    }
    index.RemoveRow(static_cast<int>(rows.size())); // past the end: nothing
    check("removed");

    // Every row that held the rare word gone: it is found nowhere.
    for (int row = static_cast<int>(rows.size()) - 1; row >= 0; --row)
        if (rows[static_cast<std::size_t>(row)].text.find("zephyr") != std::string::npos) {
            rows.erase(rows.begin() + row);
            index.RemoveRow(row);
        }
    QCOMPARE(index.Find(quillfen::PrepareFindQuery("zephyr"), 0, +1), -1);
    check("rare word gone");
}

void FindIndexTests::unbuiltIndexIgnoresRowChanges()
{
    TFindIndex index;
    const std::vector<TFindRow> rows = MakeRows(3, 1);
    // Before Build, changes to rows must leave the index unbuilt and empty rather than start
    // filling it.
    index.UpdateRow(0, rows[0]);
    index.RemoveRow(0);
    QVERIFY(!index.Built());
    QCOMPARE(index.Count(), 0);
    QCOMPARE(index.Find(quillfen::PrepareFindQuery("an"), 0, +1), -1);
    index.Build(rows);
    QVERIFY(index.Built());
    // Reset must bring back the same state as before Build: no rows, and -1 from Find, this time
    // walking backwards.
    index.Reset();
    QVERIFY(!index.Built());
    QCOMPARE(index.Count(), 0);
    QCOMPARE(index.Find(quillfen::PrepareFindQuery("an"), 0, -1), -1);
}

// The guiless main creates a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(FindIndexTests)

#include "FindIndexTests.moc"
