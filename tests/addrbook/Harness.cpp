/*
 * Loads the address book library at run time and gives the tests short helpers over its
 * interfaces. A Session opens one file through the functions found by Lib; its methods turn
 * identifiers into objects through Open and hand them out as counted references. The property and
 * table helpers copy results into standard containers and return the library's memory through the
 * session's IWABObject, which therefore has to outlive those blocks. Many helpers record a failed
 * expectation and carry on, so a caller may get an empty result. BookTest checks the library's
 * live counts last, when sessions and references must be gone.
 */
#include "Harness.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <sstream>

namespace abtest {

namespace {

// A missing export is recorded as a failure and returned as null, so the other exports are still
// looked up and reported.
template <class F>
F Symbol(void *handle, const char *name)
{
    void *address = dlsym(handle, name);
    if (address == nullptr)
        ADD_FAILURE() << "missing export " << name;
    return reinterpret_cast<F>(address);
}

// The first field carries the structure's size. The counts cover the whole process, not a single
// session.
WAB_DIAGNOSTICS Diagnostics()
{
    WAB_DIAGNOSTICS diag{sizeof(WAB_DIAGNOSTICS), 0, 0};
    EXPECT_EQ(Lib().diagnostics(&diag), S_OK);
    return diag;
}

// Writes bytes in memory order, so a 4-byte 1 reads 01000000 on a little-endian machine. That is
// enough for comparing values within one run.
std::string Hex(const void *data, std::size_t size)
{
    std::string text;
    // Two digits and the terminator that snprintf writes.
    char digits[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", static_cast<const unsigned char *>(data)[i]);
        text += digits;
    }
    return text;
}

// Shows the code units as hex instead of converting them, because a lone surrogate has no valid
// UTF-8 form and could not be compared exactly.
std::string WideText(const char16_t *text)
{
    std::size_t length = 0;
    while (text[length] != 0)
        ++length;
    return Hex(text, length * sizeof(char16_t));
}

// Dumps the object's own bytes, so T must be a plain scalar without padding.
template <class T>
std::string Number(T value)
{
    return Hex(&value, sizeof value);
}

std::string DescribeMv(ULONG type, const PV &value)
{
    // The count is read through MVl for every multi-value type, which relies on each of these
    // structures starting with its count. Count and commas keep empty items apart: one empty
    // string gives "1:," and two give "2:,,".
    std::string text = std::to_string(value.MVl.cValues) + ":";
    for (ULONG i = 0; i < value.MVl.cValues; ++i) {
        if (type == PT_MV_LONG)
            text += Number(value.MVl.lpl[i]);
        else if (type == PT_MV_STRING8)
            text += Hex(value.MVszA.lppszA[i], std::strlen(value.MVszA.lppszA[i]));
        else if (type == PT_MV_UNICODE)
            text += WideText(value.MVszW.lppszW[i]);
        else
            text += Hex(value.MVbin.lpbin[i].lpb, value.MVbin.lpbin[i].cb);
        text += ",";
    }
    return text;
}

std::string DescribeValue(ULONG type, const PV &value)
{
    switch (type) {
    case PT_I2: return Number(value.i);
    case PT_LONG: return Number(value.l);
    // Floating-point values are compared by their bits, so a NaN equals itself and -0 differs from
    // 0.
    case PT_R4: return Number(std::bit_cast<std::uint32_t>(value.flt));
    case PT_DOUBLE: return Number(std::bit_cast<std::uint64_t>(value.dbl));
    case PT_CURRENCY: return Number(value.cur);
    case PT_APPTIME: return Number(std::bit_cast<std::uint64_t>(value.at));
    case PT_ERROR: return Number(value.err);
    case PT_BOOLEAN: return Number(value.b);
    case PT_I8: return Number(value.li);
    case PT_SYSTIME: return Number(value.ft.dwLowDateTime) + Number(value.ft.dwHighDateTime);
    case PT_STRING8: return "'" + std::string(value.lpszA) + "'";
    case PT_UNICODE: return WideText(value.lpszW);
    case PT_BINARY: return Hex(value.bin.lpb, value.bin.cb);
    case PT_CLSID: return Hex(value.lpguid, sizeof(GUID));
    case PT_NULL: return Number(value.x);
    // Everything not listed above is read as a multi-value property, and DescribeMv takes any type
    // it does not name for PT_MV_BINARY. A new single-value type needs its own case here.
    default: return DescribeMv(type, value);
    }
}

// Creates an entry from a template, names it and saves it. The id is written only after a
// successful save and otherwise left as it was; the first failing step gives the status.
HRESULT SaveNew(const Session &session, ULONG templateTag, const std::string &name, Id &id)
{
    const Id templateId = session.Template(templateTag);
    Ref<IMAPIProp> entry;
    // The container reference is a temporary released at the end of this statement, so the new
    // entry has to work without the caller holding its container.
    HRESULT status = session.Container()->CreateEntry(static_cast<ULONG>(templateId.size()), templateId.data(), 0,
                                                      entry.Out());
    if (FAILED(status))
        return status;
    status = SetString(entry.get(), PR_DISPLAY_NAME, name);
    if (SUCCEEDED(status))
        status = entry->SaveChanges(KEEP_OPEN_READWRITE);
    if (SUCCEEDED(status))
        id = EntryIdOf(entry.get(), session.wab.get());
    return status;
}

} // namespace

const Library &Lib()
{
    // A static local is initialised once, on the first call, even if several threads arrive
    // together.
    static const Library library = [] {
        Library loaded;
        void *handle = dlopen(QUILLFEN_ADDRBOOK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            ADD_FAILURE() << "cannot load " << QUILLFEN_ADDRBOOK_LIBRARY << ": " << dlerror();
            // Nothing can be tested without the library, and going on would call null function
            // pointers.
            std::abort();
        }
        loaded.open = Symbol<LPWABOPEN>(handle, WAB_OPEN_ENTRY);
        loaded.openEx = Symbol<LPWABOPENEX>(handle, WAB_OPEN_EX_ENTRY);
        loaded.diagnostics = Symbol<LPWABDIAGNOSTICS>(handle, WAB_DIAGNOSTICS_ENTRY);
        return loaded;
    }();
    return library;
}

ULONG LiveObjects() { return Diagnostics().cLiveObjects; }
ULONG LiveBlocks() { return Diagnostics().cLiveBlocks; }

// The result is kept in status and not checked here, so a test can also open a file that should
// fail.
Session::Session(const std::filesystem::path &file)
{
    // Kept in a variable because param only points to the characters, which must last through the
    // call.
    const std::string name = file.string();
    WAB_PARAM param{};
    param.cbSize = WAB_PARAM_SIZE;
    param.szFileName = const_cast<LPSTR>(name.c_str());
    status = Lib().open(book.Out(), wab.Out(), &param, 0);
}

Id Session::PabId() const
{
    ULONG size = 0;
    LPBYTE bytes = nullptr;
    EXPECT_EQ(book->GetPAB(&size, &bytes), S_OK);
    // Copied first, as the bytes belong to the library's allocator and go back to it on the next
    // line.
    Id id(bytes, bytes + size);
    EXPECT_EQ(wab->FreeBuffer(bytes), S_OK);
    return id;
}

HRESULT Session::Open(const Id &id, ULONG flags, ULONG &type, Ref<IUnknown> &object) const
{
    // The null interface asks for the default one of the object's type, which the typed helpers
    // below rely on for their casts.
    return book->OpenEntry(static_cast<ULONG>(id.size()), id.data(), nullptr, flags, &type, object.Out());
}

Ref<IABContainer> Session::Container(ULONG flags) const
{
    ULONG type = 0;
    Ref<IUnknown> object;
    EXPECT_EQ(Open(PabId(), flags, type, object), S_OK);
    EXPECT_EQ(type, MAPI_ABCONT);
    IUnknown *raw = object.get();
    // The local reference releases the object on return, so the Ref handed out needs a count of
    // its own. The contact and list helpers do the same.
    if (raw != nullptr)
        raw->AddRef();
    return Ref<IABContainer>(static_cast<IABContainer *>(raw));
}

Ref<IMailUser> Session::OpenContact(const Id &id, ULONG flags) const
{
    ULONG type = 0;
    Ref<IUnknown> object;
    EXPECT_EQ(Open(id, flags, type, object), S_OK);
    EXPECT_EQ(type, MAPI_MAILUSER);
    IUnknown *raw = object.get();
    if (raw != nullptr)
        raw->AddRef();
    return Ref<IMailUser>(static_cast<IMailUser *>(raw));
}

Ref<IDistList> Session::OpenList(const Id &id, ULONG flags) const
{
    ULONG type = 0;
    Ref<IUnknown> object;
    EXPECT_EQ(Open(id, flags, type, object), S_OK);
    EXPECT_EQ(type, MAPI_DISTLIST);
    IUnknown *raw = object.get();
    if (raw != nullptr)
        raw->AddRef();
    return Ref<IDistList>(static_cast<IDistList *>(raw));
}

Id Session::Template(ULONG tag) const
{
    SizedSPropTagArray<1> tags{1, {tag}};
    ULONG count = 0;
    Block<SPropValue> values(wab.get());
    EXPECT_EQ(Container()->GetProps(tags.get(), 0, &count, values.Out()), S_OK);
    // A property that could not be read comes back under a changed tag, so the tag is compared
    // before the binary value is touched. The count is tested first because values may be null.
    if (count != 1 || values->ulPropTag != tag)
        return {};
    return Id(values->Value.bin.lpb, values->Value.bin.lpb + values->Value.bin.cb);
}

Id Session::NewContact(const std::string &name) const
{
    Id id;
    EXPECT_EQ(SaveNew(*this, PR_DEF_CREATE_MAILUSER, name, id), S_OK);
    return id;
}

Id Session::NewList(const std::string &name) const
{
    Id id;
    EXPECT_EQ(SaveNew(*this, PR_DEF_CREATE_DL, name, id), S_OK);
    return id;
}

// CreateEntry only prepares the membership; SaveChanges stores it. A failed creation is returned
// at once, since there is then no entry to save.
HRESULT Session::AddMember(const Id &list, const Id &member) const
{
    Ref<IMAPIProp> entry;
    const HRESULT created =
        OpenList(list)->CreateEntry(static_cast<ULONG>(member.size()), member.data(), 0, entry.Out());
    return FAILED(created) ? created : entry->SaveChanges(KEEP_OPEN_READWRITE);
}

// Sends all identifiers in one call, so the container accepts or refuses them together. The
// entries point into ids without copying.
HRESULT Session::Delete(const std::vector<Id> &ids) const
{
    std::vector<SBinary> bins;
    for (const Id &id : ids)
        bins.push_back({static_cast<ULONG>(id.size()), const_cast<LPBYTE>(id.data())});
    const ENTRYLIST list{static_cast<ULONG>(bins.size()), bins.data()};
    return Container()->DeleteEntries(&list, 0);
}

// Only for PT_STRING8 tags, as just lpszA is filled. A test that expects single properties to be
// refused must call SetProps itself, because a problem array fails the expectation here.
HRESULT SetString(IMAPIProp *object, ULONG tag, const std::string &text)
{
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.lpszA = const_cast<LPSTR>(text.c_str());
    LPSPropProblemArray problems = nullptr;
    const HRESULT status = object->SetProps(1, &value, &problems);
    EXPECT_EQ(problems, nullptr);
    return status;
}

std::string GetString(IMAPIProp *object, IWABObject *allocator, ULONG tag)
{
    SizedSPropTagArray<1> tags{1, {tag}};
    ULONG count = 0;
    Block<SPropValue> values(allocator);
    // Anything but S_OK counts as absent, including the warning that a property could not be
    // returned.
    if (object->GetProps(tags.get(), 0, &count, values.Out()) != S_OK || count != 1)
        return "<absent>";
    return values->Value.lpszA;
}

// Returns an empty identifier when the property cannot be read. The bytes are copied before the
// block is freed.
Id EntryIdOf(IMAPIProp *object, IWABObject *allocator)
{
    SizedSPropTagArray<1> tags{1, {PR_ENTRYID}};
    ULONG count = 0;
    Block<SPropValue> values(allocator);
    if (object->GetProps(tags.get(), 0, &count, values.Out()) != S_OK || count != 1)
        return {};
    return Id(values->Value.bin.lpb, values->Value.bin.lpb + values->Value.bin.cb);
}

// Gives a marker text instead of failing, so a comparison with the expected name shows what went
// wrong.
std::string NameOf(const Session &session, const Id &id)
{
    ULONG type = 0;
    Ref<IUnknown> object;
    if (FAILED(session.Open(id, MAPI_BEST_ACCESS, type, object)))
        return "<cannot open>";
    return GetString(static_cast<IMAPIProp *>(object.get()), session.wab.get(), PR_DISPLAY_NAME);
}

// Each row's properties are a block of their own. The set goes last, since it holds the pointers
// to them.
void FreeRowSet(IWABObject *allocator, SRowSet *rows)
{
    if (rows == nullptr)
        return;
    for (ULONG i = 0; i < rows->cRows; ++i)
        EXPECT_EQ(allocator->FreeBuffer(rows->aRow[i].lpProps), S_OK);
    EXPECT_EQ(allocator->FreeBuffer(rows), S_OK);
}

std::vector<Row> ReadTable(IMAPIContainer *container, IWABObject *allocator)
{
    Ref<IMAPITable> table;
    EXPECT_EQ(container->GetContentsTable(0, table.Out()), S_OK);
    // This order fixes the indexes used below: 0 is the type, 1 the identifier, 2 the name.
    SizedSPropTagArray<3> columns{3, {PR_OBJECT_TYPE, PR_ENTRYID, PR_DISPLAY_NAME}};
    EXPECT_EQ(table->SetColumns(columns.get(), 0), S_OK);
    ULONG count = 0;
    EXPECT_EQ(table->GetRowCount(0, &count), S_OK);
    SRowSet *rows = nullptr;
    EXPECT_EQ(table->QueryRows(static_cast<LONG>(count), 0, &rows), S_OK);
    std::vector<Row> result;
    for (ULONG i = 0; rows != nullptr && i < rows->cRows; ++i) {
        const SPropValue *values = rows->aRow[i].lpProps;
        EXPECT_EQ(rows->aRow[i].cValues, 3u);
        const SBinary &id = values[1].Value.bin;
        // A row without a name carries another tag in this column, and its value must not be read
        // as a string.
        const bool named = values[2].ulPropTag == PR_DISPLAY_NAME;
        result.push_back({static_cast<ULONG>(values[0].Value.l), Id(id.lpb, id.lpb + id.cb), named ? values[2].Value.lpszA : "<none>"});
    }
    EXPECT_EQ(result.size(), count);
    FreeRowSet(allocator, rows);
    return result;
}

std::vector<Row> ContainerRows(const Session &session)
{
    return ReadTable(session.Container().get(), session.wab.get());
}

std::vector<Row> MemberRows(const Session &session, const Id &list)
{
    return ReadTable(session.OpenList(list).get(), session.wab.get());
}

std::vector<std::string> Names(const std::vector<Row> &rows)
{
    std::vector<std::string> names;
    for (const Row &row : rows)
        names.push_back(row.name);
    return names;
}

// The tag comes first, so equal values of different types differ: PR_DISPLAY_NAME set to Fuzz
// gives 3001001e='Fuzz'.
std::string Describe(const SPropValue &value)
{
    const ULONG type = PROP_TYPE(value.ulPropTag);
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08x=", value.ulPropTag);
    return tag + DescribeValue(type, value.Value);
}

// A file that cannot be opened gives an empty result, the same as an empty file.
std::vector<char> ReadFileBytes(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BookTest::SetUp()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quillfen-addrbook-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so dir_ can only be taken from pattern
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
}

void BookTest::TearDown()
{
    std::error_code ignored;
    // A test may have taken away rights on the folder, which would keep its contents from being
    // removed.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(dir_, ignored);
    // The test body's locals are gone by now, but fixture members are not: a derived fixture has
    // to release its own before calling this.
    EXPECT_EQ(LiveObjects(), 0u) << "objects left alive";
    EXPECT_EQ(LiveBlocks(), 0u) << "allocator blocks left alive";
}

} // namespace abtest
