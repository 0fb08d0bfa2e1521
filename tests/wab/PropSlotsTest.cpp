// The slots of a property bag on their own: the lookup of a tag in the packed tag array
// (whole 32-bit tags, the last of equal ones), and values, tags and flags that stay
// together as the slots grow and shrink.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PropSlots.h"
#include "Variant.h"

namespace {

using platform::Variant;
using wab::PropSlots;

constexpr ULONG PR_TEST_LONG = PROP_TAG(PT_LONG, 0x8002);
constexpr ULONG PR_TEST_NAME_ERROR = PROP_TAG(PT_ERROR, PROP_ID(PR_DISPLAY_NAME));

void Fill(PropSlots &slots, const std::vector<ULONG> &tags)
{
    for (std::size_t i = 0; i < tags.size(); ++i)
        slots.Append(tags[i], Variant::FromInt(static_cast<int>(i)));
}

struct LookupCase {
    const char *name;
    std::vector<ULONG> tags;
    ULONG wanted;
    int index;
};

TEST(PropSlotsTest, LookupOfATag)
{
    std::vector<ULONG> many; // past the first growth of the arrays
    for (ULONG id = 0x8100; id < 0x8100 + 40; ++id)
        many.push_back(PROP_TAG(PT_STRING8, id));
    std::vector<ULONG> manyWithName = many;
    manyWithName[3] = PR_DISPLAY_NAME;
    const LookupCase cases[] = {
        {"no slots", {}, PR_DISPLAY_NAME, -1},
        {"the only slot", {PR_DISPLAY_NAME}, PR_DISPLAY_NAME, 0},
        {"first of several", {PR_DISPLAY_NAME, PR_COMMENT, PR_TEST_LONG}, PR_DISPLAY_NAME, 0},
        {"last of several", {PR_DISPLAY_NAME, PR_COMMENT, PR_TEST_LONG}, PR_TEST_LONG, 2},
        {"absent", {PR_DISPLAY_NAME, PR_COMMENT}, PR_TEST_LONG, -1},
        {"a duplicate: the last wins", {PR_TEST_LONG, PR_DISPLAY_NAME, PR_TEST_LONG, PR_COMMENT}, PR_TEST_LONG, 2},
        {"an error value is another tag", {PR_TEST_NAME_ERROR, PR_COMMENT}, PR_DISPLAY_NAME, -1},
        {"the error value itself", {PR_DISPLAY_NAME, PR_TEST_NAME_ERROR}, PR_TEST_NAME_ERROR, 1},
        {"the same identifier as wide text", {PR_DISPLAY_NAME}, PROP_TAG(PT_UNICODE, PROP_ID(PR_DISPLAY_NAME)), -1},
        {"tag 0 is a tag", {PR_DISPLAY_NAME, 0}, 0, 1},
        {"early in many", manyWithName, PR_DISPLAY_NAME, 3},
        {"last of many", many, many.back(), 39},
        {"absent from many", many, PR_DISPLAY_NAME, -1},
    };
    for (const LookupCase &c : cases) {
        SCOPED_TRACE(c.name);
        PropSlots slots;
        Fill(slots, c.tags);
        ASSERT_EQ(slots.Size(), c.tags.size());
        EXPECT_EQ(slots.IndexOf(c.wanted), c.index);
        if (c.index >= 0) {
            EXPECT_EQ(slots.Value(static_cast<std::size_t>(c.index)).ToInt(), c.index);
        }
    }
}

TEST(PropSlotsTest, GrowingAndShrinkingKeepsEachSlotWhole)
{
    PropSlots slots;
    // Texts in blocks of their own, so that a value lost or freed twice in a move shows
    // under the sanitizers, not only in the comparison.
    const auto text = [](std::size_t i) { return "value number " + std::to_string(i) + " of the slots"; };
    for (std::size_t i = 0; i < 100; ++i) {
        slots.Append(PROP_TAG(PT_STRING8, 0x8000 + static_cast<ULONG>(i)), Variant::FromString(text(i)));
        slots.SetModified(i, i % 3 == 0);
    }
    slots.Reserve(300);
    ASSERT_EQ(slots.Size(), 100u);
    for (std::size_t i = 0; i < slots.Size(); ++i) {
        EXPECT_EQ(slots.Tag(i), PROP_TAG(PT_STRING8, 0x8000 + static_cast<ULONG>(i)));
        EXPECT_EQ(slots.Value(i).ToText(), text(i));
        EXPECT_EQ(slots.Modified(i), i % 3 == 0);
    }

    slots.Truncate(10);
    EXPECT_EQ(slots.Size(), 10u);
    EXPECT_EQ(slots.IndexOf(PROP_TAG(PT_STRING8, 0x8000 + 50)), -1) << "a dropped slot is not found";
    slots.Append(PR_DISPLAY_NAME, Variant::FromString("Ann"));
    EXPECT_EQ(slots.IndexOf(PR_DISPLAY_NAME), 10);
    EXPECT_FALSE(slots.Modified(10)) << "a new slot starts unflagged, whatever was there before";
    EXPECT_EQ(slots.Value(9).ToText(), text(9));

    slots.SetTag(0, PR_COMMENT);
    EXPECT_EQ(slots.IndexOf(PR_COMMENT), 0);
    EXPECT_EQ(slots.IndexOf(PROP_TAG(PT_STRING8, 0x8000)), -1);
    slots.Truncate(0);
    EXPECT_TRUE(slots.Empty());
    EXPECT_EQ(slots.IndexOf(PR_COMMENT), -1);
}

} // namespace
