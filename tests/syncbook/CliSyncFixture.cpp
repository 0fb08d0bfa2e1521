#include "CliSyncFixture.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>

namespace quillfen::syncbook::test {

Result CliSync::run(const QStringList &args, const QString &secret, const char *book, const QString &config) const
{
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.isEmpty() ? dir.filePath(QStringLiteral("config")) : config);
    // The password reaches the command only through its environment, so that
    // nothing the program may store holds it.
    env.insert(QStringLiteral("QUILLFEN_TEST_SECRET"), secret);
    cli.setProcessEnvironment(env);
    // A test's book is made by its first command, whichever that is.
    cli.start(QStringLiteral(QUILLFEN_CLI), QStringList{QStringLiteral("--book"), bookFile(book), QStringLiteral("--create")} + args);
    EXPECT_TRUE(cli.waitForFinished(120000));
    return {cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1,
            QString::fromUtf8(cli.readAllStandardOutput()), QString::fromUtf8(cli.readAllStandardError())};
}

QString CliSync::passwordCommand()
{
    return QStringLiteral("/usr/bin/printenv QUILLFEN_TEST_SECRET");
}

QStringList CliSync::filesHolding(const QString &secret) const
{
    QStringList found;
    QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(secret.toUtf8()))
            found.append(file.fileName());
    }
    return found;
}

} // namespace quillfen::syncbook::test
