#pragma once
// quillfen-cli as a user runs it: the real executable on temporary books, the user's
// registry redirected to a temporary folder through XDG_CONFIG_HOME.

#include "BookFixture.h"

#include <QDir>
#include <QProcess>

#include "Registry.h"

namespace quillfen::test {

struct Result {
    int code = -1;
    QString out;
    QString err;
};

class Cli : public BookFixture {
protected:
    void SetUp() override
    {
        BookFixture::SetUp();
        // The program reads the user hive from $XDG_CONFIG_HOME/quillfen/user.hive and
        // the machine hive beside its bin/ folder, where the build registered the library.
        config_ = Path(QStringLiteral("config"));
        ASSERT_TRUE(QDir().mkpath(config_ + QStringLiteral("/quillfen")));
    }

    void RegisterDefaultBook(const std::string &path)
    {
        platform::RedirectHives(config_.toStdString() + "/quillfen");
        ASSERT_TRUE(platform::WriteRegistryValue(platform::Hive::User, "Software\\Microsoft\\Wab\\WAB4\\Wab File Name",
                                                 "", platform::RegValue::String(path)));
        platform::RedirectHives(dir_.path().toStdString());
    }

    // With what standard input gives and more of the environment; its temporary files
    // go to the test's folder.
    Result Run(const QStringList &args, const QByteArray &input = {}, const QStringList &environment = {}) const
    {
        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_);
        env.insert(QStringLiteral("TMPDIR"), dir_.path());
        for (const QString &setting : environment)
            env.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
        cli.setProcessEnvironment(env);
        cli.start(QStringLiteral(QUILLFEN_CLI), args);
        cli.write(input);
        cli.closeWriteChannel();
        EXPECT_TRUE(cli.waitForFinished(120000));
        return {cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1,
                QString::fromUtf8(cli.readAllStandardOutput()), QString::fromUtf8(cli.readAllStandardError())};
    }

    QStringList Book() const { return {QStringLiteral("--book"), QString::fromStdString(bookPath_)}; }
    static QString CardPath(const char *name)
    {
        return QDir(QStringLiteral(QUILLFEN_TEST_CARDS)).filePath(QLatin1String(name));
    }

    QString config_;
};

} // namespace quillfen::test
