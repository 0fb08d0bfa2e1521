#include "SqliteFiles.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace abtest {

void RunSql(const std::filesystem::path &file, const std::string &sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char *error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    // The message is allocated by sqlite3_exec; after success it is null, which sqlite3_free
    // accepts.
    sqlite3_free(error);
    sqlite3_close(db);
}

namespace {

std::string CheckResult(const std::filesystem::path &file, const char *pragma)
{
    sqlite3 *db = nullptr;
    std::string result;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        const int status = sqlite3_exec(
            db, pragma,
            [](void *out, int, char **values, char **) {
                *static_cast<std::string *>(out) += values[0] ? values[0] : "";
                return 0;
            },
            &result, nullptr);
        // Findings gathered before the failure are kept, with the error text added after "; ".
        if (status != SQLITE_OK)
            result += std::string(result.empty() ? "" : "; ") + sqlite3_errstr(status);
    }
    sqlite3_close(db);
    return result;
}

} // namespace

std::string IntegrityCheck(const std::filesystem::path &file) { return CheckResult(file, "PRAGMA integrity_check"); }

std::string QuickCheck(const std::filesystem::path &file) { return CheckResult(file, "PRAGMA quick_check"); }

long long QueryNumber(const std::filesystem::path &file, const std::string &sql)
{
    sqlite3 *db = nullptr;
    // Stays -1 when the statement cannot be prepared or yields no row.
    long long number = -1;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *query = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    if (query != nullptr && sqlite3_step(query) == SQLITE_ROW)
        number = sqlite3_column_int64(query, 0);
    sqlite3_finalize(query);
    sqlite3_close(db);
    return number;
}

} // namespace abtest
