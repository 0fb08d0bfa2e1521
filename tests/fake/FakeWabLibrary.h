#pragma once
// Plugs a fake into the real loader. While a FakeWabLibrary lives, the hives are
// redirected into a folder of the test's own and the machine hive's
// "Software\Microsoft\WAB\DLLPath" names a small shared object built with the tests,
// whose WABOpen and WABOpenEx call the handler given here. So TWAB and the windows run
// through LoadWabLibrary, GetProcAddress and WABOpen exactly as with the real library:
//
//     fake::FakeWab wab;
//     fake::FakeWabLibrary library(tempFolder, wab);
//     wab::TWAB book("contacts.wab");   // loads the shared object, opens the fake
//
// The shared object finds the handler through a symbol that every executable linking
// quillfen_fake_wab exports. Only one FakeWabLibrary may live at a time.

#include <filesystem>
#include <functional>

#include "WabApiDefs.h"

namespace fake {

class FakeWab;

class FakeWabLibrary {
public:
    using Handler = std::function<HRESULT(IAddrBook **, IWABObject **, LPWAB_PARAM, DWORD)>;

    FakeWabLibrary(const std::filesystem::path &hiveFolder, Handler handler);
    // WABOpen (and WABOpenEx without allocator functions) open this fake.
    FakeWabLibrary(const std::filesystem::path &hiveFolder, const FakeWab &wab);
    // Puts the hives back where they usually are.
    ~FakeWabLibrary();
    FakeWabLibrary(const FakeWabLibrary &) = delete;
    FakeWabLibrary &operator=(const FakeWabLibrary &) = delete;

    // The shared object's full path.
    static std::filesystem::path Path();
};

} // namespace fake
