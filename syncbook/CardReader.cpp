/*
 * Parses cards ahead of their consumer: readAll pulls each from the source, maps it to an entry
 * and queues the pair, and take hands the pairs out in order. One mutex guards the queue, the end
 * flag and the failure. Without a thread, the constructor fills the whole queue before it returns.
 */
#include "CardReader.h"

#include "CardOrigin.h"
#include "VCardReader.h"

namespace quillfen::syncbook {

namespace {

std::optional<vcard::VCardEntry> entryOfData(const QByteArray &data)
{
    if (data.isEmpty())
        return std::nullopt;
    const vcard::VCardParseResult parsed = vcard::parseVCards(data);
    if (parsed.cards.isEmpty())
        return std::nullopt;
    return entryOfServerCard(parsed.cards.front());
}

}  // namespace

CardReader::CardReader(Source source, bool inThread) : m_source(std::move(source))
{
    if (inThread)
        m_thread = std::thread([this] { readAll(); });
    else
        readAll();
}

// The list is captured by reference, so with a thread it must outlive the reader. 63 cards are
// read in the constructor, 64 on a thread.
CardReader::CardReader(const QList<sync::Card> &cards)
    : CardReader([&cards, at = qsizetype(0)](sync::Card &card) mutable {
          if (at == cards.size())
              return false;
          card = cards.at(at++);
          return true;
      },
                 cards.size() >= minForThread)
{
}

CardReader::~CardReader()
{
    // The flag is looked at only between cards, so the join waits for a source call under way.
    m_stop.store(true);
    if (m_thread.joinable())
        m_thread.join();
}

bool CardReader::take(sync::Card &card, std::optional<vcard::VCardEntry> &entry)
{
    std::unique_lock lock(m_mutex);
    m_readable.wait(lock, [&] { return !m_read.empty() || m_ended || m_failure; });
    // Cards queued before a failure are still handed out; only then is the exception rethrown, on
    // the caller's thread.
    if (m_read.empty()) {
        if (m_failure)
            std::rethrow_exception(m_failure);
        return false;
    }
    card = std::move(m_read.front().first);
    entry = std::move(m_read.front().second);
    m_read.pop_front();
    return true;
}

void CardReader::readAll() noexcept
{
    try {
        sync::Card card;
        while (!m_stop.load() && m_source(card)) {
            std::optional<vcard::VCardEntry> entry = entryOfData(card.data);
            const std::lock_guard lock(m_mutex);
            m_read.emplace_back(std::move(card), std::move(entry));
            m_readable.notify_one();
        }
        const std::lock_guard lock(m_mutex);
        m_ended = true;
        m_readable.notify_one();
    } catch (...) {
        const std::lock_guard lock(m_mutex);
        m_failure = std::current_exception();
        m_readable.notify_one();
    }
}

}  // namespace quillfen::syncbook
