// The password command runs as the argument list it is, without a shell, and gives its
// first line of output.
#include "PasswordCommand.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace quillfen::sync {
namespace {

// One row of the table. The name becomes part of the test's name, so it must be unique and made of
// letters, digits and underscores.
struct CommandCase {
    const char *name;
    QStringList argv;
    bool ok;
    QString password;   // when ok
    QString message;    // a part of the message when not
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CommandCase. Without it a failure would show the raw bytes of the struct.
void PrintTo(const CommandCase &tested, std::ostream *out)
{
    *out << tested.name;
}

// Defined before the table because the table copies it: objects in one source file are initialised
// in the order they are written.
const QString printf_ = QStringLiteral("/usr/bin/printf");

// The doubled backslashes reach printf as a backslash and a letter, and printf turns them into
// line ends. So "dos\\r\\nnext" prints two lines, and the password is "dos" without the carriage
// return.
const CommandCase commandCases[] = {
    {"first_line", {printf_, QStringLiteral("s3cret\\nsecond line\\n")}, true, QStringLiteral("s3cret"), {}},
    {"no_final_newline", {printf_, QStringLiteral("only")}, true, QStringLiteral("only"), {}},
    {"crlf", {printf_, QStringLiteral("dos\\r\\nnext")}, true, QStringLiteral("dos"), {}},
    {"spaces_kept", {printf_, QStringLiteral(" pass word \\n")}, true, QStringLiteral(" pass word "), {}},
    {"utf8", {printf_, QStringLiteral("%s\\n"), QStringLiteral("p\u00e4ss\u20ac")}, true, QStringLiteral("p\u00e4ss\u20ac"), {}},
    {"empty_argv", {}, false, {}, QStringLiteral("No password command")},
    {"missing_program", {QStringLiteral("/nonexistent/pass-tool")}, false, {}, QStringLiteral("could not be started")},
    {"failing_program", {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("echo leaked; exit 3")}, false, {},
     QStringLiteral("exit status 3")},
    {"prints_nothing", {QStringLiteral("/bin/true")}, false, {}, QStringLiteral("printed no password")},
    {"empty_first_line", {printf_, QStringLiteral("\\nsecond\\n")}, false, {}, QStringLiteral("printed no password")},
};

class PasswordCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(PasswordCommand, Result)
{
    const CommandCase &c = GetParam();
    const PasswordCommandResult result = runPasswordCommand(c.argv);
    EXPECT_EQ(result.ok, c.ok) << result.message.toStdString();
    if (c.ok) {
        EXPECT_EQ(result.password, c.password);
    } else {
        // A failure yields no password even when the command printed something before it failed,
        // as failing_program does.
        EXPECT_TRUE(result.password.isEmpty());
        EXPECT_TRUE(result.message.contains(c.message)) << result.message.toStdString();
        // What a failing command printed is no part of the message: it may be a secret.
        EXPECT_FALSE(result.message.contains(QStringLiteral("leaked")));
    }
}

// The generator ends each test's name with the row's name, such as crlf, instead of a number.
INSTANTIATE_TEST_SUITE_P(PasswordCommand, PasswordCommand, ::testing::ValuesIn(commandCases),
                         [](const auto &tested) { return std::string(tested.param.name); });

TEST(PasswordCommandShell, ArgumentsReachTheProgramLiterally)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString marker = dir.filePath(QStringLiteral("touched"));
    // arg() fills in every %1, so each of the three touch commands names the marker. A shell that
    // ran any of them would create the file.
    const QString hostile = QStringLiteral("$(touch %1); `touch %1` | touch %1 ; echo *").arg(marker);
    // The text is an argument for %s and not the format, so printf itself leaves it alone as well.
    const PasswordCommandResult result = runPasswordCommand({printf_, QStringLiteral("%s\\n"), hostile});
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_EQ(result.password, hostile);
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(PasswordCommandShell, ACommandThatHangsIsStopped)
{
    // The limit is 300 ms against a sleep of 30 seconds, so the command cannot end by itself in
    // time.
    const PasswordCommandResult result =
        runPasswordCommand({QStringLiteral("/bin/sleep"), QStringLiteral("30")}, std::chrono::milliseconds(300));
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.message.contains(QStringLiteral("did not finish"))) << result.message.toStdString();
}

} // namespace
} // namespace quillfen::sync
