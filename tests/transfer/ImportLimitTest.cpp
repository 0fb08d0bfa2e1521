// The limit on what one import reads: a device or a pipe that never ends stops at the
// limit, a regular file past it is refused by its size before it is read, and either way
// the book stays byte for byte as it was.

#include "BookFixture.h"

#include <QFile>

#include <sys/resource.h>

#include "Import.h"

namespace {

using namespace quillfen;
using quillfen::test::BookFixture;
using transfer::ImportOutcome;

const QByteArray kCard = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:limit-1\r\nFN:Ann Limit\r\nEND:VCARD\r\n";

class ImportLimit : public BookFixture {
protected:
    void SetUp() override
    {
        BookFixture::SetUp();
        // A book with something in it, so that "unchanged" means more than empty.
        auto book = Open();
        ASSERT_EQ(transfer::importVCards(*book, kCard).outcome, ImportOutcome::Done);
    }

    QByteArray Book() const { return ReadFile(QString::fromStdString(bookPath_)); }
};

TEST_F(ImportLimit, AnEndlessDeviceStopsAtTheLimit)
{
    const QByteArray before = Book();
    transfer::ImportOptions options;
    options.maxFileBytes = qint64(1) << 20;
    {
        auto book = Open();
        const transfer::ImportSummary summary = transfer::importVCardFile(*book, QStringLiteral("/dev/zero"), options);
        EXPECT_EQ(summary.outcome, ImportOutcome::Failed);
        EXPECT_EQ(summary.text(), QStringLiteral("Cannot import /dev/zero: it is larger than 1 MiB, the most one import "
                                                 "reads. Nothing was imported."));
    }
    EXPECT_TRUE(Book() == before);
}

TEST_F(ImportLimit, ARegularFileIsTakenUpToTheLimitAndRefusedPastIt)
{
    const QByteArray other = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:limit-2\r\nFN:Bo Limit\r\nEND:VCARD\r\n";
    const QString path = Path(QStringLiteral("cards.vcf"));
    WriteFile(path, other);
    struct Case {
        qint64 limit;
        ImportOutcome outcome;
    };
    for (const Case c : {Case{other.size() - 1, ImportOutcome::Failed}, Case{other.size(), ImportOutcome::Done}}) {
        SCOPED_TRACE(c.limit);
        const QByteArray before = Book();
        transfer::ImportOptions options;
        options.maxFileBytes = c.limit;
        {
            auto book = Open();
            EXPECT_EQ(transfer::importVCardFile(*book, path, options).outcome, c.outcome);
        }
        EXPECT_EQ(Book() == before, c.outcome == ImportOutcome::Failed);
    }
    EXPECT_EQ(Open()->ContactCount(), 2);
}

TEST_F(ImportLimit, AFileLargerThanTheDefaultIsRefusedByItsSizeUnread)
{
    EXPECT_EQ(transfer::ImportOptions().maxFileBytes, qint64(1) << 30);
    // Sparse: four gigabytes that take no room on the disk.
    const QString path = Path(QStringLiteral("huge.vcf"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.write(kCard) > 0);
        ASSERT_TRUE(file.resize(qint64(4) << 30));
    }
    const QByteArray before = Book();
    {
        auto book = Open();
        const transfer::ImportSummary summary = transfer::importVCardFile(*book, path);
        EXPECT_EQ(summary.outcome, ImportOutcome::Failed);
        EXPECT_TRUE(summary.error.contains(QLatin1String("larger than 1 GiB"))) << summary.error.toStdString();
    }
    EXPECT_TRUE(Book() == before);
    // Refused before reading: the process never held anything near the limit.
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 768L * 1024) << "peak kB";
}

} // namespace
