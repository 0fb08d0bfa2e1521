// Random property values and tags, and random entry identifiers, for a fixed number of
// rounds from fixed seeds, so that the sanitizer build runs them too.

#include <deque>
#include <map>
#include <random>

#include "Harness.h"

namespace abtest {
namespace {

// Tag draws from this list and ExpectedProblem accepts what is in it. A type added here whose
// value is a pointer also needs a case in ValueMaker::Value, or the library would be handed random
// bits as an address.
const ULONG kStoredTypes[] = {PT_NULL,   PT_I2,       PT_LONG,      PT_R4,        PT_DOUBLE,     PT_CURRENCY,
                              PT_APPTIME, PT_ERROR,   PT_BOOLEAN,   PT_I8,        PT_STRING8,    PT_UNICODE,
                              PT_SYSTIME, PT_CLSID,   PT_BINARY,    PT_MV_LONG,   PT_MV_STRING8, PT_MV_UNICODE,
                              PT_MV_BINARY};
// Must share no type with kStoredTypes. Value leaves only random bits for these, so the library
// has to refuse them by tag without following any pointer in the value.
const ULONG kRefusedTypes[] = {PT_UNSPECIFIED, PT_OBJECT, 0x1234, MV_FLAG | PT_I2, MV_FLAG | PT_CLSID, 0xFFFF};

bool IsStored(ULONG type) { return std::find(std::begin(kStoredTypes), std::end(kStoredTypes), type) != std::end(kStoredTypes); }

// The problem the library must report for a tag, S_OK when it must take the value.
SCODE ExpectedProblem(ULONG tag)
{
    // The identifier is judged before the type, so the order of the checks matters: identifier 0
    // with an unknown type expects MAPI_E_INVALID_PARAMETER, not MAPI_E_INVALID_TYPE.
    const ULONG id = PROP_ID(tag);
    if (id == 0 || id == 0xFFFF)
        return MAPI_E_INVALID_PARAMETER;
    if (id == PROP_ID(PR_ENTRYID) || id == PROP_ID(PR_OBJECT_TYPE))
        return MAPI_E_NO_ACCESS;
    return IsStored(PROP_TYPE(tag)) ? S_OK : MAPI_E_INVALID_TYPE;
}

// Random values whose pointed-to parts live as long as the generator.
class ValueMaker {
public:
    // Keeps a reference to the caller's generator, so makers built one after another continue the
    // same sequence instead of repeating it.
    explicit ValueMaker(std::mt19937 &random) : random_(random) {}

    ULONG Tag()
    {
        static const ULONG ids[] = {0, 0xFFFF, PROP_ID(PR_ENTRYID), PROP_ID(PR_OBJECT_TYPE), PROP_ID(PR_DISPLAY_NAME)};
        // One draw in four takes a special identifier. The rest fall in 0x6000 to 0x602F, a range
        // of 48 small enough that later rounds often overwrite a property, frequently with another
        // type.
        const ULONG id = Below(4) == 0 ? ids[Below(std::size(ids))] : 0x6000 + ULONG(Below(48));
        const ULONG type = Below(6) == 0 ? kRefusedTypes[Below(std::size(kRefusedTypes))]
                                         : kStoredTypes[Below(std::size(kStoredTypes))];
        return PROP_TAG(type, id);
    }

    SPropValue Value(ULONG tag)
    {
        SPropValue value{};
        value.ulPropTag = tag;
        PV &v = value.Value;
        v.li = static_cast<std::int64_t>(random_()) << 32 | random_(); // every scalar: random bits
        // The pointer types replace the random bits set above; scalars and refused types keep
        // them.
        switch (PROP_TYPE(tag)) {
        case PT_STRING8: v.lpszA = Narrow(); break;
        case PT_UNICODE: v.lpszW = Wide(); break;
        case PT_BINARY: v.bin = Binary(); break;
        case PT_CLSID: v.lpguid = reinterpret_cast<GUID *>(Bytes(sizeof(GUID)).data()); break;
        // Eight numbers are stored although Count gives at most 4, so the count never runs past
        // the array.
        case PT_MV_LONG: v.MVl = {Count(), longs_.emplace_back(8).data()}; for (auto &l : longs_.back()) l = LONG(random_()); break;
        case PT_MV_STRING8: v.MVszA = {Count(), Array<LPSTR>([&] { return Narrow(); })}; break;
        case PT_MV_UNICODE: v.MVszW = {Count(), Array<LPWSTR>([&] { return Wide(); })}; break;
        case PT_MV_BINARY: v.MVbin = {Count(), Array<SBinary>([&] { return Binary(); })}; break;
        default: break;
        }
        return value;
    }

    // The bound must not be zero, because it is the divisor.
    std::size_t Below(std::size_t bound) { return random_() % bound; }

private:
    // Gives 0 to 4, so empty multi-value properties are tried too. Array relies on this upper
    // limit.
    ULONG Count() { return ULONG(Below(5)); }

