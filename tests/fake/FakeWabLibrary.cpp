/*
 * Connects the shared object's WABOpen to a handler kept in one process-wide slot. The constructor
 * redirects the hives, registers the shared object's path there and then installs the handler; the
 * destructor clears the handler and ends the redirection.
 */
#include "FakeWabLibrary.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "FakeWab.h"
#include "Registry.h"

namespace {

// A second live FakeWabLibrary would overwrite this slot, and the first to be destroyed would
// empty it for both.
fake::FakeWabLibrary::Handler currentHandler;

} // namespace

// Looked up by the shared object in the executable; exported through the link options
// of quillfen_fake_wab.
extern "C" HRESULT QuillfenFakeWabOpen(IAddrBook **lppAdrBook, IWABObject **lppWABObject, LPWAB_PARAM lpWP,
                                       DWORD reserved)
{
    if (!currentHandler)
        return MAPI_E_CALL_FAILED;
    return currentHandler(lppAdrBook, lppWABObject, lpWP, reserved);
}

namespace fake {

FakeWabLibrary::FakeWabLibrary(const std::filesystem::path &hiveFolder, Handler handler)
{
    platform::RedirectHives(hiveFolder);
    std::string error;
    // Written after the redirection, so the value lands in the test's folder.
    if (!platform::WriteRegistryValue(platform::Hive::Machine, "Software\\Microsoft\\WAB\\DLLPath", "",
                                      platform::RegValue::String(Path().string()), &error)) {
        // No destructor runs when this constructor throws, so the redirection is undone by hand.
        platform::RedirectHives({});
        throw std::runtime_error("cannot register the fake address book library: " + error);
    }
    currentHandler = std::move(handler);
}

// The lambda keeps a reference to wab, which must therefore outlive this object.
FakeWabLibrary::FakeWabLibrary(const std::filesystem::path &hiveFolder, const FakeWab &wab)
    : FakeWabLibrary(hiveFolder, [&wab](IAddrBook **book, IWABObject **object, LPWAB_PARAM param, DWORD reserved) {
          return wab.Open(book, object, param, reserved);
      })
{
}

FakeWabLibrary::~FakeWabLibrary()
{
    currentHandler = nullptr;
    platform::RedirectHives({});
}

std::filesystem::path FakeWabLibrary::Path()
{
    return QUILLFEN_FAKE_WAB_LIBRARY;
}

} // namespace fake
