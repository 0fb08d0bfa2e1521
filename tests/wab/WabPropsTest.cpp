// The property bag against the recording fake: the value conversions both ways, when a
// slot counts as changed, and every path of a save, call by call. Every test ends with
// no block of the allocator left alive.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Errors.h"
#include "FakeWab.h"
#include "FileTime.h"
#include "Variant.h"
#include "WabObj.h"

namespace {

using fake::FakeProp;
using platform::Variant;
using platform::VarKind;

// A property bag over any fake property object.
class Bag : public wab::TWABProps {
public:
    // Create takes a reference of its own, so the caller's Ref and the bag each keep the object
    // alive independently.
    explicit Bag(IMAPIProp *object) { Create(object); }
};

// PROP_TAG puts the identifier in the high 16 bits and the type in the low 16, so
// PROP_TAG(PT_LONG, 0x8002) is the 80020003 seen in the expected texts below. The identifiers
// differ, so these tags can share one bag without clashing.
constexpr ULONG PR_TEST_I2 = PROP_TAG(PT_I2, 0x8001);
constexpr ULONG PR_TEST_LONG = PROP_TAG(PT_LONG, 0x8002);
constexpr ULONG PR_TEST_I8 = PROP_TAG(PT_I8, 0x8003);
constexpr ULONG PR_TEST_BINARY = PROP_TAG(PT_BINARY, 0x8004);
constexpr ULONG PR_TEST_SYSTIME = PROP_TAG(PT_SYSTIME, 0x8005);

std::string Show(const Variant &v)
{
    // Indexed by the number of the VarKind, so the order here must follow the enumeration; a kind
    // inserted there needs its name at the same place here.
    static const char *const kinds[] = {"Empty", "Null", "Integer", "Double", "Currency", "Date", "String", "WString"};
    std::string text = kinds[static_cast<int>(v.Kind())];
    // Empty and Null print as their kind alone, because asking them for a number has no useful
    // answer. The other kinds go through a double with six decimals, so two values that differ
    // beyond that look alike in a message; the text is for reading, not for comparing.
    if (v.Kind() == VarKind::String || v.Kind() == VarKind::WString)
        text += " \"" + v.ToTextLenient() + "\"";
    else if (!v.IsEmpty() && !v.IsNull())
        text += " " + std::to_string(v.ToDouble());
    return text;
}

void ExpectSameVariant(const Variant &actual, const Variant &expected)
{
    // The kind is compared on its own because Equals converts between kinds: Integer 5 and String
    // "5" count as equal there. Without this check a conversion that yields the wrong kind would
    // pass.
    EXPECT_EQ(actual.Kind(), expected.Kind()) << Show(actual) << " vs " << Show(expected);
    // Equals runs only when the kinds agree, since a mismatch is already reported and comparing
    // unlike kinds can raise. Two Empty variants hold no value, so for them the kind check is the
    // whole comparison.
    if (actual.Kind() == expected.Kind() && !actual.IsEmpty()) {
        EXPECT_TRUE(actual.Equals(expected)) << Show(actual) << " vs " << Show(expected);
    }
}

SPropValue Value(ULONG tag, const std::function<void(PV &)> &fill)
{
    // Starts from an empty struct so that the tag and the one union member that fill writes are
    // what the caller chose. The tag decides which member is read later, so fill must write the
    // member that belongs to the type in the tag.
    SPropValue value{};
    value.ulPropTag = tag;
    fill(value.Value);
    return value;
}

std::string Describe(const FakeProp &prop)
{
    return fake::Describe(prop.Value());
}

class PropsTest : public ::testing::Test {
protected:
    // The code under test allocates through the global WABObject, so each test points it at the
    // fake's own allocator before any bag exists. That is what makes the block counts and the
    // logged allocator calls visible.
    void SetUp() override { wab::WABObject = wab_.ShareAllocator(); }

    // Runs while bag_ and object_ are still alive, so a bag must not hold allocator blocks between
    // calls: its values are variants and its entry id lies in the program's heap. A block still
    // alive here was therefore leaked by the test or by the code it ran.
    void TearDown() override
    {
        wab::FinalizeWabObj();
        EXPECT_EQ(wab_.LiveBlocks(), 0) << "blocks left allocated";
    }

    // A bag loaded from a fake object with these properties; the log starts empty.
    Bag &Loaded(std::vector<FakeProp> props, std::optional<std::vector<BYTE>> entryId = std::vector<BYTE>{'i', 'd'})
    {
        // Calling this again within a test replaces both the object and the bag. Loops that do so
        // reset bag_ at the end of a case, so that the old bag lets go of its object before the
        // next case begins.
        object_ = wab_.NewPropObject(std::move(props));
        bag_.emplace(object_.get());
        // With an id already known, a save ends at SaveChanges. Passing nullopt leaves the id
        // empty, and the save then goes on to ask the object for PR_ENTRYID, which is the step
        // some tests are after.
        if (entryId)
            bag_->SetEntryID(SBinary{static_cast<ULONG>(entryId->size()), entryId->data()});
        bag_->LoadProps();
        // Loading logs its own GetProps and FreeBuffer. Dropping them makes call 0 the first call
        // the test itself causes, which the indexes given to BlockOfCall rely on.
        wab_.Log().Clear();
        return *bag_;
    }

    std::vector<std::string> Calls() const { return wab_.Log().Texts(); }
    // Uses at(), so an index past the end of the log throws and fails the test instead of reading
    // beyond it.
    const fake::Call &CallAt(std::size_t index) const { return wab_.Log().Calls().at(index); }
    // The result of a logged call is the name of the block it handed out: the new block for
    // AllocateBuffer, the property array for GetProps, the problem array for SetProps. Expected
    // logs are built from these names, so they prove that the very block received is the one
    // released.
    std::string BlockOfCall(std::size_t index) const { return CallAt(index).result; }

