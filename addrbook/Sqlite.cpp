/*
 * Wraps SQLite handles in objects whose destructors give them back, and turns failing results into
 * thrown statuses through StatusOfSqlite. A Connection is opened first, Statements are prepared on
 * it, and a Query borrows one Statement for a single use, resetting it at the end so that the next
 * Query can start. Transactions run prepared statements too, and their destructors ask the
 * connection's autocommit flag whether a transaction is still open. A Statement refers to its
 * Connection object, which must stay in place as long as the Statement is used.
 */
#include "Sqlite.h"

#include <sqlite3.h>

#include "Status.h"

namespace addrbook {

HRESULT StatusOfSqlite(int result)
{
    // These tests need the full extended code, so they come before the mask below: cut to its low
    // byte, SQLITE_IOERR_NOMEM would be a plain SQLITE_IOERR and end as a general failure.
    if (result == SQLITE_IOERR_NOMEM)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    // A journal left by an interrupted save that cannot be played back (the file is
    // read-only) or removed afterwards (the folder is read-only): the book stays in
    // need of recovery until both can be written.
    if (result == SQLITE_READONLY_ROLLBACK || result == SQLITE_IOERR_DELETE)
        return WAB_E_RECOVERY_NEEDS_WRITE;
    // The low byte is the primary code: SQLITE_BUSY_SNAPSHOT, 517 or 0x205, becomes 5,
    // SQLITE_BUSY, and shares its case.
    switch (result & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return MAPI_E_BUSY;
    case SQLITE_FULL: return MAPI_E_DISK_FULL;
    case SQLITE_NOMEM: return MAPI_E_NOT_ENOUGH_MEMORY;
    case SQLITE_CORRUPT: return MAPI_E_CORRUPT_DATA;
    case SQLITE_NOTADB: return WAB_E_NOT_ADDRESS_BOOK;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return MAPI_E_NO_ACCESS;
    case SQLITE_CANTOPEN: return WAB_E_CANNOT_OPEN_FILE;
    case SQLITE_TOOBIG: return MAPI_E_BAD_VALUE;
    default: return MAPI_E_CALL_FAILED;
    }
}

Connection::Connection(const std::string &path, int flags)
{
    // SQLITE_OPEN_EXRESCODE makes SQLite return extended codes, without which StatusOfSqlite could
    // not tell its first cases apart.
    const int result = sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_EXRESCODE, nullptr);
    if (result != SQLITE_OK) {
        // A failed open usually still yields a handle, and a constructor that throws gets no
        // destructor call, so the handle is closed here.
        sqlite3_close_v2(db_);
        db_ = nullptr;
        addrbook::Fail(StatusOfSqlite(result));
    }
}

Connection::Connection(Connection &&other) noexcept : db_(other.db_) { other.db_ = nullptr; }

Connection &Connection::operator=(Connection &&other) noexcept
{
    // The handle held before moves into `other`, whose destructor closes it.
    std::swap(db_, other.db_);
    return *this;
}

Connection::~Connection() { sqlite3_close_v2(db_); }

bool Connection::ReadOnly() const { return sqlite3_db_readonly(db_, "main") == 1; }

void Connection::Fail(int result) const { addrbook::Fail(StatusOfSqlite(result)); }

void Connection::Execute(const char *sql) const
{
    const int result = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (result != SQLITE_OK)
        Fail(result);
}

std::int64_t Connection::PragmaNumber(const char *sql) const
{
    Statement statement(*this, sql);
    Query query(statement);
    // No row, or a value that is not an integer, counts as damage to the file rather than as zero.
    Require(query.Step() && query.ColumnType(0) == SQLITE_INTEGER, MAPI_E_CORRUPT_DATA);
    return query.Number(0);
}

