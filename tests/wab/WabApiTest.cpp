// The library loader against real shared objects and test hives: where the path comes
// from, the shared load count, and what each failure leaves behind.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "FakeWab.h"
#include "FakeWabLibrary.h"
#include "Registry.h"
#include "WabApi.h"
#include "WabObj.h"

namespace {

namespace fs = std::filesystem;
using platform::RegValue;

constexpr char DllPathKey[] = "Software\\Microsoft\\WAB\\DLLPath";

// The marks that the test libraries' WABOpen return (WABOpenEx: mark + 1).
constexpr HRESULT BothMark = 11;
constexpr HRESULT OpenOnlyMark = 21;
constexpr HRESULT OpenExOnlyMark = 31;

int libraryLoads = 0;
int libraryUnloads = 0;
bool reportUnloads = false;

} // namespace

// Called by the test libraries as they are loaded and unloaded.
extern "C" void QuillfenTestLibraryEvent(int loaded)
{
    ++(loaded != 0 ? libraryLoads : libraryUnloads);
    if (loaded == 0 && reportUnloads)
        std::fputs("library unloaded\n", stderr);
}

namespace {

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "quillfen-loader-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        platform::RedirectHives(folder_);
        libraryLoads = libraryUnloads = 0;
        ASSERT_FALSE(wab::WabLibraryLoaded());
        ASSERT_EQ(wab::WabLoadCount, 0);
    }

    void TearDown() override
    {
        wab::FinalizeWabApi();
        wab::WabLoadCount = 0;
        platform::RedirectHives({});
        fs::remove_all(folder_);
    }

    void SetDllPath(const RegValue &value, const std::string &name = "")
    {
        ASSERT_TRUE(platform::WriteRegistryValue(platform::Hive::Machine, DllPathKey, name, value));
    }
    void SetDllPath(const std::string &path) { SetDllPath(RegValue::String(path)); }

    static void ExpectNotLoaded()
    {
        EXPECT_FALSE(wab::WabLibraryLoaded());
        EXPECT_EQ(wab::WabLibHandle, nullptr);
        EXPECT_EQ(wab::WABOpen, nullptr);
        EXPECT_EQ(wab::WABOpenEx, nullptr);
    }

    const fs::path &Folder() const { return folder_; }

private:
    fs::path folder_;
};

TEST_F(LoaderTest, NoKeyFailsAndCountsTheRequest)
{
    std::string path = "left over";
    EXPECT_FALSE(wab::GetWabDllPath(path));
    EXPECT_EQ(path, "");

    EXPECT_FALSE(wab::LoadWabLibrary());
    ExpectNotLoaded();
    EXPECT_EQ(wab::WabLoadCount, 1);
}

// The key opens, but its default value gives no usable path.
struct KeyCase {
    const char *name;
    std::optional<RegValue> defaultValue; // none: the key holds only another value
    bool found;
    std::string path;
};

TEST_F(LoaderTest, DefaultValueOfTheKey)
{
    const std::string longest(260, 'p');
    const std::vector<KeyCase> cases = {
        {"value missing", std::nullopt, false, ""},
        {"empty", RegValue::String(""), false, ""},
        {"261 characters", RegValue::String(longest + "p"), false, ""},
        {"several kilobytes", RegValue::String(std::string(5000, 'x')), false, ""},
        {"32-bit number", RegValue::Dword(0x41424344), false, ""},
        {"binary", RegValue::Binary({'/', 'l', 'i', 'b', 0}), false, ""},
        {"260 characters fit", RegValue::String(longest), true, longest},
        {"expandable, kept as written", RegValue::String("%LIBDIR%/libquillfen-addrbook.so", REG_EXPAND_SZ), true,
         "%LIBDIR%/libquillfen-addrbook.so"},
        {"plain path", RegValue::String(TEST_WAB_BOTH), true, TEST_WAB_BOTH},
    };
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(platform::HivePath(platform::Hive::Machine));
        if (c.defaultValue)
            SetDllPath(*c.defaultValue);
        else
            SetDllPath(RegValue::String(TEST_WAB_BOTH), "Other");

        std::string path = "left over";
        EXPECT_EQ(wab::GetWabDllPath(path), c.found);
        EXPECT_EQ(path, c.path);
    }
}

