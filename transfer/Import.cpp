#include "Import.h"

#include <QHash>
#include <QSet>

#include <QLocale>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "BookEntries.h"
#include "GroupCategories.h"
#include "ImportFaults.h"
#include "VCardMapping.h"
#include "VCardReader.h"
#include "WabBatch.h"
#include "WabObj.h"

namespace quillfen::transfer {

namespace {

std::atomic<faults::BeforePart> beforePart{nullptr};

} // namespace

void faults::setBeforePart(BeforePart hook)
{
    beforePart = hook;
}

namespace {

using vcard::VCardEntry;

QString count(int n, const char *one, const char *many)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(n) + QLatin1Char(' ') +
           QLatin1String(n == 1 ? one : many);
}

QString lines(const QList<vcard::VCardProblem> &problems)
{
    QStringList parts;
    for (const vcard::VCardProblem &p : problems)
        parts.append(QStringLiteral("line %1: %2").arg(p.line).arg(p.message));
    return parts.join(QLatin1String("; "));
}

bool isSkip(const vcard::VCardProblem &problem)
{
    return problem.message.contains(QLatin1String("skipped"));
}

// A part of the data that holds whole cards, and the file's line where it begins.
struct Chunk {
    QByteArray data;
    int firstLine = 1;
};

bool isFrameLine(QByteArrayView line, const char *frame)
{
    // Asked of every line of the file: most lines are told apart by their first letter.
    // White space as trimmed() counts it.
    const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const qsizetype first = std::find_if_not(line.begin(), line.end(), isSpace) - line.begin();
    if (first == line.size() || (line[first] | 0x20) != (frame[0] | 0x20))
        return false;
    return line.trimmed().compare(QByteArrayView(frame), Qt::CaseInsensitive) == 0;
}

// Cuts the data between cards, before a BEGIN:VCARD that follows a card's END at the
// outermost level, about every `perChunk` cards. What the reader would read differently
// in parts stays whole: data with line ends of CR alone (whose line numbers the reader
// counts its own way) and UTF-16.
QList<Chunk> splitCards(const QByteArray &data, int perChunk)
{
    const bool utf16 = data.startsWith("\xff\xfe") || data.startsWith("\xfe\xff");
    const qsizetype lf = data.count('\n');
    if (perChunk <= 0 || utf16 || data.count('\r') > data.count("\r\n") || lf == 0)
        return {{data, 1}};
    QList<Chunk> chunks;
    qsizetype chunkStart = 0;
    int chunkLine = 1;
    int line = 1;
    int depth = 0;
    int cards = 0;
    bool afterEnd = false;
    for (qsizetype at = 0; at < data.size();) {
        qsizetype end = data.indexOf('\n', at);
        end = end < 0 ? data.size() : end + 1;
        const QByteArrayView text(data.constData() + at, end - at);
        if (isFrameLine(text, "BEGIN:VCARD")) {
            if (depth == 0 && afterEnd && cards >= perChunk) {
                chunks.append({data.sliced(chunkStart, at - chunkStart), chunkLine});
                chunkStart = at;
                chunkLine = line;
                cards = 0;
            }
            ++depth;
            ++cards;
            afterEnd = false;
        } else if (isFrameLine(text, "END:VCARD")) {
            depth = std::max(depth - 1, 0);
            afterEnd = true;
        } else if (afterEnd && !text.trimmed().isEmpty()) {
            afterEnd = false;
        }
        ++line;
        at = end;
    }
    chunks.append({data.sliced(chunkStart), chunkLine});
    return chunks;
}

// The cards of the data, for the progress total: BEGIN:VCARD lines in any case and
// with any line end.
qint64 countCards(const QByteArray &data)
{
    const auto isLineEnd = [](char c) { return c == '\n' || c == '\r'; };
    qint64 cards = 0;
    for (auto at = data.cbegin(); at != data.cend();) {
        const auto end = std::find_if(at, data.cend(), isLineEnd);
        if (isFrameLine(QByteArrayView(at, end), "BEGIN:VCARD"))
            ++cards;
        at = end == data.cend() ? end : end + 1;
    }
    return cards;
}

// Before the book is touched: whether the reader finds any card in the data. Only data
// without a BEGIN:VCARD anywhere needs reading for that (a card may have lost its BEGIN).
bool holdsCards(const QByteArray &data)
{
    static const QByteArrayView begin("begin:vcard");
    const auto found = std::search(data.cbegin(), data.cend(), begin.cbegin(), begin.cend(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
    if (found != data.cend())
        return true;
    const vcard::VCardParseResult parsed = vcard::parseVCards(data);
    return !parsed.notVCard && !parsed.cards.isEmpty();
}

void shiftLines(vcard::VCardImport &imported, int by)
{
    for (vcard::VCardProblem &problem : imported.problems)
        problem.line += by;
    for (VCardEntry &entry : imported.contacts)
        entry.line += by;
    for (VCardEntry &entry : imported.groups)
        if (entry.line != 0) // 0: a group made from CATEGORIES
            entry.line += by;
}

// The groups of every part of the file, joined as one reading of the whole file would
// join them: a category makes one group however many parts name it, and joins a group
// card of the same name.
class GroupCollector {
public:
    void add(VCardEntry group)
    {
        const QString name = vcard::categoryKey(group.fields.value(vcard::tags::DisplayName));
        const auto found = byName_.constFind(name);
        if (found == byName_.constEnd()) {
            byName_.insert(name, groups_.size());
            groups_.append(std::move(group));
            members_.append(vcard::uidKeys(groups_.last().memberUids));
            return;
        }
        const qsizetype at = *found;
        if (group.line == 0)
            return join(at, group.memberUids);
        if (groups_[at].line == 0) {
            // A group card takes the members its name collected from categories before.
            const QStringList collected = groups_[at].memberUids;
            groups_[at] = std::move(group);
            members_[at] = vcard::uidKeys(groups_[at].memberUids);
            join(at, collected);
            return;
        }
        // Two group cards of one name stay two groups.
        groups_.append(std::move(group));
        members_.append(vcard::uidKeys(groups_.last().memberUids));
    }

    QList<VCardEntry> &groups() { return groups_; }

private:
    void join(qsizetype at, const QStringList &members)
    {
        QSet<QString> &keys = members_[at];
        for (const QString &member : members) {
            const qsizetype before = keys.size();
            keys.insert(vcard::uidKey(member));
            if (keys.size() != before)
                groups_[at].memberUids.append(member);
        }
    }

    QList<VCardEntry> groups_;
    QList<QSet<QString>> members_; // each group's member UIDs, as uidKey compares them
    QHash<QString, qsizetype> byName_;
};

// A contact of the file, ready for the book.
struct MappedContact {
    QString key; // the UID as vcard::uidKey compares it
    StoredTexts texts;
};

// A part of the file, read and mapped to what the book stores.
struct MappedChunk {
    QList<MappedContact> contacts;
    QList<vcard::VCardProblem> problems;
    int skippedCards = 0;
    int cards = 0;
};

// Reads and maps a part of the file. Its groups join those of the parts before; its
// contacts leave as the texts the book stores, so that all the book's thread does with
// them is file them.
MappedChunk mapChunk(const Chunk &chunk, bool categoriesAsGroups, GroupCollector &groups, platform::TextPool &texts)
{
    MappedChunk mapped;
    vcard::VCardImport imported;
    {
        // The parsed cards go as soon as they are mapped: the entries are all that the
        // writes need.
        vcard::VCardParseResult parsed = vcard::parseVCards(chunk.data);
        mapped.cards = static_cast<int>(parsed.cards.size());
        imported = vcard::importCards(std::move(parsed), {categoriesAsGroups});
    }
    shiftLines(imported, chunk.firstLine - 1);
    mapped.problems = std::move(imported.problems);
    mapped.skippedCards = imported.skippedCards;
    for (VCardEntry &group : imported.groups)
        groups.add(std::move(group));
    mapped.contacts.reserve(imported.contacts.size());
    for (VCardEntry &contact : imported.contacts) {
        mapped.contacts.append({vcard::uidKey(contact.uid), storedTexts(contact, &texts)});
        contact = VCardEntry();
    }
    return mapped;
}

// Reads and maps the parts of the file on a thread of its own, a little ahead of the
// book storing them on the caller's: on two cores the two overlap, while the book, which
// is not shared between threads, sees only the caller's. Only a couple of parts wait at
// a time, so that the file is still never held whole as entries. Destroying the reader
// stops it, so an import that ends early (cancelled, failed) does not wait for the rest.
class ChunkReader {
public:
    ChunkReader(const QList<Chunk> &chunks, bool categoriesAsGroups)
        : chunks_(chunks), categoriesAsGroups_(categoriesAsGroups)
    {
        // One part has nothing to overlap with.
        if (chunks_.size() > 1)
            thread_ = std::thread([this] { readAll(); });
    }

    ~ChunkReader()
    {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    ChunkReader(const ChunkReader &) = delete;
    ChunkReader &operator=(const ChunkReader &) = delete;

    // The next part in the file's order; nothing after the last. What failed on the
    // reading thread is raised here, after the parts read before it.
    std::optional<MappedChunk> next()
    {
        if (!thread_.joinable()) {
            if (taken_ >= chunks_.size())
                return std::nullopt;
            return mapChunk(chunks_[taken_++], categoriesAsGroups_, groups_, texts_);
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !ready_.empty() || finished_; });
        if (ready_.empty()) {
            if (failure_)
                std::rethrow_exception(failure_);
            return std::nullopt;
        }
        MappedChunk mapped = std::move(ready_.front());
        ready_.pop_front();
        lock.unlock();
        changed_.notify_all();
        return mapped;
    }

    // The groups of all the parts, once next() has given nothing more.
    QList<VCardEntry> &groups() { return groups_.groups(); }

private:
    static constexpr std::size_t maxWaiting = 2;

    void readAll() noexcept
    {
        try {
            int part = 0;
            for (const Chunk &chunk : chunks_) {
                if (const faults::BeforePart hook = beforePart.load())
                    hook(part++);
                MappedChunk mapped = mapChunk(chunk, categoriesAsGroups_, groups_, texts_);
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return ready_.size() < maxWaiting || stop_; });
                if (stop_)
                    break;
                ready_.push_back(std::move(mapped));
                lock.unlock();
                changed_.notify_all();
            }
        } catch (...) {
            const std::lock_guard lock(mutex_);
            failure_ = std::current_exception();
        }
        {
            const std::lock_guard lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
    }

    const QList<Chunk> &chunks_;
    const bool categoriesAsGroups_;
    GroupCollector groups_; // the reading thread's while it reads
    // The contacts' texts, a block for many at a time: the book holds them all as long
    // as it is open, and a block of their own for each was an allocation too many.
    platform::TextPool texts_{64 * 1024};
    qsizetype taken_ = 0; // without a thread: the parts handed out
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<MappedChunk> ready_;
    bool finished_ = false;
    bool stop_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

// One import's writes, in the order that lets groups find their members: the contacts
// of every part, then the groups and their members.
class Importer {
public:
    Importer(wab::TWAB &book, const Progress &progress, qint64 total)
        : book_(book), index_(book), progress_(progress), total_(total)
    {
    }

    bool start() { return report(); }

    bool importContacts(const QList<MappedContact> &contacts, ImportSummary &summary)
    {
        for (const MappedContact &contact : contacts) {
            importContact(contact, summary);
            if (!report())
                return false;
        }
        return true;
    }

    bool importGroups(QList<VCardEntry> &groups, ImportSummary &summary)
    {
        for (VCardEntry &group : groups) {
            importGroup(group, summary);
            if (!report())
                return false;
        }
        // Members that groups of the book kept without their cards, brought now.
        for (int i = 0; i < book_.DistListCount(); ++i)
            resolveKeptMembers(*book_.DistLists(i), [this](const QString &uid) { return index_.contact(uid); });
        return !progress_ || progress_(total_, total_);
    }

private:
    bool report()
    {
        // A dialog repaints at its own pace: every hundredth entry is enough.
        const qint64 done = done_++;
        if (!progress_ || done % 100 != 0)
            return true;
        return progress_(std::min(done, total_), total_);
    }

    void importContact(const MappedContact &contact, ImportSummary &summary)
    {
        // Found and, for a new contact, filed under its UID with one look-up.
        wab::TWABContact *&target = index_.contactSlot(contact.key);
        if (target != nullptr)
            ++summary.contactsUpdated;
        else {
            target = book_.NewContact();
            ++summary.contactsImported;
        }
        storeTexts(*target, contact.texts);
        target->SaveProps();
    }

    void importGroup(VCardEntry &group, ImportSummary &summary)
    {
        wab::TWABDistList *target = index_.group(group.uid);
        // A group made from CATEGORIES joins the book's group of that name.
        if (target == nullptr && group.line == 0)
            target = index_.groupNamed(group.fields.value(vcard::tags::DisplayName));
        if (target != nullptr)
            ++summary.groupsUpdated;
        else {
            target = book_.NewDistList();
            ++summary.groupsImported;
        }
        const QList<wab::TWABContact *> members = resolveMembers(group);
        // A group card says who its members are: those of the book's group it names
        // that the card leaves out leave the group.
        const bool card = group.line != 0;
        if (card && target->EntryID().cb != 0)
            removeMembersOtherThan(*target, members);
        // A category joining a group of the book leaves its name, UID and the rest as
        // the book has them: it only brings members.
        if (card || target->EntryID().cb == 0) {
            QStringList notInBook;
            for (qsizetype i = 0; i < members.size(); ++i)
                if (members[i] == nullptr)
                    notInBook.append(group.memberUids[i]);
            keepMembersNotInBook(group, notInBook);
            storeEntry(*target, group);
            target->SaveList();
            index_.add(group.uid, group.fields.value(vcard::tags::DisplayName), target);
        }
        // Members a group card names are set here, and their own cards say so in their
        // CATEGORIES; those a category brought say so already.
        for (wab::TWABContact *member : members) {
            if (member != nullptr && card)
                joinGroup(*target, *member);
            else if (member != nullptr)
                target->AddMember(member);
        }
    }

    static void removeMembersOtherThan(wab::TWABDistList &group, const QList<wab::TWABContact *> &members)
    {
        const std::unordered_set<const wab::TWABContact *> staying(members.begin(), members.end());
        // From the last down, so that the members not visited yet keep their indices.
        for (int n = group.MemberCount() - 1; n >= 0; --n)
            if (staying.count(group.Members(n)) == 0)
                leaveGroup(group, n);
    }

    // The contact of each member UID, null where neither the file nor the book has it.
    QList<wab::TWABContact *> resolveMembers(const VCardEntry &group) const
    {
        QList<wab::TWABContact *> members;
        members.reserve(group.memberUids.size());
        for (const QString &uid : group.memberUids)
            members.append(index_.contact(uid));
        return members;
    }

    wab::TWAB &book_;
    BookIndex index_;
    const Progress &progress_;
    qint64 total_;
    qint64 done_ = 0;
};

} // namespace

QString ImportSummary::text() const
{
    switch (outcome) {
    case ImportOutcome::NotVCard:
    case ImportOutcome::Failed:
        return error;
    case ImportOutcome::Cancelled:
        return QStringLiteral("Import cancelled; the address book was not changed.");
    case ImportOutcome::Done:
        break;
    }
    QString result = QStringLiteral("Imported %1 and %2.")
                         .arg(count(contactsImported, "contact", "contacts"), count(groupsImported, "group", "groups"));
    if (contactsUpdated + groupsUpdated > 0)
        result += QStringLiteral(" Updated %1 and %2.")
                      .arg(count(contactsUpdated, "contact", "contacts"), count(groupsUpdated, "group", "groups"));
    if (skippedCards > 0 || !skipped.isEmpty())
        result += QStringLiteral(" %1 skipped: %2.").arg(count(skippedCards, "card", "cards"), lines(skipped));
    return result;
}

ImportSummary importVCards(wab::TWAB &book, const QByteArray &data, const ImportOptions &options,
                           const Progress &progress)
{
    ImportSummary summary;
    if (!holdsCards(data)) {
        summary.outcome = ImportOutcome::NotVCard;
        summary.error = QStringLiteral("This is not a vCard file: no card was found in it. Nothing was imported.");
        return summary;
    }
    const QList<Chunk> chunks = splitCards(data, options.cardsPerChunk);
    const qint64 total = std::max<qint64>(countCards(data), 1);
    wab::TWABBatch batch(book);
    int cards = 0;
    try {
        // Any failure fails the whole import, which drops the batch.
        batch.Begin(wab::TWABBatch::OnFailure::UndoTheBatch);
        Importer importer(book, progress, total);
        bool going = importer.start();
        ChunkReader reader(chunks, options.categoriesAsGroups);
        while (going) {
            const std::optional<MappedChunk> mapped = reader.next();
            if (!mapped)
                break;
            cards += mapped->cards;
            summary.skippedCards += mapped->skippedCards;
            for (const vcard::VCardProblem &problem : mapped->problems)
                (isSkip(problem) ? summary.skipped : summary.warnings).append(problem);
            going = importer.importContacts(mapped->contacts, summary);
        }
        if (cards == 0) {
            batch.Abort();
            ImportSummary notVCard;
            notVCard.outcome = ImportOutcome::NotVCard;
            notVCard.error = QStringLiteral("This is not a vCard file: no card was found in it. Nothing was imported.");
            return notVCard;
        }
        if (!going || !importer.importGroups(reader.groups(), summary)) {
            batch.Abort();
            ImportSummary cancelled;
            cancelled.outcome = ImportOutcome::Cancelled;
            return cancelled;
        }
        batch.Commit();
    } catch (const std::exception &error) {
        batch.Abort();
        ImportSummary failed;
        failed.outcome = ImportOutcome::Failed;
        failed.error = QStringLiteral("The import failed and nothing was imported: %1").arg(QString::fromUtf8(error.what()));
        return failed;
    }
    return summary;
}

ImportSummary importVCardFile(wab::TWAB &book, const QString &path, const ImportOptions &options,
                              const Progress &progress)
{
    QByteArray data;
    QString error;
    if (!readImportFile(path, options.maxFileBytes, data, error)) {
        ImportSummary failed;
        failed.outcome = ImportOutcome::Failed;
        failed.error = error;
        return failed;
    }
    return importVCards(book, data, options, progress);
}

void reopenBook(std::unique_ptr<wab::TWAB> &book, const std::string &fileName)
{
    book.reset();
    book = std::make_unique<wab::TWAB>(fileName);
}

} // namespace quillfen::transfer