    // The returned reference stays good while later calls add more strings, because appending to a
    // deque does not move its elements.
    std::string &Bytes(std::size_t size)
    {
        std::string &bytes = strings_.emplace_back(size, '\0');
        for (char &byte : bytes)
            byte = static_cast<char>(random_());
        return bytes;
    }
    LPSTR Narrow()
    {
        std::string &text = Bytes(Below(40));
        // Zero bytes are replaced because they would end the string before its drawn length of 0
        // to 39.
        for (char &c : text)
            c = c == 0 ? 'z' : c;
        return text.data();
    }
    LPWSTR Wide()
    {
        std::u16string &text = wides_.emplace_back(Below(20), u'\0');
        // Maps the draw to 1 through 0xFFFF, so no unit is a terminator: a remainder of 0 becomes
        // 1 and 0xFFFE becomes 0xFFFF.
        for (char16_t &c : text)
            c = static_cast<char16_t>(random_() % 0xFFFF + 1); // lone surrogates included
        return text.data();
    }
    // Zero bytes stay in, since the length travels in the count. A length of 0 comes with a
    // pointer that is not null.
    SBinary Binary()
    {
        std::string &bytes = Bytes(Below(40));
        return {ULONG(bytes.size()), reinterpret_cast<BYTE *>(bytes.data())};
    }
    // Fills four slots whatever count the value will carry, which covers the largest result of
    // Count. The slots hold pointers into strings_ or wides_, so those must live as long as the
    // array.
    template <class T, class Make>
    T *Array(Make make)
    {
        auto &items = arrays_.emplace_back(sizeof(T) * 4, '\0');
        T *array = reinterpret_cast<T *>(items.data());
        for (int i = 0; i < 4; ++i)
            array[i] = make();
        return array;
    }