    // Declared first and so destroyed last: the bag goes before the object it refers to, and both
    // go before the fake that made them.
    fake::FakeWab wab_;
    fake::Ref<fake::FakePropObject> object_;
    std::optional<Bag> bag_;
};

// ---------------------------------------------------------------------------------
// Conversions
// ---------------------------------------------------------------------------------

struct RoundTrip {
    const char *name;
    FakeProp prop;
    // What loading must give, in kind as well as in value.
    Variant loaded;
    ULONG textBlock; // bytes of the chained block a save takes; 0 for none
};

// Each handled type loads as its variant and that variant saves back to the same value.
TEST_F(PropsTest, ConversionTableBothWays)
{
    // CURRENCY counts ten-thousandths in 64 bits; the odd number used here is far above 2^53, so a
    // detour through a double would change it. R4 expects the single widened to a double, which is
    // not the double 0.1. I2 is read as signed and BOOLEAN as unsigned, so 65535 stays 65535. Text
    // blocks include the terminator: "Zoë Ann" takes 8 bytes in UTF-8 plus 1, and the wide "Zoë"
    // takes 3 units of 2 bytes plus 2.
    const RoundTrip rows[] = {
        {"I2 sign-extended", FakeProp::Of(Value(PR_TEST_I2, [](PV &v) { v.i = -5; })), Variant::FromInt(-5), 0},
        {"LONG", FakeProp::Of(Value(PR_TEST_LONG, [](PV &v) { v.l = -123456; })), Variant::FromInt(-123456), 0},
        {"R4", FakeProp::Of(Value(PROP_TAG(PT_R4, 1), [](PV &v) { v.flt = 0.1f; })), Variant::FromDouble(0.1f), 0},
        {"DOUBLE", FakeProp::Of(Value(PROP_TAG(PT_DOUBLE, 1), [](PV &v) { v.dbl = 0.1; })),
         Variant::FromDouble(0.1), 0},
        {"CURRENCY exact", FakeProp::Of(Value(PROP_TAG(PT_CURRENCY, 1), [](PV &v) { v.cur = 900719925474099317; })),
         Variant::FromCurrency({900719925474099317}), 0},
        {"APPTIME as a double", FakeProp::Of(Value(PROP_TAG(PT_APPTIME, 1), [](PV &v) { v.at = 45000.25; })),
         Variant::FromDouble(45000.25), 0},
        {"ERROR", FakeProp::Of(Value(PROP_TAG(PT_ERROR, 1), [](PV &v) { v.err = MAPI_E_NOT_FOUND; })),
         Variant::FromInt(MAPI_E_NOT_FOUND), 0},
        {"BOOLEAN 1", FakeProp::Of(Value(PROP_TAG(PT_BOOLEAN, 1), [](PV &v) { v.b = 1; })), Variant::FromInt(1), 0},
        {"BOOLEAN zero-extended", FakeProp::Of(Value(PROP_TAG(PT_BOOLEAN, 1), [](PV &v) { v.b = 65535; })),
         Variant::FromInt(65535), 0},
        {"I8 -42", FakeProp::Of(Value(PR_TEST_I8, [](PV &v) { v.li = -42; })), Variant::FromString("-42"), 0},
        {"I8 lowest", FakeProp::Of(Value(PR_TEST_I8, [](PV &v) { v.li = std::numeric_limits<std::int64_t>::min(); })),
         Variant::FromString("-9223372036854775808"), 0},
        {"STRING8", FakeProp::String8(PR_DISPLAY_NAME, "Zoë Ann"), Variant::FromString("Zoë Ann"), 9},
        {"STRING8 empty", FakeProp::String8(PR_DISPLAY_NAME, ""), Variant::FromString(""), 1},
        {"UNICODE", FakeProp::Unicode(PROP_TAG(PT_UNICODE, 1), u"Zoë"), Variant::FromWString(u"Zoë"), 8},
    };
    for (const RoundTrip &row : rows) {
        SCOPED_TRACE(row.name);
        // Starts with a value no row expects, so a conversion that leaves its target untouched is
        // noticed.
        Variant loaded = Variant::FromInt(99);
        wab::PropToVariant(row.prop.Value(), loaded);
        ExpectSameVariant(loaded, row.loaded);

        // Text is stored in a block chained to a parent, as it is during a real save, so the
        // conversion needs a live block to chain to. Its size plays no part.
        void *const parent = wab_.Allocator().Allocate(16);
        // Discards what earlier steps logged, including the release at the end of the previous
        // row, so that the conversion's own calls stand alone.
        wab_.Log().Clear();
        SPropValue saved{};
        // The tag goes in before the conversion because its type selects which one is made; the
        // variant's kind does not.
        saved.ulPropTag = row.prop.Tag();
        wab::VariantToProp(loaded, saved, parent);
        EXPECT_EQ(fake::Describe(saved), Describe(row.prop));
        const std::vector<std::string> chained =
            row.textBlock == 0 ? std::vector<std::string>{}
                               : std::vector<std::string>{"FakeAllocator#1.AllocateMore(" +
                                                          std::to_string(row.textBlock) + "," +
                                                          wab_.Allocator().BlockName(parent) + ")"};
        EXPECT_EQ(Calls(), chained);
        // Releasing the parent also releases the string chained to it, so no separate call is
        // needed for the text.
        wab_.Allocator().FreeBuffer(parent);
    }
}

struct SaveCase {
    const char *name;
    ULONG tag;
    Variant value;
    // One column serves both outcomes. The texts of an entry and of an error never coincide, so a
    // case that raises when it should store, or the other way round, fails the comparison it lands
    // in.
    std::string saved; // fake::Describe of the entry, or the error's text
};

// What the other kinds of variant become when saved under each type.
TEST_F(PropsTest, SavingConvertsEachKind)
{
    const ULONG R4 = PROP_TAG(PT_R4, 1), DOUBLE = PROP_TAG(PT_DOUBLE, 1), CURRENCY = PROP_TAG(PT_CURRENCY, 1),
                BOOLEAN = PROP_TAG(PT_BOOLEAN, 1), UNICODE = PROP_TAG(PT_UNICODE, 1);
    const std::string typeCast = "Invalid variant type conversion";
    // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4, 41.5 gives 42, and currency
    // 25000, which is 2.5, gives 2. For currency the scaling comes first: 0.03125 * 10000 = 312.5
    // becomes 312. Narrowing keeps the low bits: 70000 - 65536 = 4464, and -1 becomes 65535. Empty
    // counts as 0, while Null raises for the number and time types and turns into empty text for
    // the two string types.
    const SaveCase cases[] = {
        {"double to integer, half to even down", PR_TEST_LONG, Variant::FromDouble(2.5), "80020003=2"},
        {"double to integer, half to even up", PR_TEST_LONG, Variant::FromDouble(3.5), "80020003=4"},
        {"currency to integer", PR_TEST_LONG, Variant::FromCurrency({25000}), "80020003=2"},
        {"date to integer", PR_TEST_LONG, Variant::FromDate(45000.75), "80020003=45001"},
        {"text to integer", PR_TEST_LONG, Variant::FromString("41.5"), "80020003=42"},
        {"empty to integer", PR_TEST_LONG, Variant(), "80020003=0"},
        {"I2 keeps the low 16 bits", PR_TEST_I2, Variant::FromInt(70000), "80010002=4464"},
        {"BOOLEAN keeps the low 16 bits", BOOLEAN, Variant::FromInt(-1), "0001000B=b:65535"},
        {"R4 rounded to single", R4, Variant::FromDouble(0.1), "00010004=0.100000001"},
        {"currency to real", DOUBLE, Variant::FromCurrency({15000}), "00010005=1.5"},
        {"date to real", DOUBLE, Variant::FromDate(45000.5), "00010005=45000.5"},
        {"double to currency, half to even", CURRENCY, Variant::FromDouble(0.03125), "00010006=cur:312"},
        {"integer to currency", CURRENCY, Variant::FromInt(3), "00010006=cur:30000"},
        {"text to currency", CURRENCY, Variant::FromString("-2.5"), "00010006=cur:-25000"},
        {"integer to I8", PR_TEST_I8, Variant::FromInt(12), "80030014=li:12"},
        {"Null to STRING8 is empty", PR_DISPLAY_NAME, Variant::Null(), "3001001E=\"\""},
        {"integer to STRING8", PR_DISPLAY_NAME, Variant::FromInt(7), "3001001E=\"7\""},
        {"wide to STRING8", PR_DISPLAY_NAME, Variant::FromWString(u"Zoë"), "3001001E=\"Zoë\""},
        {"Null to UNICODE is empty", UNICODE, Variant::Null(), "0001001F=u\"\""},
        {"narrow to UNICODE", UNICODE, Variant::FromString("Zoë"), "0001001F=u\"Zo\\u00eb\""},
        {"Null to integer", PR_TEST_LONG, Variant::Null(), typeCast},
        {"Null to real", DOUBLE, Variant::Null(), typeCast},
        {"Null to currency", CURRENCY, Variant::Null(), typeCast},
        {"Null to I8", PR_TEST_I8, Variant::Null(), typeCast},
        {"Null to SYSTIME", PR_TEST_SYSTIME, Variant::Null(), typeCast},
        {"no number to integer", PR_TEST_LONG, Variant::FromString("abc"), typeCast},
    };
    // One parent serves every case: the strings chained to it pile up and go together when it is
    // released after the loop.
    void *const parent = wab_.Allocator().Allocate(16);
    for (const SaveCase &c : cases) {
        SCOPED_TRACE(c.name);
        SPropValue saved{};
        saved.ulPropTag = c.tag;
        try {
            wab::VariantToProp(c.value, saved, parent);
            EXPECT_EQ(fake::Describe(saved), c.saved);
        } catch (const platform::Exception &e) {
            // Catches the common base of the library's errors, so the message is what tells one
            // failure from another.
            EXPECT_EQ(e.what(), c.saved);
        }
    }
    wab_.Allocator().FreeBuffer(parent);
}

// Types outside the table load as Null; saving sets the tag to 0 and leaves the value.
TEST_F(PropsTest, UnhandledTypesLoadAsNullAndSaveWithTagZero)
{
    // PT_BINARY belongs here too, which is why other tests use a binary property as the slot that
    // loads as Null and cannot be sent.
    const ULONG types[] = {PT_UNSPECIFIED, PT_NULL, PT_OBJECT, PT_CLSID, PT_BINARY, PT_MV_LONG, PT_MV_STRING8, 0x0099};
    for (const ULONG type : types) {
        SCOPED_TRACE(type);
        SPropValue value{};
        value.ulPropTag = PROP_TAG(type, 0x8010);
        // A recognisable pattern in every byte of the union, so that any write to the value during
        // the save shows up in the comparison below.
        std::memset(&value.Value, 0xAB, sizeof value.Value);
        const SPropValue before = value;

        Variant loaded = Variant::FromInt(1);
        wab::PropToVariant(value, loaded);
        EXPECT_TRUE(loaded.IsNull());

        // The null parent is fine because a type outside the table is turned away before any text
        // would be chained, even though the variant holds a string.
        wab::VariantToProp(Variant::FromString("x"), value, nullptr);
        EXPECT_EQ(value.ulPropTag, 0u);
        EXPECT_EQ(std::memcmp(&value.Value, &before.Value, sizeof value.Value), 0);
    }
    // Neither direction touched the allocator or the object for any of these types.
    EXPECT_TRUE(Calls().empty());
}

struct I8Case {
    const char *text;
    std::optional<std::int64_t> value; // none: the conversion error
};

TEST_F(PropsTest, I8TextForms)
{
    // Blanks may lead but not follow, and a sign must stand directly before the digits or the
    // hexadecimal prefix, which is $, 0x or 0X. Decimal text must fit the signed range.
    // Hexadecimal text fills the 64 bits as a pattern, so sixteen F digits give -1, while
    // $10000000000000000 needs a 65th bit and is refused.
    const I8Case cases[] = {
        {"-42", -42},
        {"0", 0},
        {"007", 7},
        {"+5", 5},
        {"   17", 17},
        {"\t17", 17},
        {"$1F", 31},
        {"0x1f", 31},
        {"0X1F", 31},
        {"-$10", -16},
        {"-0x10", -16},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"$7FFFFFFFFFFFFFFF", std::numeric_limits<std::int64_t>::max()},
        {"$FFFFFFFFFFFFFFFF", -1},
        {"4x2", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"17 ", std::nullopt},
        {"- 5", std::nullopt},
        {"+-5", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"$G", std::nullopt},
        {"x1F", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"$10000000000000000", std::nullopt},
    };
    for (const I8Case &c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        SPropValue saved{};
        saved.ulPropTag = PR_TEST_I8;
        if (c.value) {
            // An I8 is stored inside the entry itself, so no block is chained and the parent can
            // be null.
            wab::VariantToProp(Variant::FromString(c.text), saved, nullptr);
            EXPECT_EQ(saved.Value.li, *c.value);
        } else {
            try {
                wab::VariantToProp(Variant::FromString(c.text), saved, nullptr);
                ADD_FAILURE() << "accepted";
            } catch (const platform::EConvertError &e) {
                // The message repeats the text as it was given, blanks included, so '17 ' and an
                // empty pair of quotes can be told apart.
                EXPECT_EQ(e.what(), std::string("'") + c.text + "' is not a valid integer value");
            }
        }
    }
}

