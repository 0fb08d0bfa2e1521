#pragma once
// The received cards are read (parsed and mapped to entries) on a thread of their own,
// ahead of the book taking them in on this one: with two cores the two overlap, and
// storing the cards is the larger half. The cards come from a source called on that
// thread (the reading of a server's answer, say), so that the first card is stored
// while the rest of the answer is still being read. A card that cannot be read comes
// with no entry, and so does one without data.

#include "DavTypes.h"
#include "VCardMapping.h"

#include <QList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace quillfen::syncbook {

class CardReader {
public:
    // The next card; false at the end. Called on the reader's thread only, and must not
    // touch the book.
    using Source = std::function<bool(sync::Card &)>;

    explicit CardReader(Source source, bool inThread = true);
    // Cards already at hand: a thread only for enough of them to pay for it.
    explicit CardReader(const QList<sync::Card> &cards);
    ~CardReader();

    CardReader(const CardReader &) = delete;
    CardReader &operator=(const CardReader &) = delete;

    // The next card with its entry, once it is read; false at the end.
    bool take(sync::Card &card, std::optional<vcard::VCardEntry> &entry);

private:
    // Below this, starting a thread costs more than it saves.
    static constexpr qsizetype minForThread = 64;

    void readAll() noexcept;

    Source m_source;
    std::deque<std::pair<sync::Card, std::optional<vcard::VCardEntry>>> m_read;
    std::mutex m_mutex;
    std::condition_variable m_readable;
    bool m_ended = false;
    std::exception_ptr m_failure;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace quillfen::syncbook
