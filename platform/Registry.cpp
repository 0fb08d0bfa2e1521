// The registry stand-in.
//
// A hive is a UTF-8 text file, one item per line, every line ended by a line feed:
//
//   ; a comment (so is a line starting with "#"); blank lines are ignored
//   [Software\Microsoft\WAB\DLLPath]
//   @=sz:"/usr/lib/libquillfen-addrbook.so"
//   "Count"=dword:0000002a
//   "Template"=expand_sz:"$HOME/book.wab"
//   "Blob"=hex:01,ff,20
//
// - A section line names a key by its path from the hive's root (a leading backslash
//   is allowed); the value lines below it, up to the next section line, are its values.
//   Key names may not hold control characters.
// - "@" names the key's default value; any other value name is quoted.
// - Quoted texts escape a backslash as \\, a quote as \" and control characters as \n,
//   \r, \t or \xHH (two hex digits). A string value cannot hold a zero byte.
// - dword: exactly eight hex digits. hex: two-digit bytes separated by commas, or nothing.
// - A carriage return before the line feed is ignored.
//
// Reading never fails, because the hive is outside the program's control: a line that
// cannot be parsed is skipped; so are the value lines under a section line that cannot
// be parsed (their key is unknown); and a last line without its line feed is taken as
// cut off and skipped, so that a truncated file never yields a shortened value. Key and
// value names compare without regard to ASCII case, and when one appears twice the later
// one counts. A key exists when a section names it or a key below it; the root always
// exists.
//
// Writing rewrites the file line for line, replacing or adding one value line, so
// comments and everything else stay as they were; it holds an exclusive lock on the
// hive's folder meanwhile and replaces the file atomically.

#include "Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>

namespace fs = std::filesystem;

using KeyPath = std::vector<std::string>;
using ValueList = std::vector<std::pair<std::string, platform::RegValue>>;

// What an open key handle points to: its place and a snapshot of its values, taken when
// it was opened.
struct RegKeyHandle {
    platform::Hive hive;
    KeyPath path;
    ValueList values;
};

namespace {

// ---------------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------------

char FoldCase(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldCase(x) == FoldCase(y); });
}

bool SameKey(const KeyPath &a, const KeyPath &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SameName);
}

// Whether `inner` is `outer` or lies below it.
bool IsWithin(const KeyPath &inner, const KeyPath &outer)
{
    return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin(), SameName);
}

