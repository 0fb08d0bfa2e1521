/*
 * Puts a card into a temporary file, runs the editor on it and reads it back, round after round,
 * until the caller's check accepts the text or the attempt ends. A refusal is written into the
 * file as note lines above the card, and these are stripped again on the next read, so the check
 * and the caller see the text without them. The temporary file removes itself on return, unless
 * the message has named it as the place where the typed text is kept.
 */
#include "CardEditor.h"

#include <cerrno>
#include <cstdlib>
#include <ostream>

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <sys/wait.h>
#include <unistd.h>

#include "CliCommon.h"

namespace quillfen::cli {

namespace {

// The editor's command as the user set it, with arguments, run by the shell as other
// programs run it; the file is passed as an argument of its own, never spliced in.
int RunEditor(const QString &path)
{
    const char *visual = std::getenv("VISUAL");
    const char *editor = std::getenv("EDITOR");
    const std::string command = visual != nullptr && *visual != '\0'   ? visual
                                : editor != nullptr && *editor != '\0' ? editor
                                                                       : "vi";
    const std::string script = command + " \"$1\"";
    const QByteArray file = QFile::encodeName(path);
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // The "sh" after the script becomes $0 and the file becomes $1, which the script quotes,
        // so a path with spaces stays one argument.
        execl("/bin/sh", "sh", "-c", script.c_str(), "sh", file.constData(), static_cast<char *>(nullptr));
        // Reached only when the shell could not be started; _exit ends the child without running
        // the parent's exit handlers or flushing its copied buffers.
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait while the editor still runs, so EINTR waits again.
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Write(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size() && file.flush();
}

// The lines our own notes added before, so that they do not pile up.
QByteArray WithoutNotes(const QByteArray &text)
{
    QByteArray kept;
    for (const QByteArray &line : text.split('\n'))
        if (!line.startsWith("# quillfen:"))
            kept += line + '\n';
    // The split yields one piece more than there are line breaks and each piece got one back:
    // "a\n" became "a\n\n", and the chop restores "a\n".
    kept.chop(1);
    return kept;
}

} // namespace

std::optional<QByteArray> EditCard(const QByteArray &initial, const CardCheck &check, std::ostream &err)
{
    QTemporaryFile temporary(QDir::tempPath() + QStringLiteral("/quillfen-XXXXXX.vcf"));
    if (!temporary.open() || temporary.write(initial) != initial.size() || !temporary.flush()) {
        PrintMessage(err, "cannot write a temporary file for the editor");
        return std::nullopt;
    }
    temporary.close();
    const QString path = temporary.fileName();
    QByteArray refused;
    for (;;) {
        if (const int code = RunEditor(path); code != 0) {
            PrintMessage(err, "the editor failed (exit " + std::to_string(code) + "); nothing was changed");
            return std::nullopt;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            PrintMessage(err, "cannot read the edited card back; nothing was changed");
            return std::nullopt;
        }
        const QByteArray text = WithoutNotes(file.readAll());
        file.close();
        if (text.trimmed().isEmpty()) {
            PrintMessage(err, "the card was emptied; nothing was changed");
            return std::nullopt;
        }
        const QString reason = check(text);
        if (reason.isEmpty())
            return text;
        // The text is not blank here, so the empty value of the first round never matches. A match
        // means that the editor was left without a change since the last refusal, and asking again
        // would go round forever.
        if (text == refused) {
            temporary.setAutoRemove(false);
            PrintMessage(err, "the card still cannot be read (" + reason.toStdString() +
                                  "); nothing was changed. What you wrote is kept in " + path.toStdString());
            return std::nullopt;
        }
        refused = text;
        PrintMessage(err, "the card cannot be read (" + reason.toStdString() + "); it is offered again");
        const QByteArray note = "# quillfen: " + reason.toUtf8() +
                                "\n# quillfen: correct the card, or empty the file to change nothing.\n";
        if (!Write(path, note + text)) {
            temporary.setAutoRemove(false);
            PrintMessage(err, "cannot write the card back for the editor; what you wrote is kept in " + path.toStdString());
            return std::nullopt;
        }
    }
}

} // namespace quillfen::cli
