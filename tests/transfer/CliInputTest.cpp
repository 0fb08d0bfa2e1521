// What comes from outside, as quillfen-cli shows it and takes it in: a card's control
// characters reach a terminal escaped and a file or a pipe as the data they are, and an
// import file past the limit is refused before the book is touched. The real executable
// on temporary books, once on pseudo-terminals of the test's own and once on pipes.

#include "BookFixture.h"

#include <QFile>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <pty.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "Import.h"
#include "TerminalText.h"

extern char **environ;

namespace {

using quillfen::test::BookFixture;

struct Output {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// A name that retitles a terminal and clears it, an email with a C1 control sent as
// UTF-8, a note with a right-to-left override; and a name with a line break, which
// would make two rows of a listing.
const QByteArray kHostileCards = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:hostile-1\r\n"
                                 "FN:Evil\x1b]0\\;owned\x07\x1b[2J Smith\r\n"
                                 "EMAIL:a\xc2\x9b" "31mb@example.org\r\n"
                                 "NOTE:left\xe2\x80\xaeright\r\nEND:VCARD\r\n"
                                 "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:hostile-2\r\nFN:Line\\nBreak\r\nEND:VCARD\r\n";

class CliInput : public BookFixture {
protected:
    void SetUp() override
    {
        BookFixture::SetUp();
        const QString cards = Path(QStringLiteral("hostile.vcf"));
        WriteFile(cards, kHostileCards);
        auto book = Open();
        ASSERT_FALSE(quillfen::transfer::importVCardFile(*book, cards).changedNothing());
    }

    QStringList Command(const QStringList &args) const
    {
        return QStringList{QStringLiteral("--book"), QString::fromStdString(bookPath_)} + args;
    }

    Output OnPipes(const QStringList &args) const
    {
        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.path());
        cli.setProcessEnvironment(env);
        cli.start(QStringLiteral(QUILLFEN_CLI), Command(args));
        EXPECT_TRUE(cli.waitForFinished(120000));
        return {cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1, cli.readAllStandardOutput(),
                cli.readAllStandardError()};
    }

