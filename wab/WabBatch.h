#pragma once
// The library's batch of writes, seen from the access layer: every save, deletion and
// member change of one open book between Begin and Commit reaches the file in one
// transaction, or none of it does.

#include "WabApiDefs.h"

namespace wab {

class TWAB;

class TWABBatch {
public:
    // Asks the book's library for its batch interface; raises EWabError when it has none.
    explicit TWABBatch(const TWAB &book);
    // Rolls back a batch still open, then lets go of the interface.
    ~TWABBatch();

    TWABBatch(const TWABBatch &) = delete;
    TWABBatch &operator=(const TWABBatch &) = delete;

    // What a save, deletion or member change that fails inside the batch undoes: only
    // its own writes, or the whole batch (for callers that abort at the first failure
    // anyway; the saves are cheaper then).
    enum class OnFailure { UndoTheCall, UndoTheBatch };

    // Each raises EWabError on a failure status; a failed Commit has rolled back.
    void Begin(OnFailure onFailure = OnFailure::UndoTheCall);
    void Commit();
    // Never raises: dropping what was written is what a failure path needs.
    void Abort() noexcept;
    bool IsOpen() const { return Open; }

private:
    IQuillfenBatch *Batch = nullptr;
    bool Open = false;
};

} // namespace wab
