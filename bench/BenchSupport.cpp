/*
 * Gives the benchmarks their timing, statistics and error checks, and two ways of reading a whole
 * address book. One walk goes through the library's interfaces, opening the container, listing its
 * rows and then opening each entry; the other reads the property table straight from SQLite.
 * Failures become exceptions, so a measured run either completes or stops with a message.
 */
#include "BenchSupport.h"

#include <ctime>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <sqlite3.h>
#include <stdexcept>

namespace bench {

void Check(HRESULT status, const char *what)
{
    // Success codes that carry a warning pass; only failure codes throw.
    if (FAILED(status))
        throw std::runtime_error(std::string(what) + " failed");
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // The list must not be empty. An even count gives the upper of the two middle values: 1, 2, 3,
    // 9 gives 3.
    return values[values.size() / 2];
}

double TimeMs(const std::function<void()> &run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string LoadText()
{
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) != 3)
        return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f, %.2f, %.2f", load[0], load[1], load[2]);
    return text;
}

const char *Verdict(bool met)
{
    return met ? "met" : "NOT met";
}

double CpuNowMs()
{
    timespec now{};
    // Counts the processor time of all the process's threads, so only the difference between two
    // readings is of use. 2 s and 500,000,000 ns become 2500 ms.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

IUnknown *OpenEntry(IAddrBook *book, const SBinary &id, ULONG &type)
{
    IUnknown *object = nullptr;
    // The caller must release the object, and should read the type before casting it to a more
    // specific interface.
    Check(book->OpenEntry(id.cb, id.lpb, nullptr, MAPI_BEST_ACCESS, &type, &object), "OpenEntry");
    return object;
}

void FreeRows(IWABObject *allocator, SRowSet *rows)
{
    // Each row's properties are a separate allocation and are reached through the set, so they are
    // freed before it.
    for (ULONG i = 0; i < rows->cRows; ++i)
        allocator->FreeBuffer((&rows->aRow[0] + i)->lpProps);
    allocator->FreeBuffer(rows);
}

SRowSet *AllRows(IMAPIContainer *container)
{
    IMAPITable *table = nullptr;
    Check(container->GetContentsTable(0, &table), "GetContentsTable");
    // The order matters: callers take the entry ID from lpProps[1].
    const SizedSPropTagArray<2> columns{2, {PR_OBJECT_TYPE, PR_ENTRYID}};
    ULONG count = 0;
    SRowSet *rows = nullptr;
    Check(table->SetColumns(columns.get(), 0), "SetColumns");
    Check(table->GetRowCount(0, &count), "GetRowCount");
    Check(table->QueryRows(static_cast<LONG>(count), 0, &rows), "QueryRows");
    table->Release();
    return rows;
}

std::size_t BareScan(const std::string &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails, so it is closed on this
        // path too.
        sqlite3_close_v2(db);
        throw std::runtime_error("cannot open " + path);
    }
    // A negative size is in KiB, so this allows a cache of 8 MiB.
    sqlite3_exec(db, "PRAGMA cache_size = -8192", nullptr, nullptr, nullptr);
    sqlite3_stmt *scan = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT entry, id, type, value FROM props ORDER BY entry, id", -1, &scan, nullptr) !=
        SQLITE_OK) {
        sqlite3_close_v2(db);
        throw std::runtime_error("cannot read " + path);
    }
    struct Row {
        std::int64_t entry;
        int id;
        int type;
        std::string value;
    };
    std::vector<Row> rows;
    while (sqlite3_step(scan) == SQLITE_ROW) {
        const auto *bytes = static_cast<const char *>(sqlite3_column_blob(scan, 3));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(scan, 3));
        // The bytes are valid only until the next step, so they are copied. An empty blob comes
        // back as a null pointer and becomes an empty string.
        rows.push_back({sqlite3_column_int64(scan, 0), sqlite3_column_int(scan, 1), sqlite3_column_int(scan, 2),
                        bytes != nullptr ? std::string(bytes, size) : std::string()});
    }
    sqlite3_finalize(scan);
    sqlite3_close_v2(db);
    return rows.size();
}

std::size_t LibraryWalk(LPWABOPEN open, const std::string &path)
{
    IAddrBook *book = nullptr;
    IWABObject *allocator = nullptr;
    // The parameter takes a writable character pointer, so the path is copied.
    std::string file = path;
    WAB_PARAM param{};
    param.cbSize = WAB_PARAM_SIZE;
    param.szFileName = file.data();
    Check(open(&book, &allocator, &param, 0), "WABOpen");
    ULONG size = 0;
    LPBYTE pabId = nullptr;
    Check(book->GetPAB(&size, &pabId), "GetPAB");
    ULONG type = 0;
    auto *container = static_cast<IABContainer *>(OpenEntry(book, SBinary{size, pabId}, type));
    allocator->FreeBuffer(pabId);
    SRowSet *rows = AllRows(container);
    std::size_t values = 0;
    for (ULONG i = 0; i < rows->cRows; ++i) {
        IUnknown *object = OpenEntry(book, (&rows->aRow[0] + i)->lpProps[1].Value.bin, type);
        auto *entry = static_cast<IMAPIProp *>(object);
        ULONG count = 0;
        LPSPropValue props = nullptr;
        Check(entry->GetProps(nullptr, 0, &count, &props), "GetProps");
        // A contact with 12 properties adds 12; a list with 5 properties and 50 members adds 55.
        values += count;
        allocator->FreeBuffer(props);
        // OpenEntry has overwritten the type for this entry, so the test does not see the
        // container's.
        if (type == MAPI_DISTLIST) {
            SRowSet *members = AllRows(static_cast<IDistList *>(object));
            values += members->cRows;
            FreeRows(allocator, members);
        }
        object->Release();
    }
    FreeRows(allocator, rows);
    container->Release();
    book->Release();
    // Released last, because the rows are freed through it.
    allocator->Release();
    return values;
}

} // namespace bench