// The platform's TZ for the scope, daylight saving included.
class ScopedTimeZone {
public:
    // Copies the old value before setenv, because the pointer from getenv may no longer be valid
    // once the environment changes. TZ belongs to the whole process, so nothing else may depend on
    // local time while one of these objects is alive.
    explicit ScopedTimeZone(const char *zone)
    {
        if (const char *old = std::getenv("TZ"))
            old_ = old;
        setenv("TZ", zone, 1);
        // The C library keeps the zone it worked out earlier; tzset makes it read the variable
        // again.
        tzset();
    }
    // A variable that was not set is removed rather than set to an empty text, since an empty TZ
    // is a setting of its own and not the system's default.
    ~ScopedTimeZone()
    {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // A copy would restore the old zone a second time, possibly while a later scope is still in
    // force.
    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
    std::optional<std::string> old_;
};

SYSTEMTIME Fields(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD ms)
{
    // SYSTEMTIME has the day of the week between month and day. It is left 0 because
    // SystemTimeToFileTime ignores it.
    return SYSTEMTIME{year, month, 0, day, hour, minute, second, ms};
}

struct TimeCase {
    const char *name;
    SYSTEMTIME utc;
    SYSTEMTIME local;
};

// Central European time: UTC+1, and UTC+2 from the last Sunday of March, 01:00 UTC.
TEST_F(PropsTest, SystimeLoadsLocalAndSavesUtcAcrossDaylightSaving)
{
    // In this notation the sign is reversed, so -1 means one hour ahead of UTC. Summer time starts
    // at the default 02:00 local time and ends at 03:00 summer time, both of which are 01:00 UTC.
    const ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // The clock jumps from 01:59:59.999 to 03:00, so two UTC times 1 ms apart load as local times
    // over an hour apart. In October the local hour from 02:00 to 03:00 occurs twice; 02:00 UTC is
    // the first moment after it, where the way back to UTC is unambiguous again. The milliseconds
    // 999 and 250 must also survive being held as a fraction of a day in a double.
    const TimeCase cases[] = {
        {"winter", Fields(2024, 1, 15, 12, 0, 0, 0), Fields(2024, 1, 15, 13, 0, 0, 0)},
        {"last moment of winter time", Fields(2024, 3, 31, 0, 59, 59, 999), Fields(2024, 3, 31, 1, 59, 59, 999)},
        {"first moment of summer time", Fields(2024, 3, 31, 1, 0, 0, 0), Fields(2024, 3, 31, 3, 0, 0, 0)},
        {"summer", Fields(2024, 7, 15, 12, 0, 0, 250), Fields(2024, 7, 15, 14, 0, 0, 250)},
        {"back to winter", Fields(2024, 10, 27, 2, 0, 0, 0), Fields(2024, 10, 27, 3, 0, 0, 0)},
    };
    for (const TimeCase &c : cases) {
        SCOPED_TRACE(c.name);
        FILETIME utc{};
        ASSERT_TRUE(SystemTimeToFileTime(&c.utc, &utc));
        SPropValue prop{};
        prop.ulPropTag = PR_TEST_SYSTIME;
        prop.Value.ft = utc;

        Variant loaded;
        wab::PropToVariant(prop, loaded);
        // Compared with a date built from the expected local fields, so the check does not lean on
        // the zone conversion it is testing.
        ExpectSameVariant(loaded, Variant::FromDate(platform::SystemTimeToDateTime(c.local)));

        SPropValue saved{};
        saved.ulPropTag = PR_TEST_SYSTIME;
        wab::VariantToProp(loaded, saved, nullptr);
        // The full file time must come back, not just the same second.
        EXPECT_EQ(fake::Describe(saved), fake::Describe(prop));
    }
}

FILETIME FileTimeOf(std::uint64_t ticks)
{
    // The low half comes first in FILETIME: 0x7FFFFFFFFFFFFFFF becomes low 0xFFFFFFFF and high
    // 0x7FFFFFFF.
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

// A file time reaches the year 30828, a variant's date only 9999. Such a time (often
// the largest one, meaning "never") loads as Null instead of failing the whole entry,
// and since an unchanged slot is never sent, a save leaves it in the object exactly.
TEST_F(PropsTest, TimesPastTheYear9999LoadAsNullAndStayAsTheyAre)
{
    const ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    FILETIME year10000{};
    const SYSTEMTIME past9999 = Fields(10000, 1, 1, 12, 0, 0, 0);
    ASSERT_TRUE(SystemTimeToFileTime(&past9999, &year10000));
    // Two of these have the top bit set and would turn negative if the ticks were read as a signed
    // number. They must still count as too late, not as very early.
    const FILETIME times[] = {FileTimeOf(0x7FFFFFFFFFFFFFFFull), FileTimeOf(0xFFFFFFFFFFFFFFFFull), year10000,
                              FileTimeOf(0x8000000000000000ull)};
    // An ordinary property goes first, so that the save further down has one real change to send
    // beside the times.
    std::vector<FakeProp> props{FakeProp::String8(PR_DISPLAY_NAME, "Ann")};
    std::vector<std::string> stored;
    for (std::size_t i = 0; i < std::size(times); ++i) {
        const FILETIME ft = times[i];
        props.push_back(FakeProp::Of(Value(PROP_TAG(PT_SYSTIME, 0x8010 + ULONG(i)), [&](PV &v) { v.ft = ft; })));
        // The stored form is noted before loading, because the variants are all Null and cannot
        // tell the times apart afterwards.
        stored.push_back(Describe(props.back()));
    }
    Bag &bag = Loaded(props);
    for (std::size_t i = 0; i < std::size(times); ++i) {
        SCOPED_TRACE(stored[i]);
        const ULONG tag = PROP_TAG(PT_SYSTIME, 0x8010 + ULONG(i));
        EXPECT_TRUE(bag.GetProp(tag).IsNull());
        // Null over Null is no difference, so the slot stays unflagged. If it were flagged, the
        // save would try to convert Null to a time, which raises.
        bag.SetProp(tag, Variant::Null());
        EXPECT_FALSE(bag.ModifiedAt(bag.IndexOfTag(tag)));
    }
    bag.SetProp(PR_DISPLAY_NAME, Variant::FromString("Bea"));
    bag.SaveProps();
    // A single entry was sent, so the times were left out of the request altogether rather than
    // written back in some other form.
    ASSERT_EQ(object_->LastSent().size(), 1u);
    EXPECT_EQ(Describe(object_->LastSent()[0]), "3001001E=\"Bea\"");
    for (std::size_t i = 0; i < std::size(times); ++i)
        EXPECT_EQ(Describe(*object_->FindProp(PROP_TAG(PT_SYSTIME, 0x8010 + ULONG(i)))), stored[i]);
}

struct EarlyDate {
    const char *zone;
    SYSTEMTIME local;
    bool stored; // else raises
};

// File times begin at 1601-01-01 UTC: an earlier date, or a local one whose UTC time is
// earlier, is refused instead of being stored as that first moment.
TEST_F(PropsTest, DatesBeforeTheFirstFileTimeAreRefused)
{
    // CET-1 is one hour ahead of UTC: 00:30 local time on the first day is 23:30 UTC on the day
    // before and is refused, while 01:00 local time is exactly tick 0 and is stored. The date
    // alone therefore does not decide it; the conversion to UTC has to come before the test of the
    // range.
    const EarlyDate cases[] = {
        {"UTC0", Fields(1601, 1, 1, 0, 0, 0, 0), true},
        {"UTC0", Fields(1600, 12, 31, 23, 59, 59, 999), false},
        {"UTC0", Fields(1, 1, 1, 0, 0, 0, 0), false},
        {"CET-1", Fields(1601, 1, 1, 0, 30, 0, 0), false},
        {"CET-1", Fields(1601, 1, 1, 1, 0, 0, 0), true},
    };
    for (const EarlyDate &c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.local.wYear) + " " + std::to_string(c.local.wHour) +
                     ":" + std::to_string(c.local.wMinute));
        // Lives for one pass of the loop, so each case sees its own zone and the previous one is
        // restored first.
        const ScopedTimeZone zone(c.zone);
        const Variant date = Variant::FromDate(platform::SystemTimeToDateTime(c.local));
        SPropValue saved{};
        saved.ulPropTag = PR_TEST_SYSTIME;
        if (c.stored) {
            wab::VariantToProp(date, saved, nullptr);
            // Every case that is stored stands for the first moment itself, so the expected value
            // is 0 ticks for both zones.
            EXPECT_EQ(Describe(FakeProp::Of(saved)), Describe(FakeProp::Of(Value(PR_TEST_SYSTIME, [](PV &v) {
                          v.ft = FileTimeOf(0);
                      }))));
            continue;
        }
        EXPECT_THROW(wab::VariantToProp(date, saved, nullptr), platform::EVariantTypeCastError);

        // The refused date now goes through a whole save. The slot starts with a valid time one
        // tick after the beginning, so storing the earlier date flags it.
        Bag &bag = Loaded({FakeProp::Of(Value(PR_TEST_SYSTIME, [](PV &v) { v.ft = FileTimeOf(1); }))});
        bag.SetProp(PR_TEST_SYSTIME, date);
        // The date is accepted into the cache and refused when the save converts it, before
        // anything reaches the object. The flag stays, so the user's change is still pending.
        EXPECT_THROW(bag.SaveProps(), platform::EVariantTypeCastError);
        EXPECT_EQ(wab_.Log().Count("SetProps"), 0);
        EXPECT_TRUE(bag.ModifiedAt(0));
        bag_.reset();
    }
}

