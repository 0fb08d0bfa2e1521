#pragma once
// The sync's writes to the book go in batches of the library: one transaction for many
// entries instead of one each. A batch is committed often enough that little is redone
// after a cut-off (a card the server already holds is recognised by its content), and
// that another program waits for the book only briefly; and it is committed, not
// dropped, when the sync stops early, since all it holds was confirmed by the server.

#include "WabBatch.h"

#include <chrono>
#include <functional>

namespace quillfen::syncbook {

class BookWrites {
public:
    // `committed` is told of each batch that reached the file.
    BookWrites(const wab::TWAB &book, std::function<void()> committed);

    // After each write: commits once enough has gathered.
    void wrote();
    void commit();
    // At the end of the sync, whole or stopped: what is pending reaches the file.
    void finish();
    void drop() noexcept { batch_.Abort(); }

private:
    using Clock = std::chrono::steady_clock;
    // Each commit waits for the disk: a large receive is held back more by a commit per
    // few hundred entries than a crash could cost; the age bounds how long others wait.
    static constexpr int maxPending = 2000;
    static constexpr std::chrono::milliseconds maxAge{1000};

    void begin();

    wab::TWABBatch batch_;
    std::function<void()> committed_;
    int pending_ = 0;
    Clock::time_point since_;
};

}  // namespace quillfen::syncbook
