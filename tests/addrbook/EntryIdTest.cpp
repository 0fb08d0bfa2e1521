// Entry identifiers: stable, and refused when they are not this file's.

#include "Harness.h"

namespace abtest {
namespace {

// The first session closes at the end of the inner scope, so the last comparison reads the
// identifier from the reopened file rather than from anything held in memory.
TEST_F(BookTest, IdentifiersAreStableAcrossTablesObjectsAndSessions)
{
    Id ann;
    {
        Session session(Path("stable.wab"));
        ann = session.NewContact("Ann");
        EXPECT_EQ(ContainerRows(session).at(0).id, ann);
        EXPECT_EQ(EntryIdOf(session.OpenContact(ann).get(), session.wab.get()), ann);
    }
    Session session(Path("stable.wab"));
    EXPECT_EQ(ContainerRows(session).at(0).id, ann);
}

// The second contact is created right after the delete, when a freed identifier would be the
// easiest to hand out again. The old one must then open nothing.
TEST_F(BookTest, IdentifierOfADeletedEntryIsNeverReused)
{
    Session session(Path("reuse.wab"));
    const Id first = session.NewContact("First");
    ASSERT_EQ(session.Delete({first}), S_OK);
    const Id second = session.NewContact("Second");
    EXPECT_NE(first, second);
    ULONG type = 0;
    Ref<IUnknown> object;
    EXPECT_EQ(session.Open(first, MAPI_BEST_ACCESS, type, object), MAPI_E_NOT_FOUND);
    EXPECT_FALSE(object);
}

TEST_F(BookTest, IdentifiersOfOtherFilesAndDamagedOnesAreRefused)
{
    Session session(Path("ids.wab"));
    Session other(Path("other.wab"));
    // One entry only, so that no damaged identifier can name another entry.
    const Id ann = session.NewContact("Ann");
    const Id stranger = other.NewContact("Stranger");
    const Id otherPab = other.PabId();
    struct Case {
        std::string what;
        Id id;
    };
    std::vector<Case> cases{{"another file's contact", stranger},
                            {"another file's container", otherPab},
                            {"empty", Id()},
                            {"truncated", Id(ann.begin(), ann.end() - 1)},
                            {"one byte", Id(ann.begin(), ann.begin() + 1)},
                            {"extended", [&] { Id id = ann; id.push_back(0); return id; }()},
                            {"zeros", Id(ann.size(), 0)}};
    // Flips one bit at a time over the whole identifier, so that no byte can change unnoticed. Bit
    // 10, for example, is byte 1 with mask 1 << 2 = 4.
    for (std::size_t bit = 0; bit < ann.size() * 8; ++bit) {
        Id id = ann;
        id[bit / 8] ^= static_cast<BYTE>(1u << (bit % 8));
        cases.push_back({"bit " + std::to_string(bit) + " flipped", id});
    }
    for (const Case &c : cases) {
        // Starts at 99 so that the check for 0 below proves that a refused call resets the type.
        ULONG type = 99;
        Ref<IUnknown> object;
        const HRESULT status = session.Open(c.id, MAPI_BEST_ACCESS, type, object);
        // Either status will do: the point is that the identifier is refused, and damage may be
        // noticed at different stages.
        EXPECT_TRUE(status == MAPI_E_INVALID_ENTRYID || status == MAPI_E_NOT_FOUND)
            << c.what << ": " << std::hex << status;
        EXPECT_FALSE(object) << c.what;
        EXPECT_EQ(type, 0u) << c.what;
    }
    ULONG type = 0;
    IUnknown *object = nullptr;
    // The size is right and only the pointer is null, which counts as a bad identifier. A null
    // type pointer in the next call is a bad parameter instead.
    EXPECT_EQ(session.book->OpenEntry(ULONG(ann.size()), nullptr, nullptr, MAPI_BEST_ACCESS, &type, &object),
              MAPI_E_INVALID_ENTRYID);
    EXPECT_EQ(session.book->OpenEntry(ULONG(ann.size()), ann.data(), nullptr, MAPI_BEST_ACCESS, nullptr, &object),
              MAPI_E_INVALID_PARAMETER);
    const IID someInterface{1, 2, 3, {4}};
    EXPECT_EQ(session.book->OpenEntry(ULONG(ann.size()), ann.data(), &someInterface, MAPI_BEST_ACCESS, &type, &object),
              MAPI_E_INTERFACE_NOT_SUPPORTED);
    EXPECT_EQ(object, nullptr);
    // The intact identifier must still work after all the refusals.
    EXPECT_EQ(NameOf(session, ann), "Ann");
}

} // namespace
} // namespace abtest