// ---------------------------------------------------------------------------------
// The cache
// ---------------------------------------------------------------------------------

TEST_F(PropsTest, CreateHoldsAReferenceUntilDestroyed)
{
    auto object = wab_.NewPropObject();
    {
        Bag bag(object.get());
        // One reference belongs to the test and one to the bag.
        EXPECT_EQ(object->RefCount(), 2u);
        EXPECT_EQ(bag.PropObject(), object.get());
        EXPECT_EQ(bag.PropCount(), 0);
        EXPECT_EQ(bag.EntryID().cb, 0u);
        EXPECT_EQ(bag.EntryID().lpb, nullptr);
    }
    EXPECT_EQ(object->RefCount(), 1u);
    // Creating a bag reads nothing from the object: the cache stays empty until LoadProps is
    // called.
    EXPECT_TRUE(Calls().empty());
}

TEST_F(PropsTest, LoadPropsTakesEveryPropertyInOrderAndFreesTheArray)
{
    Bag &bag = Loaded({FakeProp::String8(PR_DISPLAY_NAME, "Ann"), FakeProp::Long(PR_TEST_LONG, 7),
                       FakeProp::Binary(PR_TEST_BINARY, {1, 2}), FakeProp::Error(PR_COMMENT, MAPI_E_NOT_FOUND)});
    ASSERT_EQ(bag.PropCount(), 4);
    // A property that could not be read comes back with its type replaced by PT_ERROR, and the bag
    // keeps that tag as it came. A lookup of PR_COMMENT by its own tag would therefore not find
    // this slot.
    const ULONG tags[] = {PR_DISPLAY_NAME, PR_TEST_LONG, PR_TEST_BINARY, PROP_TAG(PT_ERROR, PROP_ID(PR_COMMENT))};
    const Variant values[] = {Variant::FromString("Ann"), Variant::FromInt(7), Variant::Null(),
                              Variant::FromInt(MAPI_E_NOT_FOUND)};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bag.PropTagAt(i), tags[i]);
        ExpectSameVariant(bag.GetPropAt(i), values[i]);
        EXPECT_FALSE(bag.ModifiedAt(i));
    }

    // A reload asks for everything again and frees what it got.
    bag.LoadProps();
    // The null tag list asks for every property. The array is released within LoadProps, after its
    // values have been copied into variants.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"FakeProp#1.GetProps(null,0x0)",
                                                 "FakeAllocator#1.FreeBuffer(" + BlockOfCall(0) + ")"}));
}

