#pragma once
// Second processes for the tests that need one: a helper program with pipes on its
// standard input and output, or a forked copy of the test that reports statuses.

#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "WabApiDefs.h"

namespace abtest {

// A helper process with pipes on its standard input and output.
class Child {
public:
    explicit Child(const std::vector<std::string> &args);
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child();

    // Reads until a whole line has arrived (or the child is gone).
    std::string ReadLine();
    // Everything the child printed, up to its end.
    const std::string &ReadAll();
    void CloseInput();
    void Kill();
    int Wait();

private:
    bool ReadSome();

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string output_;
};

// A forked process running a body, and the pipe it reports its statuses on.
struct ForkedBody {
    pid_t pid = -1;
    int results = -1;
};

// Starts body in a forked process. Fork from one thread only: a child forked while
// another thread holds the allocator's lock (the sanitizers' too) never gets it.
template <class Body>
ForkedBody StartInChildProcess(Body body)
{
    int results[2];
    EXPECT_EQ(pipe(results), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(results[0]);
        const std::vector<HRESULT> statuses = body();
        const auto size = static_cast<ssize_t>(statuses.size() * sizeof(HRESULT));
        _exit(write(results[1], statuses.data(), static_cast<std::size_t>(size)) == size ? 0 : 1);
    }
    close(results[1]);
    return {pid, results[0]};
}

// The statuses the child reported, once it ended.
inline std::vector<HRESULT> StatusesOf(const ForkedBody &child)
{
    std::vector<HRESULT> statuses;
    HRESULT status = 0;
    while (read(child.results, &status, sizeof status) == sizeof status)
        statuses.push_back(status);
    close(child.results);
    int exitStatus = 0;
    waitpid(child.pid, &exitStatus, 0);
    EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0);
    return statuses;
}

// Runs body in a forked process and returns the statuses it reported.
template <class Body>
std::vector<HRESULT> InChildProcess(Body body)
{
    return StatusesOf(StartInChildProcess(body));
}

} // namespace abtest
