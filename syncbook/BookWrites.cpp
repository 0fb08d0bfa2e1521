#include "BookWrites.h"

#include <utility>

namespace quillfen::syncbook {

BookWrites::BookWrites(const wab::TWAB &book, std::function<void()> committed)
    : batch_(book), committed_(std::move(committed))
{
    begin();
}

void BookWrites::wrote()
{
    if (++pending_ >= maxPending || Clock::now() - since_ >= maxAge)
        commit();
}

void BookWrites::commit()
{
    if (pending_ > 0) {
        batch_.Commit();
        committed_();
        begin();
    }
}

void BookWrites::finish()
{
    if (batch_.IsOpen()) {
        batch_.Commit();
        committed_();
    }
}

// Every write that fails stops the sync and drops the open batch, so a failed write may
// undo the whole batch at once: the saves need no savepoint each.
void BookWrites::begin()
{
    batch_.Begin(wab::TWABBatch::OnFailure::UndoTheBatch);
    pending_ = 0;
    since_ = Clock::now();
}

}  // namespace quillfen::syncbook