Statement::Statement(const Connection &connection, const char *sql) : connection_(connection)
{
    const int result = sqlite3_prepare_v3(connection.Handle(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
    if (result != SQLITE_OK)
        connection.Fail(result);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Query::~Query()
{
    // The reset repeats the error of a failed step, which Step has thrown already, so its result
    // is ignored. Bindings are cleared because they point into the caller's memory.
    sqlite3_reset(statement_.stmt_);
    sqlite3_clear_bindings(statement_.stmt_);
}

void Query::Check(int result) const
{
    if (result != SQLITE_OK)
        statement_.connection_.Fail(result);
}

Query &Query::Bind(int index, std::int64_t value)
{
    Check(sqlite3_bind_int64(statement_.stmt_, index, value));
    return *this;
}

Query &Query::BindText(int index, std::string_view text)
{
    // A null pointer would bind SQL NULL; an empty text stays an empty text.
    Check(sqlite3_bind_text64(statement_.stmt_, index, text.empty() ? "" : text.data(), text.size(),
                              SQLITE_STATIC, SQLITE_UTF8));
    return *this;
}

Query &Query::BindBlob(int index, std::string_view bytes)
{
    Check(sqlite3_bind_blob64(statement_.stmt_, index, bytes.empty() ? "" : bytes.data(), bytes.size(),
                              SQLITE_STATIC));
    return *this;
}

bool Query::Step()
{
    const int result = sqlite3_step(statement_.stmt_);
    if (result == SQLITE_ROW)
        return true;
    if (result != SQLITE_DONE)
        statement_.connection_.Fail(result);
    return false;
}

// A row coming back is a failure here, so a SELECT cannot be run this way by mistake.
void Query::Run() { Require(!Step(), MAPI_E_CALL_FAILED); }

// SQLite counts changes per connection, so ask before another statement on it changes rows.
int Query::Changes() const { return sqlite3_changes(statement_.connection_.Handle()); }

Query::Column Query::Read(int column) const
{
    sqlite3_value *value = sqlite3_column_value(statement_.stmt_, column);
    Column read{sqlite3_value_type(value), 0, {}};
    if (read.type == SQLITE_INTEGER) {
        read.number = sqlite3_value_int64(value);
    } else if (read.type == SQLITE_BLOB || read.type == SQLITE_TEXT) {
        const auto *data = static_cast<const char *>(sqlite3_value_blob(value));
        const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
        // SQLite gives a null pointer for an empty blob; `bytes` then stays empty and `type` still
        // tells it from NULL. The view lasts only until the next step or reset.
        if (data != nullptr)
            read.bytes = std::string_view(data, size);
    }
    return read;
}

int Query::ColumnType(int column) const { return sqlite3_column_type(statement_.stmt_, column); }

std::int64_t Query::Number(int column) const { return sqlite3_column_int64(statement_.stmt_, column); }

std::string_view Query::Bytes(int column) const
{
    // The pointer is fetched before the size because fetching may convert the value. NULL and an
    // empty blob both give an empty view; ColumnType tells them apart.
    const auto *data = static_cast<const char *>(sqlite3_column_blob(statement_.stmt_, column));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_.stmt_, column));
    return data ? std::string_view(data, size) : std::string_view();
}

ReadTransaction::ReadTransaction(Statement &begin, Statement &end) : end_(end) { Query(begin).Run(); }

ReadTransaction::~ReadTransaction()
{
    // Autocommit is on again if SQLite has ended the transaction itself, and ending it twice would
    // be an error.
    if (sqlite3_get_autocommit(end_.connection_.Handle()))
        return;
    try {
        Query(end_).Run();
    } catch (...) {
        // Nothing was written: ending a read cannot lose anything.
    }
}

WriteTransaction::WriteTransaction(Statement &begin, Statement &commit, Statement &rollback,
                                   Statement *afterRollback, bool *rolledBack)
    : commit_(&commit), rollback_(rollback), afterRollback_(afterRollback), rolledBack_(rolledBack)
{
    // If this throws, the destructor does not run, so nothing is rolled back that never began.
    Query(begin).Run();
}

WriteTransaction::WriteTransaction(Statement &rollback, bool *rolledBack)
    : commit_(nullptr), rollback_(rollback), afterRollback_(nullptr), rolledBack_(rolledBack)
{
}

WriteTransaction WriteTransaction::Joining(Statement &rollback, bool *rolledBack)
{
    return WriteTransaction(rollback, rolledBack);
}

WriteTransaction::~WriteTransaction()
{
    // SQLite may have rolled back by itself already (after some I/O errors).
    if (!open_ || sqlite3_get_autocommit(rollback_.connection_.Handle()))
        return;
    // Set before the attempt, so the caller learns of the rollback even when the statement below
    // throws.
    if (rolledBack_ != nullptr)
        *rolledBack_ = true;
    try {
        // ROLLBACK TO undoes the changes but leaves the savepoint open; the second statement
        // releases it.
        Query(rollback_).Run();
        if (afterRollback_ != nullptr)
            Query(*afterRollback_).Run();
    } catch (...) {
        // SQLite rolls back by itself when the connection closes; nothing more to do here.
    }
}

void WriteTransaction::Commit()
{
    // A joined transaction has no commit statement: its changes wait for whoever began it. If the
    // commit throws, `open_` stays true and the destructor rolls back.
    if (commit_ != nullptr)
        Query(*commit_).Run();
    open_ = false;
}

} // namespace addrbook