    // Standard output and error each on a pseudo-terminal of its own, in raw mode, so
    // that what is read is exactly what the program wrote to its terminal.
    Output OnTerminals(const QStringList &args) const
    {
        std::vector<std::string> words{QUILLFEN_CLI};
        for (const QString &arg : Command(args))
            words.push_back(arg.toStdString());
        std::vector<char *> argv;
        for (std::string &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        std::string config = "XDG_CONFIG_HOME=" + dir_.path().toStdString();
        std::vector<char *> envp{config.data()};
        for (char **var = environ; *var != nullptr; ++var)
            if (std::string_view(*var).substr(0, 16) != "XDG_CONFIG_HOME=")
                envp.push_back(*var);
        envp.push_back(nullptr);

        termios raw{};
        cfmakeraw(&raw);
        int masters[2] = {-1, -1};
        int slaves[2] = {-1, -1};
        for (int i = 0; i < 2; ++i)
            if (openpty(&masters[i], &slaves[i], nullptr, &raw, nullptr) != 0)
                ADD_FAILURE() << "openpty: " << std::strerror(errno);
        const pid_t child = fork();
        if (child == 0) {
            setsid();
            dup2(slaves[0], STDOUT_FILENO);
            dup2(slaves[1], STDERR_FILENO);
            close(STDIN_FILENO);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(slaves[0]);
        close(slaves[1]);
        Output output;
        QByteArray *into[2] = {&output.out, &output.err};
        int open = 2;
        while (open > 0) {
            pollfd fds[2] = {{masters[0], POLLIN, 0}, {masters[1], POLLIN, 0}};
            if (poll(fds, 2, 120000) <= 0) {
                ADD_FAILURE() << "no end of output";
                kill(child, SIGKILL);
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (masters[i] < 0 || fds[i].revents == 0)
                    continue;
                char buffer[4096];
                const ssize_t got = read(masters[i], buffer, sizeof buffer);
                if (got > 0) {
                    into[i]->append(buffer, got);
                    continue;
                }
                // EIO: the program and its terminal are gone.
                close(masters[i]);
                masters[i] = -1;
                --open;
            }
        }
        int status = 0;
        waitpid(child, &status, 0);
        output.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return output;
    }
};

// What a terminal must never receive from a card: the escape, the bell, C1 controls as
// UTF-8, the override.
void ExpectNothingObeyed(const QByteArray &shown)
{
    for (const char *control : {"\x1b", "\x07", "\xc2\x9b", "\xe2\x80\xae"})
        EXPECT_FALSE(shown.contains(control)) << shown.toStdString();
}

TEST_F(CliInput, OnATerminalControlCharactersAreShownEscaped)
{
    const Output list = OnTerminals({"list"});
    EXPECT_EQ(list.code, 0) << list.err.toStdString();
    ExpectNothingObeyed(list.out);
    EXPECT_TRUE(list.out.contains("Evil\\x1b]0;owned\\x07\\x1b[2J Smith\t<a\\u009b31mb@example.org>\n"))
        << list.out.toStdString();
    EXPECT_TRUE(list.out.contains("\nLine\\x0aBreak\n")) << list.out.toStdString();

    // A vCard on a terminal is shown, and keeps its line ends.
    const Output show = OnTerminals({"show", "hostile-1"});
    EXPECT_EQ(show.code, 0);
    ExpectNothingObeyed(show.out);
    EXPECT_TRUE(show.out.contains("\r\nFN:Evil\\x1b]0\\;owned\\x07\\x1b[2J Smith\r\n")) << show.out.toStdString();
    EXPECT_TRUE(show.out.contains("\r\nNOTE:left\\u202eright\r\n")) << show.out.toStdString();

    // Messages: the user's own argument, and a reader's remark quoting a file.
    const Output missing = OnTerminals({"show", "Nobody\x1b[2J"});
    EXPECT_EQ(missing.code, 4);
    EXPECT_TRUE(missing.err.contains("no entry named Nobody\\x1b[2J\n")) << missing.err.toStdString();
    const QString odd = Path(QStringLiteral("odd.vcf"));
    WriteFile(odd, "BEGIN:VCARD\r\nVERSION:4.0\x1b]0;owned\x07\r\nFN:Odd\r\nEND:VCARD\r\n");
    const Output imported = OnTerminals({"import", odd});
    EXPECT_EQ(imported.code, 0);
    ExpectNothingObeyed(imported.err);
    EXPECT_TRUE(imported.err.contains("unknown VERSION 4.0\\x1b]0;owned\\x07; read as 3.0")) << imported.err.toStdString();
}

TEST_F(CliInput, ToAFileOrAPipeDataStaysDataAndTextStaysEscaped)
{
    const QByteArray name = "FN:Evil\x1b]0\\;owned\x07\x1b[2J Smith\r\n";
    const Output exported = OnPipes({"export"});
    EXPECT_EQ(exported.code, 0);
    EXPECT_TRUE(exported.out.contains(name)) << exported.out.toStdString();
    EXPECT_TRUE(exported.out.contains("EMAIL:a\xc2\x9b" "31mb@example.org\r\n"));
    EXPECT_TRUE(exported.out.contains("NOTE:left\xe2\x80\xaeright\r\n"));
    const Output show = OnPipes({"show", "hostile-1"});
    EXPECT_TRUE(show.out.contains(name)) << show.out.toStdString();

    // A listing is text for people wherever it goes: a mail program reading it gains
    // nothing from an escape, and a pipe may end on a terminal.
    const Output list = OnPipes({"list"});
    ExpectNothingObeyed(list.out);
    EXPECT_TRUE(list.out.contains("Evil\\x1b]0;owned\\x07\\x1b[2J Smith\t<a\\u009b31mb@example.org>\n"));
    const Output missing = OnPipes({"show", "Nobody\x1b[2J"});
    EXPECT_TRUE(missing.err.contains("no entry named Nobody\\x1b[2J\n")) << missing.err.toStdString();
}

// A server's own words reach the terminal escaped too: a server of the test's own on
// this machine answers every request with a reason phrase that would retitle and clear
// the terminal.
TEST_F(CliInput, AServersReasonPhraseIsShownEscaped)
{
    QProcess server;
    server.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import http.server, sys\n"
                                 "class Hostile(http.server.BaseHTTPRequestHandler):\n"
                                 "    def answer(self):\n"
                                 "        self.send_response(500, '\\x1b]0;owned\\x07\\x1b[2J')\n"
                                 "        self.send_header('Content-Length', '0')\n"
                                 "        self.end_headers()\n"
                                 "    do_GET = do_PROPFIND = do_REPORT = do_PUT = do_OPTIONS = answer\n"
                                 "    def log_message(self, *args): pass\n"
                                 "httpd = http.server.HTTPServer(('127.0.0.1', 0), Hostile)\n"
                                 "print(httpd.server_address[1], flush=True)\n"
                                 "httpd.serve_forever()\n")});
    ASSERT_TRUE(server.waitForStarted());
    ASSERT_TRUE(server.waitForReadyRead(20000));
    const QString port = QString::fromLatin1(server.readLine()).trimmed();
    const Output set = OnTerminals({"account", "set", QStringLiteral("http://127.0.0.1:%1/").arg(port), "--user", "ann",
                                    "--password-command", "/bin/echo pw"});
    server.kill();
    server.waitForFinished();
    EXPECT_NE(set.code, 0);
    ExpectNothingObeyed(set.err);
    EXPECT_TRUE(set.err.contains("\\x1b]0;owned\\x07\\x1b[2J")) << set.err.toStdString();
}