// Flags survive a reload slot by slot; new slots start unflagged; values are replaced.
TEST_F(PropsTest, ReloadKeepsFlagsAndResizes)
{
    Bag &bag = Loaded({FakeProp::String8(PR_DISPLAY_NAME, "Ann")});
    // The flag set here belongs to the position and not to the property, which the two reloads
    // below bring out.
    bag.SetPropAt(0, Variant::FromString("Bea"));
    object_->SetPropList({FakeProp::String8(PR_DISPLAY_NAME, "Cid"), FakeProp::Long(PR_TEST_LONG, 1),
                          FakeProp::Long(PR_TEST_I2, 2)});

    bag.LoadProps();
    ASSERT_EQ(bag.PropCount(), 3);
    EXPECT_TRUE(bag.ModifiedAt(0));
    EXPECT_FALSE(bag.ModifiedAt(1));
    EXPECT_FALSE(bag.ModifiedAt(2));
    // The edit is gone although its flag remains: the reload put "Cid" over "Bea", and a save now
    // would send "Cid". Changes have to be saved before a reload if they are to count.
    ExpectSameVariant(bag.GetPropAt(0), Variant::FromString("Cid"));

    object_->SetPropList({FakeProp::Long(PR_TEST_LONG, 5)});
    bag.LoadProps();
    ASSERT_EQ(bag.PropCount(), 1);
    EXPECT_EQ(bag.PropTagAt(0), PR_TEST_LONG);
    // Slot 0 now holds a different property and is still flagged, so the next save would send the
    // 5 it has just loaded.
    EXPECT_TRUE(bag.ModifiedAt(0));
}

TEST_F(PropsTest, FailingGetPropsLeavesTheCache)
{
    Bag &bag = Loaded({FakeProp::String8(PR_DISPLAY_NAME, "Ann")});
    bag.SetPropAt(0, Variant::FromString("Bea"));
    // The object is emptied first, so if the failing call were to change the cache after all, the
    // count would drop to 0 and show it.
    object_->SetPropList({});
    wab_.Log().FailCall("GetProps", MAPI_E_NO_ACCESS);
    try {
        bag.LoadProps();
        FAIL() << "no error";
    } catch (const platform::EWabError &e) {
        EXPECT_EQ(e.Code(), MAPI_E_NO_ACCESS);
    }
    ASSERT_EQ(bag.PropCount(), 1);
    ExpectSameVariant(bag.GetPropAt(0), Variant::FromString("Bea"));
    EXPECT_TRUE(bag.ModifiedAt(0));
}

TEST_F(PropsTest, LookupsByWholeTag)
{
    // The same identifier twice as the address book sent it: lookups find the last.
    Bag &bag = Loaded({FakeProp::Error(PR_DISPLAY_NAME, MAPI_E_NOT_FOUND), FakeProp::Long(PR_TEST_LONG, 1),
                       FakeProp::Long(PR_TEST_LONG, 2)});
    EXPECT_EQ(bag.IndexOfTag(PR_TEST_LONG), 2);
    ExpectSameVariant(bag.GetProp(PR_TEST_LONG), Variant::FromInt(2));
    // The slot holds the same identifier with type PT_ERROR. Since the whole tag is compared,
    // asking for the string form finds nothing and gives -1, and GetProp answers Null, just as for
    // a property that was not sent at all.
    EXPECT_EQ(bag.IndexOfTag(PR_DISPLAY_NAME), -1);
    EXPECT_TRUE(bag.GetProp(PR_DISPLAY_NAME).IsNull());
    EXPECT_TRUE(bag.GetProp(PR_COMMENT).IsNull());
    // Access by position is checked at both ends, here with three slots and so valid positions 0
    // to 2. Access by tag reports absence as Null or -1 instead of raising.
    EXPECT_THROW(bag.GetPropAt(3), platform::EListError);
    EXPECT_THROW(bag.SetPropAt(-1, Variant::FromInt(1)), platform::EListError);
}

TEST_F(PropsTest, SetPropOfAnAbsentTagAppendsAFlaggedSlot)
{
    // Null and Empty are included because an appended slot has no old value to be compared with.
    // Even Empty is accepted here, though storing it over an existing integer raises.
    const Variant values[] = {Variant::FromString("x"), Variant::Null(), Variant()};
    Bag &bag = Loaded({FakeProp::Long(PR_TEST_LONG, 1)});
    for (const Variant &value : values) {
        SCOPED_TRACE(Show(value));
        const int count = bag.PropCount();
        // The count grows with every pass, so each tag is new to the bag and takes the appending
        // path.
        const ULONG tag = PROP_TAG(PT_STRING8, static_cast<ULONG>(0x8100 + count));
        bag.SetProp(tag, value);
        ASSERT_EQ(bag.PropCount(), count + 1);
        EXPECT_EQ(bag.IndexOfTag(tag), count);
        EXPECT_TRUE(bag.ModifiedAt(count));
        ExpectSameVariant(bag.GetPropAt(count), value);
    }
    EXPECT_FALSE(bag.ModifiedAt(0));
}

struct StoreCase {
    const char *name;
    FakeProp loaded;
    Variant stored;
    // Also tells which value the slot must hold afterwards: the stored one when true, the earlier
    // one when false.
    bool flagged;
    const char *error; // the error's text when storing raises
};

