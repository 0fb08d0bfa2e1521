/*
 * Turns the answers of the change tracking interface into vectors and strings that own their data,
 * so a test can keep them after the library's blocks are gone. ChangesOf gets the interface from
 * an open session, and the other functions are called with it. The two list readers also need the
 * session, because its wab object goes to the Block that holds the returned list. A failed call is
 * recorded as an expectation and the function still returns, so a caller that needs the interface
 * must test the reference itself.
 */
#include "ChangeReader.h"

namespace abtest {

Ref<IQuillfenChanges> ChangesOf(const Session &session)
{
    Ref<IQuillfenChanges> changes;
    void *object = nullptr;
    EXPECT_EQ(session.book->QueryInterface(IID_IQuillfenChanges, &object), S_OK);
    *changes.Out() = static_cast<IQuillfenChanges *>(object);
    return changes;
}

LONGLONG StampOf(IQuillfenChanges *changes)
{
    // Starts at -1 so that a failed call which writes nothing is not mistaken for the 0 of a new
    // book.
    LONGLONG stamp = -1;
    EXPECT_EQ(changes->GetStamp(&stamp), S_OK);
    return stamp;
}

std::vector<ChangeRow> ChangesSince(const Session &session, IQuillfenChanges *changes, LONGLONG stamp)
{
    Block<QF_CHANGELIST> list(session.wab.get());
    EXPECT_EQ(changes->GetChangesSince(stamp, list.Out()), S_OK);
    std::vector<ChangeRow> rows;
    // The null test comes before cChanges is read, so a call that gave no list yields no rows.
    for (ULONG i = 0; list.get() != nullptr && i < list->cChanges; ++i) {
        const QF_CHANGE &change = list->aChanges[i];
        rows.push_back({Id(change.EntryID.lpb, change.EntryID.lpb + change.EntryID.cb), change.ulObjType,
                        change.llStamp});
    }
    return rows;
}

std::vector<TombstoneRow> TombstonesSince(const Session &session, IQuillfenChanges *changes, LONGLONG stamp)
{
    Block<QF_TOMBSTONELIST> list(session.wab.get());
    EXPECT_EQ(changes->GetTombstonesSince(stamp, list.Out()), S_OK);
    std::vector<TombstoneRow> rows;
    for (ULONG i = 0; list.get() != nullptr && i < list->cTombstones; ++i) {
        const QF_TOMBSTONE &tombstone = list->aTombstones[i];
        // A null UID becomes nullopt, which keeps an entry without a UID apart from one whose UID
        // is empty.
        rows.push_back({Id(tombstone.EntryID.lpb, tombstone.EntryID.lpb + tombstone.EntryID.cb),
                        tombstone.ulObjType,
                        tombstone.lpszUID ? std::optional<std::string>(tombstone.lpszUID) : std::nullopt,
                        tombstone.llStamp});
    }
    return rows;
}

} // namespace abtest
