/*
 * Runs the user's command and waits for it, so the caller is blocked until it ends or its time is
 * up. The checks follow the life of the process: started, finished, exit status, then output.
 * Output is therefore read only after a clean exit, and a failed check returns a message in place
 * of a password.
 */
#include "PasswordCommand.h"

#include <QProcess>

namespace quillfen::sync {

namespace {

PasswordCommandResult failure(QString message)
{
    return {false, {}, std::move(message)};
}

// Output without a newline counts as one line. "abc\r\n" gives "abc"; spaces stay, since they may
// belong to the password.
QString firstLine(const QByteArray &output)
{
    const qsizetype end = output.indexOf('\n');
    QByteArray line = end < 0 ? output : output.left(end);
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

} // namespace

PasswordCommandResult runPasswordCommand(const QStringList &argv, std::chrono::milliseconds timeout)
{
    if (argv.isEmpty() || argv.first().isEmpty())
        return failure(QStringLiteral("No password command is set."));

    QProcess process;
    process.setProgram(argv.first());
    process.setArguments(argv.mid(1));
    // What the command says on stderr (a prompt, a complaint) reaches the user's terminal.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QIODevice::ReadOnly);
    // The timeout applies to the start and to the finish separately.
    if (!process.waitForStarted(int(timeout.count())))
        return failure(QStringLiteral("The password command \"%1\" could not be started: %2")
                           .arg(argv.first(), process.errorString()));
    if (!process.waitForFinished(int(timeout.count()))) {
        process.kill();
        // Gives the killed process up to five seconds to go before its QProcess is destroyed.
        process.waitForFinished(5000);
        return failure(QStringLiteral("The password command \"%1\" did not finish within %2 seconds.")
                           .arg(argv.first())
                           .arg(double(timeout.count()) / 1000.0));
    }
    // An exit code means something only after a normal exit, so a crash is reported as -1.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return failure(QStringLiteral("The password command \"%1\" failed (exit status %2).")
                           .arg(argv.first())
                           .arg(process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1));
    const QString password = firstLine(process.readAllStandardOutput());
    if (password.isEmpty())
        return failure(QStringLiteral("The password command \"%1\" printed no password.").arg(argv.first()));
    return {true, password, {}};
}

} // namespace quillfen::sync
