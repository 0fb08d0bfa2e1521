#pragma once
// For the tests that build other programs' files or damage address books on purpose:
// plain SQLite on the file, outside the library.

#include <filesystem>
#include <string>

namespace abtest {

void RunSql(const std::filesystem::path &file, const std::string &sql);
// "ok" for a sound file, else SQLite's findings.
std::string IntegrityCheck(const std::filesystem::path &file);

} // namespace abtest
