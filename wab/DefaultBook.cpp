#include "DefaultBook.h"

#include <vector>

#include "Errors.h"
#include "Registry.h"

namespace wab {

namespace {

// The leading backslash means: from the root of the user hive.
constexpr char DefaultWabFileKey[] = "\\Software\\Microsoft\\Wab\\WAB4\\Wab File Name";

// Closes a registry key on every path out of the reader.
class TRegKey {
public:
    TRegKey() = default;
    TRegKey(const TRegKey &) = delete;
    TRegKey &operator=(const TRegKey &) = delete;
    ~TRegKey()
    {
        if (key_ != nullptr)
            RegCloseKey(key_);
    }
    HKEY *Receive() { return &key_; }
    HKEY Get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

} // namespace

std::string GetDefaultWabFile()
{
    TRegKey key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, DefaultWabFileKey, 0, KEY_READ, key.Receive()) != ERROR_SUCCESS)
        return {};
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (RegQueryValueExA(key.Get(), "", nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size == 0)
        return {};
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        throw platform::Exception("Invalid data type for ''");
    std::vector<BYTE> data(size);
    if (RegQueryValueExA(key.Get(), "", nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
        return {};
    data.resize(size);
    std::string text(data.begin(), data.end());
    // Returned literally, up to the first NUL: no expansion of variables.
    return text.substr(0, text.find('\0'));
}

} // namespace wab
