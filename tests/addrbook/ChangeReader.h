#pragma once
// Reads the change tracking extension of an open book into plain values.

#include <optional>
#include <string>
#include <vector>

#include "Harness.h"

namespace abtest {

struct ChangeRow {
    Id id;
    ULONG type;
    LONGLONG stamp;
};

struct TombstoneRow {
    Id id;
    ULONG type;
    std::optional<std::string> uid;
    LONGLONG stamp;
};

// Null (and a failed expectation) when the book does not offer the extension.
Ref<IQuillfenChanges> ChangesOf(const Session &session);
LONGLONG StampOf(IQuillfenChanges *changes);
std::vector<ChangeRow> ChangesSince(const Session &session, IQuillfenChanges *changes, LONGLONG stamp);
std::vector<TombstoneRow> TombstonesSince(const Session &session, IQuillfenChanges *changes, LONGLONG stamp);
// The ids of rows, in their order.
template <class RowType>
std::vector<Id> IdsOf(const std::vector<RowType> &rows)
{
    std::vector<Id> ids;
    for (const RowType &row : rows)
        ids.push_back(row.id);
    return ids;
}

} // namespace abtest