bool IsControl(char c)
{
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

// "A\B", "\A\B" -> {A, B}; "" and "\" -> the root. Empty or control-character names fail.
std::optional<KeyPath> SplitKeyPath(std::string_view path)
{
    if (!path.empty() && path.front() == '\\')
        path.remove_prefix(1);
    KeyPath parts;
    if (path.empty())
        return parts;
    for (;;) {
        const std::size_t end = path.find('\\');
        const std::string_view part = path.substr(0, end);
        if (part.empty() || std::any_of(part.begin(), part.end(), IsControl))
            return std::nullopt;
        parts.emplace_back(part);
        if (end == std::string_view::npos)
            return parts;
        path.remove_prefix(end + 1);
    }
}

std::string JoinKeyPath(const KeyPath &path)
{
    std::string joined;
    for (const std::string &part : path)
        joined += (joined.empty() ? "" : "\\") + part;
    return joined;
}

const std::pair<std::string, platform::RegValue> *FindValue(const ValueList &values, std::string_view name)
{
    const auto found = std::find_if(values.begin(), values.end(), [&](const auto &v) { return SameName(v.first, name); });
    return found == values.end() ? nullptr : &*found;
}

// ---------------------------------------------------------------------------------
// The line format
// ---------------------------------------------------------------------------------

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<BYTE> HexByte(std::string_view text)
{
    if (text.size() != 2 || HexDigit(text[0]) < 0 || HexDigit(text[1]) < 0)
        return std::nullopt;
    return static_cast<BYTE>(HexDigit(text[0]) * 16 + HexDigit(text[1]));
}

// Reads a quoted text at the start of `text` and removes it from there.
std::optional<std::string> TakeQuoted(std::string_view &text)
{
    if (text.empty() || text.front() != '"')
        return std::nullopt;
    std::string out;
    std::size_t i = 1;
    for (; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return std::nullopt;
        switch (text[i]) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x': {
            const auto byte = HexByte(text.substr(i + 1, 2));
            if (!byte)
                return std::nullopt;
            out += static_cast<char>(*byte);
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    if (i == text.size())
        return std::nullopt;
    text.remove_prefix(i + 1);
    return out;
}

std::string Quoted(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (IsControl(c)) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool IsStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

std::optional<platform::RegValue> ParseString(std::string_view text, DWORD type)
{
    auto content = TakeQuoted(text);
    if (!content || !text.empty() || content->find('\0') != std::string::npos)
        return std::nullopt;
    return platform::RegValue::String(*content, type);
}

std::optional<platform::RegValue> ParseDword(std::string_view text)
{
    if (text.size() != 8)
        return std::nullopt;
    DWORD value = 0;
    for (const char c : text) {
        if (HexDigit(c) < 0)
            return std::nullopt;
        value = value * 16 + static_cast<DWORD>(HexDigit(c));
    }
    return platform::RegValue::Dword(value);
}

std::optional<platform::RegValue> ParseBinary(std::string_view text)
{
    std::vector<BYTE> bytes;
    while (!text.empty()) {
        const auto byte = HexByte(text.substr(0, 2));
        if (!byte)
            return std::nullopt;
        bytes.push_back(*byte);
        text.remove_prefix(2);
        if (!text.empty()) {
            if (text.front() != ',' || text.size() == 1)
                return std::nullopt;
            text.remove_prefix(1);
        }
    }
    return platform::RegValue::Binary(std::move(bytes));
}

std::optional<platform::RegValue> ParseTypedValue(std::string_view text)
{
    if (StartsWith(text, "sz:"))
        return ParseString(text.substr(3), REG_SZ);
    if (StartsWith(text, "expand_sz:"))
        return ParseString(text.substr(10), REG_EXPAND_SZ);
    if (StartsWith(text, "dword:"))
        return ParseDword(text.substr(6));
    if (StartsWith(text, "hex:"))
        return ParseBinary(text.substr(4));
    return std::nullopt;
}

DWORD DwordOf(const platform::RegValue &value)
{
    DWORD result = 0;
    for (std::size_t i = value.data.size(); i-- > 0;)
        result = (result << 8) | value.data[i];
    return result;
}

std::string FormatValueLine(const std::string &name, const platform::RegValue &value)
{
    std::string line = (name.empty() ? "@" : Quoted(name)) + "=";
    const std::string_view bytes(reinterpret_cast<const char *>(value.data.data()), value.data.size());
    switch (value.type) {
    case REG_SZ:
        return line + "sz:" + Quoted(bytes);
    case REG_EXPAND_SZ:
        return line + "expand_sz:" + Quoted(bytes);
    case REG_DWORD: {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(DwordOf(value)));
        return line + "dword:" + digits;
    }
    default: {
        line += "hex:";
        for (std::size_t i = 0; i < value.data.size(); ++i) {
            char digits[4];
            std::snprintf(digits, sizeof digits, "%s%02x", i == 0 ? "" : ",", value.data[i]);
            line += digits;
        }
        return line;
    }
    }
}

// One line of a hive, as far as it could be understood.
struct HiveLine {
    enum class Kind { Other, Section, BadSection, Value };
    Kind kind = Kind::Other;
    KeyPath key;                   // Section
    std::string name;              // Value; empty for the default value
    platform::RegValue value;      // Value
};

HiveLine ParseLine(std::string_view text)
{
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    HiveLine line;
    if (text.empty() || text.front() == ';' || text.front() == '#')
        return line;
    if (text.front() == '[') {
        std::optional<KeyPath> key;
        if (text.size() >= 2 && text.back() == ']')
            key = SplitKeyPath(text.substr(1, text.size() - 2));
        line.kind = key ? HiveLine::Kind::Section : HiveLine::Kind::BadSection;
        if (key)
            line.key = std::move(*key);
        return line;
    }
    std::string name;
    if (text.front() == '@') {
        text.remove_prefix(1);
    } else {
        auto quoted = TakeQuoted(text);
        if (!quoted || quoted->empty())
            return line;
        name = std::move(*quoted);
    }
    if (text.empty() || text.front() != '=')
        return line;
    auto value = ParseTypedValue(text.substr(1));
    if (!value)
        return line;
    line.kind = HiveLine::Kind::Value;
    line.name = std::move(name);
    line.value = std::move(*value);
    return line;
}

// The complete lines of a hive's text; a last line without its line feed is left out.
std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Walks the lines, telling each value line which key it belongs to (none under a bad
// section line or before the first section line).
template <typename Visit>
void ForEachLine(const std::vector<std::string_view> &lines, Visit visit)
{
    std::optional<KeyPath> section;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const HiveLine line = ParseLine(lines[i]);
        if (line.kind == HiveLine::Kind::Section)
            section = line.key;
        else if (line.kind == HiveLine::Kind::BadSection)
            section.reset();
        visit(i, line, section);
    }
}

// ---------------------------------------------------------------------------------
// Hive files
// ---------------------------------------------------------------------------------

std::mutex gHiveMutex; // guards gRedirect
fs::path gRedirect;

fs::path ExecutableDirectory()
{
    std::error_code ec;
    const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : executable.parent_path();
}

fs::path UserConfigDirectory()
{
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        return xdg; // the XDG rules ignore a relative setting
    if (const char *home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        return fs::path(home) / ".config";
    passwd entry{};
    passwd *result = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && result->pw_dir[0] != '\0')
        return fs::path(result->pw_dir) / ".config";
    return {};
}

// A hive larger than this is not one of ours; it reads as empty.
constexpr std::uintmax_t kMaxHiveSize = 16u << 20;

std::string ReadHiveText(const fs::path &path)
{
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec) || fs::file_size(path, ec) > kMaxHiveSize || ec)
        return {};
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string();
}