// Storing a value flags the slot only when the value differs by the variant comparison.
TEST_F(PropsTest, StoringFlagsOnlyWhatDiffers)
{
    const ULONG DOUBLE = PROP_TAG(PT_DOUBLE, 1), CURRENCY = PROP_TAG(PT_CURRENCY, 1);
    const auto doubleProp = [&](double d) { return FakeProp::Of(Value(DOUBLE, [d](PV &v) { v.dbl = d; })); };
    const auto currencyProp = [&](std::int64_t c) {
        return FakeProp::Of(Value(CURRENCY, [c](PV &v) { v.cur = c; }));
    };
    const FakeProp name = FakeProp::String8(PR_DISPLAY_NAME, "Ann");
    const FakeProp nullSlot = FakeProp::Binary(PR_TEST_BINARY, {1});
    const FakeProp five = FakeProp::Long(PR_TEST_LONG, 5);
    // The comparison converts between kinds: currency 15000 is 1.5 and equals the double 1.5, and
    // the text "5" equals the integer 5. Null equals only Null here, so even an empty text over it
    // is a change. Text that is no number cannot be compared with an integer, so storing it raises
    // before the slot is touched.
    const StoreCase cases[] = {
        {"same text", name, Variant::FromString("Ann"), false, nullptr},
        {"same text, wide", name, Variant::FromWString(u"Ann"), false, nullptr},
        {"letter case counts", name, Variant::FromString("ann"), true, nullptr},
        {"longer text", name, Variant::FromString("Ann "), true, nullptr},
        {"Null over text", name, Variant::Null(), true, nullptr},
        {"Null over Null", nullSlot, Variant::Null(), false, nullptr},
        {"text over Null", nullSlot, Variant::FromString(""), true, nullptr},
        {"integer, same double", five, Variant::FromDouble(5.0), false, nullptr},
        {"integer, same number as text", five, Variant::FromString("5"), false, nullptr},
        {"integer, other integer", five, Variant::FromInt(6), true, nullptr},
        {"currency, same double", currencyProp(15000), Variant::FromDouble(1.5), false, nullptr},
        {"currency, other integer", currencyProp(15000), Variant::FromInt(1), true, nullptr},
        {"double, same number as text", doubleProp(0.5), Variant::FromString("0.5"), false, nullptr},
        {"double, same date-time", doubleProp(45000.5), Variant::FromDate(45000.5), false, nullptr},
        {"integer, text that is no number", five, Variant::FromString("five"), false,
         "Invalid variant type conversion"},
        {"Empty over a value", five, Variant(), false, "Invalid variant operation"},
    };
    for (const StoreCase &c : cases) {
        SCOPED_TRACE(c.name);
        Bag &bag = Loaded({c.loaded});
        // Copied before the store, to show that neither an equal value nor a failed store replaces
        // what was there.
        const Variant before = bag.GetPropAt(0);
        if (c.error != nullptr) {
            try {
                bag.SetPropAt(0, c.stored);
                ADD_FAILURE() << "no error";
            } catch (const platform::Exception &e) {
                EXPECT_EQ(e.what(), std::string(c.error));
            }
        } else {
            // Goes through the lookup by tag, while the cases that raise use the position, so both
            // ways in are covered by the same table.
            bag.SetProp(c.loaded.Tag(), c.stored);
        }
        EXPECT_EQ(bag.PropCount(), 1);
        EXPECT_EQ(bag.ModifiedAt(0), c.flagged);
        // The kind is checked as well: after storing the double 5.0 over the integer 5 the slot
        // still holds an Integer, because an equal value is dropped and not merely left unflagged.
        ExpectSameVariant(bag.GetPropAt(0), c.flagged ? c.stored : before);
        bag_.reset();
    }
}

TEST_F(PropsTest, SetEntryIDCopiesIntoTheProgramsHeap)
{
    Bag &bag = Loaded({}, std::nullopt);
    BYTE bytes[] = {'e', '-', '1'};
    bag.SetEntryID(SBinary{3, bytes});
    // Changing the source afterwards shows that the bag holds its own copy and not the caller's
    // pointer.
    bytes[0] = 'X';
    ASSERT_EQ(bag.EntryID().cb, 3u);
    EXPECT_NE(bag.EntryID().lpb, bytes);
    EXPECT_EQ(std::memcmp(bag.EntryID().lpb, "e-1", 3), 0);
    // The allocator reports size 0 for a pointer it did not hand out, so the id does not depend on
    // the address book's allocator and outlives its release.
    EXPECT_EQ(wab_.Allocator().BlockSize(bag.EntryID().lpb), 0u);
}

// ---------------------------------------------------------------------------------
// SaveProps
// ---------------------------------------------------------------------------------

TEST_F(PropsTest, SaveWithoutPropertiesStillSavesAndLearnsTheId)
{
    Bag &bag = Loaded({}, std::nullopt);
    // Put into the object after loading, so the bag has no slot for it and can learn the id only
    // by asking.
    object_->PutProp(FakeProp::Binary(PR_ENTRYID, {'e', '-', '7'}));
    bag.SaveProps();
    // With no slots there is no buffer and no SetProps, but the object is still saved. The id is
    // read after SaveChanges, since a new entry may have none before it.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"FakeProp#1.SaveChanges(0x2)",
                                                 "FakeProp#1.GetProps([0FFF0102],0x0)",
                                                 "FakeAllocator#1.FreeBuffer(" + BlockOfCall(1) + ")"}));
    ASSERT_EQ(bag.EntryID().cb, 3u);
    EXPECT_EQ(std::memcmp(bag.EntryID().lpb, "e-7", 3), 0);
    // The id came in an allocator block that has been released, as the log shows, so the bag must
    // have copied it first.
    EXPECT_EQ(wab_.Allocator().BlockSize(bag.EntryID().lpb), 0u);

    // Once known, the id is not asked for again.
    wab_.Log().Clear();
    bag.SaveProps();
    EXPECT_EQ(Calls(), std::vector<std::string>{"FakeProp#1.SaveChanges(0x2)"});
}

TEST_F(PropsTest, SaveWithNothingModifiedSendsNothing)
{
    Bag &bag = Loaded({FakeProp::String8(PR_DISPLAY_NAME, "Ann"), FakeProp::Long(PR_TEST_LONG, 1)});
    bag.SetProp(PR_DISPLAY_NAME, Variant::FromString("Ann"));
    bag.SaveProps();
    const std::string block = BlockOfCall(0);
    // The block is allocated for both slots before it is known whether any is modified, and
    // released again unused. SetProps is left out entirely instead of being called with a count of
    // 0.
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "FakeAllocator#1.AllocateBuffer(" + std::to_string(2 * sizeof(SPropValue)) + ")",
                           "FakeAllocator#1.FreeBuffer(" + block + ")",
                           "FakeProp#1.SaveChanges(0x2)",
                       }));
}

// The modified slots go in slot order, packed at the start of one block sized for every
// slot, strings chained to it; then one release, the save, and nothing more.
TEST_F(PropsTest, SaveSendsTheModifiedSlotsInOneRequest)
{
    Bag &bag = Loaded({FakeProp::String8(PR_DISPLAY_NAME, "Ann"), FakeProp::Long(PR_TEST_LONG, 1),
                       FakeProp::String8(PR_COMMENT, "old"), FakeProp::Binary(PR_TEST_BINARY, {1})});
    // Changed in an order other than slot order, so the order of the entries sent can only come
    // from the slots.
    bag.SetProp(PR_COMMENT, Variant::FromString("new"));
    bag.SetProp(PR_DISPLAY_NAME, Variant::FromString("Bea"));
    bag.SetProp(PR_TEST_BINARY, Variant::FromString("not sendable"));
    // This tag is not in the bag, so it is appended as a fifth slot, which is why the block below
    // has room for five entries.
    bag.SetProp(PR_EMAIL_ADDRESS, Variant::FromString(""));
    // The value that cannot be converted was not taken: the rest is saved, it is named.
    try {
        bag.SaveProps();
        ADD_FAILURE() << "no error";
    } catch (const platform::EWabError &e) {
        // The fake accepted all four entries, so this error comes from the bag itself, which
        // noticed the type it could not convert. It is raised at the end, after SaveChanges, so
        // the other three changes are already kept.
        EXPECT_EQ(e.Code(), MAPI_E_INVALID_TYPE);
        EXPECT_STREQ(e.what(), "The address book refused the value of property 0x80040102: A property has a type "
                               "that is not valid for it");
    }

    const std::string block = BlockOfCall(0);
    // The chained blocks are "Bea" and "new" with their terminators, 4 bytes each, and 1 byte for
    // the empty text. The entry without a conversion takes none, yet it counts among the four
    // sent.
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "FakeAllocator#1.AllocateBuffer(" + std::to_string(5 * sizeof(SPropValue)) + ")",
                           "FakeAllocator#1.AllocateMore(4," + block + ")",
                           "FakeAllocator#1.AllocateMore(4," + block + ")",
                           "FakeAllocator#1.AllocateMore(1," + block + ")",
                           "FakeProp#1.SetProps(4," + block + ")",
                           "FakeAllocator#1.FreeBuffer(" + block + ")",
                           "FakeProp#1.SaveChanges(0x2)",
                       }));
    std::vector<std::string> sent;
    for (const FakeProp &prop : object_->LastSent())
        sent.push_back(Describe(prop));
    // The unmodified slot 1 is skipped, so slots 0, 2, 3 and 4 become entries 0 to 3. A result
    // given by entry index has to be mapped back to its slot; slot 3 is entry 2 here.
    EXPECT_EQ(sent, (std::vector<std::string>{"3001001E=\"Bea\"", "3004001E=\"new\"", "00000000=?",
                                              "3003001E=\"\""}));
    // The entry for a type outside the table is sent with tag 0 and untouched, zeroed value.
    const SPropValue untouched = object_->LastSent()[2].Value();
    const PV zero{};
    EXPECT_EQ(std::memcmp(&untouched.Value, &zero, sizeof(PV)), 0);
    // The three values that went through lose their flag. The binary slot keeps its flag, so a
    // later save will report it again.
    for (int i = 0; i < bag.PropCount(); ++i)
        EXPECT_EQ(bag.ModifiedAt(i), bag.PropTagAt(i) == PR_TEST_BINARY) << i;
}

