/*
 * Redirects the registry into a temporary folder, registers the library there for each test and
 * undoes both afterwards, with helpers for reading and writing whole files.
 */
#include "BookFixture.h"

#include <QDir>
#include <QFile>

#include "Registry.h"
#include "WabApi.h"

namespace quillfen::test {

void BookFixture::SetUp()
{
    ASSERT_TRUE(dir_.isValid());
    platform::RedirectHives(dir_.path().toStdString());
    ASSERT_TRUE(platform::WriteRegistryValue(platform::Hive::Machine, "Software\\Microsoft\\WAB\\DLLPath", "",
                                             platform::RegValue::String(QUILLFEN_ADDRBOOK_PATH)));
    bookPath_ = Path(QStringLiteral("book.wab")).toStdString();
}

void BookFixture::TearDown()
{
    wab::FinalizeWabObj();
    platform::RedirectHives({});
}

QByteArray BookFixture::ReadFile(const QString &path)
{
    QFile file(path);
    // Not fatal: after a failed open the caller gets an empty array.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

void BookFixture::WriteFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(data), data.size());
}

QByteArray BookFixture::Sample(const char *name)
{
    return ReadFile(QDir(QStringLiteral(QUILLFEN_VCARD_SAMPLES)).filePath(QLatin1String(name)));
}

} // namespace quillfen::test