TEST_F(CliInput, AnImportFilePastTheLimitIsRefusedWithoutTouchingTheBook)
{
    // Sparse: four gigabytes that take no room on the disk, refused by their size.
    const QString huge = Path(QStringLiteral("huge.vcf"));
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.write(kHostileCards) > 0);
        ASSERT_TRUE(file.resize(qint64(4) << 30));
    }
    const QByteArray before = ReadFile(QString::fromStdString(bookPath_));
    const Output refused = OnPipes({"import", huge});
    EXPECT_EQ(refused.code, 3);
    EXPECT_TRUE(refused.err.contains("huge.vcf: it is larger than 1 GiB, the most one import reads. Nothing was "
                                     "imported.\n"))
        << refused.err.toStdString();
    EXPECT_TRUE(refused.out.isEmpty());
    EXPECT_TRUE(ReadFile(QString::fromStdString(bookPath_)) == before);
}

// What the escaping gives, byte by byte: the layout an output keeps and a field does not,
// and bytes that are no UTF-8 (a stray continuation, an overlong form, a surrogate).
TEST(TerminalText, EscapesWhatATerminalWouldObey)
{
    using quillfen::cli::TextContext;
    struct Case {
        std::string text;
        std::string output;
        std::string field;
    };
    const Case cases[] = {
        {"a\tb\r\nc\n", "a\tb\r\nc\n", "a\\x09b\\x0d\\x0ac\\x0a"},
        {"x\ry\x7f\x1b[2J", "x\\x0dy\\x7f\\x1b[2J", "x\\x0dy\\x7f\\x1b[2J"},
        {"\xc2\x85\xe2\x81\xa6\xe2\x80\x8f", "\\u0085\\u2066\xe2\x80\x8f", "\\u0085\\u2066\xe2\x80\x8f"},
        {"\x80\xc0\xaf\xed\xa0\x80\xff", "\\x80\\xc0\\xaf\\xed\\xa0\\x80\\xff", "\\x80\\xc0\\xaf\\xed\\xa0\\x80\\xff"},
        {"\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x99\x82", "\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x99\x82", "\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x99\x82"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(quillfen::cli::escapeControls(c.text, TextContext::Output), c.output);
        EXPECT_EQ(quillfen::cli::escapeControls(c.text, TextContext::Field), c.field);
    }
}

// A CR LF or a UTF-8 sequence that two writes split is still seen whole; what is left
// open at the end is escaped as it stands.
TEST(TerminalText, AStreamSeesPiecesWrittenApartWhole)
{
    std::ostringstream target;
    {
        std::ostream stream(target.rdbuf());
        const quillfen::cli::ScopedEscaping escaping(stream, true);
        for (const char *piece : {"a\r", "\nb\xc2", "\x9b", "c\xe2\x80", "\xae"})
            stream << piece << std::flush;
        stream << "\xe2\x80" << std::flush;
        EXPECT_EQ(target.str(), "a\r\nb\\u009bc\\u202e");
        stream << "\r";
    }
    EXPECT_EQ(target.str(), "a\r\nb\\u009bc\\u202e\\xe2\\x80\\x0d");
}

} // namespace