// The key's values when the key exists.
std::optional<ValueList> ReadKey(platform::Hive hive, const KeyPath &key)
{
    const std::string text = ReadHiveText(platform::HivePath(hive));
    bool exists = key.empty();
    ValueList values;
    ForEachLine(SplitLines(text), [&](std::size_t, const HiveLine &line, const std::optional<KeyPath> &section) {
        if (line.kind == HiveLine::Kind::Section && IsWithin(line.key, key))
            exists = true;
        if (line.kind != HiveLine::Kind::Value || !section || !SameKey(*section, key))
            return;
        const auto found = std::find_if(values.begin(), values.end(),
                                        [&](const auto &v) { return SameName(v.first, line.name); });
        if (found != values.end())
            found->second = line.value;
        else
            values.emplace_back(line.name, line.value);
    });
    if (!exists)
        return std::nullopt;
    return values;
}

void SetError(std::string *error, const std::string &reason)
{
    if (error != nullptr)
        *error = reason;
}

std::string SystemReason(const std::string &what, const fs::path &path)
{
    return what + " " + path.string() + ": " + std::strerror(errno);
}

// Holds an exclusive lock on a folder, so that two writers of a hive in it take turns.
class FolderLock {
public:
    explicit FolderLock(const fs::path &folder) : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~FolderLock()
    {
        if (fd_ >= 0)
            close(fd_); // releases the lock
    }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    bool Locked() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

private:
    int fd_;
};

bool WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Temporary file in the same folder, flushed to the disk, then renamed over the hive:
// a reader sees the old file or the new one, and a crash leaves one of the two.
bool ReplaceFile(const fs::path &path, const FolderLock &folder, std::string_view text, std::string *error)
{
    std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        SetError(error, SystemReason("cannot create a file next to", path));
        return false;
    }
    struct stat old {};
    const mode_t mode = stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    const bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    if (!ok || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
        SetError(error, SystemReason("cannot write", path));
        unlink(temporary.c_str());
        return false;
    }
    fsync(folder.Fd()); // makes the rename itself durable
    return true;
}