    // Owned by the test and must outlive the maker.
    std::mt19937 &random_;
    // Deques rather than vectors: values hold raw pointers into these elements, and a growing
    // vector would move short strings and leave the pointers dangling.
    std::deque<std::string> strings_;
    std::deque<std::u16string> wides_;
    std::deque<std::vector<LONG>> longs_;
    std::deque<std::string> arrays_;
};

// What a contact must hold: the canonical text of the last value set per identifier.
using Model = std::map<ULONG, std::pair<ULONG, std::string>>;

// Asks for every property in the model by its exact tag and compares the texts. The model must not
// change between the two loops, as both rely on the map's order to pair a value with its tag.
void CheckAgainstModel(IMAPIProp *contact, IWABObject *wab, const Model &model)
{
    // A vector of ULONG stands in for an SPropTagArray: the count comes first and the tags follow
    // it.
    std::vector<ULONG> tags{ULONG(model.size())};
    for (const auto &[id, value] : model)
        tags.push_back(value.first);
    ULONG count = 0;
    Block<SPropValue> values(wab);
    // A warning passes here as well; a value replaced by an error is caught by the text comparison
    // below.
    ASSERT_TRUE(SUCCEEDED(contact->GetProps(reinterpret_cast<SPropTagArray *>(tags.data()), 0, &count, values.Out())));
    ASSERT_EQ(count, model.size());
    std::size_t i = 0;
    for (const auto &[id, value] : model)
        EXPECT_EQ(Describe(values.get()[i++]), value.second);
}

// Sends 1 to 8 values in one SetProps call. The model is updated while the batch is built, so if
// an identifier occurs twice the later accepted value wins, and a refused value leaves the earlier
// one in place.
void SetRandomValues(IMAPIProp *contact, IWABObject *wab, ValueMaker &maker, Model &model)
{
    std::vector<SPropValue> values;
    std::vector<SPropProblem> expected;
    for (std::size_t i = 0, n = 1 + maker.Below(8); i < n; ++i) {
        const ULONG tag = maker.Tag();
        values.push_back(maker.Value(tag));
        if (ExpectedProblem(tag) != S_OK)
            expected.push_back({ULONG(i), tag, ExpectedProblem(tag)});
        else
            model[PROP_ID(tag)] = {tag, Describe(values.back())};
    }
    Block<SPropProblemArray> problems(wab);
    // Refused values do not fail the call: it returns S_OK and lists them in the problem array,
    // which may be null when there are none.
    ASSERT_EQ(contact->SetProps(ULONG(values.size()), values.data(), problems.Out()), S_OK);
    ASSERT_EQ(problems.get() ? problems->cProblem : 0u, expected.size());
    // Problems are expected in the order of the values, as expected was filled by rising index.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(problems->aProblem[i].ulIndex, expected[i].ulIndex);
        EXPECT_EQ(problems->aProblem[i].scode, expected[i].scode);
    }
}

// Asks for tags that may be unknown, refused or of another type than the stored one. Each must
// still get an answer in its own slot under the same property identifier.
void GetRandomTags(IMAPIProp *contact, IWABObject *wab, ValueMaker &maker, const Model &model)
{
    std::vector<ULONG> tags{ULONG(1 + maker.Below(6))};
    for (ULONG i = 0; i < tags[0]; ++i)
        tags.push_back(maker.Tag());
    ULONG count = 0;
    Block<SPropValue> values(wab);
    const HRESULT status = contact->GetProps(reinterpret_cast<SPropTagArray *>(tags.data()), 0, &count, values.Out());
    ASSERT_TRUE(status == S_OK || status == MAPI_W_ERRORS_RETURNED);
    ASSERT_EQ(count, tags[0]);
    for (ULONG i = 0; i < count; ++i) {
        const SPropValue &value = values.get()[i];
        EXPECT_EQ(PROP_ID(value.ulPropTag), PROP_ID(tags[i + 1]));
        const auto stored = model.find(PROP_ID(tags[i + 1]));
        // The value is compared only when the whole tag matches. If a property is stored as
        // PT_LONG and asked for as PT_I2, only its identifier is checked.
        if (stored != model.end() && stored->second.first == tags[i + 1]) {
            EXPECT_EQ(Describe(value), stored->second.second);
        }
    }
}

// One contact object stays open through all rounds and the model grows with it, so each check
// covers everything set so far and not just the latest batch.
TEST_F(BookTest, FuzzedPropertiesAreKeptExactlyOrRefused)
{
    std::mt19937 random(1234567);
    const auto file = Path("fuzz.wab");
    Session first(file);
    const Id id = first.NewContact("Fuzz");
    // The name set by NewContact is already there before the first round; the text is what
    // Describe makes of it.
    Model model{{PROP_ID(PR_DISPLAY_NAME), {PR_DISPLAY_NAME, "3001001e='Fuzz'"}}};
    auto contact = first.OpenContact(id);
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The maker and its memory end with the round, so later checks can only pass if the
        // contact kept copies of its own.
        ValueMaker maker(random);
        SetRandomValues(contact.get(), first.wab.get(), maker, model);
        GetRandomTags(contact.get(), first.wab.get(), maker, model);
        // True in rounds 24, 49 and so on to 399, which makes 16 saves with the last round
        // included. The second session reads what reached the file, not the open object's state.
        if (round % 25 == 24) {
            ASSERT_EQ(contact->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
            Session reader(file);
            CheckAgainstModel(reader.OpenContact(id).get(), reader.wab.get(), model);
        }
    }
}

TEST_F(BookTest, FuzzedEntryIdsAreRefusedWithoutHarm)
{
    Session session(Path("ids.wab"));
    const Id ann = session.NewContact("Ann");
    const Id team = session.NewList("Team");
    ASSERT_EQ(session.AddMember(team, ann), S_OK);
    // One identifier of each kind: contact, list, container and both creation templates. The loop
    // damages copies of these.
    const std::vector<Id> valid{ann, team, session.PabId(), session.Template(PR_DEF_CREATE_MAILUSER),
                                session.Template(PR_DEF_CREATE_DL)};
    auto container = session.Container();
    auto list = session.OpenList(team);
    std::mt19937 random(7654321);
    for (int round = 0; round < 2000; ++round) {
        Id id = valid[random() % valid.size()];
        // Three kinds of damage: 0 to 64 random bytes, one to three overwritten bytes, or a new
        // length of 0 to 63, where a longer identifier is padded with zeros.
        switch (random() % 3) {
        case 0: id.resize(random() % 65); for (BYTE &b : id) b = BYTE(random()); break;
        case 1: for (int n = 1 + int(random() % 3); n > 0; --n) id[random() % id.size()] = BYTE(random()); break;
        default: id.resize(random() % 64); break;
        }
        // Damage can leave a valid identifier, for instance when a byte is overwritten with the
        // value it had or the length does not change. Such a round must be skipped, or the deletes
        // below would remove real entries.
        if (std::find(valid.begin(), valid.end(), id) != valid.end())
            continue;
        SCOPED_TRACE("round " + std::to_string(round));
        const auto refused = [](HRESULT status) {
            return status == MAPI_E_INVALID_ENTRYID || status == MAPI_E_NOT_FOUND;
        };
        ULONG type = 0;
        Ref<IUnknown> object;
        EXPECT_TRUE(refused(session.Open(id, MAPI_BEST_ACCESS, type, object)));
        EXPECT_FALSE(object);
        Ref<IMAPIProp> entry;
        EXPECT_TRUE(refused(container->CreateEntry(ULONG(id.size()), id.data(), 0, entry.Out())));
        // The list is tried as well as the container, since each takes identifiers through its own
        // CreateEntry and DeleteEntries.
        EXPECT_TRUE(refused(list->CreateEntry(ULONG(id.size()), id.data(), 0, entry.Out())));
        EXPECT_FALSE(entry);
        SBinary bin{ULONG(id.size()), id.data()};
        const ENTRYLIST entries{1, &bin};
        EXPECT_TRUE(refused(list->DeleteEntries(&entries, 0)));
        EXPECT_TRUE(refused(container->DeleteEntries(&entries, 0)));
    }
    // Ann and Team are still there and Ann is still a member, so no refused call changed the file.
    EXPECT_EQ(ContainerRows(session).size(), 2u);
    EXPECT_EQ(MemberRows(session, team).size(), 1u);
}

} // namespace
} // namespace abtest
