/*
 * Checks a command-line registry tool from outside: the tool runs as a child process, and its exit
 * code and standard output are compared with what the in-process registry functions see. The
 * fixture points both sides at one temporary folder, the test process through RedirectHives and
 * the tool through --hive-dir, so a value set by the tool can be read back directly. The exit
 * codes form a contract: 0 for done, 1 for a value that is not there, 2 for wrong usage and 3 for
 * a refused write. The last test works without the fixture and reads the usual machine hive.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Registry.h"
#include "TestSupport.h"

extern char **environ;

namespace {

struct Outcome {
    // Stays -1 when the pipe or the spawn fails or a signal ends the child, so such a run cannot
    // pass for a normal exit.
    int exitCode = -1;
    std::string output;
};

// Runs the tool with the arguments and collects what it prints.
Outcome RunTool(const std::vector<std::string> &args)
{
    std::vector<std::string> all = {QUILLFEN_REG_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The pointers lead into the strings of this vector, so it must not change again before the
    // spawn.
    for (std::string &arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go before reading: while it is open, read would
    // never report the end of the output and the loop would hang.
    close(pipeFds[1]);

    Outcome outcome;
    char buffer[256];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        outcome.output.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    if (spawned == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
        outcome.exitCode = WEXITSTATUS(status);
    return outcome;
}

class QuillfenReg : public testing::Test {
protected:
    void SetUp() override { platform::RedirectHives(folder_.Path()); }
    void TearDown() override { platform::RedirectHives({}); }

    Outcome Run(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--hive-dir", folder_.Path().string()});
        return RunTool(args);
    }

    platform::test::TempDir folder_;
};

const std::string kFileKey = "Software\\Microsoft\\Wab\\WAB4\\Wab File Name";

TEST_F(QuillfenReg, SetsAndGetsEveryType)
{
    struct Case {
        const char *type;
        const char *given;
        DWORD storedType;
        const char *printed;
    };
    const std::vector<Case> cases = {
        {"sz", "/home/u/Contacts.wab", REG_SZ, "/home/u/Contacts.wab\n"},
        {"expand_sz", "$HOME/a b.wab", REG_EXPAND_SZ, "$HOME/a b.wab\n"},
        {"dword", "0x2a", REG_DWORD, "42\n"},
        {"dword", "4294967295", REG_DWORD, "4294967295\n"},
        {"hex", "01,ff", REG_BINARY, "01,ff\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.given);
        ASSERT_EQ(Run({"set", "machine", "Some\\Key", "Value", c.type, c.given}).exitCode, 0);
        const auto stored = platform::ReadRegistryValue(platform::Hive::Machine, "Some\\Key", "Value");
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->type, c.storedType);
        const Outcome got = Run({"get", "machine", "some\\key", "value"});
        EXPECT_EQ(got.exitCode, 0);
        EXPECT_EQ(got.output, c.printed);
    }
    EXPECT_FALSE(platform::ReadRegistryValue(platform::Hive::User, "Some\\Key", "Value").has_value());
}

TEST_F(QuillfenReg, SetIfAbsentNeverOverwrites)
{
    EXPECT_EQ(Run({"get", "user", kFileKey, ""}).exitCode, 1);
    EXPECT_EQ(Run({"set-if-absent", "user", kFileKey, "", "sz", "/first.wab"}).exitCode, 0);
    // Leaving the existing value alone still counts as success; only the get that follows shows
    // that nothing was written.
    EXPECT_EQ(Run({"set-if-absent", "user", kFileKey, "", "sz", "/second.wab"}).exitCode, 0);
    EXPECT_EQ(Run({"get", "user", kFileKey, ""}).output, "/first.wab\n");
    EXPECT_EQ(Run({"set", "user", kFileKey, "", "sz", "/third.wab"}).exitCode, 0);
    EXPECT_EQ(Run({"get", "user", kFileKey, ""}).output, "/third.wab\n");
}

TEST_F(QuillfenReg, WrongUsageAndFailedWritesHaveTheirOwnExitCodes)
{
    const std::vector<std::vector<std::string>> usage = {
        {},
        {"get", "machine", "Key"},
        {"get", "system", "Key", ""},
        {"remove", "user", "Key", ""},
        {"set", "user", "Key", "", "qword", "1"},
        {"set", "user", "Key", "", "dword", "-1"},
        {"set", "user", "Key", "", "dword", "4294967296"},
        {"set", "user", "Key", "", "dword", "12x"},
        {"set", "user", "Key", "", "hex", "1,2"},
        {"set", "user", "Key", "", "sz"},
    };
    for (const auto &args : usage)
        EXPECT_EQ(Run(args).exitCode, 2) << testing::PrintToString(args);
    // The key is A, two backslashes, B: the arguments are well formed, but the empty key name
    // between the backslashes makes the write fail.
    EXPECT_EQ(Run({"set", "user", "A\\\\B", "", "sz", "x"}).exitCode, 3);
    EXPECT_FALSE(std::filesystem::exists(folder_.Path() / "user.hive"));
}

// The build registers the address book library it built in the build tree's own
// machine hive, which the test programs find beside their bin/ folder.
TEST(BuildRegistration, MachineHiveNamesTheBuiltLibrary)
{
    platform::RedirectHives({});
    const auto value = platform::ReadRegistryValue(platform::Hive::Machine, "Software\\Microsoft\\WAB\\DLLPath", "");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->type, REG_SZ);
    // The stored data has no terminating zero, so it compares with the path as it is.
    EXPECT_EQ(std::string(value->data.begin(), value->data.end()), QUILLFEN_REGISTERED_LIBRARY);
}

} // namespace