// The hive's text with the value set: the last line that holds it is replaced and
// earlier ones are dropped; a new value goes to the end of its key's last section, or
// into a new section at the end.
std::string TextWithValue(const std::vector<std::string_view> &lines, const KeyPath &key, const std::string &name,
                          const platform::RegValue &value)
{
    std::vector<std::size_t> holders;
    std::optional<std::size_t> sectionEnd; // index after the last content line of the key's last section
    bool inKey = false;
    ForEachLine(lines, [&](std::size_t i, const HiveLine &line, const std::optional<KeyPath> &section) {
        if (line.kind == HiveLine::Kind::Section || line.kind == HiveLine::Kind::BadSection) {
            inKey = section && SameKey(*section, key);
            if (inKey)
                sectionEnd = i + 1;
            return;
        }
        if (inKey && line.kind == HiveLine::Kind::Value && SameName(line.name, name))
            holders.push_back(i);
        if (inKey && !lines[i].empty())
            sectionEnd = i + 1;
    });

    const std::string newLine = FormatValueLine(name, value);
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!holders.empty() && i == holders.back())
            text += newLine + "\n";
        else if (std::find(holders.begin(), holders.end(), i) == holders.end())
            text.append(lines[i]).append("\n");
        if (holders.empty() && sectionEnd == i + 1)
            text += newLine + "\n";
    }
    if (holders.empty() && !sectionEnd)
        text += (text.empty() ? "[" : "\n[") + JoinKeyPath(key) + "]\n" + newLine + "\n";
    return text;
}

bool ValueWritable(const platform::RegValue &value)
{
    switch (value.type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        return std::find(value.data.begin(), value.data.end(), BYTE{0}) == value.data.end();
    case REG_DWORD:
        return value.data.size() == 4;
    case REG_BINARY:
        return true;
    default:
        return false;
    }
}

bool WriteValue(platform::Hive hive, const std::string &keyPath, const std::string &valueName,
                const platform::RegValue &value, bool onlyIfAbsent, bool *written, std::string *error)
{
    if (written != nullptr)
        *written = false;
    const auto key = SplitKeyPath(keyPath);
    if (!key) {
        SetError(error, "invalid key path \"" + keyPath + "\"");
        return false;
    }
    if (!ValueWritable(value)) {
        SetError(error, "invalid value for its type");
        return false;
    }
    const fs::path path = platform::HivePath(hive);
    if (path.empty()) {
        SetError(error, "no place for the hive (no home folder)");
        return false;
    }
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
        SetError(error, "cannot create " + path.parent_path().string() + ": " + ec.message());
        return false;
    }
    const FolderLock lock(path.parent_path());
    if (!lock.Locked()) {
        SetError(error, SystemReason("cannot lock the folder of", path));
        return false;
    }
    const std::string old = ReadHiveText(path);
    const std::vector<std::string_view> lines = SplitLines(old);
    if (onlyIfAbsent) {
        bool present = false;
        ForEachLine(lines, [&](std::size_t, const HiveLine &line, const std::optional<KeyPath> &section) {
            present = present ||
                      (line.kind == HiveLine::Kind::Value && section && SameKey(*section, *key) && SameName(line.name, valueName));
        });
        if (present)
            return true;
    }
    if (!ReplaceFile(path, lock, TextWithValue(lines, *key, valueName, value), error))
        return false;
    if (written != nullptr)
        *written = true;
    return true;
}

// ---------------------------------------------------------------------------------
// Handles
// ---------------------------------------------------------------------------------

std::mutex gHandleMutex;
std::set<const RegKeyHandle *> gHandles; // the handles handed out and not yet closed

struct KeyPlace {
    platform::Hive hive;
    KeyPath path;
};

std::optional<KeyPlace> PlaceOf(HKEY key)
{
    if (key == HKEY_LOCAL_MACHINE)
        return KeyPlace{platform::Hive::Machine, {}};
    if (key == HKEY_CURRENT_USER)
        return KeyPlace{platform::Hive::User, {}};
    const std::lock_guard guard(gHandleMutex);
    if (gHandles.count(key) == 0)
        return std::nullopt;
    return KeyPlace{key->hive, key->path};
}

} // namespace

