#include "WabHeld.h"

#include "WabObj.h"

namespace wab {

RowSet::~RowSet()
{
    if (rows_ != nullptr) {
        try {
            FreeRows(rows_);
        } catch (...) { // NOLINT(bugprone-empty-catch): an earlier error is travelling
        }
    }
}

void RowSet::Free()
{
    if (SRowSet *rows = std::exchange(rows_, nullptr))
        FreeRows(rows);
}

} // namespace wab
