#pragma once
// A thin layer over SQLite: a connection, statements prepared once and reused, queries
// that bind every value, write transactions, and SQLite's results turned into statuses.

#include <cstdint>
#include <string>
#include <string_view>

#include "WabApiDefs.h"

struct sqlite3;
struct sqlite3_stmt;

namespace addrbook {

class Connection {
public:
    Connection(const std::string &path, int flags); // throws StatusError
    Connection(Connection &&other) noexcept;
    Connection &operator=(Connection &&other) noexcept;
    ~Connection();

    sqlite3 *Handle() const { return db_; }
    bool ReadOnly() const;

    // Runs fixed SQL of the library's own (schema, pragmas); never anything with values.
    void Execute(const char *sql) const;
    // The value of a pragma that returns one number.
    std::int64_t PragmaNumber(const char *sql) const;

    [[noreturn]] void Fail(int result) const;

private:
    sqlite3 *db_ = nullptr;
};

// The status for an SQLite result.
HRESULT StatusOfSqlite(int result);

class Statement {
public:
    Statement(const Connection &connection, const char *sql);
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement();

private:
    friend class Query;
    friend class ReadTransaction;
    friend class WriteTransaction;
    const Connection &connection_;
    sqlite3_stmt *stmt_ = nullptr;
};

// One use of a prepared statement. Bound text and blobs are not copied: they must
// outlive the query, which resets the statement and clears its bindings when it ends.
class Query {
public:
    explicit Query(Statement &statement) : statement_(statement) {}
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;
    ~Query();

    Query &Bind(int index, std::int64_t value);
    Query &BindText(int index, std::string_view text);
    Query &BindBlob(int index, std::string_view bytes);

    // True while there is a row to read.
    bool Step();
    // Runs a statement that returns no rows.
    void Run();
    // Rows changed by the last Run.
    int Changes() const;

    // One column of the current row, its type and value taken in one call: a scan of
    // millions of rows asks several questions of every column.
    struct Column {
        int type;
        std::int64_t number;   // for an integer
        std::string_view bytes; // for a blob or text
    };
    Column Read(int column) const;

    int ColumnType(int column) const;
    std::int64_t Number(int column) const;
    std::string_view Bytes(int column) const;

private:
    void Check(int result) const;
    Statement &statement_;
};

// A read of several statements that sees one state of the file: BEGIN on construction,
// the first statement stepped takes the shared lock, which is held until the end.
class ReadTransaction {
public:
    ReadTransaction(Statement &begin, Statement &end);
    ReadTransaction(const ReadTransaction &) = delete;
    ReadTransaction &operator=(const ReadTransaction &) = delete;
    ~ReadTransaction();

private:
    Statement &end_;
};

// BEGIN IMMEDIATE on construction (waiting for another writer up to the busy timeout);
// ROLLBACK on destruction unless Commit succeeded. Inside a batch the same shape runs
// on a savepoint: SAVEPOINT, RELEASE, and ROLLBACK TO followed by the release. A
// rollback run sets *rolledBack, when given.
class WriteTransaction {
public:
    WriteTransaction(Statement &begin, Statement &commit, Statement &rollback, Statement *afterRollback = nullptr,
                     bool *rolledBack = nullptr);
    // Joins the transaction open already, with nothing to begin or release: on failure
    // `rollback` (ROLLBACK) drops the whole transaction.
    static WriteTransaction Joining(Statement &rollback, bool *rolledBack);
    WriteTransaction(const WriteTransaction &) = delete;
    WriteTransaction &operator=(const WriteTransaction &) = delete;
    ~WriteTransaction();

    void Commit();

private:
    WriteTransaction(Statement &rollback, bool *rolledBack);

    Statement *commit_;
    Statement &rollback_;
    Statement *afterRollback_;
    bool *rolledBack_;
    bool open_ = true;
};

} // namespace addrbook