// A subkey with a leading backslash is taken from the hive's root, whatever key it is
// opened under; a null or empty subkey opens the key itself again.
LSTATUS RegOpenKeyExA(HKEY hKey, const char *lpSubKey, DWORD /*ulOptions*/, REGSAM /*samDesired*/, HKEY *phkResult)
{
    if (phkResult == nullptr)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    auto place = PlaceOf(hKey);
    if (!place)
        return ERROR_INVALID_HANDLE;
    const std::string_view subKey = lpSubKey != nullptr ? lpSubKey : "";
    const auto relative = SplitKeyPath(subKey);
    if (!relative)
        return ERROR_FILE_NOT_FOUND;
    if (!subKey.empty() && subKey.front() == '\\')
        place->path.clear();
    place->path.insert(place->path.end(), relative->begin(), relative->end());

    auto values = ReadKey(place->hive, place->path);
    if (!values)
        return ERROR_FILE_NOT_FOUND;
    auto *handle = new RegKeyHandle{place->hive, std::move(place->path), std::move(*values)};
    const std::lock_guard guard(gHandleMutex);
    gHandles.insert(handle);
    *phkResult = handle;
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY hKey, const char *lpValueName, DWORD *lpReserved, DWORD *lpType, BYTE *lpData,
                         DWORD *lpcbData)
{
    if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr))
        return ERROR_INVALID_PARAMETER;
    std::optional<platform::RegValue> value;
    if (hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CURRENT_USER) {
        const auto place = PlaceOf(hKey);
        value = platform::ReadRegistryValue(place->hive, "", lpValueName != nullptr ? lpValueName : "");
    } else {
        const std::lock_guard guard(gHandleMutex);
        if (gHandles.count(hKey) == 0)
            return ERROR_INVALID_HANDLE;
        if (const auto *found = FindValue(hKey->values, lpValueName != nullptr ? lpValueName : ""))
            value = found->second;
    }
    if (!value)
        return ERROR_FILE_NOT_FOUND;

    const auto needed = static_cast<DWORD>(value->data.size() + (IsStringType(value->type) ? 1 : 0));
    if (lpType != nullptr)
        *lpType = value->type;
    if (lpData == nullptr) {
        if (lpcbData != nullptr)
            *lpcbData = needed;
        return ERROR_SUCCESS;
    }
    const DWORD room = *lpcbData;
    *lpcbData = needed;
    if (room < needed)
        return ERROR_MORE_DATA;
    std::copy(value->data.begin(), value->data.end(), lpData);
    if (IsStringType(value->type))
        lpData[value->data.size()] = 0;
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey)
{
    if (hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CURRENT_USER)
        return ERROR_SUCCESS;
    {
        const std::lock_guard guard(gHandleMutex);
        if (gHandles.erase(hKey) == 0)
            return ERROR_INVALID_HANDLE;
    }
    delete hKey;
    return ERROR_SUCCESS;
}

namespace platform {

RegValue RegValue::String(const std::string &text, DWORD type)
{
    return RegValue{type, std::vector<BYTE>(text.begin(), text.end())};
}

RegValue RegValue::Dword(DWORD value)
{
    return RegValue{REG_DWORD, {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                                static_cast<BYTE>(value >> 24)}};
}

RegValue RegValue::Binary(std::vector<BYTE> bytes)
{
    return RegValue{REG_BINARY, std::move(bytes)};
}

// The machine hive sits beside the program's folder (<prefix>/bin/../etc/quillfen), which
// holds for the build tree and for an installed tree alike.
std::filesystem::path HivePath(Hive hive)
{
    {
        const std::lock_guard guard(gHiveMutex);
        if (!gRedirect.empty())
            return gRedirect / (hive == Hive::Machine ? "machine.hive" : "user.hive");
    }
    if (hive == Hive::Machine) {
        const fs::path folder = ExecutableDirectory();
        return folder.empty() ? fs::path() : folder.parent_path() / "etc" / "quillfen" / "machine.hive";
    }
    const fs::path config = UserConfigDirectory();
    return config.empty() ? fs::path() : config / "quillfen" / "user.hive";
}

void RedirectHives(const std::filesystem::path &folder)
{
    const std::lock_guard guard(gHiveMutex);
    gRedirect = folder;
}

bool WriteRegistryValue(Hive hive, const std::string &keyPath, const std::string &valueName, const RegValue &value,
                        std::string *error)
{
    return WriteValue(hive, keyPath, valueName, value, false, nullptr, error);
}

bool WriteRegistryValueIfAbsent(Hive hive, const std::string &keyPath, const std::string &valueName,
                                const RegValue &value, bool *written, std::string *error)
{
    return WriteValue(hive, keyPath, valueName, value, true, written, error);
}

std::optional<RegValue> ReadRegistryValue(Hive hive, const std::string &keyPath, const std::string &valueName)
{
    const auto key = SplitKeyPath(keyPath);
    if (!key)
        return std::nullopt;
    const auto values = ReadKey(hive, *key);
    if (!values)
        return std::nullopt;
    const auto *found = FindValue(*values, valueName);
    return found != nullptr ? std::optional<RegValue>(found->second) : std::nullopt;
}

} // namespace platform
