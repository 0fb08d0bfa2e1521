#pragma once
// For the tests that build other programs' files or damage address books on purpose:
// plain SQLite on the file, outside the library.

#include <filesystem>
#include <string>

namespace abtest {

void RunSql(const std::filesystem::path &file, const std::string &sql);
// "ok" for a sound file, else SQLite's findings.
std::string IntegrityCheck(const std::filesystem::path &file);
// The same for SQLite's walk of every page without the cross-checks of indexes; an
// error of its own (a file too damaged to start the walk) is a finding too.
std::string QuickCheck(const std::filesystem::path &file);
// The number a query of one number gives, on a file opened read-only.
long long QueryNumber(const std::filesystem::path &file, const std::string &sql);

} // namespace abtest