TEST_F(PropsTest, SecondSaveSendsNothing)
{
    Bag &bag = Loaded({FakeProp::String8(PR_DISPLAY_NAME, "Ann")}, std::nullopt);
    bag.SetProp(PR_DISPLAY_NAME, Variant::FromString("Bea"));
    bag.SaveProps();
    // The bag started without an id, so the first save has fetched one, and the log of the second
    // save must show no GetProps.
    ASSERT_NE(bag.EntryID().cb, 0u);
    wab_.Log().Clear();

    bag.SaveProps();
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "FakeAllocator#1.AllocateBuffer(" + std::to_string(sizeof(SPropValue)) + ")",
                           "FakeAllocator#1.FreeBuffer(" + BlockOfCall(0) + ")",
                           "FakeProp#1.SaveChanges(0x2)",
                       }));
}

// What the address book refuses in the problem array was not written: it stays
// modified and is named in the error, while the values it took are saved.
TEST_F(PropsTest, RefusedValuesStayModifiedAndAreNamed)
{
    Bag &bag = Loaded({FakeProp::Long(PR_TEST_LONG, 1), FakeProp::String8(PR_DISPLAY_NAME, "Ann"),
                       FakeProp::String8(PR_COMMENT, "old")});
    object_->RefuseTag(PR_COMMENT, MAPI_E_BAD_VALUE);
    bag.SetProp(PR_TEST_LONG, Variant::FromInt(2));
    bag.SetProp(PR_DISPLAY_NAME, Variant::FromString("Bea"));
    bag.SetProp(PR_COMMENT, Variant::FromString("new"));
    // Gives one text for either outcome: "saved", or 1 or 0 for the expected code followed by the
    // message. Both saves can then be compared with the same string.
    const auto save = [&] {
        try {
            bag.SaveProps();
        } catch (const platform::EWabError &e) {
            return std::to_string(e.Code() == MAPI_E_BAD_VALUE) + " " + e.what();
        }
        return std::string("saved");
    };
    const std::string refused = "1 The address book refused the value of property 0x3004001E: A property value is "
                                "not valid";
    EXPECT_EQ(save(), refused);
    const std::string block = BlockOfCall(0);
    // Calls 0 to 2 are the allocations, as the integer needs no chained block; call 3 is SetProps,
    // whose result is the problem array. The bag receives that array and has to release it itself.
    const std::string problems = BlockOfCall(3);
    EXPECT_NE(problems, "");
    // Compared before the next save, since the log is not cleared in between and would go on
    // growing. The refusal does not stop SaveChanges: the two values taken are kept before the
    // error is raised.
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "FakeAllocator#1.AllocateBuffer(" + std::to_string(3 * sizeof(SPropValue)) + ")",
                           "FakeAllocator#1.AllocateMore(4," + block + ")",
                           "FakeAllocator#1.AllocateMore(4," + block + ")",
                           "FakeProp#1.SetProps(3," + block + ")",
                           "FakeAllocator#1.FreeBuffer(" + problems + ")",
                           "FakeAllocator#1.FreeBuffer(" + block + ")",
                           "FakeProp#1.SaveChanges(0x2)",
                       }));
    EXPECT_EQ(std::vector<bool>({bag.ModifiedAt(0), bag.ModifiedAt(1), bag.ModifiedAt(2)}),
              std::vector<bool>({false, false, true}));

    // The next save offers only the refused value again, until it is taken.
    EXPECT_EQ(save(), refused);
    ASSERT_EQ(object_->LastSent().size(), 1u);
    EXPECT_EQ(Describe(object_->LastSent()[0]), "3004001E=\"new\"");
    // A status of S_OK lifts the refusal, so the third save goes through without the value being
    // set again.
    object_->RefuseTag(PR_COMMENT, S_OK);
    EXPECT_EQ(save(), "saved");
    EXPECT_FALSE(bag.ModifiedAt(2));
    EXPECT_EQ(Describe(*object_->FindProp(PR_COMMENT)), "3004001E=\"new\"");
}

