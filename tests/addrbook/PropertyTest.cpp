// Properties: every type round-trips, pending changes, problems, string conversions.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <map>

#include "Harness.h"

namespace abtest {
namespace {

// Builds a tag from a type and an identifier, the type in the low 16 bits. Asking for a property
// in another type therefore means keeping its identifier and changing the type: display name
// 0x3001 as PT_UNICODE gives 0x3001001F instead of 0x3001001E.
constexpr ULONG Tag(ULONG type, ULONG id) { return PROP_TAG(type, id); }
constexpr ULONG kMvI2 = MV_FLAG | PT_I2; // a multi-valued type the library does not keep

// The sample data has static storage and is not const: property values hold plain, writable
// pointers, and the copies handed out by Samples() keep pointing here after it returns.
char utf8Text[] = "Zo\xC3\xAB \xE2\x9C\x93";
char notUtf8[] = "\xFF\xFE not UTF-8";
char emptyText[] = "";
// Tests also recognise this array by its address, so a sample must point at it rather than at a
// copy.
char16_t wideText[] = u"Zo\u00EB \U0001F600";
// A high surrogate with no low one after it has no valid UTF-8 form. Read as 8-bit text, it is
// expected to become U+FFFD followed by the x.
char16_t loneSurrogate[] = {0xD800, u'x', 0};
// Zero bytes at the front and inside mean that this value survives only if its length is carried
// along with it.
BYTE someBytes[] = {0, 1, 0, 255};
GUID guid{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
LONG longs[] = {1, -1, std::numeric_limits<LONG>::min()};
char itemA[] = "a";
char itemSharp[] = "\xC3\x9F";
// The empty string sits in the middle, so an array that stops at or drops an empty item no longer
// matches.
LPSTR narrowItems[] = {itemA, emptyText, itemSharp};
char16_t wideX[] = u"x";
LPWSTR wideItems[] = {wideX, wideText};
// The second item has no bytes and a null pointer, which is valid as long as the count is zero.
SBinary binaries[] = {{4, someBytes}, {0, nullptr}};

SPropValue Value(ULONG tag, PV value)
{
    SPropValue prop{};
    prop.ulPropTag = tag;
    prop.Value = value;
    return prop;
}

// Lets a value be built inside an initialiser: the callable receives the union and sets whichever
// member fits the tag that is passed along with it. Nothing checks that the member and the tag's
// type agree, so the caller must pair them.
template <class Set>
PV With(Set set)
{
    PV value{};
    set(value);
    return value;
}

// One value of every type the library stores, edge values included, each under its
// own property identifier.
std::vector<SPropValue> Samples()
{
    // Counts up once per sample. A braced list is evaluated from left to right, so the first gets
    // 0x6700, the second 0x6701 and the last of the 28 gets 0x671B. Distinct identifiers matter
    // because results are kept in maps by tag, where two samples of one type would otherwise
    // overwrite each other.
    ULONG id = 0x6700;
    // Two of the floating-point samples are NaNs with particular bits. A NaN is not equal even to
    // itself, so results are compared through the text from Describe and not with ==. The PT_ERROR
    // sample is a stored value like the others, yet it makes a read of every property return a
    // warning.
    std::vector<SPropValue> samples{
        Value(Tag(PT_I2, id++), With([](PV &v) { v.i = -32768; })),
        Value(Tag(PT_LONG, id++), With([](PV &v) { v.l = std::numeric_limits<LONG>::min(); })),
        Value(Tag(PT_R4, id++), With([](PV &v) { v.flt = -0.0f; })),
        Value(Tag(PT_R4, id++), With([](PV &v) { v.flt = std::bit_cast<float>(0x7FC12345u); })),
        Value(Tag(PT_DOUBLE, id++), With([](PV &v) { v.dbl = std::bit_cast<double>(0x7FF8DEADBEEF0001ull); })),
        Value(Tag(PT_DOUBLE, id++), With([](PV &v) { v.dbl = 4.9e-324; })),
        Value(Tag(PT_CURRENCY, id++), With([](PV &v) { v.cur = std::numeric_limits<std::int64_t>::min(); })),
        Value(Tag(PT_APPTIME, id++), With([](PV &v) { v.at = 45000.75; })),
        Value(Tag(PT_ERROR, id++), With([](PV &v) { v.err = MAPI_E_NOT_FOUND; })),
        Value(Tag(PT_BOOLEAN, id++), With([](PV &v) { v.b = 0xFFFF; })),
        Value(Tag(PT_BOOLEAN, id++), With([](PV &v) { v.b = 1; })),
        Value(Tag(PT_I8, id++), With([](PV &v) { v.li = std::numeric_limits<std::int64_t>::max(); })),
        Value(Tag(PT_I8, id++), With([](PV &v) { v.li = -42; })),
        Value(Tag(PT_STRING8, id++), With([](PV &v) { v.lpszA = utf8Text; })),
        Value(Tag(PT_STRING8, id++), With([](PV &v) { v.lpszA = notUtf8; })),
        Value(Tag(PT_STRING8, id++), With([](PV &v) { v.lpszA = emptyText; })),
        Value(Tag(PT_UNICODE, id++), With([](PV &v) { v.lpszW = wideText; })),
        Value(Tag(PT_UNICODE, id++), With([](PV &v) { v.lpszW = loneSurrogate; })),
        Value(Tag(PT_SYSTIME, id++), With([](PV &v) { v.ft = {0xFFFFFFFF, 0x01D9ABCD}; })),
        Value(Tag(PT_BINARY, id++), With([](PV &v) { v.bin = {4, someBytes}; })),
        Value(Tag(PT_BINARY, id++), With([](PV &v) { v.bin = {0, nullptr}; })),
        Value(Tag(PT_CLSID, id++), With([](PV &v) { v.lpguid = &guid; })),
        Value(Tag(PT_MV_LONG, id++), With([](PV &v) { v.MVl = {3, longs}; })),
        Value(Tag(PT_MV_LONG, id++), With([](PV &v) { v.MVl = {0, nullptr}; })),
        Value(Tag(PT_MV_STRING8, id++), With([](PV &v) { v.MVszA = {3, narrowItems}; })),
        Value(Tag(PT_MV_UNICODE, id++), With([](PV &v) { v.MVszW = {2, wideItems}; })),
        Value(Tag(PT_MV_BINARY, id++), With([](PV &v) { v.MVbin = {2, binaries}; })),
        Value(Tag(PT_NULL, id++), With([](PV &v) { v.x = 0; })),
    };
    return samples;
}

// The values of GetProps by tag, as canonical texts.
std::map<ULONG, std::string> Read(IMAPIProp *object, IWABObject *allocator, const SPropTagArray *tags)
{
    // Passing null for the tags asks for every property. The test is SUCCEEDED and not S_OK
    // because MAPI_W_ERRORS_RETURNED is a success code, returned when some value is an error. The
    // texts are copies, so the map stays valid after the block of values is gone.
    ULONG count = 0;
    Block<SPropValue> values(allocator);
    EXPECT_TRUE(SUCCEEDED(object->GetProps(tags, 0, &count, values.Out())));
    std::map<ULONG, std::string> found;
    for (ULONG i = 0; i < count; ++i)
        found[values.get()[i].ulPropTag] = Describe(values.get()[i]);
    return found;
}

// Lays the tags out as an SPropTagArray has them in memory, the count first and then the tags: {a,
// b} becomes {2, a, b}.
std::vector<ULONG> TagArray(const std::vector<ULONG> &tags)
{
    // Braces make this a vector with one element that holds the count. Parentheses would make a
    // vector of that many zeros instead.
    std::vector<ULONG> array{static_cast<ULONG>(tags.size())};
    array.insert(array.end(), tags.begin(), tags.end());
    return array;
}

// Reinterprets the vector from TagArray without copying it, so the vector must outlive each use of
// the pointer. Callers hold it in a local variable for that reason.
const SPropTagArray *AsTags(const std::vector<ULONG> &array)
{
    return reinterpret_cast<const SPropTagArray *>(array.data());
}

// Takes the samples by value because SetProps wants a pointer to values that are not const. The
// checks are EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot be
// used in a function that returns one.
Id SaveSamples(const Session &session, std::vector<SPropValue> samples)
{
    const Id id = session.NewContact("Samples");
    auto contact = session.OpenContact(id);
    LPSPropProblemArray problems = nullptr;
    EXPECT_EQ(contact->SetProps(static_cast<ULONG>(samples.size()), samples.data(), &problems), S_OK);
    // S_OK alone does not prove that every value was taken: SetProps also returns it when it
    // refuses some of them and lists those as problems.
    EXPECT_EQ(problems, nullptr);
    EXPECT_EQ(contact->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    return id;
}

TEST_F(BookTest, EveryPropertyTypeRoundTripsExactly)
{
    const auto samples = Samples();
    Id id;
    {
        // The inner block ends this session before the next one opens the same path, so the values
        // compared below come out of the file and not out of an object still open.
        Session session(Path("types.wab"));
        id = SaveSamples(session, samples);
    }
    Session session(Path("types.wab"));
    auto contact = session.OpenContact(id);
    for (const SPropValue &sample : samples) {
        SCOPED_TRACE(Describe(sample));
        // Each sample is asked for on its own and in the type it was stored with, so no string
        // conversion takes part.
        const auto tags = TagArray({sample.ulPropTag});
        const auto found = Read(contact.get(), session.wab.get(), AsTags(tags));
        // Must stop here on failure, because the next line dereferences begin().
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found.begin()->second, Describe(sample));
    }
}

TEST_F(BookTest, AllPropertiesComeWithEntryIdTypeAndNarrowStrings)
{
    Session session(Path("all.wab"));
    const auto samples = Samples();
    const Id id = SaveSamples(session, samples);
    auto contact = session.OpenContact(id);
    // With no tags and no flags, strings come back as 8-bit text whatever width they were stored
    // in. The expected map below is built to match: wide samples keep their identifier but change
    // to the narrow type.
    const auto found = Read(contact.get(), session.wab.get(), nullptr);

    std::map<ULONG, std::string> expected;
    for (SPropValue sample : samples) {
        if (PROP_TYPE(sample.ulPropTag) == PT_UNICODE)
            continue; // checked below, as 8-bit text
        if (PROP_TYPE(sample.ulPropTag) == PT_MV_UNICODE)
            continue;
        expected[sample.ulPropTag] = Describe(sample);
    }
    // The library adds three values to the 28 samples: the entry id, the object type and the
    // display name that SaveSamples gave. The cast is needed because the union holds a pointer to
    // bytes that are not const; nothing writes through it.
    SPropValue entryId = Value(PR_ENTRYID, With([&](PV &v) { v.bin = {ULONG(id.size()), const_cast<BYTE *>(id.data())}; }));
    expected[PR_ENTRYID] = Describe(entryId);
    expected[PR_OBJECT_TYPE] = Describe(Value(PR_OBJECT_TYPE, With([](PV &v) { v.l = MAPI_MAILUSER; })));
    expected[PR_DISPLAY_NAME] = "3001001e='Samples'";
    char wideAsUtf8[] = "Zo\xC3\xAB \xF0\x9F\x98\x80";
    char loneAsUtf8[] = "\xEF\xBF\xBDx";
    char xAsUtf8[] = "x";
    char *narrowed[] = {xAsUtf8, wideAsUtf8};
    // Slot 0 is the identifier of the well-formed wide text and slot 1 that of the lone surrogate.
    // They are looked up, not written as numbers, so adding a sample to the list does not shift
    // them out of step.
    ULONG wideIds[2] = {};
    ULONG mvWideId = 0;
    for (const SPropValue &sample : samples) {
        // Compares addresses, not texts. This works because the samples still point at the static
        // arrays.
        if (PROP_TYPE(sample.ulPropTag) == PT_UNICODE)
            wideIds[sample.Value.lpszW == wideText ? 0 : 1] = PROP_ID(sample.ulPropTag);
        if (PROP_TYPE(sample.ulPropTag) == PT_MV_UNICODE)
            mvWideId = PROP_ID(sample.ulPropTag);
    }
    expected[Tag(PT_STRING8, wideIds[0])] = Describe(Value(Tag(PT_STRING8, wideIds[0]), With([&](PV &v) { v.lpszA = wideAsUtf8; })));
    expected[Tag(PT_STRING8, wideIds[1])] = Describe(Value(Tag(PT_STRING8, wideIds[1]), With([&](PV &v) { v.lpszA = loneAsUtf8; })));
    expected[Tag(PT_MV_STRING8, mvWideId)] = Describe(Value(Tag(PT_MV_STRING8, mvWideId), With([&](PV &v) { v.MVszA = {2, narrowed}; })));
    // Comparing whole maps also catches a property that should not be there, which looking up the
    // expected tags one by one would miss.
    EXPECT_EQ(found, expected);
}

TEST_F(BookTest, StringsAreConvertedToTheRequestedWidth)
{
    Session session(Path("width.wab"));
    auto contact = session.OpenContact(session.NewContact("Zo\xC3\xAB"));
    SPropValue wide = Value(Tag(PT_UNICODE, PROP_ID(PR_COMPANY_NAME)), With([](PV &v) { v.lpszW = wideText; }));
    ASSERT_EQ(contact->SetProps(1, &wide, nullptr), S_OK);
    // The name was stored narrow and is asked for wide; the company was stored wide and is asked
    // for narrow, then with its type left open. The three results have different tags, so none
    // replaces another in the map even though two share an identifier.
    const auto tags = TagArray({Tag(PT_UNICODE, PROP_ID(PR_DISPLAY_NAME)), PR_COMPANY_NAME,
                                Tag(PT_UNSPECIFIED, PROP_ID(PR_COMPANY_NAME))});
    const auto found = Read(contact.get(), session.wab.get(), AsTags(tags));
    char16_t nameWide[] = u"Zo\u00EB";
    char companyNarrow[] = "Zo\xC3\xAB \xF0\x9F\x98\x80";
    EXPECT_EQ(found.at(Tag(PT_UNICODE, PROP_ID(PR_DISPLAY_NAME))),
              Describe(Value(Tag(PT_UNICODE, PROP_ID(PR_DISPLAY_NAME)), With([&](PV &v) { v.lpszW = nameWide; }))));
    EXPECT_EQ(found.at(PR_COMPANY_NAME), Describe(Value(PR_COMPANY_NAME, With([&](PV &v) { v.lpszA = companyNarrow; }))));
    // Unspecified: the type it was stored with.
    EXPECT_EQ(found.at(wide.ulPropTag), Describe(wide));
}

// Each byte that cannot be decoded yields its own U+FFFD, not one for the whole broken sequence:
// E2 82 is two bytes and gives two, F4 90 80 80 gives four. Valid text after a bad byte is kept,
// so 80 followed by x gives U+FFFD and x.
TEST_F(BookTest, MalformedUtf8BecomesReplacementCharactersWhenReadWide)
{
    struct Case {
        const char *narrow;
        std::u16string wide;
    };
    const Case cases[] = {
        {"A\xC3\xA9", u"A\u00E9"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                 // overlong
        {"\xE2\x82", u"\uFFFD\uFFFD"},                 // cut short
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},       // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // beyond U+10FFFF
        {"\x80x", u"\uFFFDx"},                          // a stray continuation byte
        {"\xFF", u"\uFFFD"},
    };
    Session session(Path("utf8.wab"));
    auto contact = session.OpenContact(session.NewContact("Ann"));
    std::vector<SPropValue> values;
    std::vector<ULONG> wideTags;
    for (const Case &c : cases) {
        // The identifier is taken from the size before the push, so case i is stored under 0x6900
        // + i and its wide tag is at index i of the request.
        const ULONG id = 0x6900 + ULONG(values.size());
        values.push_back(Value(Tag(PT_STRING8, id), With([&](PV &v) { v.lpszA = const_cast<LPSTR>(c.narrow); })));
        wideTags.push_back(Tag(PT_UNICODE, id));
    }
    ASSERT_EQ(contact->SetProps(ULONG(values.size()), values.data(), nullptr), S_OK);
    const auto tags = TagArray(wideTags);
    ULONG count = 0;
    Block<SPropValue> read(session.wab.get());
    ASSERT_EQ(contact->GetProps(AsTags(tags), 0, &count, read.Out()), S_OK);
    // Guards the loop, which pairs results with cases by position and so relies on values coming
    // back in the order of the requested tags.
    ASSERT_EQ(count, std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(std::u16string(read.get()[i].Value.lpszW), cases[i].wide) << "case " << i;
}

TEST_F(BookTest, RequestedTagsThatAreAbsentComeBackAsErrors)
{
    Session session(Path("absent.wab"));
    auto contact = session.OpenContact(session.NewContact("Ann"));
    // The company name was not set. The last tag names a property that exists, but as a number:
    // text converts between widths and not to PT_LONG, so this counts as absent too.
    SizedSPropTagArray<3> tags{3, {PR_DISPLAY_NAME, PR_COMPANY_NAME, Tag(PT_LONG, PROP_ID(PR_DISPLAY_NAME))}};
    ULONG count = 0;
    Block<SPropValue> values(session.wab.get());
    ASSERT_EQ(contact->GetProps(tags.get(), 0, &count, values.Out()), MAPI_W_ERRORS_RETURNED);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(Describe(values.get()[0]), "3001001e='Ann'");
    for (int i : {1, 2}) {
        // A missing value keeps its place and its identifier, and only the type in the tag
        // changes. The display name asked for as PT_LONG comes back as 0x3001000A with the error
        // code as its value.
        EXPECT_EQ(values.get()[i].ulPropTag, Tag(PT_ERROR, PROP_ID(tags.aulPropTag[i])));
        EXPECT_EQ(values.get()[i].Value.err, MAPI_E_NOT_FOUND);
    }
}

// One call mixes 12 bad values with two good ones, at index 1 and at index 13, after all the bad
// ones. Acceptance of the last shows that a refusal does not end the call.
TEST_F(BookTest, SetPropsReportsAProblemPerBadValueAndKeepsTheGoodOnes)
{
    Session session(Path("problems.wab"));
    auto contact = session.OpenContact(session.NewContact("Ann"));
    char good[] = "Quillfen Ltd";
    char surname[] = "Smith";
    // A null pointer is refused here where the value needs data: a binary of three bytes, an array
    // of two strings, a string or a GUID. A binary of zero bytes with a null pointer is accepted
    // among the samples, so the count decides.
    std::vector<SPropValue> values{
        Value(0, With([](PV &v) { v.l = 1; })),
        Value(PR_COMPANY_NAME, With([&](PV &v) { v.lpszA = good; })),
        Value(PR_ENTRYID, With([](PV &v) { v.bin = {0, nullptr}; })),
        Value(PR_OBJECT_TYPE, With([](PV &v) { v.l = MAPI_DISTLIST; })),
        Value(Tag(PT_OBJECT, 0x6800), With([](PV &v) { v.x = 0; })),
        Value(Tag(0x1234, 0x6801), With([](PV &v) { v.l = 0; })),
        Value(Tag(PT_UNSPECIFIED, 0x6802), With([](PV &v) { v.l = 0; })),
        Value(Tag(kMvI2, 0x6803), With([](PV &v) { v.MVl = {0, nullptr}; })),
        Value(Tag(PT_STRING8, 0x6804), With([](PV &v) { v.lpszA = nullptr; })),
        Value(Tag(PT_BINARY, 0x6805), With([](PV &v) { v.bin = {3, nullptr}; })),
        Value(Tag(PT_MV_STRING8, 0x6806), With([](PV &v) { v.MVszA = {2, nullptr}; })),
        Value(Tag(PT_CLSID, 0x6807), With([](PV &v) { v.lpguid = nullptr; })),
        Value(Tag(PT_LONG, 0xFFFF), With([](PV &v) { v.l = 0; })),
        Value(PR_SURNAME, With([&](PV &v) { v.lpszA = surname; })),
    };
    // Problems are expected in the order of the input, each with its index there: the list goes
    // from 0 to 2 because value 1 is good. The empty array at index 7 is refused for its type,
    // although its count of zero would be fine for a type that is kept.
    const std::vector<SPropProblem> expected{
        {0, 0, MAPI_E_INVALID_PARAMETER},
        {2, PR_ENTRYID, MAPI_E_NO_ACCESS},
        {3, PR_OBJECT_TYPE, MAPI_E_NO_ACCESS},
        {4, Tag(PT_OBJECT, 0x6800), MAPI_E_INVALID_TYPE},
        {5, Tag(0x1234, 0x6801), MAPI_E_INVALID_TYPE},
        {6, Tag(PT_UNSPECIFIED, 0x6802), MAPI_E_INVALID_TYPE},
        {7, Tag(kMvI2, 0x6803), MAPI_E_INVALID_TYPE},
        {8, Tag(PT_STRING8, 0x6804), MAPI_E_BAD_VALUE},
        {9, Tag(PT_BINARY, 0x6805), MAPI_E_BAD_VALUE},
        {10, Tag(PT_MV_STRING8, 0x6806), MAPI_E_BAD_VALUE},
        {11, Tag(PT_CLSID, 0x6807), MAPI_E_BAD_VALUE},
        {12, Tag(PT_LONG, 0xFFFF), MAPI_E_INVALID_PARAMETER},
    };
    Block<SPropProblemArray> problems(session.wab.get());
    // The call succeeds as a whole even though most of its values are refused; a caller that
    // passes no place for the problems would not learn of them from the status.
    ASSERT_EQ(contact->SetProps(static_cast<ULONG>(values.size()), values.data(), problems.Out()), S_OK);
    ASSERT_NE(problems.get(), nullptr);
    ASSERT_EQ(problems->cProblem, expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(problems->aProblem[i].ulIndex, expected[i].ulIndex);
        EXPECT_EQ(problems->aProblem[i].ulPropTag, expected[i].ulPropTag);
        EXPECT_EQ(problems->aProblem[i].scode, expected[i].scode) << "value " << i;
    }
    ASSERT_EQ(contact->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    EXPECT_EQ(GetString(contact.get(), session.wab.get(), PR_COMPANY_NAME), good);
    EXPECT_EQ(GetString(contact.get(), session.wab.get(), PR_SURNAME), surname);
    // The refused identifier and type changed nothing.
    const auto rows = ContainerRows(session);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].type, MAPI_MAILUSER);
    EXPECT_EQ(rows[0].id, EntryIdOf(contact.get(), session.wab.get()));
}

TEST_F(BookTest, NewEntriesStartWithAnEmptyDisplayNameAndGetAnIdWhenSaved)
{
    Session session(Path("new.wab"));
    // The number of entries stored so far: 0 when the contact is created and 1 when the list is,
    // since each pass saves one entry.
    std::size_t saved = 0;
    for (const ULONG templateTag : {PR_DEF_CREATE_MAILUSER, PR_DEF_CREATE_DL}) {
        const Id templateId = session.Template(templateTag);
        Ref<IMAPIProp> entry;
        ASSERT_EQ(session.Container()->CreateEntry(ULONG(templateId.size()), templateId.data(), 0, entry.Out()), S_OK);
        const ULONG type = templateTag == PR_DEF_CREATE_MAILUSER ? MAPI_MAILUSER : MAPI_DISTLIST;
        std::map<ULONG, std::string> expected{
            {PR_DISPLAY_NAME, "3001001e=''"},
            {PR_OBJECT_TYPE, Describe(Value(PR_OBJECT_TYPE, With([&](PV &v) { v.l = LONG(type); })))},
        };
        // An unsaved entry shows just these two values. The entry id is missing altogether, as it
        // is given by the first save.
        EXPECT_EQ(Read(entry.get(), session.wab.get(), nullptr), expected);
        EXPECT_TRUE(EntryIdOf(entry.get(), session.wab.get()).empty());
        EXPECT_EQ(ContainerRows(session).size(), saved) << "nothing is stored before the save";

        ASSERT_EQ(entry->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
        ++saved;
        const Id id = EntryIdOf(entry.get(), session.wab.get());
        ASSERT_FALSE(id.empty());
        // Nothing has changed since the first save. This one must still succeed, and it must write
        // to the same entry instead of adding another, which the row count after the loop
        // confirms.
        ASSERT_EQ(entry->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
        EXPECT_EQ(EntryIdOf(entry.get(), session.wab.get()), id) << "a second save keeps the entry";
        EXPECT_EQ(NameOf(session, id), "");
    }
    const auto rows = ContainerRows(session);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].type, MAPI_MAILUSER);
    EXPECT_EQ(rows[1].type, MAPI_DISTLIST);
}

// The same entry is looked at from two sides: through the object that holds the changes, which
// shows them at once, and through its id and the container's table, which keep showing the saved
// name until SaveChanges.
TEST_F(BookTest, ChangesArePendingUntilSaved)
{
    Session session(Path("pending.wab"));
    const Id id = session.NewContact("Ann");
    auto contact = session.OpenContact(id);
    ASSERT_EQ(SetString(contact.get(), PR_DISPLAY_NAME, "Anne"), S_OK);
    ASSERT_EQ(SetString(contact.get(), PR_COMPANY_NAME, "Acme"), S_OK);
    EXPECT_EQ(GetString(contact.get(), session.wab.get(), PR_DISPLAY_NAME), "Anne");
    EXPECT_EQ(NameOf(session, id), "Ann");
    EXPECT_EQ(Names(ContainerRows(session)), std::vector<std::string>{"Ann"});
    ASSERT_EQ(contact->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    EXPECT_EQ(NameOf(session, id), "Anne");
    EXPECT_EQ(GetString(session.OpenContact(id).get(), session.wab.get(), PR_COMPANY_NAME), "Acme");
}

// An open entry hands its saved properties out and reads them from the file later:
// every read must still show them, under the pending changes and after the save.
TEST_F(BookTest, OpenEntryReadsAlikeOnEveryCallAndAfterItsSave)
{
    Session session(Path("reread.wab"));
    const Id id = session.NewContact("Ann");
    {
        auto writer = session.OpenContact(id);
        ASSERT_EQ(SetString(writer.get(), PR_COMPANY_NAME, "Acme"), S_OK);
        ASSERT_EQ(writer->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    }
    auto contact = session.OpenContact(id);
    // Taken before any change and used as the base for what follows: a pending name must replace
    // one value and leave the others, the company included, as they were.
    const auto opened = Read(contact.get(), session.wab.get(), nullptr);
    ASSERT_EQ(opened.count(PR_COMPANY_NAME), 1u);
    EXPECT_EQ(Read(contact.get(), session.wab.get(), nullptr), opened);

    ASSERT_EQ(SetString(contact.get(), PR_DISPLAY_NAME, "Anne"), S_OK);
    auto expected = opened;
    expected[PR_DISPLAY_NAME] = "3001001e='Anne'";
    EXPECT_EQ(Read(contact.get(), session.wab.get(), nullptr), expected);
    ASSERT_EQ(contact->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    EXPECT_EQ(Read(contact.get(), session.wab.get(), nullptr), expected);
    EXPECT_EQ(Read(session.OpenContact(id).get(), session.wab.get(), nullptr), expected);
}

TEST_F(BookTest, FailedSaveKeepsThePendingChanges)
{
    Session session(Path("failed-save.wab"));
    const Id id = session.NewContact("Ann");
    auto contact = session.OpenContact(id);
    ASSERT_EQ(SetString(contact.get(), PR_COMPANY_NAME, "Acme"), S_OK);
    // Deletes the entry through the session while the object is still open with a change that has
    // not been saved.
    ASSERT_EQ(session.Delete({id}), S_OK);
    EXPECT_EQ(contact->SaveChanges(KEEP_OPEN_READWRITE), MAPI_E_NOT_FOUND);
    // The object still answers with its pending value after the save has failed, so a caller does
    // not lose what was entered.
    EXPECT_EQ(GetString(contact.get(), session.wab.get(), PR_COMPANY_NAME), "Acme");
    EXPECT_TRUE(ContainerRows(session).empty()) << "the failed save must not bring the entry back";
}

TEST_F(BookTest, AccessFollowsTheOpenAndSaveFlags)
{
    Session session(Path("flags.wab"));
    const Id id = session.NewContact("Ann");
    ULONG type = 0;
    Ref<IUnknown> object;
    // An unknown flag fails the open before any object is handed out, so the reference stays
    // empty.
    EXPECT_EQ(session.Open(id, 0x400, type, object), MAPI_E_UNKNOWN_FLAGS);
    EXPECT_FALSE(object);
    struct Case {
        ULONG openFlags;
        HRESULT setStatus;
    };
    // Opening with no flags succeeds but gives an object that can be read and not changed. The
    // refusal comes from setting a property, not from the open. The changes made in this loop are
    // not saved and go away with each object.
    for (const Case c : {Case{MAPI_BEST_ACCESS, S_OK}, Case{MAPI_MODIFY, S_OK}, Case{0, MAPI_E_NO_ACCESS}}) {
        auto contact = session.OpenContact(id, c.openFlags);
        EXPECT_EQ(SetString(contact.get(), PR_COMPANY_NAME, "Acme"), c.setStatus) << c.openFlags;
    }
    auto contact = session.OpenContact(id);
    // A save refused for its flags must leave the object writable, because the same object is
    // changed and saved further down.
    EXPECT_EQ(contact->SaveChanges(0x100), MAPI_E_UNKNOWN_FLAGS);
    ULONG count = 0;
    LPSPropValue values = nullptr;
    EXPECT_EQ(contact->GetProps(nullptr, 0x100, &count, &values), MAPI_E_UNKNOWN_FLAGS);
    EXPECT_EQ(values, nullptr);
    // Saved without keeping it open for writing: the object turns read-only.
    ASSERT_EQ(SetString(contact.get(), PR_COMPANY_NAME, "Acme"), S_OK);
    ASSERT_EQ(contact->SaveChanges(KEEP_OPEN_READONLY), S_OK);
    EXPECT_EQ(SetString(contact.get(), PR_COMPANY_NAME, "Other"), MAPI_E_NO_ACCESS);
    // Once read-only, the object refuses even a save that asks for write access, so it cannot be
    // turned back that way. A new open is needed to change the entry again.
    EXPECT_EQ(contact->SaveChanges(KEEP_OPEN_READWRITE), MAPI_E_NO_ACCESS);
    EXPECT_EQ(GetString(session.OpenContact(id).get(), session.wab.get(), PR_COMPANY_NAME), "Acme");
}

TEST_F(BookTest, ContainerOffersTemplatesAndKeepsItsOwnPropertiesFixed)
{
    Session session(Path("container.wab"));
    auto container = session.Container();
    const auto props = Read(container.get(), session.wab.get(), nullptr);
    const Id pab = session.PabId();
    EXPECT_EQ(props.at(PR_OBJECT_TYPE), Describe(Value(PR_OBJECT_TYPE, With([](PV &v) { v.l = MAPI_ABCONT; }))));
    EXPECT_EQ(props.at(PR_ENTRYID),
              Describe(Value(PR_ENTRYID, With([&](PV &v) { v.bin = {ULONG(pab.size()), const_cast<BYTE *>(pab.data())}; }))));
    const Id mailUser = session.Template(PR_DEF_CREATE_MAILUSER);
    const Id list = session.Template(PR_DEF_CREATE_DL);
    EXPECT_FALSE(mailUser.empty());
    EXPECT_FALSE(list.empty());
    EXPECT_NE(mailUser, list);

    // Only templates make entries.
    const Id ann = session.NewContact("Ann");
    // Both are valid ids, one of a contact and one of the container itself. Being known to the
    // book is not enough to create an entry from them.
    for (const Id &notTemplate : {ann, pab}) {
        Ref<IMAPIProp> entry;
        EXPECT_EQ(container->CreateEntry(ULONG(notTemplate.size()), notTemplate.data(), 0, entry.Out()),
                  MAPI_E_INVALID_ENTRYID);
        EXPECT_FALSE(entry);
    }
    // Templates are not entries to open.
    ULONG type = 0;
    Ref<IUnknown> object;
    EXPECT_EQ(session.Open(mailUser, MAPI_BEST_ACCESS, type, object), MAPI_E_NO_SUPPORT);

    char name[] = "Renamed";
    SPropValue value = Value(PR_DISPLAY_NAME, With([&](PV &v) { v.lpszA = name; }));
    LPSPropProblemArray problems = nullptr;
    // The container refuses the call as a whole, with an error status and no problem list. An
    // entry that is given a fixed property such as its id returns S_OK instead and names the value
    // as a problem.
    EXPECT_EQ(container->SetProps(1, &value, &problems), MAPI_E_NO_ACCESS);
    EXPECT_EQ(problems, nullptr);
}

} // namespace
} // namespace abtest

namespace abtest {
namespace {

// Every value, and the status, of one GetProps of every property.
struct AllProps {
    // Starts as a failure, so a result that was not filled in cannot pass for a successful read.
    // The defaulted comparison covers the status as well as the values.
    HRESULT status = MAPI_E_CALL_FAILED;
    std::map<ULONG, std::string> values;
    bool operator==(const AllProps &) const = default;
};

// Keeps the status that Read only tests for success, so that two ways of reading can be compared
// in full. The cast is static and asks the object nothing: pass only objects that really are an
// IMAPIProp, such as opened entries.
AllProps ReadEvery(IUnknown *object, IWABObject *allocator)
{
    AllProps read;
    ULONG count = 0;
    Block<SPropValue> values(allocator);
    read.status = static_cast<IMAPIProp *>(object)->GetProps(nullptr, 0, &count, values.Out());
    for (ULONG i = 0; i < count; ++i)
        read.values[values.get()[i].ulPropTag] = Describe(values.get()[i]);
    return read;
}

// Reading the container's table reads the whole book ahead, and each entry opened then
// takes what was read for it; a second opening of the same entry reads it by itself.
// Both must show the same, for every type of value and for contacts and lists alike.
TEST_F(BookTest, EntriesReadAheadShowWhatEntriesReadOneByOneShow)
{
    const auto samples = Samples();
    {
        Session session(Path("ahead.wab"));
        const Id kept = SaveSamples(session, samples);
        const Id ann = session.NewContact("Ann");
        const Id team = session.NewList("Team");
        ASSERT_EQ(session.AddMember(team, ann), S_OK);
        ASSERT_EQ(session.AddMember(team, kept), S_OK);
        const Id gone = session.NewContact("Gone");
        // Leaves a gap in the stored entries for the later read to step over.
        ASSERT_EQ(session.Delete({gone}), S_OK); // keys need not follow one another
    }
    // A new session, in which no entry has been opened before the table is read.
    Session session(Path("ahead.wab"));
    const auto rows = ContainerRows(session);
    ASSERT_EQ(Names(rows), (std::vector<std::string>{"Ann", "Samples", "Team"}));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ULONG type = 0;
        Ref<IUnknown> ahead;
        Ref<IUnknown> alone;
        // The order of these two opens matters: the first takes what was read ahead, and the
        // second finds nothing left to take. Both references stay alive, so the objects can be
        // compared side by side.
        ASSERT_EQ(session.Open(row.id, MAPI_BEST_ACCESS, type, ahead), S_OK);
        ASSERT_EQ(session.Open(row.id, MAPI_BEST_ACCESS, type, alone), S_OK);
        const AllProps fromAhead = ReadEvery(ahead.get(), session.wab.get());
        EXPECT_EQ(fromAhead, ReadEvery(alone.get(), session.wab.get()));
        // The samples, the display name, the entry id and the object type.
        EXPECT_EQ(fromAhead.values.size(), row.name == "Samples" ? samples.size() + 3 : 3u);
        EXPECT_EQ(fromAhead.status, row.name == "Samples" ? MAPI_W_ERRORS_RETURNED : S_OK);
        // Later reads of the object read the file; they show the same.
        EXPECT_EQ(ReadEvery(ahead.get(), session.wab.get()), fromAhead);
    }
    // Names come back sorted, so the list is the third row.
    EXPECT_EQ(Names(MemberRows(session, rows[2].id)), (std::vector<std::string>{"Ann", "Samples"}));
}

// The arrays of one read ahead are made one after another, each in the room the last
// one took: entries far smaller or larger than the one before (more values, longer
// texts, every type of value) must come out whole, in every order.
TEST_F(BookTest, EntriesOfEveryShapeReadAheadInTurn)
{
    enum class Shape { Bare, Samples, LongText, ManyValues };
    // Stores one entry of the given shape. The number goes into the name and picks the letter of
    // the long text, so two long entries in one book differ and a value left over from another
    // entry shows up.
    const auto save = [](const Session &session, Shape shape, int n) {
        if (shape == Shape::Samples)
            return SaveSamples(session, Samples());
        const Id id = session.NewContact("Entry " + std::to_string(n));
        auto contact = session.OpenContact(id);
        if (shape == Shape::LongText) {
            EXPECT_EQ(SetString(contact.get(), PR_COMMENT, std::string(20000, static_cast<char>('a' + n))), S_OK);
        }
        // The shape is part of the loop condition, so other shapes skip the loop. Lengths run from
        // 0 to 6 and start again, which puts empty strings among the 60 values.
        for (ULONG i = 0; shape == Shape::ManyValues && i < 60; ++i)
            EXPECT_EQ(SetString(contact.get(), Tag(PT_STRING8, 0x8100 + i), std::string(i % 7, 'x')), S_OK);
        EXPECT_EQ(contact->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
        return id;
    };
    // Small entries follow large ones and large follow small, and some shapes come twice in a row.
    const std::vector<Shape> orders[] = {
        {Shape::Bare, Shape::ManyValues, Shape::Bare, Shape::LongText, Shape::Bare},
        {Shape::LongText, Shape::Samples, Shape::ManyValues, Shape::Bare, Shape::LongText},
        {Shape::Bare, Shape::Samples, Shape::Bare, Shape::ManyValues, Shape::ManyValues},
    };
    for (std::size_t o = 0; o < std::size(orders); ++o) {
        SCOPED_TRACE("order " + std::to_string(o));
        const std::string file = Path("shapes" + std::to_string(o) + ".wab");
        std::vector<Id> ids;
        {
            Session session(file);
            for (std::size_t n = 0; n < orders[o].size(); ++n)
                ids.push_back(save(session, orders[o][n], static_cast<int>(n)));
        }
        Session session(file);
        // Called for its effect, and the rows are dropped. Without it both opens below would read
        // the entry by itself, and comparing them would prove nothing.
        ContainerRows(session);
        for (std::size_t n = 0; n < ids.size(); ++n) {
            SCOPED_TRACE("entry " + std::to_string(n));
            ULONG type = 0;
            Ref<IUnknown> ahead;
            Ref<IUnknown> alone;
            ASSERT_EQ(session.Open(ids[n], MAPI_BEST_ACCESS, type, ahead), S_OK);
            ASSERT_EQ(session.Open(ids[n], MAPI_BEST_ACCESS, type, alone), S_OK);
            const AllProps fromAhead = ReadEvery(ahead.get(), session.wab.get());
            EXPECT_EQ(fromAhead, ReadEvery(alone.get(), session.wab.get()));
            // Values beyond the three that each entry has: 60 give a total of 63, and the single
            // comment gives 4. The samples entry is left out of the count here and is covered by
            // comparing the two reads.
            const std::size_t extra = orders[o][n] == Shape::ManyValues ? 60 : orders[o][n] == Shape::LongText ? 1 : 0;
            if (orders[o][n] != Shape::Samples) {
                EXPECT_EQ(fromAhead.values.size(), 3 + extra);
            }
        }
    }
}

// What was read ahead gives way to the pending changes of an object, and to the values
// asked for by tag, whatever the first call asks.
TEST_F(BookTest, FirstCallOfAnEntryReadAheadMayAskAnything)
{
    std::vector<Id> ids;
    {
        Session session(Path("first.wab"));
        for (const char *name : {"Ann", "Bob"}) {
            ids.push_back(session.NewContact(name));
            auto contact = session.OpenContact(ids.back());
            ASSERT_EQ(SetString(contact.get(), PR_COMPANY_NAME, "Acme"), S_OK);
            ASSERT_EQ(contact->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
        }
    }
    Session session(Path("first.wab"));
    // Reads the book ahead before either entry is opened, so that the calls below are the first
    // ones made on objects that hold values read earlier.
    ContainerRows(session);
    auto pending = session.OpenContact(ids[0]);
    // The first call on this object is a write. The full read after it must show the new company
    // over the one read ahead, and still show the name that was not touched.
    ASSERT_EQ(SetString(pending.get(), PR_COMPANY_NAME, "Zenith"), S_OK);
    const auto values = Read(pending.get(), session.wab.get(), nullptr);
    EXPECT_EQ(values.at(PR_COMPANY_NAME), "3a16001e='Zenith'");
    EXPECT_EQ(values.at(PR_DISPLAY_NAME), "3001001e='Ann'");
    auto byTag = session.OpenContact(ids[1]);
    // Here the first call asks for one value by tag. Reading everything afterwards must still be
    // complete, so the first answer may not use up what the second one needs.
    EXPECT_EQ(GetString(byTag.get(), session.wab.get(), PR_COMPANY_NAME), "Acme");
    EXPECT_EQ(Read(byTag.get(), session.wab.get(), nullptr).at(PR_COMPANY_NAME), "3a16001e='Acme'");
}

} // namespace
} // namespace abtest