TEST_F(LoaderTest, UnusableDefaultValueFailsTheLoad)
{
    SetDllPath(RegValue::Dword(1));
    EXPECT_FALSE(wab::LoadWabLibrary());
    ExpectNotLoaded();
    EXPECT_EQ(wab::WabLoadCount, 1);
}

TEST_F(LoaderTest, LibraryNotFoundFailsAndCountsTheRequest)
{
    SetDllPath((Folder() / "missing.so").string());
    EXPECT_FALSE(wab::LoadWabLibrary());
    ExpectNotLoaded();
    EXPECT_EQ(wab::WabLoadCount, 1);
    EXPECT_EQ(libraryLoads, 0);
}

TEST_F(LoaderTest, TwoLoadsShareOneLibraryUntilTheSecondUnload)
{
    SetDllPath(TEST_WAB_BOTH);
    ASSERT_TRUE(wab::LoadWabLibrary());
    void *const handle = wab::WabLibHandle;
    EXPECT_EQ(wab::WABOpen(nullptr, nullptr, nullptr, 0), BothMark);
    EXPECT_EQ(wab::WABOpenEx(nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr), BothMark + 1);

    // A second request does not read the registry again: a path that now leads nowhere
    // does not matter to it.
    SetDllPath((Folder() / "missing.so").string());
    ASSERT_TRUE(wab::LoadWabLibrary());
    EXPECT_EQ(wab::WabLibHandle, handle);
    EXPECT_EQ(wab::WabLoadCount, 2);
    EXPECT_EQ(libraryLoads, 1);

    EXPECT_TRUE(wab::UnloadWabLibrary());
    EXPECT_TRUE(wab::WabLibraryLoaded());
    EXPECT_EQ(wab::WABOpen(nullptr, nullptr, nullptr, 0), BothMark);
    EXPECT_EQ(libraryUnloads, 0);

    EXPECT_FALSE(wab::UnloadWabLibrary());
    ExpectNotLoaded();
    EXPECT_EQ(wab::WabLoadCount, 0);
    EXPECT_EQ(libraryUnloads, 1);
}

TEST_F(LoaderTest, UnloadWithNothingLoadedLeavesTheCount)
{
    EXPECT_FALSE(wab::LoadWabLibrary());
    EXPECT_FALSE(wab::LoadWabLibrary());
    ASSERT_EQ(wab::WabLoadCount, 2);

    EXPECT_FALSE(wab::UnloadWabLibrary());
    EXPECT_EQ(wab::WabLoadCount, 2);
    ExpectNotLoaded();
}

struct PartialLibrary {
    const char *path;
    bool hasOpen;
    HRESULT mark;
};

const PartialLibrary PartialLibraries[] = {
    {TEST_WAB_OPEN_ONLY, true, OpenOnlyMark},
    {TEST_WAB_OPEN_EX_ONLY, false, OpenExOnlyMark},
};

TEST_F(LoaderTest, MissingEntryPointFreesTheLibraryAgain)
{
    for (const PartialLibrary &library : PartialLibraries) {
        SCOPED_TRACE(library.path);
        libraryLoads = libraryUnloads = 0;
        SetDllPath(library.path);

        EXPECT_FALSE(wab::LoadWabLibrary());
        ExpectNotLoaded();
        EXPECT_EQ(wab::WabLoadCount, 0);
        EXPECT_EQ(libraryLoads, 1);
        EXPECT_EQ(libraryUnloads, 1);
    }
}

