/*
 * Runs a program as a child process whose standard input and output are pipes held by the parent.
 * What is read gathers in output_, which ReadLine and ReadAll share. in_ and pid_ become -1 once
 * closed or waited for, which tells the destructor what is left to do.
 */
#include "ChildProcess.h"

#include <csignal>
#include <utility>

namespace abtest {

Child::Child(const std::vector<std::string> &args)
{
    int in[2];
    int out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // The child must not keep in[1], or its input would never end.
        for (int fd : {in[0], in[1], out[0], out[1]})
            close(fd);
        std::vector<char *> argv;
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails; _exit skips the exit handlers copied from the parent.
        _exit(127);
    }
    close(in[0]);
    // While the parent held this end, ReadAll would never see end of file.
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
}

Child::~Child()
{
    CloseInput();
    if (pid_ > 0)
        Kill();
    close(out_);
}

std::string Child::ReadLine()
{
    // The line stays in output_, so a second call returns the same one.
    while (output_.find('\n') == std::string::npos && ReadSome()) {
    }
    return output_.substr(0, output_.find('\n'));
}

const std::string &Child::ReadAll()
{
    while (ReadSome()) {
    }
    return output_;
}

void Child::CloseInput()
{
    if (in_ >= 0)
        close(std::exchange(in_, -1));
}

void Child::Kill()
{
    kill(pid_, SIGKILL);
    Wait();
}

int Child::Wait()
{
    int status = 0;
    waitpid(std::exchange(pid_, -1), &status, 0);
    return status;
}

bool Child::ReadSome()
{
    char buffer[256];
    const ssize_t got = read(out_, buffer, sizeof buffer);
    if (got > 0)
        output_.append(buffer, static_cast<std::size_t>(got));
    return got > 0;
}

} // namespace abtest