// A failed save keeps every flag, so the next save sends the same changes again, even
// when the user repeats the very same edit in between.
TEST_F(PropsTest, ConversionFailureSendsNothingAndKeepsEveryFlag)
{
    Bag &bag = Loaded({FakeProp::String8(PR_DISPLAY_NAME, "Ann"),
                       FakeProp::Of(Value(PR_TEST_I8, [](PV &v) { v.li = -42; })),
                       FakeProp::String8(PR_COMMENT, "old")});
    // An I8 is cached as text, which is how text that is no number can get into the slot at all:
    // the comparison is between two strings, and the conversion waits until the save.
    ExpectSameVariant(bag.GetPropAt(1), Variant::FromString("-42"));
    bag.SetProp(PR_DISPLAY_NAME, Variant::FromString("Bea"));
    bag.SetProp(PR_TEST_I8, Variant::FromString("4x2"));
    bag.SetProp(PR_COMMENT, Variant::FromString("new"));
    try {
        bag.SaveProps();
        FAIL() << "no error";
    } catch (const platform::EConvertError &e) {
        EXPECT_STREQ(e.what(), "'4x2' is not a valid integer value");
    }
    // Every value is converted before the request goes out, so one bad value in the middle holds
    // back its neighbours too. The single release covers the block and the "Bea" already chained
    // to it.
    EXPECT_EQ(wab_.Log().Count("SetProps"), 0);
    EXPECT_EQ(wab_.Log().Count("SaveChanges"), 0);
    EXPECT_EQ(wab_.Log().Count("FreeBuffer"), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(bag.ModifiedAt(i)) << i;

    // Repeating the same edit compares equal to the cached value. That must leave the flag as it
    // is; if it were cleared, the change would be lost, because the object still holds "Ann".
    bag.SetProp(PR_DISPLAY_NAME, Variant::FromString("Bea"));
    bag.SetProp(PR_TEST_I8, Variant::FromString("-5"));
    bag.SaveProps();
    std::vector<std::string> sent;
    for (const FakeProp &prop : object_->LastSent())
        sent.push_back(Describe(prop));
    EXPECT_EQ(sent, (std::vector<std::string>{"3001001E=\"Bea\"", "80030014=li:-5", "3004001E=\"new\""}));
}

struct FailedCall {
    const char *selector;
    HRESULT status;
    int setPropsCalls;    // SetProps calls that reached the object
    bool flagsKept;       // the modified flags after the failure
    bool savedChanges;    // SaveChanges reached the object
};

TEST_F(PropsTest, FailingCallsOfASave)
{
    // The flags are settled once SetProps has returned, not after SaveChanges. When SaveChanges
    // fails, the object has already taken the value and the flag is gone, so the next save calls
    // SaveChanges again without sending it. A failure of GetProps comes last of all: the entry is
    // saved and just its id stays unknown.
    const FailedCall cases[] = {
        {"SetProps", MAPI_E_NO_ACCESS, 0, true, false},
        {"SaveChanges", MAPI_E_DISK_FULL, 1, false, false},
        {"AllocateBuffer", MAPI_E_NOT_ENOUGH_MEMORY, 0, true, false},
        {"AllocateMore", MAPI_E_NOT_ENOUGH_MEMORY, 0, true, false},
        {"GetProps", MAPI_E_CALL_FAILED, 1, false, true},
    };
    for (const FailedCall &c : cases) {
        SCOPED_TRACE(c.selector);
        Bag &bag = Loaded({FakeProp::String8(PR_DISPLAY_NAME, "Ann")}, std::nullopt);
        bag.SetProp(PR_DISPLAY_NAME, Variant::FromString("Bea"));
        // Set after Loaded, whose own GetProps must succeed. The text "Bea" makes the save reach
        // AllocateMore, and the missing id makes it reach GetProps, so every selector in the table
        // is met.
        wab_.Log().FailCall(c.selector, c.status);
        try {
            bag.SaveProps();
            ADD_FAILURE() << "no error";
        } catch (const platform::EWabError &e) {
            EXPECT_EQ(e.Code(), c.status);
        }
        // Counts the calls the object carried out; one that was made to fail does not count. The
        // log counts failed calls as well, which is why GetProps still shows 1 further down when
        // it is the failing call.
        EXPECT_EQ(object_->SetPropsCount(), c.setPropsCalls);
        EXPECT_EQ(bag.ModifiedAt(0), c.flagsKept);
        EXPECT_EQ(object_->SaveCount(), c.savedChanges ? 1 : 0);
        // Only after SaveChanges is the id asked for.
        EXPECT_EQ(wab_.Log().Count("GetProps"), c.savedChanges ? 1 : 0);
        EXPECT_EQ(bag.EntryID().cb, 0u);
        // The buffer and its chained string are released on every one of these paths, not just on
        // success.
        EXPECT_EQ(wab_.LiveBlocks(), 0);
        // Removed before the next case, whose loading calls GetProps and would otherwise meet the
        // failure meant for this one.
        wab_.Log().ClearFailures();
        bag_.reset();
    }
}

struct ReturnedId {
    const char *name;
    std::optional<FakeProp> entryId; // none: the object has no PR_ENTRYID
    HRESULT status;
};

// PR_ENTRYID that comes back as anything but a binary value is refused.
TEST_F(PropsTest, EntryIdThatIsNoBinaryValueRaises)
{
    // An error value passes its own status on, and an absent property is reported the same way.
    // The last row carries S_OK inside an error value: raising that would be an error that says
    // success, so the invalid-id code takes its place.
    const ReturnedId cases[] = {
        {"error value", FakeProp::Error(PR_ENTRYID, MAPI_E_NO_ACCESS), MAPI_E_NO_ACCESS},
        {"absent", std::nullopt, MAPI_E_NOT_FOUND},
        {"an integer", FakeProp::Long(PROP_TAG(PT_LONG, PROP_ID(PR_ENTRYID)), 7), MAPI_E_INVALID_ENTRYID},
        {"error value without a failure", FakeProp::Error(PR_ENTRYID, S_OK), MAPI_E_INVALID_ENTRYID},
    };
    for (const ReturnedId &c : cases) {
        SCOPED_TRACE(c.name);
        Bag &bag = Loaded({}, std::nullopt);
        // The fake normally gives the entry an id when it is saved, which would cover up the odd
        // value put in here.
        object_->AssignIdOnSave(false);
        if (c.entryId)
            object_->PutProp(*c.entryId);
        try {
            bag.SaveProps();
            ADD_FAILURE() << "no error";
        } catch (const platform::EWabError &e) {
            EXPECT_EQ(e.Code(), c.status);
        }
        // Nothing of the refused value is kept, so the next save would ask for the id again.
        EXPECT_EQ(bag.EntryID().cb, 0u);
        EXPECT_EQ(wab_.LiveBlocks(), 0);
        bag_.reset();
    }
}

// ---------------------------------------------------------------------------------
// FreeRows
// ---------------------------------------------------------------------------------

SRowSet *QueryAll(fake::FakeWab &wab, std::vector<fake::FakeRow> rows)
{
    wab.PAB().SetRows(std::move(rows));
    IMAPITable *table = nullptr;
    wab.PAB().GetContentsTable(0, &table);
    SRowSet *set = nullptr;
    // The set and its rows now belong to the caller, who releases them with FreeRows; they stay
    // valid after the table is released. At most 10 rows are asked for, enough for the two used
    // below.
    table->QueryRows(10, 0, &set);
    table->Release();
    return set;
}

TEST_F(PropsTest, FreeRowsReleasesEveryRowThenTheSet)
{
    SRowSet *const set = QueryAll(wab_, {{MAPI_MAILUSER, {'a'}}, {MAPI_DISTLIST, {'b'}}});
    ASSERT_EQ(set->cRows, 2u);
    const SRow *const row = set->aRow;
    // The names are read while the set is alive, since the row pointers lie inside the set's own
    // block. For the same reason FreeRows has to release the set last.
    const std::string first = wab_.Allocator().BlockName(row[0].lpProps);
    const std::string second = wab_.Allocator().BlockName(row[1].lpProps);
    const std::string whole = wab_.Allocator().BlockName(set);
    wab_.Log().Clear();

    wab::FreeRows(set);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"FakeAllocator#1.FreeBuffer(" + first + ")",
                                                 "FakeAllocator#1.FreeBuffer(" + second + ")",
                                                 "FakeAllocator#1.FreeBuffer(" + whole + ")"}));
}

// A failing release is reported, after every other block has been released.
TEST_F(PropsTest, FreeRowsReportsAFailingReleaseAfterReleasingTheRest)
{
    SRowSet *const set = QueryAll(wab_, {{MAPI_MAILUSER, {'a'}}, {MAPI_MAILUSER, {'b'}}});
    // Kept aside because the set that holds this pointer will be gone, and the block it points to
    // has to be released by hand.
    void *const first = set->aRow[0].lpProps;
    wab_.Log().FailCall("FreeBuffer", MAPI_E_INVALID_PARAMETER);
    try {
        wab::FreeRows(set);
        FAIL() << "no error";
    } catch (const platform::EWabError &e) {
        EXPECT_EQ(e.Code(), MAPI_E_INVALID_PARAMETER);
    }
    // All three releases were attempted. The failure hit the first one, and the second row and the
    // set were still released, so a single error cannot leave the rest behind.
    EXPECT_EQ(wab_.Log().Count("FreeBuffer"), 3);
    EXPECT_EQ(wab_.LiveBlocks(), 2); // the first row's values and its chained id
    // Releases what the failed call left, the chained id included, so that the check at the end of
    // the test finds no live block.
    wab_.Allocator().FreeBuffer(first);
}

} // namespace