// Earlier failed requests left the count above 0, so the unload after the missing
// entry point only lowers it: the library stays, with the entry points as found, and
// later requests succeed. The address book object therefore checks WABOpen itself.
TEST_F(LoaderTest, MissingEntryPointAfterFailedRequestsKeepsTheLibrary)
{
    for (const PartialLibrary &library : PartialLibraries) {
        SCOPED_TRACE(library.path);
        fs::remove(platform::HivePath(platform::Hive::Machine));
        EXPECT_FALSE(wab::LoadWabLibrary());
        ASSERT_EQ(wab::WabLoadCount, 1);
        SetDllPath(library.path);

        EXPECT_FALSE(wab::LoadWabLibrary());
        EXPECT_TRUE(wab::WabLibraryLoaded());
        EXPECT_EQ(wab::WabLoadCount, 1);
        EXPECT_EQ(wab::WABOpen != nullptr, library.hasOpen);
        EXPECT_EQ(wab::WABOpenEx != nullptr, !library.hasOpen);
        if (library.hasOpen) {
            EXPECT_EQ(wab::WABOpen(nullptr, nullptr, nullptr, 0), library.mark);
        } else {
            EXPECT_EQ(wab::WABOpenEx(nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr), library.mark + 1);
        }

        EXPECT_TRUE(wab::LoadWabLibrary());
        EXPECT_EQ(wab::WabLoadCount, 2);

        wab::FinalizeWabApi();
        wab::WabLoadCount = 0;
    }
}

TEST_F(LoaderTest, ProgramEndFreesTheLibraryOnceWhateverTheCount)
{
    SetDllPath(TEST_WAB_BOTH);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(wab::LoadWabLibrary());
    ASSERT_EQ(wab::WabLoadCount, 3);

    wab::FinalizeWabApi();
    ExpectNotLoaded();
    EXPECT_EQ(libraryLoads, 1);
    EXPECT_EQ(libraryUnloads, 1);

    // With nothing loaded it does nothing.
    wab::FinalizeWabApi();
    ExpectNotLoaded();
    EXPECT_EQ(libraryUnloads, 1);
}

// An allocator object that says when it is let go, for the order at program end.
class AnnouncingWabObject final : public IWABObject {
public:
    HRESULT QueryInterface(const IID &, void **ppvObject) override
    {
        *ppvObject = nullptr;
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override
    {
        std::fputs("WABObject released\n", stderr);
        return 1;
    }
    HRESULT AllocateBuffer(ULONG, LPVOID *) override { return MAPI_E_NO_SUPPORT; }
    HRESULT AllocateMore(ULONG, LPVOID, LPVOID *) override { return MAPI_E_NO_SUPPORT; }
    HRESULT FreeBuffer(LPVOID) override { return MAPI_E_NO_SUPPORT; }
};

using LoaderDeathTest = LoaderTest;

// The program end as the program entry takes it, with WABObject held and the library
// loaded three times over: WABObject goes first, then the library, once.
TEST_F(LoaderDeathTest, ProgramEndReleasesWabObjectThenTheLibrary)
{
    SetDllPath(TEST_WAB_BOTH);
    EXPECT_EXIT(
        {
            static AnnouncingWabObject allocator;
            for (int i = 0; i < 3; ++i)
                wab::LoadWabLibrary();
            wab::WABObject = &allocator;
            reportUnloads = true;
            wab::FinalizeWabObj();
            wab::FinalizeWabApi();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^WABObject released\nlibrary unloaded\n$");
}

// The fake address book library, reached the way the address book object reaches the
// real one.
TEST_F(LoaderTest, FakeLibraryAnswersThroughTheLoader)
{
    fake::FakeWab wab;
    {
        fake::FakeWabLibrary library(Folder(), wab);
        ASSERT_TRUE(wab::LoadWabLibrary());

        char file[] = "contacts.wab";
        WAB_PARAM param{};
        param.cbSize = WAB_PARAM_SIZE;
        param.szFileName = file;
        IAddrBook *book = nullptr;
        IWABObject *object = nullptr;
        ASSERT_EQ(wab::WABOpen(&book, &object, &param, 0), S_OK);
        EXPECT_EQ(book, &wab.AddrBook());
        EXPECT_EQ(object, &wab.Allocator());
        EXPECT_EQ(wab.Log().Texts(), std::vector<std::string>{"Library.WABOpen(contacts.wab,32,0)"});

        wab.Log().FailCall("WABOpen", MAPI_E_NO_ACCESS);
        IAddrBook *second = nullptr;
        EXPECT_EQ(wab::WABOpen(&second, &object, &param, 0), MAPI_E_NO_ACCESS);
        EXPECT_EQ(second, nullptr);

        book->Release();
        wab.Allocator().Release();
        EXPECT_FALSE(wab::UnloadWabLibrary());
    }
    wab.ReleaseAll();
    EXPECT_EQ(wab.LiveObjects(), 0);
}

} // namespace
