/*
 * Ties a write batch to an object's lifetime: the Open flag, set only after a successful Begin,
 * tells Abort, and through it the destructor, whether there is anything to roll back.
 */
#include "WabBatch.h"

#include "Errors.h"
#include "WabObj.h"

namespace wab {

TWABBatch::TWABBatch(const TWAB &book)
{
    void *batch = nullptr;
    platform::CheckStatus(book.AddrBook()->QueryInterface(IID_IQuillfenBatch, &batch));
    Batch = static_cast<IQuillfenBatch *>(batch);
}

TWABBatch::~TWABBatch()
{
    Abort();
    Batch->Release();
}

void TWABBatch::Begin(OnFailure onFailure)
{
    platform::CheckStatus(
        Batch->BeginBatch(onFailure == OnFailure::UndoTheBatch ? QUILLFEN_BATCH_FAILURE_ENDS_BATCH : 0));
    Open = true;
}

void TWABBatch::Commit()
{
    // Cleared before the call, so a commit that raises is not followed by an abort.
    Open = false;
    platform::CheckStatus(Batch->CommitBatch(0));
}

void TWABBatch::Abort() noexcept
{
    if (!Open)
        return;
    Open = false;
    Batch->AbortBatch(0);
}

} // namespace wab
