#pragma once
// What the benchmarks share: figures, status checks, and the walk of a whole book
// through the library's interface (the floor the access layer is measured against).

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "WabApiDefs.h"

namespace bench {

// Raises with the call's name when the status is a failure.
void Check(HRESULT status, const char *what);

double Median(std::vector<double> values);

// Time on the clock of one run of the work.
double TimeMs(const std::function<void()> &run);

// The load averages over 1, 5 and 15 minutes, as a figure is quoted with them.
std::string LoadText();

// "met" or "NOT met", for a target's line.
const char *Verdict(bool met);

// Processor time of this process: on a shared machine it varies far less than the
// time on the clock.
double CpuNowMs();

IUnknown *OpenEntry(IAddrBook *book, const SBinary &id, ULONG &type);
void FreeRows(IWABObject *allocator, SRowSet *rows);
// Every row of a container's or list's contents table: object type, then entry id.
SRowSet *AllRows(IMAPIContainer *container);

// The floor of every opening: one statement reading every property row of the book in
// key order, each value copied into memory, on a connection with the library's own
// settings. Returns the number of rows.
std::size_t BareScan(const std::string &path);

// Opens the book with the given entry point, reads every entry's properties and every
// list's member table, and closes it; returns the number of values read.
std::size_t LibraryWalk(LPWABOPEN open, const std::string &path);

} // namespace bench
