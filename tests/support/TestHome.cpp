// A home of its own for each test process: HOME and the XDG folders point into a new
// temporary folder, removed at the end, so that nothing a suite runs (Qt's file
// dialogs keep their history in the user's config, tools read their settings there)
// reads or writes the user's real home. Linked into every test program, it is in
// place before main, whether the main is the suite's own, GoogleTest's or Qt Test's.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {

class TestHome {
public:
    TestHome() : owner_(getpid())
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillfen-home-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("cannot make the tests' home folder");
            std::abort();
        }
        path_ = pattern;
        setenv("HOME", path_.c_str(), 1);
        const std::pair<const char *, const char *> folders[] = {
            {"XDG_CONFIG_HOME", "/config"}, {"XDG_DATA_HOME", "/data"},
            {"XDG_CACHE_HOME", "/cache"},   {"XDG_STATE_HOME", "/state"}};
        for (const auto &[variable, folder] : folders)
            setenv(variable, (path_ + folder).c_str(), 1);
    }
    TestHome(const TestHome &) = delete;
    TestHome &operator=(const TestHome &) = delete;

    ~TestHome()
    {
        // A forked child that ends with exit() comes here too: the folder is its parent's.
        if (getpid() != owner_)
            return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

private:
    std::string path_;
    pid_t owner_;
};

const TestHome processHome;

} // namespace
